#include "record/data_record.h"

#include "record/message_table.h"

namespace krv {

std::string_view SectionName(ErrorSection section) {
  return section == ErrorSection::kSpell ? "spell" : "episode";
}

ErrorRecord ErrorRecord::AtPosition(std::string_view field, std::string_view value,
                                    int32_t position, int32_t messageId) {
  return ErrorRecord{std::string(field), std::string(value), std::to_string(position), messageId,
                     ErrorSection::kEpisode};
}

ErrorRecord ErrorRecord::WithSection(std::string_view field, std::string_view value,
                                     int32_t messageId, ErrorSection section) {
  return ErrorRecord{std::string(field), std::string(value), std::string(), messageId, section};
}

ErrorRecord ErrorRecord::FreeText(std::string_view field, std::string_view message) {
  return ErrorRecord{std::string(field), std::string(message), std::string(), kFreeTextMessage,
                     ErrorSection::kEpisode};
}

std::string_view ErrorRecord::PresentedMessage() const {
  return messageId == kFreeTextMessage ? std::string_view(text) : MessageText(messageId);
}

std::string_view ErrorRecord::PresentedValue() const {
  return messageId == kFreeTextMessage ? MessageText(kEmptyMessage) : std::string_view(text);
}

std::string_view ErrorRecord::PresentedIndex() const {
  return messageId == kFreeTextMessage ? MessageText(kEmptyMessage) : std::string_view(index);
}

}  // namespace krv
