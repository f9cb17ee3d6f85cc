/*
 * Merges the validation lists named by the rules of both modes into one code set per input item,
 * and answers lookups by item and prefix as JSON. Load fills codes_ once; Codes and Items then
 * only read it. Each item's codes are kept sorted, so those sharing a prefix lie side by side, and
 * a lookup is a binary search followed by a walk over the matches.
 */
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

// Passes the length along, since a view need not end in a NUL.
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

  // The sets drop duplicates: a code in two lists counts once. The codes are views of text owned
  // elsewhere, copied into strings before `tables` goes.
  std::map<std::string, std::pair<std::set<std::string>, std::set<std::string_view>>, std::less<>> union_;
  for (const auto rules : {std::span<const ValidationRuleSpec>(kApcValidationRules),
                           std::span<const ValidationRuleSpec>(kNacValidationRules)}) {
    for (const ValidationRuleSpec& rule : rules) {
      const CodeSet* list = tables.FindValidationList(rule.list);
      // Skipped before union_ is touched, so an item whose lists are all missing gets no entry and
      // Codes answers it 404.
      if (list == nullptr) continue;
      auto& [lists, codes] = union_[std::string(rule.field)];
      lists.emplace(rule.list);
      codes.insert(list->begin(), list->end());
    }
  }
  // The sets iterate in order, which gives Codes the sorted vectors its binary search needs.
  for (const auto& [item, found] : union_) {
    catalog.codes_.emplace(item, ItemCodes{std::vector<std::string>(found.first.begin(), found.first.end()),
                                           std::vector<std::string>(found.second.begin(), found.second.end())});
  }
  return catalog;
}

std::vector<std::string> CodeCatalog::Items() const {
  std::vector<std::string> items;
  for (const auto& entry : codes_) items.push_back(entry.first);
  return items;
}

EndpointReply CodeCatalog::Codes(std::string_view item, std::string_view prefix, std::string_view limitText) const {
  size_t limit = kDefaultLimit;
  if (!limitText.empty()) {
    // An unsigned parse takes no sign or space and reports overflow; comparing `end` also refuses
    // trailing text such as "50x".
    auto [end, failed] = std::from_chars(limitText.data(), limitText.data() + limitText.size(), limit);
    if (failed != std::errc() || end != limitText.data() + limitText.size() || limit == 0 || limit > kMaxLimit) {
      return EndpointReply::Error(400, "limit must be a whole number from 1 to " + std::to_string(kMaxLimit));
    }
  }
  if (item.empty()) {
    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    writer.StartObject();
    writer.Key("Items");
    writer.StartArray();
    for (const auto& [name, entry] : codes_) {
      writer.StartObject();
      writer.Key("Item");
      Text(writer, name);
      writer.Key("Lists");
      writer.StartArray();
      for (const std::string& list : entry.lists) Text(writer, list);
      writer.EndArray();
      writer.Key("Total");
      writer.Uint64(entry.codes.size());
      writer.EndObject();
    }
    writer.EndArray();
    writer.EndObject();
    return {200, "application/json", std::string(buffer.GetString(), buffer.GetSize())};
  }
  const auto found = codes_.find(item);
  if (found == codes_.end()) {
    std::string known;
    for (const auto& entry : codes_) known += (known.empty() ? "" : ", ") + entry.first;
    return EndpointReply::Error(404, "the tables hold no validation list for the item \"" + std::string(item) +
                                         "\"" + (known.empty() ? std::string() : "; items with one: " + known));
  }
  const std::vector<std::string>& codes = found->second.codes;
  // With A09, A10, A11, B20 and the prefix "A1", `first` is A10 and `last` stops at B20, so the
  // total is 2. An empty prefix matches every code.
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
  // The limit cuts only what is written: 120 matches at limit 50 give 50 codes, Total 120 and More
  // true.
  for (auto code = first; code != last && static_cast<size_t>(code - first) < limit; ++code) Text(writer, *code);
  writer.EndArray();
  writer.Key("More");
  writer.Bool(total > limit);
  writer.EndObject();
  return {200, "application/json", std::string(buffer.GetString(), buffer.GetSize())};
}

}  // namespace krv::serve
