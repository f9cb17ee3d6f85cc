/*
 * Collects the facts about a response in one pass over its text, without building a document. Scan
 * resets the state and starts a recursive descent in which Value, Object and Array share one
 * cursor, at_, and hand down a Look that says which part of the response a value is. Parts of no
 * interest are still walked with kSkip, so their syntax is checked too. A false result means that
 * the text is malformed or holds something left to the full parse, and the facts may then be half
 * filled.
 */
#include "response_scanner.h"

#include "grouping/response_member.h"

namespace krv::group {

namespace {

// Deeper than any response the plug-in writes; beyond it the scan declines
// rather than recurse without bound.
constexpr int kMaximumDepth = 32;
// Integers of more digits might not fit where a parse keeps them.
constexpr int kMaximumDigits = 18;

// Bytes that a string's text can hold as they are: not the quote, not the
// backslash, no control byte. One lookup per byte on the scan's hot path.
constexpr struct PlainBytes {
  bool plain[256] = {};
  constexpr PlainBytes() {
    // Bytes from 0x80 up count as plain, so UTF-8 sequences are taken over as they are.
    for (int c = 0x20; c < 256; ++c) plain[c] = c != '"' && c != '\\';
  }
} kPlainBytes;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Three bytes are enough, since four hex digits reach at most 0xFFFF. For example, 0xE9 becomes
// 0xC3 0xA9.
void AppendUtf8(unsigned code, std::string* out) {
  if (code < 0x80) {
    *out += static_cast<char>(code);
  } else if (code < 0x800) {
    *out += static_cast<char>(0xC0 | (code >> 6));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    *out += static_cast<char>(0xE0 | (code >> 12));
    *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

bool ResponseScanner::Scan(std::string_view response, Facts* facts) {
  at_ = response.data();
  end_ = response.data() + response.size();
  facts_ = facts;
  facts->grouped = false;
  facts->success = false;
  facts->anyError = false;
  // The errors vector itself is not emptied: only its first errorCount entries belong to this
  // response, and later ones may be left from an earlier scan.
  facts->errorCount = 0;
  facts->dominant.clear();
  episodes_ = 0;
  episodeDominant_.clear();
  rootDominantSeen_ = false;

  SkipSpace();
  if (!Value(Look::kRoot, 0)) return false;
  SkipSpace();
  // Anything but white space after the root value makes the scan fail.
  if (at_ != end_) return false;
  facts->anyError = facts->errorCount != 0;
  // The first episode's service line stands in only when the root has no such member. A root
  // member that is null or another non-string still counts as seen and leaves the text empty.
  if (!rootDominantSeen_ && episodes_ != 0) facts->dominant.swap(episodeDominant_);
  return true;
}

void ResponseScanner::SkipSpace() {
  while (at_ != end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) ++at_;
}

// Depth is the number of enclosing objects and arrays: 0 for the root, 1 for its members. The look
// survives only when the value has the matching shape, so an object found where the error list
// belongs is skipped and adds no errors.
bool ResponseScanner::Value(Look look, int depth) {
  if (at_ == end_ || depth > kMaximumDepth) return false;
  switch (*at_) {
    case '{': {
      const bool object = look == Look::kRoot || look == Look::kEpisode || look == Look::kFirstEpisode ||
                          look == Look::kError;
      return Object(object ? look : Look::kSkip, depth + 1);
    }
    case '[':
      return Array(look == Look::kEpisodes || look == Look::kErrors ? look : Look::kSkip, depth + 1);
    case '"':
      return String(nullptr, nullptr);
    case 't':
      return Literal("true");
    case 'f':
      return Literal("false");
    case 'n':
      return Literal("null");
    default:
      // Number also turns away any byte that cannot start a value, such as the bracket after a
      // trailing comma.
      return Number();
  }
}

bool ResponseScanner::Object(Look look, int depth) {
  ++at_;  // '{'
  SkipSpace();
  if (at_ != end_ && *at_ == '}') {
    ++at_;
    return true;
  }
  // The first member of each name counts, as a lookup in a document finds it.
  bool seenEpisodes = false, seenSuccess = false, seenErrors = false, seenDominant = false;
  bool seenField = false, seenMessage = false;
  for (;;) {
    std::string_view name;
    // The name points into the response, or into key_ when it had escapes. Objects nested in the
    // value reuse key_, so the name must not be read once the value has been scanned.
    if (at_ == end_ || *at_ != '"' || !String(&name, &key_)) return false;
    SkipSpace();
    if (at_ == end_ || *at_ != ':') return false;
    ++at_;
    SkipSpace();
    bool ok = false;
    if (look == Look::kRoot && name == ResponseMember::kEpisodes && !seenEpisodes) {
      seenEpisodes = true;
      // One byte of lookahead decides, so an empty array counts as grouped too.
      facts_->grouped = at_ != end_ && *at_ == '[';
      ok = Value(Look::kEpisodes, depth);
    } else if (look == Look::kRoot && name == ResponseMember::kSuccess && !seenSuccess) {
      seenSuccess = true;
      // Looking at the first byte is enough, because Value then fails the scan unless the whole
      // word is there.
      facts_->success = at_ != end_ && *at_ == 't';
      ok = Value(Look::kSkip, depth);
    } else if ((look == Look::kRoot || look == Look::kEpisode || look == Look::kFirstEpisode) &&
               name == ResponseMember::kErrors && !seenErrors) {
      seenErrors = true;
      // Errors of the root and of the episodes go into one list, in the order of the text.
      ok = Value(Look::kErrors, depth);
    } else if (look == Look::kRoot && name == ResponseMember::kDominantServiceLine && !seenDominant) {
      seenDominant = rootDominantSeen_ = true;
      ok = TextOrSkip(&facts_->dominant, depth);
    } else if (look == Look::kFirstEpisode && name == ResponseMember::kDominantServiceLine && !seenDominant) {
      seenDominant = true;
      ok = TextOrSkip(&episodeDominant_, depth);
    } else if (look == Look::kError && name == ResponseMember::kErrorField && !seenField) {
      seenField = true;
      // Array has already added the entry for this error. Whatever is nested in an error is
      // scanned with kSkip, so the last entry stays the right one.
      ok = TextOrSkip(&facts_->errors[facts_->errorCount - 1].first, depth);
    } else if (look == Look::kError && name == ResponseMember::kErrorMessage && !seenMessage) {
      seenMessage = true;
      ok = TextOrSkip(&facts_->errors[facts_->errorCount - 1].second, depth);
    } else {
      // Unknown names and repeats of a name already seen end up here.
      ok = Value(Look::kSkip, depth);
    }
    if (!ok) return false;
    SkipSpace();
    if (at_ == end_) return false;
    if (*at_ == '}') {
      ++at_;
      return true;
    }
    if (*at_ != ',') return false;
    ++at_;
    SkipSpace();
  }
}

bool ResponseScanner::Array(Look look, int depth) {
  ++at_;  // '['
  SkipSpace();
  if (at_ != end_ && *at_ == ']') {
    ++at_;
    return true;
  }
  for (;;) {
    Look element = Look::kSkip;
    if (look == Look::kEpisodes) {
      // The counter runs on past the first episode, as Scan needs to know whether there was one.
      element = episodes_++ == 0 ? Look::kFirstEpisode : Look::kEpisode;
    } else if (look == Look::kErrors) {
      // Every entry is an error, whatever its shape; what it lacks is empty.
      if (facts_->errorCount == facts_->errors.size()) facts_->errors.emplace_back();
      // Entries of earlier scans are reused with their strings' storage, hence the clearing.
      auto& entry = facts_->errors[facts_->errorCount++];
      entry.first.clear();
      entry.second.clear();
      element = Look::kError;
    }
    if (!Value(element, depth)) return false;
    SkipSpace();
    if (at_ == end_) return false;
    if (*at_ == ']') {
      ++at_;
      return true;
    }
    if (*at_ != ',') return false;
    ++at_;
    SkipSpace();
  }
}

// Leaves the text of a string value in out, or nothing when the value has another type.
bool ResponseScanner::TextOrSkip(std::string* out, int depth) {
  out->clear();
  if (at_ == end_ || *at_ != '"') return Value(Look::kSkip, depth);
  std::string_view text;
  if (!String(&text, out)) return false;
  // A string without escapes is still a view into the response and has to be copied; a decoded one
  // is already in out.
  if (text.data() != out->data()) out->assign(text);
  return true;
}

// Without escapes, text views the response and decoded is left untouched; with them, text views
// decoded. A caller that wants text must therefore pass decoded as well, or the view would outlive
// the local scratch string.
bool ResponseScanner::String(std::string_view* text, std::string* decoded) {
  ++at_;  // '"'
  const char* start = at_;
  while (at_ != end_ && kPlainBytes.plain[static_cast<unsigned char>(*at_)]) ++at_;
  if (at_ == end_ || static_cast<unsigned char>(*at_) < 0x20) return false;
  if (*at_ == '"') {
    if (text != nullptr) *text = std::string_view(start, static_cast<size_t>(at_ - start));
    ++at_;
    return true;
  }
  // Escapes: decode from here on.
  std::string scratch;
  std::string* out = decoded != nullptr ? decoded : &scratch;
  // The plain run before the first backslash is taken over whole, replacing what out held.
  out->assign(start, static_cast<size_t>(at_ - start));
  for (;;) {
    if (at_ == end_) return false;
    const char c = *at_++;
    if (c == '"') break;
    if (static_cast<unsigned char>(c) < 0x20) return false;
    if (c != '\\') {
      *out += c;
      continue;
    }
    if (at_ == end_) return false;
    switch (*at_++) {
      case '"': *out += '"'; break;
      case '\\': *out += '\\'; break;
      case '/': *out += '/'; break;
      case 'b': *out += '\b'; break;
      case 'f': *out += '\f'; break;
      case 'n': *out += '\n'; break;
      case 'r': *out += '\r'; break;
      case 't': *out += '\t'; break;
      case 'u': {
        if (end_ - at_ < 4) return false;
        unsigned code = 0;
        for (int i = 0; i < 4; ++i) {
          const int digit = HexDigit(*at_++);
          if (digit < 0) return false;
          code = code * 16 + static_cast<unsigned>(digit);
        }
        // Surrogates are settled by the full parse.
        if (code >= 0xD800 && code <= 0xDFFF) return false;
        AppendUtf8(code, out);
        break;
      }
      default:
        return false;
    }
  }
  if (text != nullptr) *text = *out;
  return true;
}

// After a leading 0 the number ends, so in 012 the caller meets the 1 where it expects a comma or
// a bracket and fails.
bool ResponseScanner::Number() {
  if (at_ != end_ && *at_ == '-') ++at_;
  if (at_ == end_ || *at_ < '0' || *at_ > '9') return false;
  int digits = 0;
  if (*at_ == '0') {
    ++at_;
    digits = 1;
  } else {
    while (at_ != end_ && *at_ >= '0' && *at_ <= '9') {
      ++at_;
      ++digits;
    }
  }
  // Eighteen nines still fit a signed 64-bit integer, nineteen do not.
  if (digits > kMaximumDigits) return false;
  // Fractions and exponents are settled by the full parse.
  return at_ == end_ || (*at_ != '.' && *at_ != 'e' && *at_ != 'E');
}

bool ResponseScanner::Literal(std::string_view word) {
  // The length is compared first, so that a word cut off by the end of the response is not read
  // past it.
  if (static_cast<size_t>(end_ - at_) < word.size() || std::string_view(at_, word.size()) != word) return false;
  at_ += word.size();
  return true;
}

}  // namespace krv::group
