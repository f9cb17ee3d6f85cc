#include "csv_result_writer.h"

#include <charconv>
#include <iterator>

namespace krv::group {

namespace {

constexpr std::string_view kColumns[] = {
    "SpellId",           "Id",          "Success",      "DominantServiceLine",
    "DominantNpoc",      "ServiceLine", "SpellSuccess", "SpellDominantServiceLine",
    "SpellDominantNpoc", "Errors"};

std::string_view Bool(const rapidjson::Value* record) {
  if (record == nullptr) return {};
  return tools::TrueMember(*record, "Success") ? "true" : "false";
}

std::string_view Text(const rapidjson::Value* record, std::string_view name) {
  return record == nullptr ? std::string_view() : tools::StringOf(tools::FindMember(*record, name));
}

std::string Joined(const rapidjson::Value* record, std::string_view name) {
  std::string joined;
  const rapidjson::Value* list = record == nullptr ? nullptr : tools::FindMember(*record, name);
  if (list == nullptr || !list->IsArray()) return joined;
  bool first = true;
  for (const rapidjson::Value& entry : list->GetArray()) {
    if (!first) joined += ';';
    joined += tools::StringOf(&entry);
    first = false;
  }
  return joined;
}

void AppendErrors(const rapidjson::Value* record, bool inSpellList, const CsvLayout& layout, std::string* text) {
  const rapidjson::Value* errors = record == nullptr ? nullptr : tools::FindMember(*record, "Errors");
  if (errors == nullptr || !errors->IsArray()) return;
  for (const rapidjson::Value& error : errors->GetArray()) {
    if (!text->empty()) *text += "; ";
    *text += CsvResultWriter::DescribeError(error, inSpellList, layout);
  }
}

}  // namespace

std::string CsvResultWriter::Header() {
  std::string header;
  for (std::string_view column : kColumns) {
    if (!header.empty()) header += ',';
    header += column;
  }
  return header + "\n";
}

void CsvResultWriter::AppendRows(const rapidjson::Value& response, std::span<const CsvRow> rows,
                                 const CsvLayout& layout, std::string* out, std::string_view notGrouped) {
  const rapidjson::Value* episodes = tools::FindMember(response, "Episodes");
  const bool grouped = episodes != nullptr && episodes->IsArray();
  const rapidjson::Value* spell = grouped ? &response : nullptr;

  std::string spellErrors;
  AppendErrors(spell, true, layout, &spellErrors);
  if (!grouped) {
    spellErrors = notGrouped.empty() ? "not grouped: the plug-in did not accept the request" : notGrouped;
  }

  for (size_t i = 0; i < rows.size(); ++i) {
    const rapidjson::Value* episode =
        grouped && i < episodes->Size() ? &(*episodes)[static_cast<rapidjson::SizeType>(i)] : nullptr;
    std::string errors;
    AppendErrors(episode, false, layout, &errors);
    if (!spellErrors.empty()) errors += (errors.empty() ? "" : "; ") + spellErrors;
    const std::string serviceLines = Joined(episode, "ServiceLine");

    const std::string_view cells[] = {
        layout.SpellId(rows[i]),
        layout.Id(rows[i]),
        Bool(episode),
        Text(episode, "DominantServiceLine"),
        Text(episode, "DominantNpoc"),
        serviceLines,
        Bool(spell),
        Text(spell, "DominantServiceLine"),
        Text(spell, "DominantNpoc"),
        errors,
    };
    static_assert(std::size(cells) == std::size(kColumns));
    bool first = true;
    for (std::string_view cell : cells) {
      if (!first) *out += ',';
      AppendCell(cell, out);
      first = false;
    }
    *out += '\n';
  }
}

std::string CsvResultWriter::DescribeError(const rapidjson::Value& error, bool inSpellList,
                                           const CsvLayout& layout) {
  const std::string_view field = tools::StringOf(tools::FindMember(error, "Field"));
  const std::string_view index = tools::StringOf(tools::FindMember(error, "Index"));
  std::string text(field);
  if (!index.empty()) {
    size_t position = 0;
    auto [end, failed] = std::from_chars(index.data(), index.data() + index.size(), position);
    const std::string_view column = failed == std::errc() && end == index.data() + index.size()
                                        ? layout.ListColumn(field, position)
                                        : std::string_view();
    text = column.empty() ? text + "[" + std::string(index) + "]" : std::string(column);
  }
  const std::string_view value = tools::StringOf(tools::FindMember(error, "Value"));
  if (!value.empty()) text += " \"" + std::string(value) + "\"";
  text += " ";
  text += tools::StringOf(tools::FindMember(error, "Message"));
  if (inSpellList || tools::StringOf(tools::FindMember(error, "Section")) == "spell") text += " (spell)";
  return text;
}

void CsvResultWriter::AppendCell(std::string_view cell, std::string* out) {
  if (cell.find_first_of(",\"\r\n") == std::string_view::npos) {
    *out += cell;
    return;
  }
  *out += '"';
  for (char c : cell) {
    if (c == '"') *out += '"';
    *out += c;
  }
  *out += '"';
}

}  // namespace krv::group
