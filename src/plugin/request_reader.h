#ifndef KRV_PLUGIN_REQUEST_READER_H_
#define KRV_PLUGIN_REQUEST_READER_H_

#include <string>
#include <vector>

#include "record/data_record.h"

namespace krv {

// A request read into its spell, with what the response needs from it.
struct Request {
  std::string group;                           // the mode name
  std::vector<std::string> extraSpellItems;    // present only when hasExtraSpellItems
  std::vector<std::string> extraEpisodeItems;  // present only when hasExtraEpisodeItems
  bool hasExtraSpellItems = false;
  bool hasExtraEpisodeItems = false;
};

// Parses `text` (strict JSON, iterative so that nesting depth cannot exhaust
// the stack) and reads it into `spell`. False for anything that must be
// answered "{}": not one valid JSON value, a root that is not an object, no
// "Group" or one that is not a string, no "Spell" object, an "Episodes..."
// member that is not an array or an element of it that is not an object.
// After false, `request` and `spell` hold whatever was read before the
// problem showed and must not be grouped. Texts taken from the request are
// cut at the first NUL.
bool ReadRequest(const char* text, Request* request, Spell* spell);

}  // namespace krv

#endif  // KRV_PLUGIN_REQUEST_READER_H_
