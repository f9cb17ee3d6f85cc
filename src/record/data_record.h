#ifndef KRV_RECORD_DATA_RECORD_H_
#define KRV_RECORD_DATA_RECORD_H_

#include <bit>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "record/message_table.h"
#include "util/string_hash.h"

namespace krv {

enum class ErrorSection : int32_t { kEpisode = 0, kSpell = 1 };

// "episode" or "spell".
std::string_view SectionName(ErrorSection section);

// One problem found for a record. Build it with one of the three factories.
// A free-text error (messageId kFreeTextMessage) carries its own `message`
// and no value; every other error carries the offending `value` (maybe
// empty) and takes its message from the message table.
struct ErrorRecord {
  std::string field;
  std::string value;    // the offending value; empty for a free-text error
  std::string message;  // a free-text error's message; empty otherwise
  std::string index;    // decimal position, or empty
  MessageId messageId = MessageId::kEmptyMessage;
  ErrorSection section = ErrorSection::kEpisode;

  // (field, value, position, messageId): index is the position in decimal.
  static ErrorRecord AtPosition(std::string_view field, std::string_view value, int32_t position,
                                MessageId messageId);
  // (field, value, messageId, section): empty index.
  static ErrorRecord WithSection(std::string_view field, std::string_view value, MessageId messageId,
                                 ErrorSection section);
  // (field, message): a free-text error of the episode section.
  static ErrorRecord FreeText(std::string_view field, std::string_view message);

  // Presentation: "Message", "Value" and "Index" as a response shows them.
  std::string_view PresentedMessage() const;
  std::string_view PresentedValue() const;
  std::string_view PresentedIndex() const;
};

// The items of one kind of a record, name to value. A record holds about a
// dozen, so they live in one vector, in the order they were added, and are
// found by a linear scan that compares a packed head of the name (its first
// bytes) before anything else: at this size that is cheaper than a tree or a
// hash, and it costs one allocation instead of one per item. Names compare
// byte for byte, whole length.
//
// A request may give a record any number of items, though, and a scan per
// lookup would make such a request cost the square of its size. Once a map
// holds more than kLinearLimit items it also keeps an open-addressing index
// of the entries by the hash of the whole name, so that every lookup costs
// the same whatever the count. Lookups only read the index: a map that is no
// longer changed may be searched from many threads.
//
// A reference or pointer to a value stays valid until the next GetOrAdd or
// Set on the same map that adds a name (the vector may then move its entries).
template <typename Value>
class ItemMap {
 public:
  struct Entry {
    template <typename... Args>
    Entry(uint64_t h, std::string_view n, Args&&... args)
        : head(h), name(n), value(std::forward<Args>(args)...) {}
    uint64_t head;  // Head(name)
    std::string name;
    Value value;
  };
  using const_iterator = typename std::vector<Entry>::const_iterator;

  bool empty() const noexcept { return entries_.empty(); }
  size_t size() const noexcept { return entries_.size(); }
  const_iterator begin() const noexcept { return entries_.begin(); }
  const_iterator end() const noexcept { return entries_.end(); }
  void reserve(size_t count) { entries_.reserve(count); }

  const Value* Find(std::string_view name) const noexcept {
    const size_t at = IndexOf(name);
    return at == kAbsent ? nullptr : &entries_[at].value;
  }
  Value& GetOrAdd(std::string_view name) {
    const uint64_t head = Head(name);
    const size_t at = IndexOf(name, head);
    if (at != kAbsent) return entries_[at].value;
    return Add(name, head);
  }
  // Sets the value of `name` to `value`, adding the item when absent; a new
  // entry is built with its value in place rather than emptied and assigned.
  template <typename Text>
  void Set(std::string_view name, const Text& value) {
    const uint64_t head = Head(name);
    const size_t at = IndexOf(name, head);
    if (at != kAbsent) {
      entries_[at].value = value;
      return;
    }
    Add(name, head, value);
  }

  // Above this count the entries are also found by hash.
  static constexpr size_t kLinearLimit = 16;

 private:
  static constexpr size_t kAbsent = static_cast<size_t>(-1);

  size_t IndexOf(std::string_view name) const noexcept { return IndexOf(name, Head(name)); }
  size_t IndexOf(std::string_view name, uint64_t head) const noexcept {
    if (slots_.empty()) {
      for (size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].head == head && Same(entries_[i].name, name)) return i;
      }
      return kAbsent;
    }
    const size_t mask = slots_.size() - 1;
    for (size_t i = StringHash()(name) & mask;; i = (i + 1) & mask) {
      const uint32_t slot = slots_[i];
      if (slot == 0) return kAbsent;
      const Entry& entry = entries_[slot - 1];
      if (entry.head == head && Same(entry.name, name)) return slot - 1;
    }
  }

  template <typename... Args>
  Value& Add(std::string_view name, uint64_t head, Args&&... args) {
    // The index grows before the entry is added, so that a failure to
    // allocate either leaves the map as it was, index and all.
    const bool indexed = entries_.size() + 1 > kLinearLimit;
    if (indexed) ReserveIndex(entries_.size() + 1);
    entries_.emplace_back(head, name, std::forward<Args>(args)...);
    if (indexed) IndexEntry(entries_.size() - 1);
    return entries_.back().value;
  }

  // Makes room in the index for `count` entries, at most half full, placing
  // every entry already there.
  void ReserveIndex(size_t count) {
    if (count * 2 <= slots_.size()) return;
    if (count >= UINT32_MAX / 4) throw std::length_error("too many items in one record");
    std::vector<uint32_t> slots(std::bit_ceil(count * 4), 0);
    slots_.swap(slots);
    for (size_t i = 0; i < entries_.size(); ++i) IndexEntry(i);
  }
  // Places entry `i`, whose slot must exist (ReserveIndex).
  void IndexEntry(size_t i) noexcept {
    const size_t mask = slots_.size() - 1;
    size_t at = StringHash()(entries_[i].name) & mask;
    while (slots_[at] != 0) at = (at + 1) & mask;
    slots_[at] = static_cast<uint32_t>(i + 1);
  }

  // The first eight bytes of a name, or for a shorter name loads that
  // together cover each of its bytes; with the length, it decides equality
  // for names of up to eight bytes.
  static uint64_t Head(std::string_view name) noexcept {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(name.data());
    const size_t n = name.size();
    uint64_t head = 0;
    if (n >= 8) {
      std::memcpy(&head, p, 8);
    } else if (n >= 4) {
      uint32_t low, high;
      std::memcpy(&low, p, 4);
      std::memcpy(&high, p + n - 4, 4);
      head = low | (uint64_t{high} << 32);
    } else if (n > 0) {
      head = uint64_t{p[0]} | (uint64_t{p[n / 2]} << 8) | (uint64_t{p[n - 1]} << 16);
    }
    return head;
  }
  // Given equal heads.
  static bool Same(const std::string& stored, std::string_view name) noexcept {
    return stored.size() == name.size() &&
           (name.size() <= 8 || std::memcmp(stored.data() + 8, name.data() + 8, name.size() - 8) == 0);
  }

  std::vector<Entry> entries_;
  // Empty while the map is small; otherwise a power of two of slots, each 0
  // (free) or 1 + the position of an entry.
  std::vector<uint32_t> slots_;
};

// The common part of a spell and an episode: a success flag, errors, and the
// data items. Keys compare byte by byte. Two access forms exist: Find (never
// inserts) and GetOrAdd (inserts the empty value when absent, and the item is
// then written in the response wherever its name is asked for). A pointer or
// reference to an item stays valid until an item of the same kind (single or
// list) is added.
class DataRecord {
 public:
  using Items = ItemMap<std::string>;
  using ItemLists = ItemMap<std::vector<std::string>>;

  bool success = false;
  std::vector<ErrorRecord> errors;
  Items items;
  ItemLists itemLists;

  const std::string* FindItem(std::string_view name) const { return items.Find(name); }
  const std::vector<std::string>* FindItemList(std::string_view name) const { return itemLists.Find(name); }
  std::string& GetOrAddItem(std::string_view name) { return items.GetOrAdd(name); }
  std::vector<std::string>& GetOrAddItemList(std::string_view name) { return itemLists.GetOrAdd(name); }
  void SetItem(std::string_view name, std::string_view value) { items.Set(name, value); }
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

#endif  // KRV_RECORD_DATA_RECORD_H_
