/*
 * Checks mime_type_for against paths with known extensions, an upper-case extension, no dot, a dot
 * only in a directory name, and an unknown extension.
 */
#include "src/shell/mime_type.h"

#include <gtest/gtest.h>

namespace quillmarsh::shell {
namespace {

TEST(MimeType, FollowsTheExtension) {
  struct Case {
    const char* path;
    const char* type;
  };
  const Case cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-ze6RjMfr.js", "text/javascript; charset=utf-8"},
      {"/assets/eml.worker-AxaEXsGK.js", "text/javascript; charset=utf-8"},
      {"/assets/index-9YwmBkrS.css", "text/css; charset=utf-8"},
      {"/icon.SVG", "image/svg+xml"},
      {"/a.woff2", "font/woff2"},
      {"/a.wasm", "application/wasm"},
      {"/noextension", "application/octet-stream"},
      {"/dir.v2/file", "application/octet-stream"},
      {"/a.unknown", "application/octet-stream"},
  };
  // Streaming the path into the failure message names the case that failed.
  for (const auto& c : cases) EXPECT_EQ(mime_type_for(c.path), c.type) << c.path;
}

}  // namespace
}  // namespace quillmarsh::shell
