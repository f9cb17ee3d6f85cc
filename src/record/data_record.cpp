/*
 * Builds error records in three shapes and decides what a response shows for each. The factories
 * fill the aggregate by position, and messageId later steers the Presented methods. A free-text
 * record shows its own message with empty value and index; other records show their value and
 * index with a text from the message table.
 */
#include "record/data_record.h"

namespace krv {

std::string_view SectionName(ErrorSection section) {
  return section == ErrorSection::kSpell ? "spell" : "episode";
}

ErrorRecord ErrorRecord::AtPosition(std::string_view field, std::string_view value, int32_t position,
                                    MessageId messageId) {
  // The order follows ErrorRecord's declaration: field, value, message, index, messageId, section.
  return ErrorRecord{std::string(field), std::string(value), std::string(), std::to_string(position),
                     messageId, ErrorSection::kEpisode};
}

ErrorRecord ErrorRecord::WithSection(std::string_view field, std::string_view value, MessageId messageId,
                                     ErrorSection section) {
  return ErrorRecord{std::string(field), std::string(value), std::string(), std::string(), messageId, section};
}

ErrorRecord ErrorRecord::FreeText(std::string_view field, std::string_view message) {
  return ErrorRecord{std::string(field), std::string(), std::string(message), std::string(),
                     MessageId::kFreeTextMessage, ErrorSection::kEpisode};
}

// For free text the view points into this record, so it must not outlive it.
std::string_view ErrorRecord::PresentedMessage() const {
  return messageId == MessageId::kFreeTextMessage ? std::string_view(message) : MessageText(messageId);
}

std::string_view ErrorRecord::PresentedValue() const {
  return messageId == MessageId::kFreeTextMessage ? MessageText(MessageId::kEmptyMessage) : std::string_view(value);
}

std::string_view ErrorRecord::PresentedIndex() const {
  return messageId == MessageId::kFreeTextMessage ? MessageText(MessageId::kEmptyMessage) : std::string_view(index);
}

}  // namespace krv
