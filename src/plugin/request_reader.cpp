#include "plugin/request_reader.h"

#include <cstring>
#include <string_view>

#include "plugin/json.h"

namespace krv {

namespace {

using rapidjson::Value;

// Request texts are NUL-terminated: an escaped NUL ends the text.
std::string_view CutText(const Value& value) { return std::string_view(value.GetString()); }

bool IsEpisodesName(std::string_view name) { return name.starts_with("Episodes"); }

// Shape checks first, so that a wrong-shaped request groups nothing.
bool CheckSpellShape(const Value& spell) {
  for (auto member = spell.MemberBegin(); member != spell.MemberEnd(); ++member) {
    if (!IsEpisodesName(CutText(member->name))) continue;
    if (!member->value.IsArray()) return false;
    for (const Value& element : member->value.GetArray()) {
      if (!element.IsObject()) return false;
    }
  }
  return true;
}

// A string member sets an item (a later one replaces an earlier one); an
// array member appends its string elements to an item list (an array without
// strings adds nothing). Other members are ignored.
void ReadItem(std::string_view name, const Value& value, DataRecord* record) {
  if (value.IsString()) {
    record->SetItem(name, CutText(value));
  } else if (value.IsArray()) {
    std::vector<std::string>* list = nullptr;
    for (const Value& element : value.GetArray()) {
      if (!element.IsString()) continue;
      if (list == nullptr) list = &record->GetOrAddItemList(name);
      list->emplace_back(CutText(element));
    }
  }
}

void ReadSpell(const Value& object, Spell* spell) {
  size_t episodeCount = 0;
  for (auto member = object.MemberBegin(); member != object.MemberEnd(); ++member) {
    if (IsEpisodesName(CutText(member->name))) episodeCount += member->value.Size();
  }
  // Reserved up front: the episodes are never moved once read.
  spell->episodes.reserve(episodeCount);
  for (auto member = object.MemberBegin(); member != object.MemberEnd(); ++member) {
    std::string_view name = CutText(member->name);
    if (!IsEpisodesName(name)) {
      ReadItem(name, member->value, spell);
      continue;
    }
    for (const Value& element : member->value.GetArray()) {
      Episode& episode = spell->episodes.emplace_back();
      for (auto item = element.MemberBegin(); item != element.MemberEnd(); ++item) {
        ReadItem(CutText(item->name), item->value, &episode);
      }
    }
  }
}

void ReadExtraItems(const Value& root, const char* name, bool* present,
                    std::vector<std::string>* items) {
  auto member = root.FindMember(name);
  if (member == root.MemberEnd() || !member->value.IsArray()) return;
  *present = true;
  for (const Value& element : member->value.GetArray()) {
    if (element.IsString()) items->emplace_back(CutText(element));
  }
}

}  // namespace

bool ReadRequest(const char* text, Request* request, Spell* spell) {
  if (text == nullptr) return false;
  rapidjson::Document document;
  document.Parse<rapidjson::kParseIterativeFlag>(text);
  if (document.HasParseError() || !document.IsObject()) return false;
  auto group = document.FindMember("Group");
  if (group == document.MemberEnd() || !group->value.IsString()) return false;
  auto spellMember = document.FindMember("Spell");
  if (spellMember == document.MemberEnd() || !spellMember->value.IsObject()) return false;
  if (!CheckSpellShape(spellMember->value)) return false;

  request->group.assign(CutText(group->value));
  ReadSpell(spellMember->value, spell);
  ReadExtraItems(document, "ExtraSpellItems", &request->hasExtraSpellItems, &request->extraSpellItems);
  ReadExtraItems(document, "ExtraEpisodeItems", &request->hasExtraEpisodeItems,
                 &request->extraEpisodeItems);
  return true;
}

}  // namespace krv
