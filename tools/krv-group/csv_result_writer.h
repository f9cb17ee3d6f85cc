#ifndef KRV_TOOLS_KRV_GROUP_CSV_RESULT_WRITER_H_
#define KRV_TOOLS_KRV_GROUP_CSV_RESULT_WRITER_H_

#include <span>
#include <string>
#include <string_view>

#include "host/csv_layout.h"
#include "host/export_habit_finder.h"
#include "host/export_habit_finder.h"
#include "result_reader.h"

namespace krv::group {

// Turns one spell's response into CSV output rows, one per input row, in the
// columns of Header():
//   SpellId, Id             the input row's cells, unchanged
//   Success                 the episode's "Success" (true/false)
//   DominantServiceLine, DominantNpoc, ServiceLine (entries joined with ';')
//                           the episode's output items
//   SpellSuccess, SpellDominantServiceLine, SpellDominantNpoc
//                           the response root (the spell; in NAC its first
//                           episode)
//   Errors                  the episode's errors, then the spell's own, as
//                           readable text joined with "; "
// A response without "Episodes" (the plug-in answered "{}", or the spell was
// not grouped at all) leaves the result cells empty and gives the reason in
// Errors. Errors name the input column an analyst sees: entry 0 of
// "Diagnosis" is "Diagnosis_1" when that column holds it, and also when a
// single "Diagnosis" column was given, which the plug-in takes as no list.
class CsvResultWriter {
 public:
  // The header row, with its line feed.
  static std::string Header();

  // Appends the rows for `rows` (the spell's input rows, in order) to *out,
  // from what ResultReader read of the response. `notGrouped`, when not
  // empty, is the reason given for a response without "Episodes".
  // With `habits` (started on this spell), every error of an episode and
  // the number of episodes answered go to it too.
  static void AppendRows(const ResultReader::Result& response, std::span<const host::CsvRow> rows,
                         const host::CsvLayout& layout, std::string* out, std::string_view notGrouped = {},
                         host::ExportHabitFinder* habits = nullptr);

  // One error object as text: Field (for an entry of a list, the column
  // that holds it), [Index] when set and no column holds it, "Value" when
  // set, the message, and "(spell)" when the error is about the spell, e.g.
  //   Diagnosis_3 "X999" is invalid      Id is blank (spell)
  static std::string DescribeError(const ResultReader::Error& error, bool inSpellList, const host::CsvLayout& layout);

  // The item of an error as DescribeError names it: the field, or for an
  // entry of a list the column that holds it, or that would hold it when a
  // single column of the list's name was given ("Diagnosis_1"), else
  // Field[Index].
  static std::string ItemName(const ResultReader::Error& error, const host::CsvLayout& layout);

  // Appends `cell` to *out, in quotes when it holds a comma, a quote or a
  // line end.
  static void AppendCell(std::string_view cell, std::string* out);
};

}  // namespace krv::group

#endif  // KRV_TOOLS_KRV_GROUP_CSV_RESULT_WRITER_H_
