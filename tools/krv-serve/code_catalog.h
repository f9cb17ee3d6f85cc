#ifndef KRV_TOOLS_KRV_SERVE_CODE_CATALOG_H_
#define KRV_TOOLS_KRV_SERVE_CODE_CATALOG_H_

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "endpoint_reply.h"

namespace krv::serve {

// The codes that the table set's validation lists accept for each input
// item, for suggestions where a coder types (GET /api/codes). Read once,
// with the tables' own reader, from the validation list file of the folder
// the plug-in was prepared from, right after the preparation, so that it
// matches the loaded tables. An item is checked against the lists that
// either mode checks it with ("Diagnosis" against the diagnosis codes), and
// its codes are their union, sorted bytewise.
//
// Read-only after Load: any number of threads may answer at once.
class CodeCatalog {
 public:
  static constexpr size_t kDefaultLimit = 50;
  static constexpr size_t kMaxLimit = 500;

  // The lists of `folder` (a missing trailing '/' is added). A file that
  // cannot be read leaves the catalog empty: every item is then unknown.
  static CodeCatalog Load(const std::string& folder);

  // The answer of /api/codes:
  //   {"Item": ITEM, "Prefix": PREFIX, "Total": codes with the prefix,
  //    "Codes": [the first `limit` of them], "More": whether some were left out}
  // `limit` is empty (kDefaultLimit) or a whole number from 1 to kMaxLimit.
  // A bad limit is answered 400, an item without a validation list 404, each
  // with the reason. Without an item, the items that have codes:
  //   {"Items": [{"Item": NAME, "Lists": [the lists' names], "Total": codes}]}
  EndpointReply Codes(std::string_view item, std::string_view prefix, std::string_view limit) const;

  // The items that have codes, in order.
  std::vector<std::string> Items() const;

 private:
  struct ItemCodes {
    std::vector<std::string> lists;  // the validation lists the modes check it with
    std::vector<std::string> codes;  // their union, sorted
  };
  std::map<std::string, ItemCodes, std::less<>> codes_;
};

}  // namespace krv::serve

#endif  // KRV_TOOLS_KRV_SERVE_CODE_CATALOG_H_
