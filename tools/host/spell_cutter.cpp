/*
 * Sorts a stream of rows into spells, judging each row only against the spell that is still open.
 * Take gives the verdict, and when a new non-empty SpellId begins it hands that to NoteStart,
 * which looks it up in a hash table of the input's earlier SpellIds. StartInput must come between
 * inputs, or a spell could run on from one into the next.
 */
#include "spell_cutter.h"

#include <algorithm>
#include <functional>

namespace krv::host {

SpellCutter::SpellCutter(uint64_t maxSpellRows) : maxSpellRows_(maxSpellRows) {}

std::string SpellCutter::LongSpellReason(uint64_t maxSpellRows) {
  return "the spell has more than " + std::to_string(maxSpellRows) + " rows (--max-spell-rows)";
}

void SpellCutter::StartInput() {
  open_ = false;
  openHasId_ = false;
  pieceRows_ = 0;
  previousId_.clear();
  split_.reset();
  if (used_ != 0) std::fill(starts_.begin(), starts_.end(), Start{});
  used_ = 0;
}

SpellCutter::Cut SpellCutter::Take(std::string_view spellId, std::string_view group, uint64_t position) {
  if (open_ && openHasId_ && spellId == previousId_ && group == group_) {
    if (pieceRows_ < maxSpellRows_) {
      ++pieceRows_;
      return Cut::kJoins;
    }
    // With a limit of 2, five rows of one spell answer kStarts, kJoins, kContinues, kJoins,
    // kContinues.
    pieceRows_ = 1;
    return Cut::kContinues;
  }
  open_ = true;
  pieceRows_ = 1;
  group_.assign(group);
  split_.reset();
  openHasId_ = !spellId.empty();
  // The same SpellId as the spell before is a change of Group only.
  if (openHasId_ && spellId != previousId_) {
    previousId_.assign(spellId);
    NoteStart(spellId, position);
  }
  return Cut::kStarts;
}

void SpellCutter::NoteStart(std::string_view spellId, uint64_t position) {
  // Growing at half load keeps a slot free, without which the probe below might never end.
  if (2 * (used_ + 1) > starts_.size()) Grow();
  uint64_t hash = std::hash<std::string_view>{}(spellId);
  if (hash == 0) hash = 1;
  const size_t mask = starts_.size() - 1;
  for (size_t slot = static_cast<size_t>(hash) & mask;; slot = (slot + 1) & mask) {
    Start& start = starts_[slot];
    if (start.hash == 0) {
      start = {hash, position};
      ++used_;
      return;
    }
    if (start.hash == hash) {
      // The stored position stays, so a third spell of the SpellId still reports the first.
      split_ = start.position;
      ++splits_;
      return;
    }
  }
}

void SpellCutter::Grow() {
  // Sizes stay powers of two, as the masks require.
  std::vector<Start> old(std::max<size_t>(starts_.size() * 2, 1024));
  old.swap(starts_);
  const size_t mask = starts_.size() - 1;
  for (const Start& start : old) {
    if (start.hash == 0) continue;
    size_t slot = static_cast<size_t>(start.hash) & mask;
    while (starts_[slot].hash != 0) slot = (slot + 1) & mask;
    starts_[slot] = start;
  }
}

}  // namespace krv::host
