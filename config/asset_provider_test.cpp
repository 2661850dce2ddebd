/*
 * Checks the embedded tables against the web UI build on disk, that lookup needs an exact path,
 * and that each get returns its own buffer.
 */
#include "config/asset_provider.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace quillmarsh::config {
namespace {

namespace fs = std::filesystem;

TEST(EmbeddedAssets, HoldEveryFileOfTheWebUiBuildByteForByte) {
  const AssetProvider assets = embedded_assets();
  std::size_t count = 0;
  for (const auto& entry : fs::recursive_directory_iterator(QUILLMARSH_DIST_DIR)) {
    if (!entry.is_regular_file()) continue;
    ++count;
    // Keys are the path relative to the dist directory, with forward slashes and a leading "/",
    // matching the stored paths.
    const std::string path =
        "/" + entry.path().lexically_relative(QUILLMARSH_DIST_DIR).generic_string();
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<std::uint8_t> expected((std::istreambuf_iterator<char>(in)),
                                             std::istreambuf_iterator<char>());
    const auto found = assets.get(path);
    ASSERT_TRUE(found.has_value()) << path;
    EXPECT_EQ(*found, expected) << path;
  }
  // Equal counts, together with every disk file being found, rule out extra entries in the tables.
  EXPECT_EQ(assets.paths().size(), count);
  EXPECT_TRUE(assets.get("/index.html").has_value());
}

TEST(EmbeddedAssets, FindOnlyExactPaths) {
  const AssetProvider assets = embedded_assets();
  // Case changes, a missing or doubled slash, a trailing space, the root, the empty string,
  // dot-dot and a prefix all miss. get compares the path without normalising it.
  for (const char* path : {"/INDEX.HTML", "/Index.html", "index.html", "/index.html ",
                           "//index.html", "/", "", "/../index.html", "/index.htm"}) {
    EXPECT_FALSE(assets.get(path).has_value()) << path;
  }
}

TEST(EmbeddedAssets, DecompressIntoAFreshBufferEachTime) {
  const AssetProvider assets = embedded_assets();
  auto first = assets.get("/index.html");
  ASSERT_TRUE(first.has_value());
  first->assign(first->size(), 'x');
  EXPECT_NE(*assets.get("/index.html"), *first);
}

}  // namespace
}  // namespace quillmarsh::config
