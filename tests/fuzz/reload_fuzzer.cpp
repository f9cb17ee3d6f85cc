// Reloads while other threads process. The bytes are the plain text of the
// six table files in load order, separated by '~' bytes (files the input does
// not reach keep the fixture's text), as for the tables target. Both that set
// and the fixture's are prepared alone first and their answers kept; then two
// threads group fixed requests and read the schema while this thread
// prepares the two sets by turns.
//
// Checks: every answer and schema a reader gets is, byte for byte, that of one
// of the two sets (never a mix, never freed memory: the sanitizers watch);
// every CS_Prepare returns what it returned alone, and right after it this
// thread gets that set's answers. No input may crash, leak or hang.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fuzz_check.h"
#include "fuzzed_table_set.h"
#include "processor_krv.h"
#include "response_check.h"
#include "support/table_fixture.h"

namespace {

constexpr int kReloads = 6;
constexpr int kReaders = 2;

const char* const kRequests[] = {
    R"({"Group":"APC","Spell":{"Id":"S","Episodes":[{"Id":"E1","SpellId":"S","PROCODET":"X","Age":"40","SEX":"1",)"
    R"("CLASSPAT":"1","ADMIMETH":"11","MAINSPEF":"300","TRETSPEF":"300","Diagnosis":["D1","D3","D2"],)"
    R"("Procedure":["P1","A1","S1","P2"]},{"Id":"E2","SpellId":"S","PROCODET":"X","Age":"70","SEX":"2",)"
    R"("CLASSPAT":"1","ADMIMETH":"21","MAINSPEF":"100","TRETSPEF":"100","Diagnosis":["D3"],"Procedure":["P3"]}]},)"
    R"("ExtraEpisodeItems":["DGVP","ServiceLine"],"ExtraSpellItems":["DominantServiceLine"]})",
    R"({"Group":"NAC","Spell":{"Id":"C","Episodes":[{"Id":"E1","PROCODET":"X","Age":"40","SEX":"1","ATTENDED":"5",)"
    R"("REFSOURC":"05","MAINSPEF":"300","TRETSPEF":"300","Diagnosis":["D1","D4"],"Procedure":["P2","S1"]}]}})",
};

const krv::testing::TableDirectory& FuzzedDirectory() {
  static const krv::testing::TableDirectory directory;
  return directory;
}

const krv::testing::TableDirectory& FixtureDirectory() {
  static const krv::testing::TableDirectory directory;
  return directory;
}

// One whole answer, from a buffer that grows until it fits. Each try is a
// whole answer of one set: a reload between tries may change which.
std::string Answer(const char* request) {
  return krv::fuzzing::WholeAnswer(&CS_Process, "CS_Process", size_t{1} << 14, request);
}

std::string Schema() {
  std::vector<char> buffer(1 << 12);
  for (;;) {
    const uint32_t n = CS_GetSchema(buffer.data(), static_cast<int32_t>(buffer.size()));
    KRV_FUZZ_CHECK(n > 0, "CS_GetSchema answered 0");
    if (n < buffer.size()) return std::string(buffer.data(), n - 1);
    buffer.resize(n + 2);
  }
}

struct SetAnswers {
  bool prepared = false;
  std::vector<std::string> responses;
  std::string schema;
};

SetAnswers PrepareAlone(const krv::testing::TableDirectory& directory) {
  SetAnswers answers;
  answers.prepared = CS_Prepare(directory.path().c_str());
  for (const char* request : kRequests) answers.responses.push_back(Answer(request));
  answers.schema = Schema();
  return answers;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  krv::testing::WriteTables(FixtureDirectory(), krv::testing::StandardTables());
  FuzzedDirectory();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  krv::fuzzing::WriteFuzzedTables(FuzzedDirectory(), input);

  const krv::testing::TableDirectory* directories[2] = {&FuzzedDirectory(), &FixtureDirectory()};
  const SetAnswers alone[2] = {PrepareAlone(*directories[0]), PrepareAlone(*directories[1])};

  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  for (int t = 0; t < kReaders; ++t) {
    readers.emplace_back([&, t] {
      for (size_t i = static_cast<size_t>(t); !done.load(); ++i) {
        const size_t r = i % std::size(kRequests);
        const std::string answer = Answer(kRequests[r]);
        KRV_FUZZ_CHECK(answer == alone[0].responses[r] || answer == alone[1].responses[r],
                       "an answer beside a reload is no set's own: " + answer);
        if (i % 4 == 0) {
          const std::string schema = Schema();
          KRV_FUZZ_CHECK(schema == alone[0].schema || schema == alone[1].schema,
                         "a schema beside a reload is no set's own: " + schema);
        }
      }
    });
  }
  for (int reload = 0; reload < kReloads; ++reload) {
    const int set = reload % 2;
    KRV_FUZZ_CHECK(CS_Prepare(directories[set]->path().c_str()) == alone[set].prepared,
                   "CS_Prepare beside readers returned otherwise than alone");
    KRV_FUZZ_CHECK(Answer(kRequests[0]) == alone[set].responses[0],
                   "right after its CS_Prepare, a thread got another set's answer");
  }
  done = true;
  for (std::thread& reader : readers) reader.join();
  return 0;
}
