#ifndef KRV_TOOLS_KRV_SERVE_PAGE_ASSETS_H_
#define KRV_TOOLS_KRV_SERVE_PAGE_ASSETS_H_

#include <string>
#include <string_view>
#include <vector>

namespace krv::serve {

// The workbench page, compiled into the program: the only files the server
// ever sends. Nothing is read from disk, so no request path can reach a file
// outside the page, however it is spelt.
class PageAssets {
 public:
  struct File {
    std::string_view name;     // "index.html", "workbench.js", ...
    std::string_view content;  // static storage, valid for the whole run
  };

  // Every file of the page, in no particular order.
  static const std::vector<File>& Files();

  // The file a request path names ("/" is "index.html"), or nullptr. Only
  // the exact names match: no directories, no decoding, no normalisation.
  static const File* Find(std::string_view path);

  // The Content-Type of a file of the page, from its extension.
  static std::string ContentType(std::string_view name);
};

}  // namespace krv::serve

#endif  // KRV_TOOLS_KRV_SERVE_PAGE_ASSETS_H_
