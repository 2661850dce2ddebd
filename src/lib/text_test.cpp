#include "src/lib/text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

namespace quillmarsh {
namespace {

// The same table drives the web UI's lower-casing test, so both sides fold alike.
TEST(LowercaseFull, MatchesTheSharedGoldenCases) {
  std::ifstream in(QUILLMARSH_SOURCE_DIR "/tests/data/lowercase_cases.json");
  ASSERT_TRUE(in) << "cannot open the shared table of lower-casing cases";
  const auto cases = nlohmann::json::parse(in);
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    const auto input = c.at("input").get<std::string>();
    EXPECT_EQ(lowercase_full(input), c.at("lower").get<std::string>()) << "input: " << input;
  }
}

TEST(LowercaseFull, ReplacesInvalidUtf8InsteadOfFailing) {
  EXPECT_EQ(lowercase_full("A\xff"
                           "B"),
            "a\xef\xbf\xbd"
            "b");
}

}  // namespace
}  // namespace quillmarsh
