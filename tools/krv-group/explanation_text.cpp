/*
 * Walks a JSON explain document from the top down and appends readable lines to one string.
 * ExplanationText is the entry point: it writes the header lines, calls Episode for each entry of
 * "Episodes" and ends with the spell's Dominance. Episode in turn calls Rule, Condition, Row and
 * Dominance, which append to or build parts of the same string and keep no other state. Strings of
 * the document reach the output through Text, CaseText or InQuotes, which choose between escaping,
 * quoting when needed and escaping inside given quotes. All three rest on AppendEscaped and the
 * UTF-8 helpers.
 */
#include "explanation_text.h"

#include <cstdint>

#include "grouping/response_member.h"

namespace krv::group {

namespace {

using Value = rapidjson::Value;

// The length of the well-formed UTF-8 sequence that `text` starts with (no
// overlong form, no surrogate, at most U+10FFFF), 0 when it starts with none.
size_t Utf8Length(std::string_view text) {
  // Reads without a bounds check, so `text` must not be empty; the callers pass a rest that still
  // has at least one byte.
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  // The size is tested before the byte is read, so a sequence cut off at the end of the text
  // counts as malformed instead of being read past its end.
  const auto follows = [&](size_t i) { return i < text.size() && (byte(i) & 0xc0) == 0x80; };
  const unsigned char lead = byte(0);
  // Two-byte leads start at 0xc2, because 0xc0 and 0xc1 could only encode values below 0x80, which
  // one byte already holds.
  if (lead >= 0xc2 && lead <= 0xdf) return follows(1) ? 2 : 0;
  if (lead >= 0xe0 && lead <= 0xef) {
    if (!follows(1) || !follows(2)) return 0;
    // After 0xe0 a second byte below 0xa0 would give a code under 0x800, an overlong form; after
    // 0xed one from 0xa0 on would give a surrogate, U+D800 to U+DFFF.
    if ((lead == 0xe0 && byte(1) < 0xa0) || (lead == 0xed && byte(1) >= 0xa0)) return 0;
    return 3;
  }
  if (lead >= 0xf0 && lead <= 0xf4) {
    if (!follows(1) || !follows(2) || !follows(3)) return 0;
    // After 0xf0 a second byte below 0x90 would give a code under 0x10000, an overlong form; after
    // 0xf4 one from 0x90 on would pass U+10FFFF.
    if ((lead == 0xf0 && byte(1) < 0x90) || (lead == 0xf4 && byte(1) >= 0x90)) return 0;
    return 4;
  }
  return 0;
}

// The code point of one well-formed sequence of 2 to 4 bytes.
uint32_t Utf8Code(std::string_view sequence) {
  // The shift drops the length bits of the lead byte: the masks are 0x1f, 0x0f and 0x07 for 2, 3
  // and 4 bytes. Each following byte then adds six bits. For e2 80 ae: 0x2, then 0x80, then
  // 0x202e.
  uint32_t code = static_cast<unsigned char>(sequence[0]) & (0x7f >> sequence.size());
  for (size_t i = 1; i < sequence.size(); ++i) code = (code << 6) | (static_cast<unsigned char>(sequence[i]) & 0x3f);
  return code;
}

// Texts of the document are shown so that no byte of them can end a line,
// move the cursor or reorder what a terminal shows: the control characters
// (C0, DEL and C1), the bidirectional overrides and bytes that are not UTF-8
// are written as escapes, and so are the `marks` (a backslash, and within
// quotes a quote), with a backslash before them. The case's own texts (Ids,
// codes, service lines) that stand bare in a line are quoted as soon as they
// hold anything but the characters of a plain code, so that they cannot pass
// for the line's own words either.
constexpr std::string_view kBackslash = "\\";
// For text that stands between quotes, where a bare quote would end the quoted part early.
constexpr std::string_view kBackslashAndQuote = "\\\"";

// Goes through the text one character at a time and appends to *out without clearing it. ASCII is
// decided byte by byte; anything from 0x80 on must first prove to be a well-formed sequence.
void AppendEscaped(std::string* out, std::string_view text, std::string_view marks) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Writes exactly `digits` hex digits, highest first, keeping leading zeros. With 2 digits the
  // shifts are 4 and 0, so 0x07 becomes \x07.
  const auto hex = [&](std::string_view prefix, uint32_t value, int digits) {
    out->append(prefix);
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out->push_back(kHex[(value >> shift) & 0xf]);
  };
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      // Tested before the control characters, so what gets a backslash depends on the caller's
      // `marks`; an empty `marks` leaves backslashes as they are.
      if (marks.find(static_cast<char>(c)) != std::string_view::npos) {
        out->push_back('\\');
        out->push_back(static_cast<char>(c));
      } else if (c == '\n') {
        out->append("\\n");
      } else if (c == '\r') {
        out->append("\\r");
      } else if (c == '\t') {
        out->append("\\t");
      } else if (c < 0x20 || c == 0x7f) {
        hex("\\x", c, 2);
      } else {
        out->push_back(static_cast<char>(c));
      }
      ++i;
      continue;
    }
    // A malformed byte is escaped alone and the walk moves on by one, so a valid character right
    // after it is still recognised and shown.
    const size_t length = Utf8Length(text.substr(i));
    if (length == 0) {
      hex("\\x", c, 2);
      ++i;
      continue;
    }
    const uint32_t code = Utf8Code(text.substr(i, length));
    if ((code >= 0x80 && code <= 0x9f) || (code >= 0x202a && code <= 0x202e) || (code >= 0x2066 && code <= 0x2069)) {
      hex("\\u", code, 4);
    } else {
      out->append(text.substr(i, length));
    }
    i += length;
  }
}

std::string Escaped(std::string_view text, std::string_view marks = kBackslash) {
  std::string out;
  AppendEscaped(&out, text, marks);
  return out;
}

// Whether a case text can stand bare: nothing that is escaped, no space and
// none of the marks the lines are built with.
bool Plain(std::string_view text) {
  // Takes the same steps as AppendEscaped, but stops at the first character that rules out
  // standing bare. What AppendEscaped would escape must be refused here too, because Bare copies a
  // plain text unchanged.
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      // These characters separate the parts of a line, such as "@" and "=" in Codes or the
      // brackets around matched codes. A new separator in the output belongs in this list as well,
      // or a case text could imitate it.
      constexpr std::string_view kMarks = "\"\\(),;=@[]";
      if (c <= 0x20 || c == 0x7f || kMarks.find(static_cast<char>(c)) != std::string_view::npos) return false;
      ++i;
      continue;
    }
    const size_t length = Utf8Length(text.substr(i));
    if (length == 0) return false;
    const uint32_t code = Utf8Code(text.substr(i, length));
    // C1 controls and the spaces, joiners and marks of Unicode's own.
    if (code <= 0x9f || code == 0xa0 || (code >= 0x2000 && code <= 0x206f) || code == 0x3000 || code == 0xfeff) {
      return false;
    }
    i += length;
  }
  return true;
}

// Escaping both the quote and the backslash keeps the closing quote unambiguous: a"b becomes
// "a\"b".
std::string Quoted(std::string_view text) {
  std::string out = "\"";
  AppendEscaped(&out, text, kBackslashAndQuote);
  out += '"';
  return out;
}

// A case text as it stands bare in a line: as it is when plain (or empty),
// else quoted.
std::string Bare(std::string_view text) { return text.empty() || Plain(text) ? std::string(text) : Quoted(text); }

// A missing member and a JSON null look alike, "-". The unsigned branch is reached only by numbers
// above the int64 range; fractions, arrays and objects show as "?".
std::string Scalar(const Value* value) {
  if (value == nullptr || value->IsNull()) return "-";
  if (value->IsBool()) return value->GetBool() ? "true" : "false";
  if (value->IsInt64()) return std::to_string(value->GetInt64());
  if (value->IsUint64()) return std::to_string(value->GetUint64());
  return "?";
}
// A text of the plug-in's own making or of the tables, escaped.
std::string Text(const Value* value) {
  return value != nullptr && value->IsString() ? Escaped(tools::StringOf(value)) : Scalar(value);
}
// A text of the case, standing bare in a line.
std::string CaseText(const Value* value) {
  return value != nullptr && value->IsString() ? Bare(tools::StringOf(value)) : Scalar(value);
}
// A text between the quotes that the line puts around it.
std::string InQuotes(const Value* value) {
  if (value == nullptr || !value->IsString()) return Scalar(value);
  std::string out;
  AppendEscaped(&out, tools::StringOf(value), kBackslashAndQuote);
  return out;
}
// A missing member gives "-", and only a member holding an empty string gives an empty text. The
// empty() tests further down rely on that difference.
std::string Member(const Value& object, std::string_view name) { return Text(tools::FindMember(object, name)); }
std::string CaseMember(const Value& object, std::string_view name) { return CaseText(tools::FindMember(object, name)); }
std::string QuotedMember(const Value& object, std::string_view name) {
  return InQuotes(tools::FindMember(object, name));
}
// Returns null both for a missing member and for one of another type, so callers need a single
// test. The pointer refers into the document and owns nothing.
const Value* Array(const Value& object, std::string_view name) {
  const Value* value = tools::FindMember(object, name);
  return value != nullptr && value->IsArray() ? value : nullptr;
}
const Value* Object(const Value& object, std::string_view name) {
  const Value* value = tools::FindMember(object, name);
  return value != nullptr && value->IsObject() ? value : nullptr;
}

// Joins the codes as Code@Position, with =ListValue added when that is present and not null: code
// A1 at position 2 with list value x gives A1@2=x. The result is empty when there is no array or
// nothing in it.
std::string Codes(const Value* codes) {
  std::string out;
  if (codes == nullptr || !codes->IsArray()) return out;
  for (const Value& code : codes->GetArray()) {
    if (!out.empty()) out += ", ";
    out.append(CaseMember(code, "Code")).append("@").append(Member(code, "Position"));
    if (const Value* v = tools::FindMember(code, "ListValue"); v != nullptr && !v->IsNull()) out.append("=").append(Text(v));
  }
  return out;
}

// Writes one line that starts with "+" when the condition held and "-" when not. The bracketed
// codes at the end appear only when "Matched" lists some.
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

// A null rule writes nothing, so callers can pass the result of Object directly. Conditions are
// indented four spaces deeper than their rule.
void Rule(std::string* out, const Value* rule, std::string_view role, std::string_view indent) {
  if (rule == nullptr) return;
  out->append(indent).append(role).append(" rule ").append(Member(*rule, "Rule"));
  out->append(tools::TrueMember(*rule, "Holds") ? " holds\n" : " fails\n");
  if (const Value* conditions = Array(*rule, "Conditions")) {
    for (const Value& c : conditions->GetArray()) Condition(out, c, std::string(indent) + "    ");
  }
}

// Returns a fragment without indent or line feed, because it is used in the middle of lines: for a
// row that gave a service line, for a why-not row and for the row that won over it.
std::string Row(const Value& row) {
  return "key " + Member(row, "Key") + ", group " + Member(row, "Group") + ", trigger row line " +
         Member(row, "Line") + " (" + Member(row, "TriggerRule") + " / " + Member(row, "EntryRule") + " -> " +
         Member(row, "ServiceLine") + (Member(row, "Label").empty() ? "" : ", \"" + QuotedMember(row, "Label") + "\"") +
         ")";
}

// Serves both an episode and the spell, and writes nothing for null. The ranking comes first, then
// the choice, then the lookups that the document holds.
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
      // Only candidates that carry an "Episode" get the prefix. The number counts from 0 in the
      // document and from 1 in the text, so 0 shows as ep1.
      if (tools::FindMember(c, "Episode") != nullptr) *out += "ep" + std::to_string(tools::FindMember(c, "Episode")->GetUint64() + 1) + " ";
      *out += CaseMember(c, "ServiceLine");
      if (tools::FindMember(c, "Rank") != nullptr) *out += " rank " + Member(c, "Rank");
    }
  }
  *out += "\n";
  const std::string chosen = CaseMember(*d, "Chosen");
  if (tools::TrueMember(*d, "Kept")) {
    *out += std::string(indent) + "  none chosen: \"DominantServiceLine\" keeps \"" + QuotedMember(*d, "ServiceLine") +
            "\"\n";
  } else {
    *out += std::string(indent) + "  chosen " + chosen;
    if (const Value* tied = Array(*d, "TiedLater"); tied != nullptr && !tied->Empty()) {
      *out += " (ties with";
      for (const Value& t : tied->GetArray()) *out += " " + CaseText(&t);
      *out += ", which come later: the first wins)";
    }
    *out += "\n";
  }
  if (const Value* npoc = Object(*d, "Npoc")) {
    *out += std::string(indent) + "  NPoC of \"" + QuotedMember(*npoc, "LookedUp") + "\": " + Member(*npoc, "Found") +
            "\n";
  }
  if (const Value* code = Object(*d, "OutputCode")) {
    *out += std::string(indent) + "  output code of \"" + QuotedMember(*code, "LookedUp") + "\": " +
            Member(*code, "Found") + " -> DominantServiceLine \"" + QuotedMember(*d, "DominantServiceLine") + "\"\n";
  }
}

// "Index" must be present as an unsigned number, since it is read without a test; it counts from 0
// and is shown from 1.
void Episode(std::string* out, const Value& e) {
  const uint64_t number = tools::FindMember(e, "Index")->GetUint64() + 1;
  *out += "Episode " + std::to_string(number) + " (Id " + CaseMember(e, "Id") + ")";
  if (!tools::TrueMember(e, "Processed")) {
    *out += ": not processed by the mode\n";
    return;
  }
  const Value* validation = Object(e, "Validation");
  // Passed needs both the "Validation" object and a true "Passed" in it; without the object the
  // episode shows as failed.
  const bool passed = validation != nullptr && tools::TrueMember(*validation, "Passed");
  *out += passed ? ": checks passed\n" : ": checks FAILED, not grouped\n";
  if (validation != nullptr) {
    for (std::string_view list : {"SpellErrors", "Errors"}) {
      if (const Value* errors = Array(*validation, list)) {
        for (const Value& error : errors->GetArray()) {
          out->append("  error: ").append(CaseMember(error, "Field"));
          if (const std::string index = CaseMember(error, "Index"); !index.empty()) {
            out->append("[").append(index).append("]");
          }
          if (const std::string value = QuotedMember(error, "Value"); !value.empty()) {
            out->append(" \"").append(value).append("\"");
          }
          out->append(" ").append(Member(error, "Message")).append("\n");
        }
      }
    }
  }
  if (const Value* dgvp = Object(e, "Dgvp")) {
    *out += "  DGVP: \"" + QuotedMember(*dgvp, "Dgvp") + "\"";
    // Stays empty when the list is missing or has no entries, which selects the "(no procedures)"
    // ending below.
    const std::string candidates = [&] {
      std::string text;
      if (const Value* list = Array(*dgvp, "Candidates")) {
        for (const Value& c : list->GetArray()) {
          if (!text.empty()) text += ", ";
          text += CaseMember(c, "Code") + "=" + Member(c, "Value");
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
      *out += "    " + CaseMember(k, "ServiceLine") + " from " + Row(k) + ", after " + Member(k, "GroupsTried") +
              " group(s) tried\n";
      Rule(out, Object(k, "Trigger"), "trigger", "      ");
      Rule(out, Object(k, "Entry"), "entry", "      ");
    }
  }
  if (const Value* whyNot = Array(e, "WhyNot")) {
    for (const Value& line : whyNot->GetArray()) {
      *out += "  Why not " + CaseMember(line, "ServiceLine") +
              (tools::TrueMember(line, "Assigned") ? " (it was assigned)" : "") + ":\n";
      if (tools::FindMember(line, "Note") != nullptr) *out += "    " + Member(line, "Note") + "\n";
      if (const Value* rows = Array(line, "Rows")) {
        for (const Value& row : rows->GetArray()) {
          // The outcome decides which rule is worth showing: the trigger when it failed, the entry
          // rule when the trigger held. Otherwise, a row that lost is followed by the row that
          // won, taken from "WonBy".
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
  // "Mapped" pairs each service line with its output code, and a null code falls back to the
  // service line itself, marked "(no output code)". "Final" is printed in the order the document
  // gives.
  if (const Value* lines = Object(e, "ServiceLines")) {
    std::string mapped;
    if (const Value* list = Array(*lines, "Mapped")) {
      for (const Value& m : list->GetArray()) {
        if (!mapped.empty()) mapped += ", ";
        mapped += CaseMember(m, "ServiceLine") + " -> " +
                  (tools::FindMember(m, "OutputCode")->IsNull() ? CaseMember(m, "ServiceLine") + " (no output code)"
                                                         : Member(m, "OutputCode"));
      }
    }
    std::string final;
    if (const Value* list = Array(*lines, "Final")) {
      for (const Value& f : list->GetArray()) final += (final.empty() ? "" : ", ") + CaseText(&f);
    }
    *out += "  ServiceLine out: " + (mapped.empty() ? std::string("(none)") : mapped) + "; sorted: [" + final + "]\n";
  }
}

}  // namespace

std::string ExplanationText(const rapidjson::Value& d, std::string_view label) {
  // The label is the input's path as given (with Windows' backslashes):
  // only its controls are escaped.
  std::string out = "Case " + Escaped(label, {});
  const Value* response = Object(d, "Response");
  // An unexplained case ends here with its reason on the same line, so the parts below can assume
  // a document that was explained.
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
    // Asked again because `results` may now be the first episode, which need not have the member
    // either; the line then ends after the success value.
    if (tools::FindMember(*results, ResponseMember::kDominantServiceLine) != nullptr) {
      out += ", DominantServiceLine " + CaseMember(*results, ResponseMember::kDominantServiceLine) +
             ", DominantNpoc " + CaseMember(*results, ResponseMember::kDominantNpoc);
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
