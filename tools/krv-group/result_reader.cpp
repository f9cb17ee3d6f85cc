#include "result_reader.h"

#include <cstdint>

#include "grouping/response_member.h"

#include "common/json.h"

namespace krv::group {

namespace {

// The members a row reads; one bit each, to know the first occurrence in an
// object.
enum Member : uint16_t {
  kNone = 0,
  kSuccess = 1 << 0,
  kDominant = 1 << 1,
  kNpoc = 1 << 2,
  kErrors = 1 << 3,
  kEpisodes = 1 << 4,
  kServiceLine = 1 << 5,
  kField = 1 << 6,
  kIndex = 1 << 7,
  kValue = 1 << 8,
  kMessage = 1 << 9,
  kSection = 1 << 10,
  kServiceLineEntry = 1 << 11,  // an element of "ServiceLine"
};

struct Name {
  std::string_view text;
  Member member;
};
constexpr Name kRecordMembers[] = {{ResponseMember::kSuccess, kSuccess},     {ResponseMember::kDominantServiceLine, kDominant},
                                   {ResponseMember::kDominantNpoc, kNpoc},    {ResponseMember::kErrors, kErrors},
                                   {ResponseMember::kEpisodes, kEpisodes},    {ResponseMember::kServiceLine, kServiceLine}};
constexpr Name kErrorMembers[] = {{ResponseMember::kErrorField, kField},     {ResponseMember::kErrorIndex, kIndex},     {ResponseMember::kErrorValue, kValue},
                                  {ResponseMember::kErrorMessage, kMessage}, {ResponseMember::kErrorSection, kSection}};

// An open object or array: what it is, and of an object the members met.
struct Frame {
  enum Kind : uint8_t { kNone, kSpell, kEpisodes, kEpisode, kErrors, kError, kServiceLines, kSkip } kind;
  bool inSpell;  // errors are the spell's, not the last episode's
  uint16_t seen = 0;
};

}  // namespace

struct ResultReader::Parser {
  rapidjson::Reader reader;
  std::vector<Frame> stack;  // the handler's, reused
};

// Follows the parser's events with a stack of what each open object or
// array is; values anywhere else are passed over.
class ResultReader::Handler {
 public:
  Handler(Result& result, std::vector<Frame>& stack) : result_(result), stack_(stack) { stack_.clear(); }

  bool Null() { return Scalar(); }
  bool Bool(bool value) {
    const Member member = Take();
    if (member == kSuccess && value) Current().success = true;
    return true;
  }
  bool Int(int) { return Scalar(); }
  bool Uint(unsigned) { return Scalar(); }
  bool Int64(int64_t) { return Scalar(); }
  bool Uint64(uint64_t) { return Scalar(); }
  bool Double(double) { return Scalar(); }
  bool RawNumber(const char*, rapidjson::SizeType, bool) { return Scalar(); }
  bool String(const char* text, rapidjson::SizeType length, bool) {
    const std::string_view value(text, length);
    const Member member = Take();
    if (member == kNone) return true;
    if (member == kServiceLineEntry) {
      Episode().serviceLines += value;
      return true;
    }
    if (member & (kField | kIndex | kValue | kMessage | kSection)) {
      Error& error = LastError();
      std::string& target = member == kField   ? error.field
                            : member == kIndex ? error.index
                            : member == kValue ? error.value
                            : member == kMessage ? error.message
                                                 : error.section;
      target.assign(value);
    } else if (member == kDominant) {
      Current().dominant.assign(value);
    } else if (member == kNpoc) {
      Current().npoc.assign(value);
    }
    return true;
  }
  bool StartObject() {
    const Frame::Kind element = ElementKind();
    Take();
    stack_.push_back({element == Frame::kNone ? Frame::kSkip : element, inSpell_});
    return true;
  }
  bool Key(const char* text, rapidjson::SizeType length, bool) {
    Frame& frame = stack_.back();
    pending_ = kNone;
    const std::string_view name(text, length);
    if (frame.kind == Frame::kSpell || frame.kind == Frame::kEpisode) {
      for (const Name& candidate : kRecordMembers) {
        if (candidate.text != name) continue;
        // "Episodes" is read from the root only, "ServiceLine" from an
        // episode only.
        const Member foreign = frame.kind == Frame::kSpell ? kServiceLine : kEpisodes;
        if (candidate.member == foreign) break;
        if (!(frame.seen & candidate.member)) pending_ = candidate.member;
        frame.seen |= candidate.member;
        break;
      }
    } else if (frame.kind == Frame::kError) {
      for (const Name& candidate : kErrorMembers) {
        if (candidate.text != name) continue;
        if (!(frame.seen & candidate.member)) pending_ = candidate.member;
        frame.seen |= candidate.member;
        break;
      }
    }
    return true;
  }
  bool EndObject(rapidjson::SizeType) { return Pop(); }
  bool StartArray() {
    const bool root = stack_.empty();
    const Member member = Take();
    Frame::Kind kind = Frame::kSkip;
    if (!root && member == kEpisodes) {
      result_.grouped = true;
      kind = Frame::kEpisodes;
    } else if (member == kErrors) {
      kind = Frame::kErrors;
    } else if (member == kServiceLine) {
      kind = Frame::kServiceLines;
    }
    stack_.push_back({kind, inSpell_});
    return true;
  }
  bool EndArray(rapidjson::SizeType) { return Pop(); }

 private:
  // The kind of the object that starts here: the root, an episode or an
  // error; kNone for any other.
  Frame::Kind ElementKind() const {
    if (stack_.empty()) return Frame::kSpell;
    const Frame& top = stack_.back();
    if (top.kind == Frame::kEpisodes) return Frame::kEpisode;
    if (top.kind == Frame::kErrors) return Frame::kError;
    return Frame::kNone;
  }

  // What the value that starts here is, and the entry it begins when it is
  // an element of a list the rows read (an element of another type is an
  // entry all the same: an empty episode, error or service line).
  Member Take() {
    if (stack_.empty()) {
      inSpell_ = true;
      return kNone;
    }
    const Frame& top = stack_.back();
    switch (top.kind) {
      case Frame::kEpisodes: {
        if (result_.episodeCount == result_.episodes.size()) result_.episodes.emplace_back();
        Record& episode = result_.episodes[result_.episodeCount++];
        episode.success = false;
        episode.dominant.clear();
        episode.hasDominant = false;
        episode.npoc.clear();
        episode.serviceLines.clear();
        episode.errorCount = 0;
        inSpell_ = false;
        return kNone;
      }
      case Frame::kErrors: {
        Record& record = top.inSpell ? result_.spell : Episode();
        if (record.errorCount == record.errors.size()) record.errors.emplace_back();
        Error& error = record.errors[record.errorCount++];
        error.field.clear();
        error.index.clear();
        error.value.clear();
        error.message.clear();
        error.section.clear();
        return kNone;
      }
      case Frame::kServiceLines: {
        Record& episode = Episode();
        if (!firstServiceLine_) episode.serviceLines += ';';
        firstServiceLine_ = false;
        return kServiceLineEntry;
      }
      case Frame::kSpell:
      case Frame::kEpisode:
      case Frame::kError: {
        const Member member = pending_;
        pending_ = kNone;
        if (member == kServiceLine) firstServiceLine_ = true;
        if (member == kErrors) inSpell_ = top.kind == Frame::kSpell;
        if (member == kDominant) Current().hasDominant = true;
        return member;
      }
      default:
        return kNone;
    }
  }

  bool Scalar() {
    Take();
    return true;
  }
  bool Pop() {
    stack_.pop_back();
    if (!stack_.empty()) inSpell_ = stack_.back().inSpell;
    return true;
  }

  // The record whose member is being read: the spell or the last episode.
  Record& Current() { return stack_.back().kind == Frame::kSpell ? result_.spell : Episode(); }
  Record& Episode() { return result_.episodes[result_.episodeCount - 1]; }
  Error& LastError() {
    Record& record = stack_.back().inSpell ? result_.spell : Episode();
    return record.errors[record.errorCount - 1];
  }

  Result& result_;
  std::vector<Frame>& stack_;
  Member pending_ = kNone;  // the member whose value comes next
  bool inSpell_ = true;
  bool firstServiceLine_ = true;
};

ResultReader::ResultReader() : parser_(std::make_unique<Parser>()) {}
ResultReader::~ResultReader() = default;
ResultReader::ResultReader(ResultReader&&) noexcept = default;
ResultReader& ResultReader::operator=(ResultReader&&) noexcept = default;

const ResultReader::Result& ResultReader::NotGrouped() {
  result_.grouped = false;
  result_.spell.success = false;
  result_.spell.dominant.clear();
  result_.spell.hasDominant = false;
  result_.spell.npoc.clear();
  result_.spell.serviceLines.clear();
  result_.spell.errorCount = 0;
  result_.episodeCount = 0;
  return result_;
}

const ResultReader::Result& ResultReader::Read(std::string_view response) {
  NotGrouped();
  Handler handler(result_, parser_->stack);
  // The stream a document parses from, with the document's own flags, so
  // that the same bytes are accepted.
  rapidjson::MemoryStream bytes(response.data(), response.size());
  rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> stream(bytes);
  if (parser_->reader.Parse<rapidjson::kParseDefaultFlags>(stream, handler).IsError()) return NotGrouped();
  return result_;
}

}  // namespace krv::group
