// Allocation failures at every point of a case: whatever allocation of
// CS_Process or CS_Explain fails, once or from then on, the answer is whole
// and of one of the documented forms, and the next request is answered as
// ever.
//
// This binary replaces the global operator new, which the plug-in's own
// allocations go through, with one that can be told to fail.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "plugin_client.h"
#include "processor_krv.h"
#include "support/table_fixture.h"
#include "util/json.h"

namespace {

// Allocations left before the failing one; 0 when none is to fail.
std::atomic<long> allocationsLeft{0};
// Whether every allocation after the failing one fails too (memory that
// stays exhausted) or only that one.
std::atomic<bool> failFromThenOn{false};
std::atomic<bool> failing{false};
std::atomic<long> failures{0};

void* Allocate(std::size_t size) {
  if (failing.load()) {
    ++failures;
    throw std::bad_alloc();
  }
  if (allocationsLeft.load() > 0 && --allocationsLeft == 0) {
    if (failFromThenOn.load()) failing = true;
    ++failures;
    throw std::bad_alloc();
  }
  void* memory = std::malloc(size == 0 ? 1 : size);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }

namespace {

const char kInternalErrorWithoutEpisodes[] =
    R"({"Success":false,"Errors":[{"Field":"PLUGIN","Message":"Internal grouping processor error",)"
    R"("Value":"","Index":"","Section":"episode"}],"Episodes":[]})";

// Whether `text` is the answer of a grouping that returned false: one object
// per request episode, by "Id" in order, with no results, and the spell's
// errors ending with the internal error.
bool IsInternalErrorWithEpisodes(const std::string& text, const std::vector<std::string>& ids) {
  rapidjson::Document document;
  document.Parse(text.c_str(), text.size());
  if (document.HasParseError() || !document.IsObject()) return false;
  if (!document.HasMember("Success") || !document["Success"].IsBool()) return false;
  if (!document.HasMember("Errors") || !document["Errors"].IsArray() || document["Errors"].Empty()) return false;
  const rapidjson::Value& last = document["Errors"][document["Errors"].Size() - 1];
  if (!last.IsObject() || !last.HasMember("Message") || !last["Message"].IsString() ||
      std::string(last["Message"].GetString()) != "Internal grouping processor error") {
    return false;
  }
  if (!document.HasMember("Episodes") || !document["Episodes"].IsArray()) return false;
  const rapidjson::Value& episodes = document["Episodes"];
  if (episodes.Size() != ids.size()) return false;
  for (rapidjson::SizeType i = 0; i < episodes.Size(); ++i) {
    const rapidjson::Value& episode = episodes[i];
    if (!episode.IsObject() || !episode.HasMember("Id") || !episode["Id"].IsString() ||
        episode["Id"].GetString() != ids[i] || !episode.HasMember("Success") ||
        episode.HasMember("DominantServiceLine") || episode.HasMember("ServiceLine")) {
      return false;
    }
  }
  return document.MemberCount() == 3;  // no spell results either
}

TEST(OutOfMemoryTest, EveryFailingAllocationGivesADocumentedAnswer) {
  krv::testing::TableDirectory dir;
  krv::testing::WriteTables(dir, krv::testing::StandardTables());
  ASSERT_TRUE(CS_Prepare(dir.path().c_str()));
  const std::string episode =
      R"("SpellId":"S","PROCODET":"X","Age":"40","SEX":"1","CLASSPAT":"1","ADMIMETH":"11","MAINSPEF":"300",)"
      R"("TRETSPEF":"300","Diagnosis":["D1","D9"],"Procedure":["P1","S1"]})";
  struct Case {
    std::string request;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {R"({"Group":"APC","Spell":{"Id":"S","Episodes":[{"Id":"E1",)" + episode + R"(,{"Id":"E2",)" + episode +
           R"(]},"ExtraEpisodeItems":["DGVP","Diagnosis"],"ExtraSpellItems":["Id"]})",
       {"E1", "E2"}},
      {R"({"Group":"NAC","Spell":{"Episodes":[{"Id":"N1","ATTENDED":"5","REFSOURC":"05",)" + episode + "]}}",
       {"N1"}},
  };
  std::vector<char> buffer(1 << 16);
  for (const Case& c : cases) {
    const std::string baseline = krv::testing::Process(c.request);
    for (bool fromThenOn : {false, true}) {
      int withoutEpisodes = 0;
      int withEpisodes = 0;
      for (long k = 1;; ++k) {
        const std::string name = c.ids[0] + (fromThenOn ? ", from" : ", at") + " allocation " + std::to_string(k);
        failures = 0;
        failFromThenOn = fromThenOn;
        allocationsLeft = k;
        const uint32_t n = CS_Process(0, c.request.c_str(), buffer.data(), static_cast<int32_t>(buffer.size()));
        allocationsLeft = 0;
        failing = false;
        ASSERT_GT(n, 0u) << name;
        ASSERT_LT(n, buffer.size()) << name;
        ASSERT_EQ(buffer[n - 1], '\0') << name;
        const std::string answer(buffer.data(), n - 1);
        if (failures.load() == 0) {
          EXPECT_EQ(answer, baseline) << name;
          std::printf("%s: %ld allocations, each failing in turn: %d answers without episodes, %d with\n",
                      name.c_str(), k - 1, withoutEpisodes, withEpisodes);
          break;  // the case needs fewer allocations than k
        }
        if (answer == kInternalErrorWithoutEpisodes) {
          ++withoutEpisodes;
        } else if (IsInternalErrorWithEpisodes(answer, c.ids)) {
          ++withEpisodes;
        } else {
          ADD_FAILURE() << name << ": " << answer;
        }
        ASSERT_EQ(krv::testing::Process(c.request), baseline) << name << ": the next request";
      }
      // A failure while reading leaves no episodes to list; one while
      // grouping or writing (when the next allocations succeed) lists them all.
      EXPECT_GT(withoutEpisodes, 0) << c.ids[0];
      if (!fromThenOn) {
        EXPECT_GT(withEpisodes, 0) << c.ids[0];
      }
    }
  }
}

// Whether `text` is the explain form of the internal error: the response
// that CS_Process gives when grouping fails, unexplained. Its response part
// is returned in `response`.
bool IsUnexplainedInternalError(const std::string& text, std::string* response) {
  const std::string head = "{\"Response\":";
  const std::string tail = ",\"Explained\":false,\"Reason\":\"the explanation ran out of resources\"}";
  if (text.size() < head.size() + tail.size() || text.compare(0, head.size(), head) != 0 ||
      text.compare(text.size() - tail.size(), tail.size(), tail) != 0) {
    return false;
  }
  *response = text.substr(head.size(), text.size() - head.size() - tail.size());
  return true;
}

TEST(OutOfMemoryTest, EveryFailingAllocationOfAnExplanationGivesADocumentedAnswer) {
  krv::testing::TableDirectory dir;
  krv::testing::WriteTables(dir, krv::testing::StandardTables());
  ASSERT_TRUE(CS_Prepare(dir.path().c_str()));
  const std::string episode =
      R"("SpellId":"S","PROCODET":"X","Age":"40","SEX":"1","CLASSPAT":"1","ADMIMETH":"11","MAINSPEF":"300",)"
      R"("TRETSPEF":"300","Diagnosis":["D1","D9"],"Procedure":["P1","S1"]})";
  struct Case {
    std::string request;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {R"({"Group":"APC","Spell":{"Id":"S","Episodes":[{"Id":"E1",)" + episode + R"(,{"Id":"E2",)" + episode +
           R"(]},"ExtraEpisodeItems":["DGVP"],"WhyNot":["SL_A","SL_B","SL_C","SL_X","SL_A"]})",
       {"E1", "E2"}},
      {R"({"Group":"NAC","Spell":{"Episodes":[{"Id":"N1","ATTENDED":"5","REFSOURC":"05",)" + episode +
           R"(]},"WhyNot":"all"})",
       {"N1"}},
  };
  std::vector<char> buffer(1 << 18);
  for (const Case& c : cases) {
    const std::string baseline = krv::testing::Explain(c.request);
    for (bool fromThenOn : {false, true}) {
      int withoutEpisodes = 0;
      int withEpisodes = 0;
      for (long k = 1;; ++k) {
        const std::string name =
            "explain " + c.ids[0] + (fromThenOn ? ", from" : ", at") + " allocation " + std::to_string(k);
        failures = 0;
        failFromThenOn = fromThenOn;
        allocationsLeft = k;
        const uint32_t n = CS_Explain(0, c.request.c_str(), buffer.data(), static_cast<int32_t>(buffer.size()));
        allocationsLeft = 0;
        failing = false;
        ASSERT_GT(n, 0u) << name;
        ASSERT_LT(n, buffer.size()) << name;
        ASSERT_EQ(buffer[n - 1], '\0') << name;
        const std::string answer(buffer.data(), n - 1);
        if (failures.load() == 0) {
          EXPECT_EQ(answer, baseline) << name;
          std::printf("%s: %ld allocations, each failing in turn: %d answers without episodes, %d with\n",
                      name.c_str(), k - 1, withoutEpisodes, withEpisodes);
          break;
        }
        std::string response;
        if (!IsUnexplainedInternalError(answer, &response)) {
          ADD_FAILURE() << name << ": " << answer;
        } else if (response == kInternalErrorWithoutEpisodes) {
          ++withoutEpisodes;
        } else if (IsInternalErrorWithEpisodes(response, c.ids)) {
          ++withEpisodes;
        } else {
          ADD_FAILURE() << name << ": " << answer;
        }
        ASSERT_EQ(krv::testing::Explain(c.request), baseline) << name << ": the next request";
      }
      EXPECT_GT(withoutEpisodes, 0) << c.ids[0];
      if (!fromThenOn) {
        EXPECT_GT(withEpisodes, 0) << c.ids[0];
      }
    }
  }
}

}  // namespace
