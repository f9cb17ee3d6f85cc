#include "explanation_text.h"

#include <cstdint>

#include "grouping/response_member.h"

namespace krv::group {

namespace {

using Value = rapidjson::Value;

std::string Text(const Value* value) {
  if (value == nullptr || value->IsNull()) return "-";
  if (value->IsString()) return std::string(tools::StringOf(value));
  if (value->IsBool()) return value->GetBool() ? "true" : "false";
  if (value->IsInt64()) return std::to_string(value->GetInt64());
  if (value->IsUint64()) return std::to_string(value->GetUint64());
  return "?";
}
std::string Member(const Value& object, std::string_view name) { return Text(tools::FindMember(object, name)); }
const Value* Array(const Value& object, std::string_view name) {
  const Value* value = tools::FindMember(object, name);
  return value != nullptr && value->IsArray() ? value : nullptr;
}
const Value* Object(const Value& object, std::string_view name) {
  const Value* value = tools::FindMember(object, name);
  return value != nullptr && value->IsObject() ? value : nullptr;
}

std::string Codes(const Value* codes) {
  std::string out;
  if (codes == nullptr || !codes->IsArray()) return out;
  for (const Value& code : codes->GetArray()) {
    if (!out.empty()) out += ", ";
    out.append(Member(code, "Code")).append("@").append(Member(code, "Position"));
    if (const Value* v = tools::FindMember(code, "ListValue"); v != nullptr && !v->IsNull()) out.append("=").append(Text(v));
  }
  return out;
}

void Condition(std::string* out, const Value& c, std::string_view indent) {
  *out += std::string(indent) + (tools::TrueMember(c, "Holds") ? "+ " : "- ") + Member(c, "Kind");
  const std::string item = Member(c, "DataItem");
  if (!item.empty()) *out += " " + item;
  if (const Value* list = tools::FindMember(c, "List"); list != nullptr && list->IsString()) *out += " in " + Text(list);
  out->append(" (RuleDefs line ").append(Member(c, "Line")).append("): ").append(Member(c, "Why"));
  const std::string matched = Codes(Array(c, "Matched"));
  if (!matched.empty()) out->append(" [").append(matched).append("]");
  *out += "\n";
}

void Rule(std::string* out, const Value* rule, std::string_view role, std::string_view indent) {
  if (rule == nullptr) return;
  out->append(indent).append(role).append(" rule ").append(Member(*rule, "Rule"));
  out->append(tools::TrueMember(*rule, "Holds") ? " holds\n" : " fails\n");
  if (const Value* conditions = Array(*rule, "Conditions")) {
    for (const Value& c : conditions->GetArray()) Condition(out, c, std::string(indent) + "    ");
  }
}

std::string Row(const Value& row) {
  return "key " + Member(row, "Key") + ", group " + Member(row, "Group") + ", trigger row line " +
         Member(row, "Line") + " (" + Member(row, "TriggerRule") + " / " + Member(row, "EntryRule") + " -> " +
         Member(row, "ServiceLine") + (Member(row, "Label").empty() ? "" : ", \"" + Member(row, "Label") + "\"") +
         ")";
}

void Dominance(std::string* out, const Value* d, std::string_view indent) {
  if (d == nullptr) return;
  const std::string by = Member(*d, "By");
  *out += std::string(indent) + "Dominance (" + by + "): ";
  const Value* candidates = Array(*d, "Candidates");
  if (candidates == nullptr || candidates->Empty()) *out += "no service line";
  bool first = true;
  if (candidates != nullptr) {
    for (const Value& c : candidates->GetArray()) {
      if (!first) *out += ", ";
      first = false;
      if (tools::FindMember(c, "Episode") != nullptr) *out += "ep" + std::to_string(tools::FindMember(c, "Episode")->GetUint64() + 1) + " ";
      *out += Member(c, "ServiceLine");
      if (tools::FindMember(c, "Rank") != nullptr) *out += " rank " + Member(c, "Rank");
    }
  }
  *out += "\n";
  const std::string chosen = Member(*d, "Chosen");
  if (tools::TrueMember(*d, "Kept")) {
    *out += std::string(indent) + "  none chosen: \"DominantServiceLine\" keeps \"" + Member(*d, "ServiceLine") +
            "\"\n";
  } else {
    *out += std::string(indent) + "  chosen " + chosen;
    if (const Value* tied = Array(*d, "TiedLater"); tied != nullptr && !tied->Empty()) {
      *out += " (ties with";
      for (const Value& t : tied->GetArray()) *out += " " + Text(&t);
      *out += ", which come later: the first wins)";
    }
    *out += "\n";
  }
  if (const Value* npoc = Object(*d, "Npoc")) {
    *out += std::string(indent) + "  NPoC of \"" + Member(*npoc, "LookedUp") + "\": " + Member(*npoc, "Found") + "\n";
  }
  if (const Value* code = Object(*d, "OutputCode")) {
    *out += std::string(indent) + "  output code of \"" + Member(*code, "LookedUp") + "\": " +
            Member(*code, "Found") + " -> DominantServiceLine \"" + Member(*d, "DominantServiceLine") + "\"\n";
  }
}

void Episode(std::string* out, const Value& e) {
  const uint64_t number = tools::FindMember(e, "Index")->GetUint64() + 1;
  *out += "Episode " + std::to_string(number) + " (Id " + Member(e, "Id") + ")";
  if (!tools::TrueMember(e, "Processed")) {
    *out += ": not processed by the mode\n";
    return;
  }
  const Value* validation = Object(e, "Validation");
  const bool passed = validation != nullptr && tools::TrueMember(*validation, "Passed");
  *out += passed ? ": checks passed\n" : ": checks FAILED, not grouped\n";
  if (validation != nullptr) {
    for (std::string_view list : {"SpellErrors", "Errors"}) {
      if (const Value* errors = Array(*validation, list)) {
        for (const Value& error : errors->GetArray()) {
          out->append("  error: ").append(Member(error, "Field"));
          if (const std::string index = Member(error, "Index"); !index.empty()) out->append("[").append(index).append("]");
          if (const std::string value = Member(error, "Value"); !value.empty()) {
            out->append(" \"").append(value).append("\"");
          }
          out->append(" ").append(Member(error, "Message")).append("\n");
        }
      }
    }
  }
  if (const Value* dgvp = Object(e, "Dgvp")) {
    *out += "  DGVP: \"" + Member(*dgvp, "Dgvp") + "\"";
    const std::string candidates = [&] {
      std::string text;
      if (const Value* list = Array(*dgvp, "Candidates")) {
        for (const Value& c : list->GetArray()) {
          if (!text.empty()) text += ", ";
          text += Member(c, "Code") + "=" + Member(c, "Value");
        }
      }
      return text;
    }();
    *out += candidates.empty() ? " (no procedures)\n" : " from ProcHier " + candidates + "\n";
  }
  if (const Value* keys = Array(e, "GroupKeys")) {
    *out += "  Service lines (" + Member(e, "KeysWalked") + " group keys walked, " + std::to_string(keys->Size()) +
            " gave one):\n";
    for (const Value& k : keys->GetArray()) {
      *out += "    " + Member(k, "ServiceLine") + " from " + Row(k) + ", after " + Member(k, "GroupsTried") +
              " group(s) tried\n";
      Rule(out, Object(k, "Trigger"), "trigger", "      ");
      Rule(out, Object(k, "Entry"), "entry", "      ");
    }
  }
  if (const Value* whyNot = Array(e, "WhyNot")) {
    for (const Value& line : whyNot->GetArray()) {
      *out += "  Why not " + Member(line, "ServiceLine") + (tools::TrueMember(line, "Assigned") ? " (it was assigned)" : "") +
              ":\n";
      if (tools::FindMember(line, "Note") != nullptr) *out += "    " + Member(line, "Note") + "\n";
      if (const Value* rows = Array(line, "Rows")) {
        for (const Value& row : rows->GetArray()) {
          const std::string outcome = Member(row, "Outcome");
          *out += "    " + Row(row) + ": ";
          if (outcome == "TriggerFailed") {
            *out += "the trigger rule failed\n";
            Rule(out, Object(row, "Trigger"), "trigger", "      ");
          } else if (outcome == "EntryFailed") {
            *out += "the trigger held, the entry rule failed\n";
            Rule(out, Object(row, "Entry"), "entry", "      ");
          } else if (outcome == "Matched") {
            *out += "matched\n";
          } else if (const Value* won = Object(row, "WonBy")) {
            *out += std::string(outcome == "EarlierGroupWon" ? "an earlier group" : "an earlier row") +
                    " of the key won: " + Row(*won) + "\n";
          }
        }
      }
    }
  }
  Dominance(out, Object(e, "Dominance"), "  ");
  if (const Value* lines = Object(e, "ServiceLines")) {
    std::string mapped;
    if (const Value* list = Array(*lines, "Mapped")) {
      for (const Value& m : list->GetArray()) {
        if (!mapped.empty()) mapped += ", ";
        mapped += Member(m, "ServiceLine") + " -> " +
                  (tools::FindMember(m, "OutputCode")->IsNull() ? Member(m, "ServiceLine") + " (no output code)"
                                                         : Member(m, "OutputCode"));
      }
    }
    std::string final;
    if (const Value* list = Array(*lines, "Final")) {
      for (const Value& f : list->GetArray()) final += (final.empty() ? "" : ", ") + Text(&f);
    }
    *out += "  ServiceLine out: " + (mapped.empty() ? std::string("(none)") : mapped) + "; sorted: [" + final + "]\n";
  }
}

}  // namespace

std::string ExplanationText(const rapidjson::Value& d, std::string_view label) {
  std::string out = "Case " + std::string(label);
  const Value* response = Object(d, "Response");
  if (!tools::TrueMember(d, "Explained")) {
    out += ": not explained: " + Member(d, "Reason") + "\n";
    return out;
  }
  out += " (" + Member(d, "Mode") + ")\n";
  if (response != nullptr) {
    out += "Response: Success " + Member(*response, ResponseMember::kSuccess);
    // NAC answers its results on the first episode only.
    const Value* results = response;
    const Value* episodes = Array(*response, ResponseMember::kEpisodes);
    if (tools::FindMember(*response, ResponseMember::kDominantServiceLine) == nullptr && episodes != nullptr &&
        !episodes->Empty()) {
      results = &(*episodes)[0];
      out += ", first episode";
    }
    if (tools::FindMember(*results, ResponseMember::kDominantServiceLine) != nullptr) {
      out += ", DominantServiceLine " + Member(*results, ResponseMember::kDominantServiceLine) + ", DominantNpoc " +
             Member(*results, ResponseMember::kDominantNpoc);
    }
    out += "\n";
  }
  if (const Value* problems = Array(d, "Problems")) {
    for (const Value& p : problems->GetArray()) out += "note: " + Text(&p) + "\n";
  }
  if (const Value* episodes = Array(d, "Episodes")) {
    for (const Value& e : episodes->GetArray()) {
      out += "\n";
      Episode(&out, e);
    }
  }
  if (const Value* spell = Object(d, "Spell")) {
    out += "\nSpell\n";
    Dominance(&out, Object(*spell, "Dominance"), "  ");
  }
  return out;
}

}  // namespace krv::group
