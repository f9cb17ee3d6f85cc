/*
 * Looks up schema attributes for input items in two constant tables, one general and keyed by
 * item, the other keyed by mode and then item. GetFieldAttributes tries the mode table first and
 * hands out pointers into whichever table answers. Both tables are function-local statics filled
 * on first use, which a namespace-scope constant forces during static initialization.
 */
#include "grouping/field_attributes.h"

#include <boost/unordered/unordered_flat_map.hpp>

#include "util/string_hash.h"

namespace krv {

namespace {

using AttributeTable = boost::unordered_flat_map<std::string_view, AttributeList, StringHash, StringEqual>;

const AttributeTable& FieldAttributes() {
  // Callers keep pointers to the lists in here, so the table must stay unmodified: a flat map
  // moves its elements when it grows.
  static const AttributeTable table = {
      {"Age", {{"required", "true"}, {"persistOnCopy", "true"}, {"default", "25"}}},
      {"SEX", {{"required", "true"}, {"persistOnCopy", "true"}, {"default", "1"}}},
      {"CLASSPAT", {{"required", "true"}, {"default", "1"}, {"persistOnCopy", "true"}}},
      {"ADMIMETH", {{"required", "true"}, {"default", "11"}, {"persistOnCopy", "true"}}},
      {"MAINSPEF", {{"required", "true"}, {"default", "300"}, {"persistOnCopy", "true"}}},
      {"TRETSPEF", {{"required", "true"}, {"default", "300"}, {"persistOnCopy", "true"}}},
      {"PROCODET", {{"required", "true"}, {"default", "XXX"}, {"persistOnCopy", "true"}}},
      {"Diagnosis", {{"uppercase", "true"}, {"persistOnCopy", "true"}, {"persistOnCopyLimit", "1"}}},
      {"Procedure", {{"uppercase", "true"}}},
      {"ATTENDED", {{"required", "true"}, {"default", "5"}}},
      {"REFSOURC", {{"required", "true"}, {"default", "05"}}},
  };
  return table;
}

const boost::unordered_flat_map<std::string_view, AttributeTable, StringHash, StringEqual>&
ModeFieldAttributes() {
  static const boost::unordered_flat_map<std::string_view, AttributeTable, StringHash, StringEqual> table = {
      {"APC",
       {{"Diagnosis",
         {{"required", "true"},
          {"requiredLimit", "1"},
          {"uppercase", "true"},
          {"persistOnCopy", "true"},
          {"persistOnCopyLimit", "1"}}}}},
  };
  return table;
}

// Built before any export runs, so that no call ever pays for (or races on) it.
[[maybe_unused]] const bool kTablesBuilt = (FieldAttributes(), ModeFieldAttributes(), true);

}  // namespace

const AttributeList* GetFieldAttributes(std::string_view mode, std::string_view item) {
  const auto& modes = ModeFieldAttributes();
  auto modeEntry = modes.find(mode);
  if (modeEntry != modes.end()) {
    // A mode's list replaces the general one whole, with no merging. "APC" with "Diagnosis" gives
    // the five entries above, so "uppercase" has to be repeated there, while "APC" with "Age"
    // falls through to the general list and its default "25".
    auto it = modeEntry->second.find(item);
    if (it != modeEntry->second.end()) return &it->second;
  }
  const AttributeTable& general = FieldAttributes();
  auto it = general.find(item);
  return it == general.end() ? nullptr : &it->second;
}

}  // namespace krv
