#ifndef KRV_TOOLS_HOST_EXPORT_HABIT_FINDER_H_
#define KRV_TOOLS_HOST_EXPORT_HABIT_FINDER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "csv_reader.h"
#include "export_call.h"

namespace krv::host {

// One place where a flat input differs from what the plug-in takes in a way
// that spreadsheets and exports commonly bring about; the grouping is what
// the plug-in answered all the same, the finding only says why.
struct ExportHabit {
  enum class Kind : uint8_t {
    kModeCase,      // a Group cell that is a mode but for its letter case ("apc")
    kUpperCase,     // a code invalid as given, valid in upper case ("j189")
    kDecimalPoint,  // a whole number written with a decimal point ("40.0")
    kLaterRows,     // rows of a spell beyond the episodes its mode groups (NAC: one)
  };
  Kind kind;
  uint64_t line;     // CsvRow::line of the row it is about
  std::string text;  // the warning, without its place
};

// Finds ExportHabits in one spell's answer, as a surface writes its result
// rows: the spell's mode against the plug-in's modes, each error of the
// answer that says a value "is invalid" (asking the plug-in, through a small
// request of that one item, whether the value in upper case or without its
// decimal point is valid), and the episodes beyond the most that the mode
// groups, which come back unsuccessful without a word.
//
// Nothing is asked of the plug-in, and nothing allocated, for a spell that
// none of these apply to; what the plug-in said about a value is kept (up to
// a bound) so that a value that comes back is asked about once.
//
// One finder per worker thread; it keeps a reference to `modes`, which must
// outlive it.
class ExportHabitFinder {
 public:
  // `modes`: KnownFields::modes.
  ExportHabitFinder(const std::map<std::string, uint64_t, std::less<>>& modes, ExportCall::Export process);

  // Starts the spell of `rows` (borrowed until the next StartSpell) in mode
  // `group`; the findings of the spell go to *found (cleared here, borrowed
  // as long). A mode that matches only in another letter case is found here.
  void StartSpell(std::string_view group, std::span<const CsvRow> rows, std::vector<ExportHabit>* found);

  // One error of the episode of rows[row], `column` naming the item as the
  // result rows do ("Diagnosis_1", "Age"); `inList` for an entry of a list.
  void Error(size_t row, std::string_view column, std::string_view field, bool inList, std::string_view value,
             std::string_view message);

  // The episode answered for rows[row] of the spell `spellId`.
  void Episode(size_t row, bool success, size_t errors, std::string_view spellId);

 private:
  // Whether the plug-in takes `value` for `field` in the spell's mode.
  bool Valid(std::string_view field, bool inList, const std::string& value);
  void Found(ExportHabit::Kind kind, size_t row, std::string text);

  // What the plug-in said of values, kept up to this many.
  static constexpr size_t kKeptAnswers = 4096;

  const std::map<std::string, uint64_t, std::less<>>& modes_;
  uint64_t maxEpisodes_ = 0;  // of the spell's mode; 0: not known
  bool laterRowsFound_ = false;
  ExportCall probe_;
  std::unordered_map<std::string, bool> valid_;
  std::string group_;
  std::span<const CsvRow> rows_;
  std::vector<ExportHabit>* found_ = nullptr;
};

}  // namespace krv::host

#endif  // KRV_TOOLS_HOST_EXPORT_HABIT_FINDER_H_
