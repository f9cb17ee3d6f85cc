// Arbitrary bytes as the plain text of the six table files, encrypted by our
// writer, then CS_Prepare and a few fixed requests and the schema. The input
// holds the files in load order, separated by '~' bytes; files that the
// input does not reach keep the fixture's text, so that a short input breaks
// one table while the others stay good.
//
// Checks: CS_Prepare's result agrees with its message (false exactly when
// the message has an error line, and never the key unless the tables hold
// it); the requests get responses that keep every buffer rule and are routed
// exactly when the schema lists modes; the schema is one JSON object. No
// input may crash, leak or hang (libFuzzer's -timeout and -rss_limit_mb).

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "fuzzed_table_set.h"
#include "util/json.h"
#include "processor_krv.h"
#include "tables/table_key.h"
#include "response_check.h"
#include "support/table_fixture.h"

namespace {

using krv::fuzzing::Routing;

constexpr uint32_t kSchemaWithoutModes = 86;

const char* const kRequests[] = {
    R"({"Group":"APC","Spell":{"Id":"S","Episodes":[{"Id":"E1","SpellId":"S","PROCODET":"X","Age":"40","SEX":"1",)"
    R"("CLASSPAT":"1","ADMIMETH":"11","MAINSPEF":"300","TRETSPEF":"300","Diagnosis":["D1","D3","D2"],)"
    R"("Procedure":["P1","A1","S1","P2"],"GateTriggerField":"Procedure","GateTriggerPos":"1"},)"
    R"({"Id":"E2","SpellId":"S","PROCODET":"X","Age":"70","SEX":"2","CLASSPAT":"1","ADMIMETH":"21",)"
    R"("MAINSPEF":"100","TRETSPEF":"100","Diagnosis":["D3"],"Procedure":["P3"],"ServiceLine":["SL_B"]}]},)"
    R"("ExtraEpisodeItems":["DGVP","ServiceLine","CSNum"],"ExtraSpellItems":["DominantServiceLine"]})",
    R"({"Group":"NAC","Spell":{"Id":"C","Episodes":[{"Id":"E1","PROCODET":"X","Age":"40","SEX":"1","ATTENDED":"5",)"
    R"("REFSOURC":"05","MAINSPEF":"300","TRETSPEF":"300","Diagnosis":["D1","D4"],"Procedure":["P2","S1"],)"
    R"("GateTriggerField":"Diagnosis","GateTriggerPos":"2147483647"}]},"ExtraEpisodeItems":["DGVP"]})",
    R"({"Group":"APC","Spell":{"Episodes":[{"Id":"E1","Age":"","Diagnosis":[],"Procedure":["P1","P1","P1"]}]}})",
};

const krv::testing::TableDirectory& Directory() {
  static const krv::testing::TableDirectory directory;
  return directory;
}

void CheckSchema() {
  const uint32_t length = CS_GetSchema(nullptr, 0);
  KRV_FUZZ_CHECK(length > 0, "an empty schema");
  std::vector<char> buffer(length + 1 + 16, '\xA5');
  const uint32_t count = CS_GetSchema(buffer.data(), static_cast<int32_t>(length + 1));
  KRV_FUZZ_CHECK(count == length + 1 && buffer[length] == '\0', "the schema's size query disagrees with its text");
  for (size_t i = length + 1; i < buffer.size(); ++i) {
    KRV_FUZZ_CHECK(buffer[i] == '\xA5', "the schema wrote beyond its capacity");
  }
  rapidjson::Document document;
  document.Parse<rapidjson::kParseIterativeFlag>(buffer.data());
  KRV_FUZZ_CHECK(!document.HasParseError() && document.IsObject(),
                 "the schema is not a JSON object: " + std::string(buffer.data(), length));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Directory();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  krv::fuzzing::WriteFuzzedTables(Directory(), input);

  const bool prepared = CS_Prepare(Directory().path().c_str());
  const std::string message = CS_LastPrepareMessage();
  KRV_FUZZ_CHECK(prepared == (message.find("error:") == std::string::npos),
                 std::string(prepared ? "true" : "false") + " with the message:\n" + message);
  if (input.find(krv::kTableKey) == std::string_view::npos) {
    KRV_FUZZ_CHECK(message.find(krv::kTableKey) == std::string::npos, "the key in the message:\n" + message);
  }

  const Routing routing = CS_GetSchema(nullptr, 0) == kSchemaWithoutModes ? Routing::kNone : Routing::kModes;
  const uint32_t seed = krv::fuzzing::Fnv1a(data, size);
  for (const char* request : kRequests) krv::fuzzing::CheckedProcess(request, seed, routing);
  CheckSchema();
  return 0;
}
