/*
 * Feeds small CSV texts through CsvSpellReader and CaseSource and compares the spells and remarks
 * with lists written out by hand. CsvFile puts the text on disk, and Read drains a reader over it,
 * flattening each spell to one string while a callback collects the remarks in order. The tests
 * share one input and a limit of two rows per spell, so the first two differ only in how a long
 * spell is delivered. The last one steps two sources over the same file side by side.
 */
#include "host/csv_spell_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/case_source.h"
#include "host/csv_input_checks.h"

namespace krv::host {
namespace {

// A CSV file in a folder of its own under the system's temporary folder,
// removed with the object.
class CsvFile {
 public:
  // The folder is named after the running test, so a second CsvFile alive in the same test would
  // wipe the first one's file. Removing the folder first clears what an aborted run may have left.
  explicit CsvFile(const std::string& text) {
    folder_ = std::filesystem::temp_directory_path() /
              ("krv-host-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    path_ = (folder_ / "in.csv").string();
    // The unnamed stream is closed at the end of the statement, so the text is on disk before a
    // reader opens it.
    std::ofstream(path_, std::ios::binary) << text;
  }
  ~CsvFile() { std::filesystem::remove_all(folder_); }
  const std::string& path() const { return path_; }

 private:
  std::filesystem::path folder_;
  std::string path_;
};

// What a reader made of an input: per spell, its first line, row count and
// flags; and every remark in order.
struct Reading {
  std::vector<std::string> spells;
  std::vector<std::string> remarks;
};

Reading Read(const std::string& path, CsvSpellReader::LongSpells longSpells, uint64_t maxSpellRows) {
  Reading reading;
  CsvInputChecks checks({',', "APC", {}}, [&reading](const std::string& message) { reading.remarks.push_back(message); });
  CsvSpellReader reader({path}, checks, {SIZE_MAX, maxSpellRows, longSpells});
  CsvSpell spell;
  while (reader.Next(&spell)) {
    // A spell reads like "2 x2 too long APC: reason": first line, row count, flags, group, and the
    // reason it is not grouped, if there is one.
    reading.spells.push_back(std::to_string(spell.rows.front().line) + " x" + std::to_string(spell.rows.size()) +
                             (spell.tooLong ? " too long" : "") + (spell.piece ? " piece" : "") + " " + spell.group +
                             (spell.NotGrouped(maxSpellRows).empty() ? "" : ": " + spell.NotGrouped(maxSpellRows)));
  }
  checks.ReportUnshown();
  return reading;
}

constexpr const char* kInput =
    "SpellId,Group,Age\n"
    "A,,1\n"
    "A,,2\n"
    "A,,3\n"
    "B,NAC,4\n"
    "\n"
    "A,,5\n"
    "C,,\"6\"x\n"
    ",,7\n";

TEST(CsvSpellReaderTest, GroupingGetsEveryRowInPieces) {
  const CsvFile file(kInput);
  const Reading reading = Read(file.path(), CsvSpellReader::LongSpells::kInPieces, 2);
  const std::vector<std::string> spells = {
      "2 x2 too long APC: the spell has more than 2 rows (--max-spell-rows)",
      "4 x1 piece APC: the spell has more than 2 rows (--max-spell-rows)",
      "5 x1 NAC",
      "7 x1 APC",
      "8 x1 APC: line 8 is malformed: text after the closing quote of cell 3",
      "9 x1 APC",
  };
  EXPECT_EQ(reading.spells, spells);
  const std::string name = file.path();
  const std::vector<std::string> remarks = {
      "krv-group: " + name + ":2: error: the spell \"A\" has more than 2 rows (--max-spell-rows); it is not grouped\n",
      "krv-group: " + name + ":7: warning: the rows of SpellId \"A\" do not follow each other (an earlier one is on "
          "line 2); they are grouped as separate spells\n",
      "krv-group: " + name + ":8: warning: malformed row: text after the closing quote of cell 3; its spell is not "
          "grouped\n",
  };
  EXPECT_EQ(reading.remarks, remarks);
}

TEST(CsvSpellReaderTest, ExplainAndCompareGetTheFirstRowsOfALongSpell) {
  const CsvFile file(kInput);
  const Reading reading = Read(file.path(), CsvSpellReader::LongSpells::kFirstRows, 2);
  const std::vector<std::string> spells = {
      "2 x2 too long APC: the spell has more than 2 rows (--max-spell-rows)",
      "5 x1 NAC",
      "7 x1 APC",
      "8 x1 APC: line 8 is malformed: text after the closing quote of cell 3",
      "9 x1 APC",
  };
  EXPECT_EQ(reading.spells, spells);
  ASSERT_EQ(reading.remarks.size(), 1u);
  EXPECT_NE(reading.remarks[0].find(":7: warning: the rows of SpellId \"A\" do not follow"), std::string::npos);
}

TEST(CsvSpellReaderTest, ASecondReadingSaysNothing) {
  const CsvFile file(kInput);
  std::vector<std::string> remarks;
  CaseSource first({file.path()}, true,
                   CsvInputChecks({',', "APC", {}}, [&remarks](const std::string& message) { remarks.push_back(message); }),
                   CaseLimits{SIZE_MAX, 2});
  const std::unique_ptr<CaseSource> again = first.ReadAgain();
  Case a, b;
  while (first.Next(&a)) {
    // Stepping both together compares case by case; the check after the loop shows that the second
    // source has none left over.
    ASSERT_TRUE(again->Next(&b));
    EXPECT_EQ(a.request, b.request);
    EXPECT_EQ(a.label, b.label);
    EXPECT_EQ(a.notGrouped, b.notGrouped);
  }
  EXPECT_FALSE(again->Next(&b));
  // Both sources met the separated rows of A, yet the remark arrived once.
  EXPECT_EQ(remarks.size(), 1u);
  EXPECT_FALSE(CaseSource::Rereadable("-"));
  // Standard input cannot be rewound, so a second reading has to be refused with an exception.
  CaseSource standardInput({"-"}, false, CsvInputChecks({',', "", {}}, nullptr));
  EXPECT_THROW(standardInput.ReadAgain(), std::exception);
}

}  // namespace
}  // namespace krv::host
