/*
 * Reduces an explanation document to the few members that identify its trigger rows, by parsing it
 * into a tree and streaming a new array from it. The document as a whole is checked first; then
 * each grouped episode becomes one object, in the document's order.
 */
#include "coverage_rows.h"

#include "common/json.h"

namespace krv::group {

namespace {

using tools::FindMember;
using tools::StringOf;

// A missing member, or one that is not a boolean, counts as false.
bool True(const rapidjson::Value* value) { return value != nullptr && value->IsBool() && value->GetBool(); }

}  // namespace

std::string CoverageRows::Of(std::string_view explanation) {
  rapidjson::Document document;
  // Iterative parsing keeps deeply nested input from using up the call stack.
  document.Parse<rapidjson::kParseIterativeFlag>(explanation.data(), explanation.size());
  const rapidjson::Value* episodes = FindMember(document, "Episodes");
  if (document.HasParseError() || !True(FindMember(document, "Explained")) || episodes == nullptr ||
      !episodes->IsArray()) {
    return "null";
  }
  rapidjson::StringBuffer out;
  rapidjson::Writer<rapidjson::StringBuffer> w(out);
  // Writes the name whatever the lookup finds, so that all row objects have the same members.
  auto text = [&w](const rapidjson::Value& row, const char* name) {
    const std::string_view value = StringOf(FindMember(row, name));
    w.Key(name);
    w.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
  };
  w.StartArray();
  for (const rapidjson::Value& episode : episodes->GetArray()) {
    const rapidjson::Value* keys = FindMember(episode, "GroupKeys");
    // Skipped episodes can leave gaps in the numbering, since "Episode" is taken from "Index" and
    // not from the position. If none remains, the result is [] rather than null.
    if (!True(FindMember(episode, "Grouped")) || keys == nullptr || !keys->IsArray()) continue;
    const rapidjson::Value* index = FindMember(episode, "Index");
    w.StartObject();
    w.Key("Episode");
    w.Uint64(index != nullptr && index->IsUint64() ? index->GetUint64() : 0);
    w.Key("Rows");
    w.StartArray();
    for (const rapidjson::Value& row : keys->GetArray()) {
      const rapidjson::Value* line = FindMember(row, "Line");
      w.StartObject();
      w.Key("Line");
      w.Int64(line != nullptr && line->IsInt64() ? line->GetInt64() : 0);
      text(row, "Key");
      text(row, "ServiceLine");
      text(row, "TriggerRule");
      text(row, "EntryRule");
      text(row, "Label");
      w.EndObject();
    }
    w.EndArray();
    w.EndObject();
  }
  w.EndArray();
  return std::string(out.GetString(), out.GetSize());
}

}  // namespace krv::group
