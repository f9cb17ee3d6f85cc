/*
 * Stores each record as a 64-bit size in native byte order, a tag byte, then the text, so "{}"
 * takes 8 + 1 + 2 = 11 bytes and a text may hold line feeds or zeros. Answers travel through the
 * same records, with the refusal kept in the tag. Writing comes first, then Rewind, then reading
 * in the same order.
 */
#include "response_spool.h"

#include <cstdint>

#include "common/tool_error.h"
#include "platform/file_system.h"
#include "table_set_answer.h"

namespace krv::group {

ResponseSpool::ResponseSpool() : file_(platform::OpenTemporaryFile()) {
  if (file_ == nullptr) throw tools::ToolError("cannot create a temporary file for the responses");
}

ResponseSpool::~ResponseSpool() { std::fclose(file_); }

void ResponseSpool::Fail() { throw tools::ToolError("cannot read back the temporary file of responses"); }

void ResponseSpool::Write(char tag, std::string_view text) {
  const uint64_t size = text.size();
  if (std::fwrite(&size, sizeof size, 1, file_) != 1 || std::fputc(tag, file_) == EOF ||
      std::fwrite(text.data(), 1, text.size(), file_) != text.size()) {
    throw tools::ToolError("cannot write the temporary file of responses");
  }
}

void ResponseSpool::Write(const TableSetAnswer& answer) { Write(answer.refused ? kRefused : kResponse, answer.text); }

void ResponseSpool::Rewind() {
  // A stream that was written must be flushed or repositioned before it is read.
  if (std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0) Fail();
}

bool ResponseSpool::Read(char* tag, std::string* text) {
  uint64_t size = 0;
  // The end is accepted only here, in front of a record; once a size has been read, a missing tag
  // or a short text throws.
  if (std::fread(&size, sizeof size, 1, file_) != 1) {
    if (std::ferror(file_)) Fail();
    return false;
  }
  const int read = std::fgetc(file_);
  text->resize(static_cast<size_t>(size));
  if (read == EOF || std::fread(text->data(), 1, text->size(), file_) != text->size()) Fail();
  *tag = static_cast<char>(read);
  return true;
}

bool ResponseSpool::Read(TableSetAnswer* answer) {
  char tag = 0;
  if (!Read(&tag, &answer->text)) return false;
  answer->refused = tag == kRefused;
  return true;
}

std::string ResponseSpool::Take() {
  char tag = 0;
  std::string text;
  if (!Read(&tag, &text)) Fail();
  return text;
}

TableSetAnswer ResponseSpool::TakeAnswer() {
  TableSetAnswer answer;
  if (!Read(&answer)) Fail();
  return answer;
}

}  // namespace krv::group
