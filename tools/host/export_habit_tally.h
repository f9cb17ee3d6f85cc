#ifndef KRV_TOOLS_HOST_EXPORT_HABIT_TALLY_H_
#define KRV_TOOLS_HOST_EXPORT_HABIT_TALLY_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "export_habit_finder.h"

namespace krv::host {

// Counts the ExportHabits of a run, spell after spell in input order, and
// keeps the first of each kind with its place: a run warns once per kind,
// at its end, naming the first place and how many there were in all.
//
// Used by the one thread that writes the results, in input order.
class ExportHabitTally {
 public:
  struct Entry {
    ExportHabit::Kind kind;
    std::string source;  // the input of the first
    uint64_t line = 0;   // its line (a frame's row position on the Python path)
    std::string text;    // its text
    uint64_t count = 0;  // of this kind in all
    // The warning: the first's text, and the count when there were more.
    std::string Message() const;
  };

  // The findings of the next spell, read from `source`.
  void Add(const std::vector<ExportHabit>& found, std::string_view source);

  // One entry per kind found, in the order of the kinds.
  std::vector<Entry> Entries() const;

 private:
  static constexpr size_t kKinds = 4;
  std::array<Entry, kKinds> entries_{};
};

}  // namespace krv::host

#endif  // KRV_TOOLS_HOST_EXPORT_HABIT_TALLY_H_
