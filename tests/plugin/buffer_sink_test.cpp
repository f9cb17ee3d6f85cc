// The count of a sink at its limits: a text of L bytes is reported as L + 1
// (fitted, with its NUL) or L, and no count ever wraps around.

#include "plugin/buffer_sink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using krv::BufferSink;
using krv::ResponseTooLong;

// Puts `length` bytes; returns how many were put before the sink refused one.
uint64_t PutBytes(BufferSink& sink, uint64_t length) {
  uint64_t put = 0;
  try {
    for (; put < length; ++put) sink.Put('x');
  } catch (const ResponseTooLong&) {
  }
  return put;
}

TEST(BufferSinkTest, TheLongestTextAndOneByteMore) {
  struct Case {
    uint32_t capacity;
    uint32_t largest;
    uint64_t length;
    bool refused;
    uint32_t count;  // after Flush, when not refused
  };
  const Case cases[] = {
      {256, 1000, 999, false, 999},    // past the buffer: the length
      {256, 1000, 1000, false, 1000},  // the longest text
      {256, 1000, 1001, true, 0},      // one byte more
      {256, 1000, 5000, true, 0},
      {2000, 1000, 1000, false, 1001},  // fits with its NUL
      {256, 1000, 255, false, 256},
      {256, 1000, 256, false, 256},  // the NUL does not fit: not counted
  };
  for (const Case& c : cases) {
    std::vector<char> buffer(c.capacity + 8, '#');
    BufferSink sink(buffer.data(), c.capacity, c.largest);
    const uint64_t put = PutBytes(sink, c.length);
    const std::string name = "capacity " + std::to_string(c.capacity) + ", length " + std::to_string(c.length);
    if (c.refused) {
      EXPECT_EQ(put, c.largest) << name;
      EXPECT_EQ(sink.count(), c.largest) << name;
    } else {
      ASSERT_EQ(put, c.length) << name;
      sink.Flush();
      EXPECT_EQ(sink.count(), c.count) << name;
    }
    for (size_t i = c.capacity; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], '#') << name;
  }
}

// The real limit: 4,294,967,294 bytes are the longest text whose count + 1
// fits in 32 bits. Nothing is stored past the 256-byte buffer.
TEST(BufferSinkTest, TheThirtyTwoBitLimit) {
  std::vector<char> buffer(256);
  BufferSink sink(buffer.data(), static_cast<uint32_t>(buffer.size()));
  EXPECT_EQ(PutBytes(sink, uint64_t{1} << 33), uint64_t{UINT32_MAX} - 1);
  EXPECT_EQ(sink.count(), UINT32_MAX - 1);
  sink.Restart();
  EXPECT_EQ(PutBytes(sink, UINT32_MAX - 1), uint64_t{UINT32_MAX} - 1) << "the longest text is refused";
  EXPECT_EQ(sink.count(), UINT32_MAX - 1);
}

}  // namespace
