#include "record/message_table.h"

namespace krv {

namespace {
constexpr std::string_view kMessageTable[] = {"", "Backwards compatibility", "is blank", "is invalid"};
}

std::string_view MessageText(int32_t messageId) {
  if (messageId < 0 || messageId >= static_cast<int32_t>(std::size(kMessageTable))) return {};
  return kMessageTable[messageId];
}

}  // namespace krv
