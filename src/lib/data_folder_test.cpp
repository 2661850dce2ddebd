/*
 * Checks xdg_data_home against a table of absolute, relative, empty and unset inputs.
 */
#include "src/lib/data_folder.h"

#include <gtest/gtest.h>

namespace quillmarsh {
namespace {

TEST(XdgDataHome, FollowsTheBaseDirectoryConvention) {
  struct Case {
    const char* xdg;
    const char* home;
    std::optional<std::string> expected;
  };
  // Each row is XDG_DATA_HOME, HOME and the expected result. An empty or relative XDG value falls
  // back to HOME. A HOME that is empty or relative yields no folder.
  const Case cases[] = {
      {"/tmp/data", "/home/u", "/tmp/data"},
      {nullptr, "/home/u", "/home/u/.local/share"},
      {"", "/home/u", "/home/u/.local/share"},
      {"relative/dir", "/home/u", "/home/u/.local/share"},
      {nullptr, nullptr, std::nullopt},
      {nullptr, "", std::nullopt},
      {"relative", "also-relative", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = xdg_data_home(c.xdg, c.home);
    // The path is compared as a string, and a failure message shows both inputs, with "(unset)"
    // for null.
    EXPECT_EQ(got ? std::optional<std::string>(got->string()) : std::nullopt, c.expected)
        << (c.xdg ? c.xdg : "(unset)") << " / " << (c.home ? c.home : "(unset)");
  }
}

}  // namespace
}  // namespace quillmarsh
