/*
 * Accumulates the counts of a comparison and renders them as text for people or as one line of
 * JSON. Add takes only the cases that differ, while the total is counted separately for every
 * case. Both renderings read the same counters and leave them unchanged.
 */
#include "compare_summary.h"

#include "common/json.h"
#include "compared_case.h"

namespace krv::group {

void CompareSummary::Add(const ComparedCase& d) {
  ++changed_;
  std::map<std::string, bool> seen;
  for (const ResultChange& change : d.changes) {
    // Counts an item once per case, however many episodes it changed in, whereas moves are counted
    // per change. If two episodes of one spell both move from A to B, the item DominantServiceLine
    // rises by 1 and the episode move A to B by 2.
    if (!seen[change.item]) ++items_[change.item];
    seen[change.item] = true;
    if (change.item == "DominantServiceLine") {
      ++moves_[{change.episode ? "episode" : "spell", change.before, change.after}];
    }
  }
}

std::string CompareSummary::Text(const std::string& before, const std::string& after) const {
  std::string out = "krv-group: compare " + before + " -> " + after + "\n";
  out += "  cases compared     " + std::to_string(cases_) + "\n";
  out += "  cases that differ  " + std::to_string(changed_) + "\n";
  for (const auto& [item, count] : items_) out += "    " + item + ": " + std::to_string(count) + "\n";
  if (!moves_.empty()) {
    out += "  moves of the dominant service line (from -> to: count):\n";
    for (const auto& [move, count] : moves_) {
      const auto& [level, from, to] = move;
      // The padding lines up the codes: "spell" plus four spaces and "episode" plus two are both
      // nine characters wide.
      out += "    " + level + (level == "spell" ? "    " : "  ") + (from.empty() ? std::string("(none)") : from) +
             " -> " + (to.empty() ? std::string("(none)") : to) + ": " + std::to_string(count) + "\n";
    }
  }
  return out;
}

std::string CompareSummary::Json() const {
  rapidjson::StringBuffer out;
  rapidjson::Writer<rapidjson::StringBuffer> w(out);
  w.StartObject();
  w.Key("Cases");
  w.Uint64(cases_);
  w.Key("Changed");
  w.Uint64(changed_);
  w.Key("Items");
  w.StartObject();
  for (const auto& [item, count] : items_) {
    w.Key(item.c_str());
    w.Uint64(count);
  }
  w.EndObject();
  w.Key("Moves");
  w.StartArray();
  for (const auto& [move, count] : moves_) {
    const auto& [level, from, to] = move;
    w.StartObject();
    w.Key("Record");
    w.String(level.c_str(), static_cast<rapidjson::SizeType>(level.size()));
    w.Key("From");
    w.String(from.c_str(), static_cast<rapidjson::SizeType>(from.size()));
    w.Key("To");
    w.String(to.c_str(), static_cast<rapidjson::SizeType>(to.size()));
    w.Key("Count");
    w.Uint64(count);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  return std::string(out.GetString(), out.GetSize()) + "\n";
}

}  // namespace krv::group
