#include "code_catalog.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "common/json.h"
#include "grouping/mode_requirements.h"
#include "tables/reference_data.h"

namespace krv::serve {

namespace {

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

void Text(Writer& writer, std::string_view text) {
  writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

}  // namespace

CodeCatalog CodeCatalog::Load(const std::string& folder) {
  CodeCatalog catalog;
  std::string path = folder;
  if (!path.empty() && path.back() != '/') path += '/';
  path += ReferenceData::kValidationListsFile;
  ReferenceData tables;
  if (!tables.LoadValidationLists(path)) return catalog;

  std::map<std::string, std::set<std::string_view>, std::less<>> union_;
  for (const auto rules : {std::span<const ValidationRuleSpec>(kApcValidationRules),
                           std::span<const ValidationRuleSpec>(kNacValidationRules)}) {
    for (const ValidationRuleSpec& rule : rules) {
      const CodeSet* list = tables.FindValidationList(rule.list);
      if (list == nullptr) continue;
      std::set<std::string_view>& codes = union_[std::string(rule.field)];
      codes.insert(list->begin(), list->end());
    }
  }
  for (const auto& [item, codes] : union_) {
    catalog.codes_.emplace(item, std::vector<std::string>(codes.begin(), codes.end()));
  }
  return catalog;
}

std::vector<std::string> CodeCatalog::Items() const {
  std::vector<std::string> items;
  for (const auto& entry : codes_) items.push_back(entry.first);
  return items;
}

EndpointReply CodeCatalog::Codes(std::string_view item, std::string_view prefix, std::string_view limitText) const {
  if (item.empty()) return EndpointReply::Error(400, "the item parameter is required (/api/codes?item=NAME)");
  size_t limit = kDefaultLimit;
  if (!limitText.empty()) {
    auto [end, failed] = std::from_chars(limitText.data(), limitText.data() + limitText.size(), limit);
    if (failed != std::errc() || end != limitText.data() + limitText.size() || limit == 0 || limit > kMaxLimit) {
      return EndpointReply::Error(400, "limit must be a whole number from 1 to " + std::to_string(kMaxLimit));
    }
  }
  const auto found = codes_.find(item);
  if (found == codes_.end()) {
    std::string known;
    for (const auto& entry : codes_) known += (known.empty() ? "" : ", ") + entry.first;
    return EndpointReply::Error(404, "the tables hold no validation list for the item \"" + std::string(item) +
                                         "\"" + (known.empty() ? std::string() : "; items with one: " + known));
  }
  const std::vector<std::string>& codes = found->second;
  const auto first = std::lower_bound(codes.begin(), codes.end(), prefix);
  auto last = first;
  while (last != codes.end() && std::string_view(*last).starts_with(prefix)) ++last;
  const size_t total = static_cast<size_t>(last - first);

  rapidjson::StringBuffer buffer;
  Writer writer(buffer);
  writer.StartObject();
  writer.Key("Item");
  Text(writer, found->first);
  writer.Key("Prefix");
  Text(writer, prefix);
  writer.Key("Total");
  writer.Uint64(total);
  writer.Key("Codes");
  writer.StartArray();
  for (auto code = first; code != last && static_cast<size_t>(code - first) < limit; ++code) Text(writer, *code);
  writer.EndArray();
  writer.Key("More");
  writer.Bool(total > limit);
  writer.EndObject();
  return {200, "application/json", std::string(buffer.GetString(), buffer.GetSize())};
}

}  // namespace krv::serve
