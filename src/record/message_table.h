#ifndef KRV_RECORD_MESSAGE_TABLE_H_
#define KRV_RECORD_MESSAGE_TABLE_H_

#include <cstdint>
#include <string_view>

namespace krv {

// Message ids of ErrorRecord: their values are the positions in the
// constant message table.
enum class MessageId : int32_t {
  kEmptyMessage = 0,
  kFreeTextMessage = 1,  // the message is the record's own
  kIsBlank = 2,
  kIsInvalid = 3,
};

// The text of a message id; the empty text for an id outside the table.
std::string_view MessageText(MessageId messageId);

}  // namespace krv

#endif  // KRV_RECORD_MESSAGE_TABLE_H_
