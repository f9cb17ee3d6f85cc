#ifndef KRV_GROUPING_FIELD_ATTRIBUTES_H_
#define KRV_GROUPING_FIELD_ATTRIBUTES_H_

#include <string_view>
#include <utility>
#include <vector>

namespace krv {

using AttributeList = std::vector<std::pair<std::string_view, std::string_view>>;

// The attributes the schema publishes for an input item: the mode's own list
// when it has one for the item, otherwise the general list, otherwise null.
// The lists are constant for the life of the library.
const AttributeList* GetFieldAttributes(std::string_view mode, std::string_view item);

}  // namespace krv

#endif  // KRV_GROUPING_FIELD_ATTRIBUTES_H_
