/*
 * Pairs the rows of one spell with the episodes of its response by position and appends one CSV
 * line per row. AppendRows collects the spell's errors once, then each episode's own, worded by
 * DescribeError with the item name from ItemName, and sends every cell through AppendCell. A null
 * record stands for a missing result and leads to empty cells. A habit finder, when given, is fed
 * in the same loop.
 */
#include "csv_result_writer.h"

#include <charconv>
#include <cstdint>
#include <iterator>

#include "grouping/response_member.h"

namespace krv::group {

namespace {

// A result column is named after the response member it shows, prefixed
// "Spell" where it shows the root's rather than the episode's; the first two
// are the input row's own cells.
struct Column {
  std::string_view prefix;
  std::string_view member;
};
constexpr std::string_view kSpell = "Spell";
// AppendRows must fill its cells in this order. Header() joins prefix and member, so "Spell" and
// "Success" name the column SpellSuccess.
constexpr Column kColumns[] = {
    {{}, "SpellId"},                        {{}, ResponseMember::kId},
    {{}, ResponseMember::kSuccess},         {{}, ResponseMember::kDominantServiceLine},
    {{}, ResponseMember::kDominantNpoc},    {{}, ResponseMember::kServiceLine},
    {kSpell, ResponseMember::kSuccess},     {kSpell, ResponseMember::kDominantServiceLine},
    {kSpell, ResponseMember::kDominantNpoc}, {{}, ResponseMember::kErrors}};

std::string_view Bool(const ResultReader::Record* record) {
  if (record == nullptr) return {};
  return record->success ? "true" : "false";
}

void AppendErrors(const ResultReader::Record* record, bool inSpellList, const host::CsvLayout& layout,
                  std::string* text) {
  if (record == nullptr) return;
  for (size_t i = 0; i < record->errorCount; ++i) {
    if (!text->empty()) *text += "; ";
    *text += CsvResultWriter::DescribeError(record->errors[i], inSpellList, layout);
  }
}

// The errors of an episode that say a value "is invalid", for the habits.
void NoteErrors(const ResultReader::Record& episode, size_t row, const host::CsvLayout& layout,
                host::ExportHabitFinder& habits) {
  for (size_t i = 0; i < episode.errorCount; ++i) {
    const ResultReader::Error& error = episode.errors[i];
    // The message has to match to the letter; errors without a value and those of the spell
    // section are passed over.
    if (error.message != "is invalid" || error.value.empty() || error.section == "spell") continue;
    habits.Error(row, CsvResultWriter::ItemName(error, layout), error.field, !error.index.empty(), error.value,
                 error.message);
  }
}

}  // namespace

std::string CsvResultWriter::Header() {
  std::string header;
  for (const Column& column : kColumns) {
    if (!header.empty()) header += ',';
    header.append(column.prefix).append(column.member);
  }
  return header + "\n";
}

void CsvResultWriter::AppendRows(const ResultReader::Result& response, std::span<const host::CsvRow> rows,
                                 const host::CsvLayout& layout, std::string* out, std::string_view notGrouped,
                                 host::ExportHabitFinder* habits) {
  const bool grouped = response.grouped;
  const ResultReader::Record* spell = grouped ? &response.spell : nullptr;

  std::string spellErrors;
  AppendErrors(spell, true, layout, &spellErrors);
  if (!grouped) {
    // The caller's reason wins over the general one. Either way it reaches the Errors cell of
    // every row, just as a spell's own errors do.
    spellErrors = notGrouped.empty() ? "not grouped: the plug-in did not accept the request" : notGrouped;
  }

  const std::string_view none;
  for (size_t i = 0; i < rows.size(); ++i) {
    // Rows beyond the answered episodes get no record: with 2 episodes, a third row keeps its
    // SpellId and Id but has empty episode cells.
    const ResultReader::Record* episode = grouped && i < response.episodeCount ? &response.episodes[i] : nullptr;
    std::string errors;
    AppendErrors(episode, false, layout, &errors);
    if (habits != nullptr && episode != nullptr) {
      NoteErrors(*episode, i, layout, *habits);
      habits->Episode(i, episode->success, episode->errorCount, layout.SpellId(rows[i]));
    }
    if (!spellErrors.empty()) errors += (errors.empty() ? "" : "; ") + spellErrors;

    // The last cell is a view of `errors`, so that text must be complete before this array is
    // built.
    const std::string_view cells[] = {
        layout.SpellId(rows[i]),
        layout.Id(rows[i]),
        Bool(episode),
        episode ? std::string_view(episode->dominant) : none,
        episode ? std::string_view(episode->npoc) : none,
        episode ? std::string_view(episode->serviceLines) : none,
        Bool(spell),
        spell ? std::string_view(spell->dominant) : none,
        spell ? std::string_view(spell->npoc) : none,
        errors,
    };
    // Compares the counts alone; two cells swapped against kColumns would still compile.
    static_assert(std::size(cells) == std::size(kColumns));
    bool first = true;
    for (std::string_view cell : cells) {
      if (!first) *out += ',';
      AppendCell(cell, out);
      first = false;
    }
    *out += '\n';
  }
}

// Entry 0 of "Diagnosis" is named by the column ListColumn finds for it, else Diagnosis_1 if
// HasItemColumn knows the field, else Diagnosis[0].
std::string CsvResultWriter::ItemName(const ResultReader::Error& error, const host::CsvLayout& layout) {
  const std::string_view field = error.field;
  const std::string_view index = error.index;
  if (index.empty()) return std::string(field);
  size_t position = 0;
  auto [end, failed] = std::from_chars(index.data(), index.data() + index.size(), position);
  // The whole index must be a number: 1x, or a value too large for size_t, falls through to the
  // bracket form.
  if (failed == std::errc() && end == index.data() + index.size()) {
    const std::string_view column = layout.ListColumn(field, position);
    if (!column.empty()) return std::string(column);
    // A single column of the list's name: the entry is named by the column
    // that would hold it, as the warning about that column says.
    if (position < SIZE_MAX && layout.HasItemColumn(field)) {
      // Entries count from 0 but column names from 1; the SIZE_MAX test keeps this addition from
      // wrapping to 0.
      return std::string(field) + "_" + std::to_string(position + 1);
    }
  }
  return std::string(field) + "[" + std::string(index) + "]";
}

std::string CsvResultWriter::DescribeError(const ResultReader::Error& error, bool inSpellList,
                                           const host::CsvLayout& layout) {
  std::string text = ItemName(error, layout);
  if (!error.value.empty()) text += " \"" + error.value + "\"";
  text += " ";
  text += error.message;
  // Either the list the error came from or its own section marks it as the spell's, and the mark
  // is added once.
  if (inSpellList || error.section == "spell") text += " (spell)";
  return text;
}

void CsvResultWriter::AppendCell(std::string_view cell, std::string* out) {
  if (cell.find_first_of(",\"\r\n") == std::string_view::npos) {
    *out += cell;
    return;
  }
  *out += '"';
  // Quotes inside the cell are doubled, so that a reader does not take them for the closing one.
  for (char c : cell) {
    if (c == '"') *out += '"';
    *out += c;
  }
  *out += '"';
}

}  // namespace krv::group
