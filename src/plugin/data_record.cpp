/*
 * Builds error records, decides how each one is shown, and gives keyed access to a record's data
 * items. An error's message id selects the display: the free-text id shows the stored text as the
 * message, and other ids look the message up and show the text as the value. Item lookups either
 * report absence with null or insert an empty entry.
 */
#include "plugin/data_record.h"

#include "plugin/message_table.h"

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

// The returned view may point into this record's own text, so it must not outlive the record or a
// change to it. The same holds for the value and the index.
std::string_view ErrorRecord::PresentedMessage() const {
  return messageId == kFreeTextMessage ? std::string_view(text) : MessageText(messageId);
}

std::string_view ErrorRecord::PresentedValue() const {
  return messageId == kFreeTextMessage ? MessageText(kEmptyMessage) : std::string_view(text);
}

std::string_view ErrorRecord::PresentedIndex() const {
  return messageId == kFreeTextMessage ? MessageText(kEmptyMessage) : std::string_view(index);
}

const std::string* DataRecord::FindItem(std::string_view name) const {
  auto it = items.find(name);
  return it == items.end() ? nullptr : &it->second;
}

const std::vector<std::string>* DataRecord::FindItemList(std::string_view name) const {
  auto it = itemLists.find(name);
  return it == itemLists.end() ? nullptr : &it->second;
}

std::string& DataRecord::GetOrAddItem(std::string_view name) {
  // lower_bound returns the first key not less than the name, so one search serves both the match
  // test and the insertion hint. Map nodes stay put, so the returned reference survives later
  // insertions.
  auto it = items.lower_bound(name);
  if (it == items.end() || it->first != name) it = items.emplace_hint(it, std::string(name), std::string());
  return it->second;
}

std::vector<std::string>& DataRecord::GetOrAddItemList(std::string_view name) {
  auto it = itemLists.lower_bound(name);
  if (it == itemLists.end() || it->first != name) {
    it = itemLists.emplace_hint(it, std::string(name), std::vector<std::string>());
  }
  return it->second;
}

}  // namespace krv
