#ifndef KRV_TOOLS_HOST_SPELL_CUTTER_H_
#define KRV_TOOLS_HOST_SPELL_CUTTER_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace krv::host {

// The one rule by which rows become spells, for every surface that groups
// rows (krv-group's CSV inputs, explain and compare of them, the Python
// package's native frame path; its pure-Python path, which cannot link it,
// mirrors it in python/krv/frame.py): consecutive rows with the same
// non-empty SpellId and the same Group cell form one spell, and a row
// without a SpellId is a spell of its own. A spell never spans two inputs.
// A spell of more than `maxSpellRows` rows comes in pieces of at most that
// many rows.
//
// It is fed each data row's SpellId and Group cells in order and says where
// the row goes. Beside that it finds the split spells: a spell whose SpellId
// an earlier spell of the same input had, cut off from it by other rows,
// which is never what an extract meant. A change of Group only within one
// SpellId is no split. SpellIds are remembered by a 64-bit hash, 16 bytes
// each, so that memory stays small on any input: a collision costs at most
// a needless remark.
//
// Used by one thread.
class SpellCutter {
 public:
  // Where a row goes.
  enum class Cut {
    kJoins,      // into the spell (or piece) that the rows before it are in
    kStarts,     // it starts a spell
    kContinues,  // it starts the next piece of a spell that already has
                 // maxSpellRows rows in its current piece
  };

  explicit SpellCutter(uint64_t maxSpellRows = UINT64_MAX);

  // Starts the next input: no spell is open and no SpellId has been seen.
  // The count of splits goes on over all inputs.
  void StartInput();

  // Where the next data row goes. `position` names the row in remarks (a
  // line number, a frame row); the split spells report the position of the
  // first row of their SpellId's earliest spell.
  Cut Take(std::string_view spellId, std::string_view group, uint64_t position);

  // After a Take that answered kStarts: the position of the earliest spell
  // of the same SpellId when this one is split from it; otherwise nothing.
  const std::optional<uint64_t>& split() const { return split_; }
  // How many spells were split, over all inputs so far.
  uint64_t splits() const { return splits_; }

  // The cells of the spell that the last row went into; valid until the
  // next Take.
  std::string_view spellId() const { return openHasId_ ? std::string_view(previousId_) : std::string_view(); }
  std::string_view group() const { return group_; }
  uint64_t maxSpellRows() const { return maxSpellRows_; }

  // Why a spell over the limit is not grouped, in the words every surface
  // uses: "the spell has more than N rows (--max-spell-rows)".
  static std::string LongSpellReason(uint64_t maxSpellRows);

 private:
  // Notes the start of a spell of the non-empty `spellId` at `position`.
  void NoteStart(std::string_view spellId, uint64_t position);
  // An open-addressed table of the SpellIds seen in this input: the hash
  // (never 0, which marks a free slot) and the first spell's position.
  struct Start {
    uint64_t hash = 0;
    uint64_t position = 0;
  };
  void Grow();

  uint64_t maxSpellRows_;
  bool open_ = false;       // whether a spell is open in this input
  bool openHasId_ = false;  // whether it has a SpellId (then previousId_)
  uint64_t pieceRows_ = 0;  // rows in the open spell's current piece
  // The last non-empty SpellId that started a spell in this input, which is
  // also the open spell's when it has one.
  std::string previousId_;
  std::string group_;
  std::optional<uint64_t> split_;
  uint64_t splits_ = 0;
  std::vector<Start> starts_;
  size_t used_ = 0;
};

}  // namespace krv::host

#endif  // KRV_TOOLS_HOST_SPELL_CUTTER_H_
