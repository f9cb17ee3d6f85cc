// The hosts' one call of an export (tools/host's ExportCall) on the real
// plug-in, at the capacities where the count alone is ambiguous: a response
// of exactly capacity - 1 bytes (it fitted with its NUL) and of exactly
// capacity bytes (it lost its last byte) both give count == capacity.

#include <gtest/gtest.h>

#include <string>

#include "host/export_call.h"
#include "processor_krv.h"

namespace {

using krv::host::ExportCall;

// Unprepared, the plug-in answers every episode with its Id, so the length
// of the response is set by the request.
std::string Request(int episodes) {
  std::string list;
  for (int i = 0; i < episodes; ++i) {
    list += std::string(i ? "," : "") + "{\"Id\":\"episode-" + std::to_string(i) + "\"}";
  }
  return R"({"Group":"none","Spell":{"Episodes":[)" + list + "]}}";
}

TEST(ExportCallBoundaryTest, AResponseOfTheCapacityOrOneLessComesBackWhole) {
  for (ExportCall::Export function : {ExportCall::Export{&CS_Process}, ExportCall::Export{&CS_Explain}}) {
    const std::string request = Request(12);
    const std::string full(ExportCall(function, size_t{1} << 16).Process(request.c_str()).response);
    ASSERT_GT(full.size(), ExportCall::kMinimumCapacity);
    for (size_t capacity : {full.size() - 1, full.size(), full.size() + 1, full.size() + 2}) {
      ExportCall call(function, capacity);
      const ExportCall::Answer answer = call.Process(request.c_str());
      EXPECT_EQ(answer.refusedLength, 0u) << "capacity " << capacity;
      EXPECT_EQ(answer.response, full) << "capacity " << capacity;
      // The buffer grew once, when it had to, to a size that settles the
      // next call at once.
      EXPECT_EQ(call.capacity() == capacity, capacity > full.size() + 1) << "capacity " << capacity;
      EXPECT_EQ(call.Process(request.c_str()).response, full) << "capacity " << capacity;
    }
  }
}

// With the limit at the buffer size, a response comes back whole when the
// limit leaves room for count + 2, and is refused with its length otherwise.
TEST(ExportCallBoundaryTest, TheLimitRefusesWhatOnlyItsLastBytesWouldHold) {
  const std::string request = Request(12);
  const size_t length = ExportCall(&CS_Process, size_t{1} << 16).Process(request.c_str()).response.size();
  struct Case {
    size_t limit;
    bool whole;
  };
  const Case cases[] = {{length + 2, true}, {length + 1, false}, {length, false}};
  for (const Case& c : cases) {
    ExportCall call(&CS_Process, ExportCall::kMinimumCapacity, c.limit);
    const ExportCall::Answer answer = call.Process(request.c_str());
    EXPECT_EQ(answer.refusedLength == 0, c.whole) << "limit " << c.limit;
    if (c.whole) {
      EXPECT_EQ(answer.response.size(), length) << "limit " << c.limit;
    } else {
      EXPECT_EQ(answer.refusedLength, length) << "limit " << c.limit;
    }
  }
}

}  // namespace
