#ifndef KRV_RECORD_MESSAGE_TABLE_H_
#define KRV_RECORD_MESSAGE_TABLE_H_

#include <cstdint>
#include <string_view>

namespace krv {

// Message ids of ErrorRecord: positions in the constant message table.
inline constexpr int32_t kEmptyMessage = 0;
inline constexpr int32_t kFreeTextMessage = 1;  // the message is the record's own text
inline constexpr int32_t kIsBlank = 2;
inline constexpr int32_t kIsInvalid = 3;

// The text of a message id; the empty text for an id outside the table.
std::string_view MessageText(int32_t messageId);

}  // namespace krv

#endif  // KRV_RECORD_MESSAGE_TABLE_H_
