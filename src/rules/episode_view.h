#ifndef KRV_RULES_EPISODE_VIEW_H_
#define KRV_RULES_EPISODE_VIEW_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "record/data_record.h"
#include "record/field_types.h"
#include "util/string_hash.h"

namespace krv {

// The texts of one list item, each with its StringHash value. Borrows the
// texts (and the hashes, when given); a text without a stored hash is hashed
// when asked for.
class HashedTexts {
 public:
  HashedTexts() = default;
  HashedTexts(const std::string* texts, size_t size, const size_t* hashes)
      : texts_(texts), size_(size), hashes_(hashes) {}

  size_t size() const { return size_; }
  const std::string& text(size_t i) const { return texts_[i]; }
  HashedText operator[](size_t i) const {
    return HashedText{texts_[i], hashes_ != nullptr ? hashes_[i] : StringHash()(texts_[i])};
  }

 private:
  const std::string* texts_ = nullptr;
  size_t size_ = 0;
  const size_t* hashes_ = nullptr;
};

// One episode as rule evaluation reads it. An AssignServiceLines pass tests
// hundreds of conditions against the same few items; the view finds each
// item with an item type once and hashes each of its codes once, instead of
// on every condition.
//
// It borrows the episode, which must outlive it. Items are added to the
// episode while rules run only through GetOrAddItem below (the gate items),
// or as "ServiceLine", which the view never keeps because the rule set
// appends to it between group keys. What the view keeps stays valid: a list
// is kept as its array of texts, which does not move when the record's
// storage does, and single texts are found again after an addition.
class EpisodeView {
 public:
  explicit EpisodeView(Episode& episode);
  EpisodeView(const EpisodeView&) = delete;
  EpisodeView& operator=(const EpisodeView&) = delete;

  Episode& episode() { return episode_; }

  // The single-text item `name`, whose FieldIndex is `slot` (any value when
  // it has none), and its hash; false when the episode lacks it.
  bool FindText(int32_t slot, std::string_view name, HashedText* text) {
    if (!Cached(slot)) return FindTextOnce(name, text);
    TextSlot& cached = texts_[static_cast<size_t>(slot)];
    if (cached.state == State::kUnknown) Resolve(name, &cached);
    if (cached.state == State::kAbsent) return false;
    *text = cached.text;
    return true;
  }
  // The list item `name` (found in the record's item lists whatever the
  // name's item type); false when the episode lacks it.
  bool FindList(int32_t slot, std::string_view name, HashedTexts* texts) {
    if (!Cached(slot)) return FindListOnce(name, texts);
    ListSlot& cached = lists_[static_cast<size_t>(slot)];
    if (cached.state == State::kUnknown) Resolve(name, &cached);
    if (cached.state == State::kAbsent) return false;
    *texts = cached.texts;
    return true;
  }

  // Get-or-add access to a single-text item, as the gate conditions read
  // theirs; the view stays valid.
  std::string& GetOrAddItem(std::string_view name);

 private:
  enum class State : uint8_t { kUnknown, kAbsent, kPresent };
  struct TextSlot {
    State state = State::kUnknown;
    HashedText text{};
  };
  struct ListSlot {
    State state = State::kUnknown;
    HashedTexts texts;
  };
  static constexpr size_t kStoredHashes = 64;

  bool Cached(int32_t slot) const { return slot >= 0 && slot < kFieldCount && slot != serviceLineSlot_; }
  // The first reading of a kept item, and the reading of one not kept.
  void Resolve(std::string_view name, TextSlot* slot);
  void Resolve(std::string_view name, ListSlot* slot);
  bool FindTextOnce(std::string_view name, HashedText* text) const;
  bool FindListOnce(std::string_view name, HashedTexts* texts) const;

  Episode& episode_;
  const int32_t serviceLineSlot_;
  std::array<TextSlot, kFieldCount> texts_{};
  std::array<ListSlot, kFieldCount> lists_{};
  // Hashes of the kept lists' texts; a list that no longer fits is hashed
  // when read.
  std::array<size_t, kStoredHashes> hashes_;
  size_t storedHashes_ = 0;
};

}  // namespace krv

#endif  // KRV_RULES_EPISODE_VIEW_H_
