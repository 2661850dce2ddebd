#include "src/shell/reload_limit.h"

#include <gtest/gtest.h>

#include <vector>

namespace quillmarsh::shell {
namespace {

using std::chrono::seconds;

TEST(ReloadLimit, AllowsThreeReloadsWithinThirtySeconds) {
  struct Case {
    const char* name;
    std::vector<int> ends_at;  // seconds after the start at which the page ends
    std::vector<bool> reloads;
  };
  const Case cases[] = {
      {"a page that ends at once each time", {1, 2, 3, 4, 5}, {true, true, true, false, false}},
      {"ends far apart", {0, 40, 80, 120, 160}, {true, true, true, true, true}},
      {"a fourth end once the first has left the span", {0, 10, 20, 30}, {true, true, true, true}},
      {"a fourth end just inside the span", {0, 10, 20, 29}, {true, true, true, false}},
      // A refused end does not count: the span runs from the reloads that happened.
      {"refused, then later", {0, 1, 2, 3, 31}, {true, true, true, false, true}},
  };
  for (const auto& c : cases) {
    ReloadLimit limit;
    const auto start = ReloadLimit::Clock::time_point{} + seconds(1000);
    std::vector<bool> reloads;
    for (int at : c.ends_at) reloads.push_back(limit.allow(start + seconds(at)));
    EXPECT_EQ(reloads, c.reloads) << c.name;
  }
}

}  // namespace
}  // namespace quillmarsh::shell
