#include "prepared_fixture.h"

#include "fuzz_check.h"
#include "processor_krv.h"
#include "support/table_fixture.h"

namespace krv::fuzzing {

const std::string& PrepareFixtureTables() {
  // Never destroyed before exit: the directory must outlive every input.
  static const testing::TableDirectory directory;
  static const bool prepared = [] {
    testing::WriteTables(directory, testing::StandardTables());
    return CS_Prepare(directory.path().c_str());
  }();
  KRV_FUZZ_CHECK(prepared, std::string("the fixture tables do not prepare:\n") + CS_LastPrepareMessage());
  return directory.path();
}

}  // namespace krv::fuzzing
