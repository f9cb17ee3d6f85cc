/*
 * Resolves a request path to an embedded page file by comparing its exact name with each entry,
 * and picks the content type from a case-sensitive extension, with a generic binary type as
 * fallback.
 */
#include "page_assets.h"

namespace krv::serve {

const PageAssets::File* PageAssets::Find(std::string_view path) {
  if (path == "/") path = "/index.html";
  if (!path.starts_with('/')) return nullptr;
  path.remove_prefix(1);
  for (const File& file : Files()) {
    if (file.name == path) return &file;
  }
  return nullptr;
}

std::string PageAssets::ContentType(std::string_view name) {
  if (name.ends_with(".html")) return "text/html; charset=utf-8";
  if (name.ends_with(".css")) return "text/css; charset=utf-8";
  if (name.ends_with(".js")) return "text/javascript; charset=utf-8";
  return "application/octet-stream";
}

}  // namespace krv::serve
