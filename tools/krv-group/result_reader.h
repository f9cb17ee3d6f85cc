#ifndef KRV_TOOLS_KRV_GROUP_RESULT_READER_H_
#define KRV_TOOLS_KRV_GROUP_RESULT_READER_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace krv::group {

// Reads, in one pass over a response's bytes, what krv-group's CSV result
// rows show of it (CsvResultWriter), without building a document: the
// spell's and each episode's "Success", "DominantServiceLine",
// "DominantNpoc" and "Errors", and each episode's "ServiceLine" entries.
//
// It reads exactly what a parsed document would give to the lookups the rows
// are made of: the same parser accepts or refuses the bytes (a response
// that does not parse reads as not grouped, as an empty document would);
// where a member occurs twice in an object the first counts; a value of
// another type than the row expects reads as missing (a text as empty, a
// "Success" as false); an episode or error that is not an object reads as
// an empty one.
//
// One reader per thread; its buffers are reused from call to call, and a
// Result stays valid until the next Read or NotGrouped.
class ResultReader {
 public:
  struct Error {  // each member's text; empty when missing or not text
    std::string field, index, value, message, section;
  };
  struct Record {
    bool success = false;  // "Success" is true
    std::string dominant;  // "DominantServiceLine"
    bool hasDominant = false;  // the member is there, of whatever type
    std::string npoc;      // "DominantNpoc"
    std::string serviceLines;  // "ServiceLine"'s entries joined with ';'
    std::vector<Error> errors;  // the first `errorCount` are this record's
    size_t errorCount = 0;
  };
  struct Result {
    // The root is an object whose "Episodes" is an array; otherwise the
    // rest is not to be read.
    bool grouped = false;
    Record spell;                  // the root
    std::vector<Record> episodes;  // the first `episodeCount` are this response's
    size_t episodeCount = 0;
  };

  ResultReader();
  ~ResultReader();
  ResultReader(ResultReader&&) noexcept;
  ResultReader& operator=(ResultReader&&) noexcept;

  // Reads `response`.
  const Result& Read(std::string_view response);
  // A result for a spell that was not grouped at all.
  const Result& NotGrouped();

 private:
  class Handler;
  struct Parser;  // the parser, kept for the memory it reuses

  Result result_;
  std::unique_ptr<Parser> parser_;
};

}  // namespace krv::group

#endif  // KRV_TOOLS_KRV_GROUP_RESULT_READER_H_
