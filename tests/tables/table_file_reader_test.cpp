#include "tables/table_file_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tables/table_file_writer.h"
#include "tables/table_key.h"
#include "support/faulty_source.h"
#include "support/table_fixture.h"

namespace krv {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Encrypts `plain` so that it ends exactly at the end of the file (a filler
// line in front makes the length a whole number of blocks; the writer adds no
// padding then) and reads every row back, without the filler.
Rows ReadAll(const std::string& plain, bool hasHeader = false) {
  std::string filler(8 - plain.size() % 8, '#');
  filler.back() = '\n';
  TableFileReader reader;
  TableFileOptions options;
  options.hasHeader = hasHeader;
  std::string text = hasHeader ? plain + filler : filler + plain;
  EXPECT_EQ(EncryptTableText(text, kTableKey).size(), text.size());
  EXPECT_TRUE(reader.Open(std::make_unique<MemorySource>(EncryptTableText(text, kTableKey)), kTableKey, options));
  Rows rows;
  while (reader.ReadRow() > 0) rows.emplace_back(reader.Cells().begin(), reader.Cells().end());
  if (!hasHeader && !rows.empty()) rows.erase(rows.begin());
  if (hasHeader && !rows.empty() && rows.back().size() == 1 && rows.back()[0].starts_with('#')) rows.pop_back();
  EXPECT_EQ(reader.ReadRow(), 0) << "exhausted reader must keep returning 0";
  return rows;
}

std::string Show(const Rows& rows) {
  std::string out;
  for (const auto& row : rows) {
    out += "[";
    for (const auto& cell : row) out += "<" + cell + ">";
    out += "]";
  }
  return out;
}

TEST(TableFileReaderTest, SplittingRules) {
  struct Case {
    const char* name;
    std::string plain;
    Rows expected;
  } cases[] = {
      {"empty file", "", {}},
      {"no final LF", "a,b", {{"a", "b"}}},
      {"unterminated row ending with delimiter is dropped", "a,b,", {}},
      {"delimiter before LF keeps empty last cell", "a,b,\n", {{"a", "b", ""}}},
      {"quotes protect delimiter", "\"x,y\",z\n", {{"x,y", "z"}}},
      {"two quotes produce nothing", "a\"\"b\n", {{"ab"}}},
      {"quote mid cell", "ab\"c,d\"e,f\n", {{"abc,de", "f"}}},
      {"CR is kept", "a,b\r\n", {{"a", "b\r"}}},
      {"blank line is one empty cell", "a\n\nb\n", {{"a"}, {""}, {"b"}}},
      {"quoted LF stays in the cell", "\"a\nb\",c\n", {{"a\nb", "c"}}},
      {"unclosed quote runs to the end", "\"a,b\nc\n", {{"a,b\nc\n"}}},
      {"byte-order mark is part of the first cell", "\xEF\xBB\xBFx,y\n", {{"\xEF\xBB\xBFx", "y"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Show(ReadAll(c.plain)), Show(c.expected)) << c.name;
  }
}

TEST(TableFileReaderTest, HeaderSkip) {
  EXPECT_EQ(Show(ReadAll("h1,h2\nx,y\n", true)), Show({{"x", "y"}}));
  // A header longer than a chunk is skipped up to its line feed.
  EXPECT_EQ(Show(ReadAll(std::string(5000, 'h') + "\nx,y\n", true)), Show({{"x", "y"}}));
  EXPECT_EQ(Show(ReadAll("", true)), Show({}));
}

TEST(TableFileReaderTest, RowAcrossChunkBoundary) {
  std::string first(4086, 'a');
  first += "\n";  // the first row ends 9 bytes before the chunk boundary
  std::string second = "123456789,abcdefghij\n";  // crosses the boundary
  Rows rows = ReadAll(first + second + "z\n");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1], (std::vector<std::string>{"123456789", "abcdefghij"}));
  EXPECT_EQ(rows[2], (std::vector<std::string>{"z"}));

  std::string longRow(10000, 'q');
  rows = ReadAll("a\n" + longRow + ",end\n");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1][0], longRow);
}

// A file whose length is not a multiple of 8: the partial block decrypts
// (as if zero-completed) to meaningless bytes, the whole blocks before it to
// the text.
TEST(TableFileReaderTest, PartialFinalBlock) {
  std::string encrypted = EncryptTableText("abcdefgh,ijklmno\n\n\n\n", kTableKey);
  ASSERT_EQ(encrypted.size(), 24u);
  encrypted.resize(20);
  TableFileReader reader;
  ASSERT_TRUE(reader.Open(std::make_unique<MemorySource>(encrypted), kTableKey, {}));
  ASSERT_EQ(reader.ReadRow(), 2);
  EXPECT_EQ(reader.Cells()[0], "abcdefgh");
  // The meaningless tail is read the same way on every run.
  std::vector<std::string> tail;
  while (reader.ReadRow() > 0) tail.emplace_back(reader.Cells()[0]);
  TableFileReader again;
  ASSERT_TRUE(again.Open(std::make_unique<MemorySource>(encrypted), kTableKey, {}));
  again.ReadRow();
  std::vector<std::string> tail2;
  while (again.ReadRow() > 0) tail2.emplace_back(again.Cells()[0]);
  EXPECT_EQ(tail, tail2);
}

TEST(TableFileReaderTest, OpenFailures) {
  testing::TableDirectory dir;
  TableFileReader reader;
  EXPECT_FALSE(reader.Open(dir.path() + "missing.csv.enc", kTableKey, {}));
  EXPECT_EQ(reader.Error(), "No such file or directory");
  TableFileReader onDirectory;
  EXPECT_FALSE(onDirectory.Open(dir.path(), kTableKey, {})) << "a directory is not a table file";
  EXPECT_EQ(onDirectory.Error(), "not a regular file (a directory)");
  dir.Write("t.csv.enc", "a,b\n");
  TableFileReader ok;
  ASSERT_TRUE(ok.Open(dir.path() + "t.csv.enc", kTableKey, {}));
  EXPECT_EQ(ok.ReadRow(), 2);
}

// A read error is not the end of the data: the rows before the failed chunk
// arrive, the row it cuts is not returned, and the reader says where and why.
TEST(TableFileReaderTest, ReadErrorFailsTheRead) {
  std::string plain;
  for (int i = 0; i < 10000; ++i) plain += "row" + std::to_string(i) + ",x\n";
  const std::string encrypted = EncryptTableText(plain, kTableKey);
  struct Case {
    int failingCall;
    size_t bytesBeforeFailure;
    bool header;
    std::string error;
  };
  const Case cases[] = {
      {7, 0, false, "read error at byte 24576: Input/output error"},
      {7, 100, false, "read error at byte 24676: Input/output error"},
      {1, 0, false, "read error at byte 0: Input/output error"},
      {1, 0, true, "read error at byte 0: Input/output error"},  // while skipping the header
      {3, 4095, true, "read error at byte 12287: Input/output error"},
  };
  for (const Case& c : cases) {
    TableFileReader reader;
    TableFileOptions options;
    options.hasHeader = c.header;
    ASSERT_TRUE(reader.Open(std::make_unique<testing::FaultySource>(std::make_unique<MemorySource>(encrypted),
                                                                     c.failingCall, c.bytesBeforeFailure),
                            kTableKey, options));
    int rows = 0;
    std::string last;
    while (reader.ReadRow() == 2) {
      ++rows;
      last = reader.Cells()[0];
    }
    EXPECT_TRUE(reader.Failed()) << c.error;
    EXPECT_EQ(reader.Error(), c.error);
    // Whole rows, in order, of the chunks before the failed one; at most one
    // row's bytes short of them. ("rowN,x\n" is at most 11 bytes.)
    const size_t goodBytes = static_cast<size_t>(c.failingCall - 1) * 4096;
    const int first = c.header ? 1 : 0;
    if (goodBytes == 0) {
      EXPECT_EQ(rows, 0) << c.error;
    } else {
      size_t rowBytes = 0;
      for (int i = 0; i < first + rows; ++i) rowBytes += ("row" + std::to_string(i) + ",x\n").size();
      EXPECT_LE(rowBytes, goodBytes) << c.error;
      EXPECT_GT(rowBytes + 12, goodBytes) << c.error;
      EXPECT_EQ(last, "row" + std::to_string(first + rows - 1)) << c.error;
    }
    EXPECT_EQ(reader.ReadRow(), 0);
    EXPECT_TRUE(reader.Failed());
  }
  // The same data without a fault ends cleanly.
  TableFileReader reader;
  ASSERT_TRUE(reader.Open(std::make_unique<testing::FaultySource>(std::make_unique<MemorySource>(encrypted), 0),
                          kTableKey, {}));
  int rows = 0;
  while (reader.ReadRow() == 2) ++rows;
  EXPECT_EQ(rows, 10000);
  EXPECT_FALSE(reader.Failed());
  EXPECT_EQ(reader.Error(), "");
}

TEST(TableFileWriterTest, DecryptRemovesOnlyPadding) {
  for (std::string plain : {std::string(""), std::string("a"), std::string("abcdefgh"), std::string("ab\0c", 4)}) {
    EXPECT_EQ(DecryptTableText(EncryptTableText(plain, kTableKey), kTableKey), plain);
  }
}

}  // namespace
}  // namespace krv
