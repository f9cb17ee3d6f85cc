#include "host/export_call.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace krv::host {
namespace {

// An export that answers `gAnswer` with the plug-in's buffer and count
// rules: the whole answer and its NUL when they fit (count L + 1), else the
// first capacity - 1 bytes and a NUL (count L); 0 below 256 bytes. It keeps
// the capacities it was offered.
std::string gAnswer;
int gCalls = 0;
std::vector<int32_t> gCapacities;

uint32_t FakeExport(int32_t, const char*, char* buffer, int32_t capacity) {
  ++gCalls;
  gCapacities.push_back(capacity);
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

void Answer(size_t length) {
  gAnswer = Text(length);
  gCalls = 0;
  gCapacities.clear();
}

// krv-serve's use: a first buffer of 16 KiB and a limit on the answer's
// length rather than on the buffer.
constexpr size_t kServerFirst = 16 * 1024;

TEST(ExportCallTest, EveryLengthAroundTheFirstBufferComesBackWhole) {
  const size_t lengths[] = {0, 1, 2, kServerFirst - 2, kServerFirst - 1, kServerFirst, kServerFirst + 1,
                            3 * kServerFirst, 1 << 20};
  for (size_t length : lengths) {
    Answer(length);
    ExportCall call(&FakeExport, kServerFirst, ExportCall::LimitForLength(1 << 21));
    const ExportCall::Answer answer = call.Process("{}");
    EXPECT_EQ(answer.refusedLength, 0u) << "length " << length;
    EXPECT_EQ(answer.response, gAnswer) << "length " << length;
    EXPECT_EQ(answer.response.size(), length) << "length " << length;
    EXPECT_EQ(gCalls, length + 1 < kServerFirst ? 1 : 2) << "length " << length;
  }
}

TEST(ExportCallTest, AnAnswerOverTheLimitIsRefusedWithItsLength) {
  constexpr size_t kLimit = 100000;
  struct Case {
    size_t length;
    bool refused;
  };
  const Case cases[] = {
      {kLimit - 1, false},
      {kLimit, false},
      {kLimit + 1, true},
      {50 * kLimit, true},
  };
  for (const Case& test : cases) {
    Answer(test.length);
    ExportCall call(&FakeExport, kServerFirst, ExportCall::LimitForLength(kLimit));
    const ExportCall::Answer answer = call.Process("{}");
    EXPECT_EQ(answer.refusedLength != 0, test.refused) << "length " << test.length;
    if (test.refused) {
      EXPECT_EQ(answer.refusedLength, test.length) << "length " << test.length;
      EXPECT_TRUE(answer.response.empty());
      EXPECT_EQ(gCalls, 1) << "no buffer is grown for a refused answer";
    } else {
      EXPECT_EQ(answer.response, gAnswer) << "length " << test.length;
    }
  }
}

TEST(ExportCallTest, AnExportThatWritesNothingIsReported) {
  ExportCall call(&RefusingExport, kServerFirst, ExportCall::LimitForLength(1 << 20));
  try {
    call.Process("{}");
    FAIL() << "no NoAnswer";
  } catch (const ExportCall::NoAnswer& error) {
    EXPECT_STREQ(error.what(), "the plug-in refused a response buffer of 16384 bytes");
  }
}

// A count equal to the capacity says either "L + 1, fitted exactly" or "L,
// cut by one byte". Count + 2 settles both with one more call; count + 1
// would meet the same doubt again for the cut one.
TEST(ExportCallTest, AResponseOfTheCapacityOrOneLessTakesOneMoreCall) {
  constexpr size_t kFirst = 4096;
  for (size_t length : {kFirst - 2, kFirst - 1, kFirst, kFirst + 1}) {
    Answer(length);
    ExportCall call(&FakeExport, kFirst);
    const ExportCall::Answer answer = call.Process("{}");
    EXPECT_EQ(answer.refusedLength, 0u) << "length " << length;
    EXPECT_EQ(answer.response, gAnswer) << "length " << length;
    EXPECT_EQ(gCalls, length == kFirst - 2 ? 1 : 2) << "length " << length;
    // And the grown buffer answers the same response at once.
    gCalls = 0;
    EXPECT_EQ(call.Process("{}").response, gAnswer) << "length " << length;
    EXPECT_EQ(gCalls, 1) << "length " << length;
  }
}

// The buffer at least doubles, is at least count + 2, and never exceeds the
// limit; a response that only the whole limit would hold is refused.
TEST(ExportCallTest, TheBufferDoublesWithinItsLimit) {
  struct Case {
    size_t length;
    size_t limit;
    std::vector<int32_t> capacities;  // offered to the export, in order
    bool refused;
  };
  const Case cases[] = {
      {4096, SIZE_MAX, {4096, 8192}, false},
      {9000, SIZE_MAX, {4096, 9002}, false},
      {5000, 6000, {4096, 6000}, false},
      {5998, 6000, {4096, 6000}, false},
      {5999, 6000, {4096}, true},
      {6000, 6000, {4096}, true},
  };
  for (const Case& c : cases) {
    Answer(c.length);
    ExportCall call(&FakeExport, 4096, c.limit);
    const ExportCall::Answer answer = call.Process("{}");
    EXPECT_EQ(gCapacities, c.capacities) << "length " << c.length << ", limit " << c.limit;
    EXPECT_EQ(answer.refusedLength != 0, c.refused) << "length " << c.length << ", limit " << c.limit;
    if (!c.refused) {
      EXPECT_EQ(answer.response, gAnswer) << "length " << c.length;
    }
    EXPECT_EQ(call.capacity(), static_cast<size_t>(c.capacities.back())) << "length " << c.length;
  }
}

TEST(ExportCallTest, CapacitiesAreKeptWithinWhatTheExportAccepts) {
  const ExportCall small(&FakeExport, 10, 20);
  EXPECT_EQ(small.capacity(), ExportCall::kMinimumCapacity);
  EXPECT_EQ(small.limit(), ExportCall::kMinimumCapacity);
  const ExportCall large(&FakeExport, SIZE_MAX, SIZE_MAX);
  EXPECT_EQ(large.capacity(), 2147483647u);
  EXPECT_EQ(large.limit(), 2147483647u);
  EXPECT_EQ(ExportCall::LimitForLength(1000), 1002u);
  EXPECT_EQ(ExportCall::LimitForLength(UINT64_MAX), 2147483649u);
}

// ProcessInto offers the same capacities as Process and gives the same
// answers, into the caller's bytes.
TEST(ExportCallTest, IntoTheCallersBytesAsIntoItsOwn) {
  for (size_t length : {10, 4095, 4096, 20000, 70000}) {
    Answer(length);
    ExportCall own(&FakeExport, 4096, 65536);
    const ExportCall::Answer ownAnswer = own.Process("{}");
    const std::vector<int32_t> ownCapacities = gCapacities;

    Answer(length);
    ExportCall into(&FakeExport, 4096, 65536);
    std::string bytes;
    const ExportCall::Answer intoAnswer = into.ProcessInto("{}", [&bytes](size_t capacity) {
      bytes.assign(capacity, '#');
      return bytes.data();
    });
    EXPECT_EQ(gCapacities, ownCapacities) << "length " << length;
    EXPECT_EQ(intoAnswer.refusedLength, ownAnswer.refusedLength) << "length " << length;
    EXPECT_EQ(intoAnswer.response, ownAnswer.response) << "length " << length;
    if (intoAnswer.refusedLength == 0) {
      EXPECT_EQ(intoAnswer.response.data(), bytes.data()) << "length " << length;
    }
  }
}

TEST(ExportCallTest, TheRefusedResponseSaysTheLengthAndTheLimit) {
  EXPECT_EQ(ExportCall::RefusedResponse(70000, 65536),
            R"({"Success":false,"Errors":[{"Field":"Response","Message":"is larger than the response limit",)"
            R"("Value":"70000 bytes, limit 65536","Index":"","Section":"spell"}]})");
}

}  // namespace
}  // namespace krv::host
