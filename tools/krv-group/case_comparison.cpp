/*
 * Compares two JSON responses by a fixed set of results instead of by their bytes.
 * CompareResponses parses both, runs CompareRecords on the two top-level objects and then on the
 * episodes paired by index, and gathers the differences in one list. Each result is first turned
 * into text by Item, so the comparison and the reported before and after values use the same
 * strings.
 */
#include "case_comparison.h"

#include "grouping/response_member.h"

#include "common/json.h"

namespace krv::group {

namespace {

using Value = rapidjson::Value;

// A missing or non-array list gives empty text. The separator goes in only once there is text, so
// an empty first element leaves none in front.
std::string Joined(const Value* list, std::string_view separator) {
  std::string out;
  if (list == nullptr || !list->IsArray()) return out;
  for (const Value& v : list->GetArray()) {
    if (!out.empty()) out += separator;
    out += tools::StringOf(&v);
  }
  return out;
}

// One error with field F, index 2, value X and message M reads F[2] "X" M; an empty index or value
// drops its brackets or quotes.
std::string Errors(const Value& record) {
  std::string out;
  const Value* errors = tools::FindMember(record, ResponseMember::kErrors);
  if (errors == nullptr || !errors->IsArray()) return out;
  for (const Value& e : errors->GetArray()) {
    if (!out.empty()) out += "; ";
    // Appended piece by piece: no temporaries.
    out += tools::StringOf(tools::FindMember(e, ResponseMember::kErrorField));
    if (const std::string_view index = tools::StringOf(tools::FindMember(e, ResponseMember::kErrorIndex));
        !index.empty()) {
      out.append("[").append(index).append("]");
    }
    if (const std::string_view value = tools::StringOf(tools::FindMember(e, ResponseMember::kErrorValue));
        !value.empty()) {
      out.append(" \"").append(value).append("\"");
    }
    out.append(" ").append(tools::StringOf(tools::FindMember(e, ResponseMember::kErrorMessage)));
  }
  return out;
}

std::string Item(const Value& record, std::string_view item) {
  if (item == ResponseMember::kSuccess) {
    const Value* v = tools::FindMember(record, ResponseMember::kSuccess);
    // A missing or non-boolean value gives empty text, which differs from "false" and so still
    // counts as a change.
    return v != nullptr && v->IsBool() ? (v->GetBool() ? "true" : "false") : "";
  }
  if (item == ResponseMember::kServiceLine) {
    return Joined(tools::FindMember(record, ResponseMember::kServiceLine), ";");
  }
  if (item == ResponseMember::kErrors) return Errors(record);
  return std::string(tools::StringOf(tools::FindMember(record, item)));
}

void CompareRecords(const Value& before, const Value& after, std::optional<size_t> episode,
                    std::vector<ResultChange>* changes) {
  for (std::string_view item : {ResponseMember::kSuccess, ResponseMember::kDominantServiceLine,
                                ResponseMember::kDominantNpoc, ResponseMember::kServiceLine, ResponseMember::kErrors}) {
    std::string a = Item(before, item), b = Item(after, item);
    if (a != b) changes->push_back(ResultChange{episode, std::string(item), std::move(a), std::move(b)});
  }
}

const Value* Episodes(const Value& response) {
  const Value* episodes = tools::FindMember(response, ResponseMember::kEpisodes);
  return episodes != nullptr && episodes->IsArray() ? episodes : nullptr;
}

}  // namespace

std::vector<ResultChange> CompareResponses(std::string_view before, std::string_view after) {
  std::vector<ResultChange> changes;
  if (before == after) return changes;
  rapidjson::Document a, b;
  // The iterative parser keeps deeply nested input from using up the call stack.
  a.Parse<rapidjson::kParseIterativeFlag>(before.data(), before.size());
  b.Parse<rapidjson::kParseIterativeFlag>(after.data(), after.size());
  if (!a.HasParseError() && !b.HasParseError() && a.IsObject() && b.IsObject()) {
    CompareRecords(a, b, std::nullopt, &changes);
    const Value* ea = Episodes(a);
    const Value* eb = Episodes(b);
    const size_t na = ea != nullptr ? ea->Size() : 0, nb = eb != nullptr ? eb->Size() : 0;
    // Only episodes that both responses have are paired: 3 against 2 compares indexes 0 and 1.
    for (size_t i = 0; i < std::min(na, nb); ++i) {
      CompareRecords((*ea)[static_cast<rapidjson::SizeType>(i)], (*eb)[static_cast<rapidjson::SizeType>(i)], i,
                     &changes);
    }
  }
  // Also reached when either text does not parse as an object, or when only the number of episodes
  // differs; unequal bytes thus never give an empty list.
  if (changes.empty()) changes.push_back(ResultChange{std::nullopt, "Response", std::string(before), std::string(after)});
  return changes;
}

}  // namespace krv::group
