#include "plugin/request_reader.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "util/json.h"

namespace krv {

namespace {

// Request texts are NUL-terminated: an escaped NUL ends the text.
std::string_view CutText(const char* text, rapidjson::SizeType length) {
  // Nearly every text is a short code or name, for which a loop the compiler
  // keeps inline costs less than the call.
  if (length > 32) return std::string_view(text, strnlen(text, length));
  for (rapidjson::SizeType i = 0; i < length; ++i) {
    if (text[i] == '\0') return std::string_view(text, i);
  }
  return std::string_view(text, length);
}

bool IsEpisodesName(std::string_view name) { return name.starts_with("Episodes"); }

// Episodes are built in place; room for the usual number of items saves
// growing their storage item by item.
constexpr size_t kUsualItems = 16;
constexpr size_t kUsualSpellItems = 8;
constexpr size_t kUsualEpisodes = 4;
constexpr size_t kUsualItemLists = 4;
constexpr size_t kUsualListTexts = 4;

// Reads the request as the parser meets it (rapidjson's SAX interface), into
// the spell directly, without an intermediate document. The reading rules:
//
// - Of the root members "Group", "Spell", "ExtraSpellItems" and
//   "ExtraEpisodeItems", only the first of each name counts, the name
//   compared whole (a name with a NUL in it is another name). "Group" must be
//   a string and "Spell" an object; either failing ends the reading.
// - In the spell, a member whose name starts with "Episodes" must be an array
//   of objects, one episode each; anything else ends the reading. Other
//   members, and every member of an episode, are items: a string sets one,
//   the strings of an array are appended to a list (created with the first
//   string), anything else is skipped.
// - Every other text is cut at its first NUL.
//
// A handler method that returns false stops the parser: the request is then
// answered "{}", whatever the rest of the text holds, which is also what the
// rest would lead to, since a wrong shape and a syntax error are answered
// alike. What the spell holds then does not matter.
class RequestHandler {
 public:
  RequestHandler(Request* request, Spell* spell) : request_(request), spell_(spell) {}

  // True when the parsed request had a "Group" string and a "Spell" object.
  bool Complete() const { return groupSeen_ && spellSeen_; }

  bool Null() { return Scalar(); }
  bool Bool(bool) { return Scalar(); }
  bool Int(int) { return Scalar(); }
  bool Uint(unsigned) { return Scalar(); }
  bool Int64(int64_t) { return Scalar(); }
  bool Uint64(uint64_t) { return Scalar(); }
  bool Double(double) { return Scalar(); }
  bool RawNumber(const char*, rapidjson::SizeType, bool) { return Scalar(); }

  bool String(const char* text, rapidjson::SizeType length, bool) {
    if (skipDepth_ > 0) return true;
    switch (where_) {
      case Where::kItemList:
        if (list_ == nullptr) {
          list_ = &record_->GetOrAddItemList(itemName_);
          // Most lists hold a few codes: room for them at once saves the
          // reallocations of growing one by one.
          if (list_->capacity() == 0) list_->reserve(kUsualListTexts);
        }
        list_->emplace_back(CutText(text, length));
        return true;
      case Where::kExtraList:
        extraList_->emplace_back(CutText(text, length));
        return true;
      case Where::kEpisodes:
        return false;  // an episode that is not an object
      default:
        break;
    }
    switch (Take()) {
      case Pending::kGroup:
        request_->group.assign(CutText(text, length));
        return true;
      case Pending::kItem:
        record_->SetItem(itemName_, CutText(text, length));
        return true;
      case Pending::kSpell:
      case Pending::kEpisodes:
        return false;
      default:
        return true;
    }
  }

  bool StartObject() {
    if (skipDepth_ > 0) {
      ++skipDepth_;
      return true;
    }
    switch (where_) {
      case Where::kStart:
        where_ = Where::kRoot;
        return true;
      case Where::kEpisodes: {
        Episode& episode = spell_->episodes.emplace_back();
        episode.items.reserve(kUsualItems);
        episode.itemLists.reserve(kUsualItemLists);
        record_ = &episode;
        where_ = Where::kEpisode;
        return true;
      }
      case Where::kItemList:
      case Where::kExtraList:
        skipDepth_ = 1;
        return true;
      default:
        break;
    }
    switch (Take()) {
      case Pending::kSpell:
        record_ = spell_;
        // The spell's own items and the results the grouping adds to them.
        spell_->items.reserve(kUsualSpellItems);
        where_ = Where::kSpell;
        return true;
      case Pending::kGroup:
      case Pending::kEpisodes:
        return false;
      default:
        skipDepth_ = 1;
        return true;
    }
  }

  bool Key(const char* name, rapidjson::SizeType length, bool) {
    if (skipDepth_ > 0) return true;
    switch (where_) {
      case Where::kRoot:
        pending_ = RootMember(std::string_view(name, length));
        return true;
      case Where::kSpell:
        itemName_ = CutText(name, length);
        pending_ = IsEpisodesName(itemName_) ? Pending::kEpisodes : Pending::kItem;
        return true;
      case Where::kEpisode:
        itemName_ = CutText(name, length);
        pending_ = Pending::kItem;
        return true;
      default:
        return true;
    }
  }

  bool EndObject(rapidjson::SizeType) {
    if (skipDepth_ > 0) {
      --skipDepth_;
      return true;
    }
    switch (where_) {
      case Where::kEpisode:
        where_ = Where::kEpisodes;
        break;
      case Where::kSpell:
        where_ = Where::kRoot;
        break;
      default:
        where_ = Where::kDone;
        break;
    }
    return true;
  }

  bool StartArray() {
    if (skipDepth_ > 0) {
      ++skipDepth_;
      return true;
    }
    switch (where_) {
      case Where::kStart:
        return false;  // the root is not an object
      case Where::kEpisodes:
        return false;
      case Where::kItemList:
      case Where::kExtraList:
        skipDepth_ = 1;
        return true;
      default:
        break;
    }
    switch (Take()) {
      case Pending::kEpisodes:
        // Room for the usual few episodes at once, instead of growing by one.
        if (spell_->episodes.capacity() == 0) spell_->episodes.reserve(kUsualEpisodes);
        where_ = Where::kEpisodes;
        return true;
      case Pending::kItem:
        list_ = nullptr;
        listOwner_ = where_;
        where_ = Where::kItemList;
        return true;
      case Pending::kExtraSpellItems:
        request_->hasExtraSpellItems = true;
        extraList_ = &request_->extraSpellItems;
        where_ = Where::kExtraList;
        return true;
      case Pending::kExtraEpisodeItems:
        request_->hasExtraEpisodeItems = true;
        extraList_ = &request_->extraEpisodeItems;
        where_ = Where::kExtraList;
        return true;
      case Pending::kGroup:
      case Pending::kSpell:
        return false;
      default:
        skipDepth_ = 1;
        return true;
    }
  }

  bool EndArray(rapidjson::SizeType) {
    if (skipDepth_ > 0) {
      --skipDepth_;
      return true;
    }
    switch (where_) {
      case Where::kEpisodes:
        where_ = Where::kSpell;
        record_ = spell_;
        break;
      case Where::kItemList:
        where_ = listOwner_;
        break;
      case Where::kExtraList:
        where_ = Where::kRoot;
        break;
      default:
        break;
    }
    return true;
  }

 private:
  // Where the parser is: in which object or array the next event falls.
  enum class Where { kStart, kRoot, kSpell, kEpisodes, kEpisode, kItemList, kExtraList, kDone };
  // What the value after the last member name is read as.
  enum class Pending { kNone, kGroup, kSpell, kExtraSpellItems, kExtraEpisodeItems, kEpisodes, kItem };

  Pending RootMember(std::string_view name) {
    auto first = [](bool* seen) {
      const bool wasSeen = *seen;
      *seen = true;
      return !wasSeen;
    };
    if (name == "Group") return first(&groupSeen_) ? Pending::kGroup : Pending::kNone;
    if (name == "Spell") return first(&spellSeen_) ? Pending::kSpell : Pending::kNone;
    if (name == "ExtraSpellItems") return first(&extraSpellSeen_) ? Pending::kExtraSpellItems : Pending::kNone;
    if (name == "ExtraEpisodeItems") return first(&extraEpisodeSeen_) ? Pending::kExtraEpisodeItems : Pending::kNone;
    return Pending::kNone;
  }

  Pending Take() {
    const Pending pending = pending_;
    pending_ = Pending::kNone;
    return pending;
  }

  // A number, true, false or null.
  bool Scalar() {
    if (skipDepth_ > 0) return true;
    if (where_ == Where::kEpisodes) return false;  // an episode that is not an object
    if (where_ == Where::kStart) return false;     // the root is not an object
    if (where_ == Where::kItemList || where_ == Where::kExtraList) return true;
    const Pending pending = Take();
    return pending != Pending::kGroup && pending != Pending::kSpell && pending != Pending::kEpisodes;
  }

  Request* request_;
  Spell* spell_;
  Where where_ = Where::kStart;
  Pending pending_ = Pending::kNone;
  int skipDepth_ = 0;  // > 0 while inside a value that is skipped whole
  bool groupSeen_ = false, spellSeen_ = false, extraSpellSeen_ = false, extraEpisodeSeen_ = false;
  DataRecord* record_ = nullptr;  // the spell or the episode being read
  // The member name before the value being read. Parsing in place leaves
  // every decoded text where it stands in the parse buffer, which outlives
  // the handler, so the name needs no copy of its own.
  std::string_view itemName_;
  std::vector<std::string>* list_ = nullptr;  // the item list being read, once it has a string
  Where listOwner_ = Where::kSpell;
  std::vector<std::string>* extraList_ = nullptr;
};

}  // namespace

bool ReadRequest(const char* text, Request* request, Spell* spell) {
  if (text == nullptr) return false;
  RequestHandler handler(request, spell);
  // The parser's stack (of open levels) lives in a buffer on this stack, so
  // that parsing allocates nothing (its default stack is two allocations per
  // request); deeper nesting takes more from the heap, freed on return.
  using ParserPool = rapidjson::MemoryPoolAllocator<rapidjson::CrtAllocator>;
  alignas(std::max_align_t) unsigned char stackBuffer[1024];
  ParserPool pool(stackBuffer, sizeof stackBuffer);
  rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, ParserPool> reader(&pool, 256);
  // Parsed in place, in a copy of the text: the parser then decodes every
  // string where it stands instead of copying it byte by byte onto its stack.
  // The texts it accepts are the same.
  // A request of the usual size is copied onto the stack, which saves an
  // allocation per call; a larger one goes to the heap.
  constexpr size_t kStackCopy = 2048;
  const size_t length = std::strlen(text);
  char local[kStackCopy];
  std::string heap;
  char* copy = local;
  if (length < kStackCopy) {
    std::memcpy(local, text, length + 1);
  } else {
    heap.assign(text, length);
    copy = heap.data();
  }
  rapidjson::InsituStringStream stream(copy);
  const rapidjson::ParseResult result =
      reader.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseInsituFlag>(stream, handler);
  return !result.IsError() && handler.Complete();
}

}  // namespace krv
