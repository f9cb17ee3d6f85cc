#ifndef KRV_TESTS_SUPPORT_TABLE_FIXTURE_H_
#define KRV_TESTS_SUPPORT_TABLE_FIXTURE_H_

#include <map>
#include <string>
#include <string_view>

namespace krv::testing {

// A throw-away directory of table files, written from plain CSV texts and
// encrypted with our own writer. Removed when the object is destroyed.
class TableDirectory {
 public:
  TableDirectory();
  ~TableDirectory();
  TableDirectory(const TableDirectory&) = delete;
  TableDirectory& operator=(const TableDirectory&) = delete;

  // Writes `plain` encrypted as `name` (for example "Lists.csv.enc").
  void Write(std::string_view name, std::string_view plain) const;
  // Writes raw bytes as `name`, unencrypted.
  void WriteRaw(std::string_view name, std::string_view bytes) const;
  void Remove(std::string_view name) const;

  // The directory with its trailing separator, ready for CS_Prepare.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A small, complete table set for both modes (see table_fixture.cpp), as the
// six file names mapped to their plain texts.
std::map<std::string, std::string> StandardTables();

// The standard set with `lists` as "Lists.csv.enc" and no rules or trigger
// rows (so that no rule needs a list the test leaves out).
std::map<std::string, std::string> TablesWithLists(std::string lists);

// Writes every table of `tables` into `directory`.
void WriteTables(const TableDirectory& directory, const std::map<std::string, std::string>& tables);

}  // namespace krv::testing

#endif  // KRV_TESTS_SUPPORT_TABLE_FIXTURE_H_
