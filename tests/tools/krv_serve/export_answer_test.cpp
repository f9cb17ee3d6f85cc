/*
 * Checks how ExportAnswer::Call fetches an answer whose size is not known in advance. The tests
 * set the shared globals, pass a fake export by pointer and compare outcome, text and length; the
 * call counter shows whether a second, larger buffer was used. gAnswer must be set and gCalls
 * reset before a call, because the fake reads the one and increments the other.
 */
#include "export_answer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace krv::serve {
namespace {

// An export that answers `gAnswer` with the plug-in's buffer and count
// rules: the whole answer and its NUL when they fit (count L + 1), else the
// first capacity - 1 bytes and a NUL (count L); 0 below 256 bytes.
std::string gAnswer;
int gCalls = 0;

uint32_t FakeExport(int32_t, const char*, char* buffer, int32_t capacity) {
  ++gCalls;
  if (buffer == nullptr || capacity < 256) return 0;
  const size_t room = static_cast<size_t>(capacity);
  const size_t length = gAnswer.size();
  if (length + 1 <= room) {
    std::memcpy(buffer, gAnswer.data(), length);
    buffer[length] = '\0';
    return static_cast<uint32_t>(length + 1);
  }
  std::memcpy(buffer, gAnswer.data(), room - 1);
  buffer[room - 1] = '\0';
  return static_cast<uint32_t>(length);
}

uint32_t RefusingExport(int32_t, const char*, char*, int32_t) { return 0; }

std::string Text(size_t length) {
  std::string text(length, 'x');
  for (size_t i = 0; i < length; ++i) text[i] = static_cast<char>('a' + i % 26);
  return text;
}

TEST(ExportAnswerTest, EveryLengthAroundTheFirstBufferComesBackWhole) {
  constexpr size_t kFirst = 16 * 1024;
  // The lengths sit on both sides of the point where the text and its NUL just fill the first
  // buffer.
  const size_t lengths[] = {0, 1, 2, kFirst - 2, kFirst - 1, kFirst, kFirst + 1, 3 * kFirst, 1 << 20};
  for (size_t length : lengths) {
    gAnswer = Text(length);
    gCalls = 0;
    const ExportAnswer::Result result = ExportAnswer::Call(&FakeExport, "{}", 1 << 21);
    EXPECT_EQ(result.outcome, ExportAnswer::Outcome::kAnswered) << "length " << length;
    EXPECT_EQ(result.text, gAnswer) << "length " << length;
    EXPECT_EQ(result.length, length) << "length " << length;
    // Count 16384 is ambiguous: the fake returns it for 16383 characters that fit with their NUL
    // and for 16384 that were cut. So one call is enough only up to 16382, whose count 16383 is
    // below the buffer size.
    EXPECT_EQ(gCalls, length + 1 < kFirst ? 1 : 2) << "length " << length;
  }
}

TEST(ExportAnswerTest, AnAnswerOverTheLimitIsRefusedWithItsLength) {
  constexpr size_t kLimit = 100000;
  struct Case {
    size_t length;
    ExportAnswer::Outcome outcome;
  };
  // The limit itself is still accepted: 100000 characters are answered, 100001 are refused.
  const Case cases[] = {
      {kLimit - 1, ExportAnswer::Outcome::kAnswered},
      {kLimit, ExportAnswer::Outcome::kAnswered},
      {kLimit + 1, ExportAnswer::Outcome::kTooLong},
      {50 * kLimit, ExportAnswer::Outcome::kTooLong},
  };
  for (const Case& test : cases) {
    gAnswer = Text(test.length);
    gCalls = 0;
    const ExportAnswer::Result result = ExportAnswer::Call(&FakeExport, "{}", kLimit);
    EXPECT_EQ(result.outcome, test.outcome) << "length " << test.length;
    EXPECT_EQ(result.length, test.length) << "length " << test.length;
    if (test.outcome == ExportAnswer::Outcome::kTooLong) {
      EXPECT_TRUE(result.text.empty());
      EXPECT_EQ(gCalls, 1) << "no buffer is grown for a refused answer";
    }
  }
}

TEST(ExportAnswerTest, AnExportThatWritesNothingIsReported) {
  EXPECT_EQ(ExportAnswer::Call(&RefusingExport, "{}", 1 << 20).outcome, ExportAnswer::Outcome::kRefused);
}

}  // namespace
}  // namespace krv::serve
