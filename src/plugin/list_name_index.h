#ifndef KRV_PLUGIN_LIST_NAME_INDEX_H_
#define KRV_PLUGIN_LIST_NAME_INDEX_H_

#include <string_view>
#include <utility>
#include <vector>

#include "tables/reference_data.h"

namespace krv {

// The way back from a named list to its name: what an explanation shows for
// the list that a rule condition points into. Built once per prepared set,
// from the reference data that the set owns, so that an explanation only
// looks names up.
//
// It refers into the names of `lists` (the keys of the map, whose nodes never
// move): it is valid while they are, and must not outlive the reference data
// it was built from. It never changes once built, so any number of threads
// may read it at once.
class ListNameIndex {
 public:
  // No lists: every name is empty.
  ListNameIndex() = default;
  // Every list of `lists`. Throws only what allocation throws.
  explicit ListNameIndex(const ReferenceData::NamedLists& lists);

  // The name of `list`, or the empty text when `list` is null or not one of
  // the lists it was built from.
  std::string_view NameOf(const CodeValueMap* list) const;

 private:
  // Sorted by list: a few hundred entries in one allocation, looked up with
  // no hashing and no node to follow.
  std::vector<std::pair<const CodeValueMap*, std::string_view>> names_;
};

}  // namespace krv

#endif  // KRV_PLUGIN_LIST_NAME_INDEX_H_
