#ifndef KRV_TESTS_FUZZ_FUZZED_TABLE_SET_H_
#define KRV_TESTS_FUZZ_FUZZED_TABLE_SET_H_

#include <array>
#include <string>
#include <string_view>

#include "support/table_fixture.h"

namespace krv::fuzzing {

// The input of the targets that fuzz table sets: the plain texts of the six
// table files in load order, separated by '~' bytes. Files the input does
// not reach keep the standard fixture's text (tests/support).
inline constexpr char kTableSeparator = '~';
inline constexpr std::array<const char*, 6> kTableFiles = {
    "ValidationLists.csv.enc", "Lists.csv.enc", "RuleDefs.csv.enc", "TriggerAndRulesToHrg.csv.enc",
    "ServiceLineToNPoC.csv.enc", "ServiceLineToOutputCode.csv.enc"};

// The six texts that `input` gives, in load order.
std::array<std::string, kTableFiles.size()> FuzzedTableTexts(std::string_view input);

// Writes the six files that `input` gives into `directory`, encrypted.
void WriteFuzzedTables(const testing::TableDirectory& directory, std::string_view input);

}  // namespace krv::fuzzing

#endif  // KRV_TESTS_FUZZ_FUZZED_TABLE_SET_H_
