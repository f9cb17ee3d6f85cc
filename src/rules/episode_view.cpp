/*
 * Finds an episode's items for rule evaluation and pairs their texts with hashes. The Resolve
 * functions fill a slot on its first reading and record absence too, so a missing item is not
 * searched for again; the two Once functions serve names without a kept slot and search on each
 * call.
 */
#include "rules/episode_view.h"

namespace krv {

EpisodeView::EpisodeView(Episode& episode) : episode_(episode), serviceLineSlot_(FieldIndex("ServiceLine")) {}

void EpisodeView::Resolve(std::string_view name, TextSlot* slot) {
  const std::string* found = episode_.FindItem(name);
  slot->state = found == nullptr ? State::kAbsent : State::kPresent;
  if (found != nullptr) slot->text = Hashed(*found);
}

void EpisodeView::Resolve(std::string_view name, ListSlot* slot) {
  const std::vector<std::string>* found = episode_.FindItemList(name);
  slot->state = found == nullptr ? State::kAbsent : State::kPresent;
  if (found == nullptr) return;
  const size_t* hashes = nullptr;
  // A list's hashes are stored whole or not at all. After lists of 40 and 20 texts, 4 of the 64
  // places remain: a list of 5 is hashed on reading, while a later one of 4 still fits.
  if (found->size() <= kStoredHashes - storedHashes_) {
    size_t* stored = hashes_.data() + storedHashes_;
    for (size_t i = 0; i < found->size(); ++i) stored[i] = StringHash()((*found)[i]);
    storedHashes_ += found->size();
    hashes = stored;
  }
  slot->texts = HashedTexts(found->data(), found->size(), hashes);
}

bool EpisodeView::FindTextOnce(std::string_view name, HashedText* text) const {
  const std::string* found = episode_.FindItem(name);
  if (found == nullptr) return false;
  *text = Hashed(*found);
  return true;
}

bool EpisodeView::FindListOnce(std::string_view name, HashedTexts* texts) const {
  const std::vector<std::string>* found = episode_.FindItemList(name);
  if (found == nullptr) return false;
  *texts = HashedTexts(found->data(), found->size(), nullptr);
  return true;
}

std::string& EpisodeView::GetOrAddItem(std::string_view name) {
  const size_t before = episode_.items.size();
  std::string& item = episode_.GetOrAddItem(name);
  // An addition may move every single text of the record: find them again.
  if (episode_.items.size() != before) texts_.fill(TextSlot{});
  return item;
}

}  // namespace krv
