/*
 * Picks the MIME type for a path from the text after its last dot, lowercased in ASCII and looked
 * up in a fixed table; a path with no extension, or with one the table lacks, gets
 * application/octet-stream.
 */
#include "src/shell/mime_type.h"

#include <algorithm>

namespace quillmarsh::shell {

std::string mime_type_for(std::string_view path) {
  struct Entry {
    std::string_view extension;
    const char* type;
  };
  static constexpr Entry kTypes[] = {
      {"html", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"webmanifest", "application/manifest+json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"avif", "image/avif"},
      {"ico", "image/vnd.microsoft.icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"wasm", "application/wasm"},
      {"txt", "text/plain; charset=utf-8"},
  };
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  // A dot before the last slash belongs to a directory: in "/dir.v2/file" the dot is at 4 and the
  // slash at 7, so the file has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  // Only the last extension counts, so "a.tar.gz" yields "gz"; "/a." yields an empty one, which no
  // entry matches.
  std::string extension(path.substr(dot + 1));
  std::transform(
      extension.begin(), extension.end(), extension.begin(),
      // ASCII only: the shell sets the user's locale, whose case rules must not
      // change which type a file is served as.
      [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
  for (const auto& entry : kTypes) {
    if (entry.extension == extension) return entry.type;
  }
  return "application/octet-stream";
}

}  // namespace quillmarsh::shell
