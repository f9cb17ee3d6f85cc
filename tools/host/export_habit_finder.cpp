/*
 * Explains why a spell's rows did not group as their writer may have expected. StartSpell must
 * come first: it sets the mode, rows and output list that Error and Episode then use, and itself
 * reports a mode that differs only in letter case. Error builds a corrected value and lets Valid
 * ask the plug-in about it through ProbeRequest and AcceptsValue, so a correction is suggested
 * only when the plug-in accepts it. Findings pass through Found, which adds the row's line.
 */
#include "export_habit_finder.h"

#include <algorithm>
#include <utility>

#include "common/json.h"

namespace krv::host {

namespace {

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

// What the plug-in says of a value that is not in its validation list.
constexpr std::string_view kInvalid = "is invalid";

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Upper(x) == Upper(y); });
}

// `value` in upper case (ASCII letters only), or empty when it has no lower
// case letter.
std::string InUpperCase(std::string_view value) {
  if (std::none_of(value.begin(), value.end(), [](char c) { return c >= 'a' && c <= 'z'; })) return {};
  std::string upper(value);
  std::transform(upper.begin(), upper.end(), upper.begin(), Upper);
  return upper;
}

// The whole number that `value` writes with a decimal point and only zeros
// after it ("40.0", "40.", "-3.00" give "40", "40", "-3"), or empty.
std::string WithoutDecimalPoint(std::string_view value) {
  const size_t point = value.find('.');
  if (point == std::string_view::npos) return {};
  std::string_view whole = value.substr(0, point);
  const std::string_view fraction = value.substr(point + 1);
  if (fraction.find_first_not_of('0') != std::string_view::npos) return {};
  // The sign is set aside for the digit check only, so "+3.0" gives "+3"; ".0" and "-." have no
  // digits and give nothing, and "1.0.0" already failed on its second point.
  const std::string_view digits = !whole.empty() && (whole[0] == '-' || whole[0] == '+') ? whole.substr(1) : whole;
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return {};
  return std::string(whole);
}

// Serves for member names as well as values: the rapidjson Writer places colons and commas by
// position, so String works where Key would.
void WriteText(JsonWriter& writer, std::string_view text) {
  writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

// A request of one episode with `field` only, set to `value`.
std::string ProbeRequest(std::string_view group, std::string_view field, bool inList, std::string_view value) {
  // For group "apc" and the list entry "J189" of a field "Diagnosis" this gives
  // {"Group":"apc","Spell":{"Episodes":[{"Diagnosis":["J189"]}]}}.
  rapidjson::StringBuffer buffer;
  JsonWriter writer(buffer);
  writer.StartObject();
  WriteText(writer, "Group");
  WriteText(writer, group);
  WriteText(writer, "Spell");
  writer.StartObject();
  WriteText(writer, "Episodes");
  writer.StartArray();
  writer.StartObject();
  WriteText(writer, field);
  if (inList) writer.StartArray();
  WriteText(writer, value);
  if (inList) writer.EndArray();
  writer.EndObject();
  writer.EndArray();
  writer.EndObject();
  writer.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

// Whether the answer to ProbeRequest says nothing against the value: it was
// grouped, and no error of its episode says that `field` "is invalid".
bool AcceptsValue(std::string_view response, std::string_view field) {
  rapidjson::Document document;
  // Parses without recursion, so a deeply nested answer cannot use up the stack.
  document.Parse<rapidjson::kParseIterativeFlag>(response.data(), response.size());
  if (document.HasParseError()) return false;
  const rapidjson::Value* episodes = tools::FindMember(document, "Episodes");
  if (episodes == nullptr || !episodes->IsArray() || episodes->Empty()) return false;
  const rapidjson::Value* errors = tools::FindMember((*episodes)[0], "Errors");
  if (errors == nullptr || !errors->IsArray()) return true;
  for (const rapidjson::Value& error : errors->GetArray()) {
    // Errors about other fields or with other messages are passed over: a request with one item
    // may well draw complaints about what it leaves out.
    if (tools::StringOf(tools::FindMember(error, "Field")) == field &&
        tools::StringOf(tools::FindMember(error, "Message")) == kInvalid) {
      return false;
    }
  }
  return true;
}

}  // namespace

ExportHabitFinder::ExportHabitFinder(const std::map<std::string, uint64_t, std::less<>>& modes,
                                     ExportCall::Export process)
    : modes_(modes), probe_(process) {}

void ExportHabitFinder::StartSpell(std::string_view group, std::span<const CsvRow> rows,
                                   std::vector<ExportHabit>* found) {
  found->clear();
  found_ = found;
  rows_ = rows;
  group_.assign(group);
  laterRowsFound_ = false;
  maxEpisodes_ = 0;
  if (modes_.empty() || group.empty()) return;
  // An exact match gives the episode limit; otherwise maxEpisodes_ stays 0, which turns Episode's
  // check off for this spell.
  if (auto mode = modes_.find(group); mode != modes_.end()) {
    maxEpisodes_ = mode->second;
    return;
  }
  for (const auto& [mode, most] : modes_) {
    if (!EqualIgnoringCase(mode, group)) continue;
    Found(ExportHabit::Kind::kModeCase, 0,
          "Group \"" + group_ + "\" is no mode of the plug-in, but \"" + mode +
              "\" is: modes are compared in their letter case, so the spell is not grouped");
    return;
  }
}

void ExportHabitFinder::Error(size_t row, std::string_view column, std::string_view field, bool inList,
                              std::string_view value, std::string_view message) {
  if (message != kInvalid || value.empty()) return;
  ExportHabit::Kind kind = ExportHabit::Kind::kUpperCase;
  std::string candidate = InUpperCase(value);
  // The decimal point is looked at only when the value has no lower case letter, so one correction
  // is tried per error: "J189" for "j189", "40" for "40.0".
  if (candidate.empty()) {
    kind = ExportHabit::Kind::kDecimalPoint;
    candidate = WithoutDecimalPoint(value);
  }
  if (candidate.empty() || !Valid(field, inList, candidate)) return;
  Found(kind, row,
        std::string(column) + " \"" + std::string(value) + "\" is invalid, but \"" + candidate + "\" is valid: " +
            (kind == ExportHabit::Kind::kUpperCase ? "codes are compared in their letter case"
                                                   : "whole numbers are taken without a decimal point"));
}

void ExportHabitFinder::Episode(size_t row, bool success, size_t errors, std::string_view spellId) {
  // Rows count from 0: with at most 1 episode, row 0 is the grouped one and row 1 the first that
  // can be reported. An episode with errors of its own already says why it failed.
  if (maxEpisodes_ == 0 || row < maxEpisodes_ || success || errors != 0 || laterRowsFound_) return;
  laterRowsFound_ = true;
  Found(ExportHabit::Kind::kLaterRows, row,
        "the spell \"" + std::string(spellId.substr(0, spellId.find('\0'))) + "\" has " +
            std::to_string(rows_.size()) + " rows, but the " + group_ + " mode groups at most " +
            std::to_string(maxEpisodes_) + (maxEpisodes_ == 1 ? " episode" : " episodes") +
            " of a spell: the later rows come back unsuccessful, with no errors");
}

bool ExportHabitFinder::Valid(std::string_view field, bool inList, const std::string& value) {
  // Answers outlive the spell, so the key names the mode as well; L or S keeps a list entry apart
  // from a single value.
  std::string key = group_;
  key.append(1, '\0').append(field).append(1, inList ? 'L' : 'S').append(value);
  if (auto known = valid_.find(key); known != valid_.end()) return known->second;
  const std::string request = ProbeRequest(group_, field, inList, value);
  const ExportCall::Answer answer = probe_.Process(request.c_str());
  const bool valid = answer.refusedLength == 0 && AcceptsValue(answer.response, field);
  // Once full, the map keeps its answers, and further new values are asked about each time they
  // occur.
  if (valid_.size() < kKeptAnswers) valid_.emplace(std::move(key), valid);
  return valid;
}

void ExportHabitFinder::Found(ExportHabit::Kind kind, size_t row, std::string text) {
  // Also drops a mode finding for a spell without rows, which has no line to name.
  if (found_ == nullptr || row >= rows_.size()) return;
  found_->push_back({kind, rows_[row].line, std::move(text)});
}

}  // namespace krv::host
