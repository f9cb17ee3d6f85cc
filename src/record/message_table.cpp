/*
 * Turns a message id into its constant text by table position.
 */
#include "record/message_table.h"

namespace krv {

namespace {
// Entries must stay in MessageId order: id 3 selects "is invalid".
constexpr std::string_view kMessageTable[] = {"", "Backwards compatibility", "is blank", "is invalid"};
}

std::string_view MessageText(MessageId messageId) {
  const auto position = static_cast<int32_t>(messageId);
  if (position < 0 || position >= static_cast<int32_t>(std::size(kMessageTable))) return {};
  return kMessageTable[position];
}

}  // namespace krv
