#ifndef KRV_TOOLS_KRV_GROUP_RESPONSE_SPOOL_H_
#define KRV_TOOLS_KRV_GROUP_RESPONSE_SPOOL_H_

#include <cstdio>
#include <string>
#include <string_view>

namespace krv::group {

struct TableSetAnswer;

// compare's temporary file of records that may hold any bytes, each with a
// one-byte tag, read back in the order written; removed when closed, so
// that what one pass leaves for the next costs disk, not memory. Every
// failure throws tools::ToolError. Not thread-safe: one stage writes it,
// then (after Rewind) one stage reads it.
class ResponseSpool {
 public:
  ResponseSpool();
  ~ResponseSpool();
  ResponseSpool(const ResponseSpool&) = delete;
  ResponseSpool& operator=(const ResponseSpool&) = delete;

  void Write(char tag, std::string_view text);
  // An answer, with whether it was refused.
  void Write(const TableSetAnswer& answer);

  // Back to the first record, for reading.
  void Rewind();
  // The next record; false at the end.
  bool Read(char* tag, std::string* text);
  // The next record as an answer; false at the end.
  bool Read(TableSetAnswer* answer);
  // The next record, which must be there.
  std::string Take();
  // The next record as an answer, which must be there.
  TableSetAnswer TakeAnswer();

 private:
  static constexpr char kResponse = '=';
  static constexpr char kRefused = '!';
  [[noreturn]] static void Fail();

  std::FILE* file_;
};

}  // namespace krv::group

#endif  // KRV_TOOLS_KRV_GROUP_RESPONSE_SPOOL_H_
