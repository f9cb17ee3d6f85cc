// Arbitrary bytes as a CSV input of krv-group: its reader and its request
// builder (CsvReader, CsvLayout) turn the rows into one request per spell,
// which then goes to CS_Process on the prepared fixture tables.
//
// The rows are cut into spells as the tool cuts them: the first row that is
// not blank is the header, blank rows are skipped, and consecutive rows with
// the same non-empty "SpellId" and the same "Group" cell form one spell (an
// empty "Group" cell stands for the command line's mode, here "APC").
//
// Checks: the only exception is the tool's own ToolError, for a header it
// refuses or a quoted cell left open; every request is one JSON object with
// the spell's mode as "Group", the first row's "SpellId" as the spell's
// "Id", one episode per row, and in each episode only texts that are cells
// of its row, byte for byte (an empty text may also stand for a missing
// cell); and the plug-in's answers keep the rules of response_check.h.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "host/csv_layout.h"
#include "host/csv_reader.h"
#include "host/input_stream.h"
#include "util/json.h"
#include "prepared_fixture.h"
#include "response_check.h"
#include "common/tool_error.h"

namespace {

using krv::host::CsvLayout;
using krv::host::CsvRow;
using rapidjson::Value;

constexpr std::string_view kDefaultMode = "APC";

const std::string& InputPath() {
  static const std::string path = krv::fuzzing::PrepareFixtureTables() + "input.csv";
  return path;
}

bool IsBlank(const std::vector<std::string>& cells) {
  for (const std::string& cell : cells) {
    if (!cell.empty()) return false;
  }
  return true;
}

std::string_view Text(const Value& value) { return {value.GetString(), value.GetStringLength()}; }

bool IsCellOf(std::string_view text, const CsvRow& row) {
  if (text.empty()) return true;
  for (const std::string& cell : row.cells) {
    if (cell == text) return true;
  }
  return false;
}

const Value* Member(const Value& object, std::string_view name) {
  for (auto member = object.MemberBegin(); member != object.MemberEnd(); ++member) {
    if (Text(member->name) == name) return &member->value;
  }
  return nullptr;
}

void CheckRequest(const std::string& request, const CsvLayout& layout, std::span<const CsvRow> rows,
                  std::string_view group) {
  const std::string where = "request: " + request.substr(0, 600);
  rapidjson::Document document;
  document.Parse<rapidjson::kParseIterativeFlag>(request.c_str(), request.size());
  KRV_FUZZ_CHECK(!document.HasParseError() && document.IsObject(), "not a JSON object: " + where);
  const Value* groupValue = Member(document, "Group");
  KRV_FUZZ_CHECK(groupValue != nullptr && groupValue->IsString() && Text(*groupValue) == group, "wrong Group: " + where);
  const Value* spell = Member(document, "Spell");
  KRV_FUZZ_CHECK(spell != nullptr && spell->IsObject(), "no Spell object: " + where);
  const std::string_view spellId = layout.SpellId(rows.front());
  const Value* id = Member(*spell, "Id");
  KRV_FUZZ_CHECK(spellId.empty() ? id == nullptr : id != nullptr && id->IsString() && Text(*id) == spellId,
                 "the spell's Id is not the first row's SpellId: " + where);
  const Value* episodes = Member(*spell, "Episodes");
  KRV_FUZZ_CHECK(episodes != nullptr && episodes->IsArray() && episodes->Size() == rows.size(),
                 std::to_string(rows.size()) + " rows, other episodes: " + where);
  for (size_t i = 0; i < rows.size(); ++i) {
    const Value& episode = (*episodes)[static_cast<rapidjson::SizeType>(i)];
    KRV_FUZZ_CHECK(episode.IsObject(), "an episode that is not an object: " + where);
    for (auto member = episode.MemberBegin(); member != episode.MemberEnd(); ++member) {
      const Value& value = member->value;
      if (value.IsString()) {
        KRV_FUZZ_CHECK(IsCellOf(Text(value), rows[i]), "a text that is no cell of row " + std::to_string(i) + ": " + where);
        continue;
      }
      KRV_FUZZ_CHECK(value.IsArray() && !value.Empty(), "an item that is neither text nor list: " + where);
      for (const Value& entry : value.GetArray()) {
        KRV_FUZZ_CHECK(entry.IsString() && IsCellOf(Text(entry), rows[i]),
                       "a list entry that is no cell of row " + std::to_string(i) + ": " + where);
      }
    }
  }
}

void GroupSpells(const CsvLayout& layout, const std::vector<CsvRow>& rows, uint32_t seed) {
  size_t first = 0;
  while (first < rows.size()) {
    const std::string_view spellId = layout.SpellId(rows[first]);
    const std::string_view groupCell = layout.Group(rows[first]);
    size_t end = first + 1;
    while (!spellId.empty() && end < rows.size() && layout.SpellId(rows[end]) == spellId &&
           layout.Group(rows[end]) == groupCell) {
      ++end;
    }
    const std::span<const CsvRow> spell(rows.data() + first, end - first);
    const std::string_view group = groupCell.empty() ? kDefaultMode : groupCell;
    const std::string request = layout.Request(spell, group);
    CheckRequest(request, layout, spell, group);
    krv::fuzzing::CheckedProcess(request.c_str(), seed, krv::fuzzing::Routing::kModes);
    first = end;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  InputPath();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    std::ofstream out(InputPath(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    KRV_FUZZ_CHECK(out.good(), "cannot write " + InputPath());
  }
  std::unique_ptr<CsvLayout> layout;
  std::vector<CsvRow> rows;
  try {
    krv::host::InputStream input(InputPath());
    krv::host::CsvReader reader(input);
    CsvRow row;
    while (reader.Next(&row)) {
      if (IsBlank(row.cells)) continue;
      if (layout == nullptr) {
        layout = std::make_unique<CsvLayout>(row.cells, input.name(), row.line);
      } else {
        rows.push_back(row);
      }
    }
  } catch (const krv::tools::ToolError&) {
    // A refused header or an open quote ends the input; the rows before it
    // still make requests.
  }
  if (layout != nullptr) GroupSpells(*layout, rows, krv::fuzzing::Fnv1a(data, size));
  return 0;
}
