#include "pst/crc.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "tests/support/pst_writer/pst_writer.h"

namespace pst {
namespace {

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(Crc, EmptyInputKeepsTheStartValue) { EXPECT_EQ(compute_crc(0, {}), 0u); }

TEST(Crc, MatchesKnownValuesWithoutFinalInversion) {
  EXPECT_EQ(compute_crc(0, bytes_of("123456789")), 0x2DFD2D88u);
  EXPECT_EQ(compute_crc(0, bytes_of("a")), 0x3AB551CEu);
}

// The eight-bytes-per-step path must agree with a plain bit loop at every alignment and
// length, including the single bytes before the first aligned step and after the last.
TEST(Crc, EightByteStepsAgreeWithTheBitLoopAtEveryAlignment) {
  std::vector<std::uint8_t> data(600);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 131 + 7);
  for (std::size_t start = 0; start < 9; ++start) {
    for (std::size_t len : {0, 1, 7, 8, 9, 15, 16, 17, 63, 64, 471, 516, 590}) {
      auto span = std::span(data).subspan(start, len);
      ASSERT_EQ(compute_crc(0, span), pst_test::pst_crc(span)) << start << " " << len;
    }
  }
}

}  // namespace
}  // namespace pst
