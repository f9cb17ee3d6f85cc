#ifndef KRV_PLUGIN_DATA_RECORD_H_
#define KRV_PLUGIN_DATA_RECORD_H_

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace krv {

enum class ErrorSection : int32_t { kEpisode = 0, kSpell = 1 };

// "episode" or "spell".
std::string_view SectionName(ErrorSection section);

// One problem found for a record. Build it with one of the three factories.
struct ErrorRecord {
  std::string field;
  std::string text;   // the message for free-text errors, else the offending value
  std::string index;  // decimal position, or empty
  int32_t messageId = 0;
  ErrorSection section = ErrorSection::kEpisode;

  // (field, value, position, messageId): index is the position in decimal.
  static ErrorRecord AtPosition(std::string_view field, std::string_view value, int32_t position,
                                int32_t messageId);
  // (field, value, messageId, section): empty index.
  static ErrorRecord WithSection(std::string_view field, std::string_view value, int32_t messageId,
                                 ErrorSection section);
  // (field, message): a free-text error of the episode section.
  static ErrorRecord FreeText(std::string_view field, std::string_view message);

  // Presentation: "Message", "Value" and "Index" as a response shows them.
  std::string_view PresentedMessage() const;
  std::string_view PresentedValue() const;
  std::string_view PresentedIndex() const;
};

// The common part of a spell and an episode: a success flag, errors, and the
// data items. Keys compare byte by byte. Two access forms exist: Find (never
// inserts) and GetOrAdd (inserts the empty value when absent, and the item is
// then written in the response wherever its name is asked for).
class DataRecord {
 public:
  using Items = std::map<std::string, std::string, std::less<>>;
  using ItemLists = std::map<std::string, std::vector<std::string>, std::less<>>;

  bool success = false;
  std::vector<ErrorRecord> errors;
  Items items;
  ItemLists itemLists;

  const std::string* FindItem(std::string_view name) const;
  const std::vector<std::string>* FindItemList(std::string_view name) const;
  std::string& GetOrAddItem(std::string_view name);
  std::vector<std::string>& GetOrAddItemList(std::string_view name);
  void SetItem(std::string_view name, std::string_view value) { GetOrAddItem(name).assign(value); }
  void AddError(ErrorRecord error) { errors.push_back(std::move(error)); }
};

// One element of a request's "Episodes" array.
class Episode : public DataRecord {};

// One grouping case. Owns its episodes; `resultRecord` (the record that stands
// for the spell in the response) is the spell itself or one of its episodes.
// The episodes list is not resized once reading is done, so the pointer stays
// valid for the rest of the call. Not copyable (resultRecord may point to itself).
class Spell : public DataRecord {
 public:
  Spell() = default;
  Spell(const Spell&) = delete;
  Spell& operator=(const Spell&) = delete;

  DataRecord* resultRecord = this;
  std::vector<Episode> episodes;
};

}  // namespace krv

#endif  // KRV_PLUGIN_DATA_RECORD_H_
