/*
 * Decides which CSV headers refuse an input and what is said about its columns, rows and spells.
 * TakeHeader comes first for an input, since the layout it returns is what CheckRow measures the
 * data rows against. Warnings about cell counts and split spells go through two counters that run
 * on over all inputs and stop the output after a limit, and ReportUnshown turns the excess into
 * closing remarks. ParseDelimiter and SchemaInputFields prepare values for the Settings.
 */
#include "csv_input_checks.h"

#include <cstdio>
#include <utility>

#include "common/json.h"
#include "common/tool_error.h"

namespace krv::host {

namespace {

// Items a request may carry that the schema does not list as input fields:
// the gate of an episode, which gate conditions of the rules read, the
// loop-back items, which a request may send and ask back, and the APC check
// number, whose value an episode keeps. A column of one of these is no mistake.
constexpr const char* kRequestItemsBeyondSchema[] = {"GateTriggerField", "GateTriggerPos", "Loopback1",
                                                      "Loopback2",        "Loopback3",      "CSNum"};

}  // namespace

char ParseDelimiter(std::string_view text) {
  if (text == "," || text == ";" || text == "|") return text[0];
  // A real tab is hard to type on a command line, so the backslash followed by "t" and the word
  // are taken too.
  if (text == "\t" || text == "\\t" || text == "tab" || text == "TAB") return '\t';
  throw tools::UsageError("--delimiter must be \",\", \";\", \"|\" or tab, not \"" + std::string(text) + "\"");
}

KnownFields SchemaInputFields(std::string_view text) {
  rapidjson::Document schema;
  // The iterative parser keeps its state on the heap, so deep nesting in the document does not use
  // up the call stack.
  schema.Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
  KnownFields known;
  const rapidjson::Value* modes = tools::FindMember(schema, "SpellEpisode");
  modes = modes == nullptr ? nullptr : tools::FindMember(*modes, "Modes");
  // This return must come before the extra request items are added: with them in the set,
  // known.empty() would be false and TakeHeader would check column names against a schema that
  // lists none.
  if (modes == nullptr || !modes->IsArray()) return known;
  for (const char* item : kRequestItemsBeyondSchema) known.items.insert(item);
  for (const rapidjson::Value& mode : modes->GetArray()) {
    if (const std::string_view name = tools::StringOf(tools::FindMember(mode, "Name")); !name.empty()) {
      const rapidjson::Value* most = tools::FindMember(mode, "MaxEpisodes");
      // For a mode name that occurs twice, emplace keeps the first entry. A MaxEpisodes that is
      // absent or no unsigned integer is stored as 0.
      known.modes.emplace(name, most != nullptr && most->IsUint64() ? most->GetUint64() : 0);
    }
    for (const char* list : {"InputSpellFields", "InputEpisodeFields"}) {
      const rapidjson::Value* fields = tools::FindMember(mode, list);
      if (fields == nullptr || !fields->IsArray()) continue;
      for (const rapidjson::Value& field : fields->GetArray()) {
        const std::string name(tools::StringOf(tools::FindMember(field, "Name")));
        if (name.empty()) continue;
        // Fields of all modes go into the same two sets, so a column that just one mode knows is
        // accepted whatever mode a spell has.
        if (tools::StringOf(tools::FindMember(field, "Type")) == "stringarray") {
          known.lists.insert(name);
        } else {
          known.items.insert(name);
        }
      }
    }
  }
  return known;
}

CsvInputChecks::CsvInputChecks(Settings settings, Warn warn)
    : settings_(std::move(settings)), warn_(std::move(warn)) {}

std::shared_ptr<const CsvLayout> CsvInputChecks::TakeHeader(const CsvRow& header, const std::string& source) {
  const std::string where = source + ":" + std::to_string(header.line);
  // A malformed header is refused before its cells are looked at, because a header over the length
  // limit has been reduced to one empty cell and would pass for a file of one column.
  if (!header.problem.empty()) throw tools::ToolError(where + ": the header row is malformed: " + header.problem);
  const char delimiter = settings_.delimiter;
  // With ',' as the delimiter, the header "SpellId;Age" arrives as one cell; LikelyDelimiter finds
  // the ';' in it, and the message advises --delimiter ';'. The advice puts quotes around ';' and
  // '|' because a shell would act on them otherwise.
  if (const char likely = CsvLayout::LikelyDelimiter(header.cells, delimiter)) {
    const std::string shown = likely == '\t' ? "tab" : std::string(1, likely);
    throw tools::ToolError(where + ": the header is a single column that holds \"" +
                           (likely == '\t' ? std::string("\\t") : shown) + "\": the file seems to be separated by " +
                           shown + ", not \"" + (delimiter == '\t' ? std::string("tab") : std::string(1, delimiter)) +
                           "\"; give --delimiter " + (likely == '\t' ? "tab" : "'" + shown + "'"));
  }
  auto layout = std::make_shared<const CsvLayout>(header.cells, source, header.line);
  for (const std::string& warning : layout->warnings()) Show("krv-group: " + warning + "\n");
  if (!settings_.known.empty()) {
    for (const CsvLayout::UnknownColumn& column : layout->UnknownColumns(settings_.known)) {
      // The set spans all inputs, so an unknown column that many files share is reported once,
      // with the place of the first file that has it.
      if (!unknownReported_.insert(column.name).second) continue;
      if (column.suggestion.empty()) {
        Show("krv-group: " + where + ": warning: the column \"" + column.name +
             "\" is no input item of the plug-in; it is passed on as an item of that name\n");
      } else {
        Show("krv-group: " + where + ": warning: the column \"" + column.name +
             "\" is no input item of the plug-in; did you mean \"" + column.suggestion +
             "\"? It is passed on as an item of its own name\n");
      }
    }
  }
  // This test follows the column remarks, so that a misspelt Group column can be named as unknown
  // before the input is refused for lacking one.
  if (!layout->hasGroup() && settings_.mode.empty()) {
    throw tools::UsageError(source + " has no Group column; give the mode with --mode APC or --mode NAC");
  }
  return layout;
}

void CsvInputChecks::CheckRow(const CsvRow& row, const std::string& source, const CsvLayout& layout) {
  if (!row.problem.empty()) return;
  // The order of the two tests matters: the counter goes up just for rows whose cell count
  // differs. The first 100 of those are shown; later ones are counted for ReportUnshown.
  if (row.cells.size() == layout.columns() || ++rowWarnings_ > kRowWarnings) return;
  Show("krv-group: " + source + ":" + std::to_string(row.line) + ": warning: " + std::to_string(row.cells.size()) +
       " cells in a row of " + std::to_string(layout.columns()) + " columns; " +
       (row.cells.size() > layout.columns() ? "the extra ones are ignored\n" : "the missing ones are taken as empty\n"));
}

void CsvInputChecks::SplitSpell(std::string_view spellId, uint64_t line, uint64_t earlier,
                                const std::string& source) {
  // Split spells have their own counter, so a file full of short rows does not use up the warnings
  // for them.
  if (++spellWarnings_ > kRowWarnings) return;
  Show("krv-group: " + source + ":" + std::to_string(line) + ": warning: the rows of SpellId \"" +
       std::string(spellId) + "\" do not follow each other (an earlier one is on line " + std::to_string(earlier) +
       "); they are grouped as separate spells\n");
}

void CsvInputChecks::MalformedRow(const CsvRow& row, const std::string& source) {
  // No counter limits this message, because each such row keeps its spell from being grouped.
  Show("krv-group: " + source + ":" + std::to_string(row.line) + ": warning: malformed row: " + row.problem +
       "; its spell is not grouped\n");
}

void CsvInputChecks::LongSpell(std::string_view spellId, uint64_t line, uint64_t maxSpellRows,
                               const std::string& source) {
  // The SpellId as far as a C text holds it; the message goes on after it.
  spellId = spellId.substr(0, spellId.find('\0'));
  Show("krv-group: " + source + ":" + std::to_string(line) + ": error: the spell \"" + std::string(spellId) +
       "\" has more than " + std::to_string(maxSpellRows) + " rows (--max-spell-rows); it is not grouped\n");
}

// With 130 wrong rows, 100 were shown and the remark speaks of 30; with exactly 100 nothing was
// left out and nothing is said. The counters are not reset, so a second call would repeat the
// remarks, which CaseSource::Next prevents with its ended_ flag.
void CsvInputChecks::ReportUnshown() const {
  if (rowWarnings_ > kRowWarnings) {
    Show("krv-group: warning: " + std::to_string(rowWarnings_ - kRowWarnings) +
         " more rows with the wrong number of cells were not reported\n");
  }
  if (spellWarnings_ > kRowWarnings) {
    Show("krv-group: warning: " + std::to_string(spellWarnings_ - kRowWarnings) +
         " more spells split by other rows were not reported\n");
  }
}

}  // namespace krv::host
