/*
 * Table-driven tests of the timestamp forms. They cover fraction-length selection, pre-1970 and
 * leap-day instants, the four-digit year boundary, FILETIME truncation to whole seconds, the
 * refusal of non-positive FILETIMEs, and the shape of now_timestamp.
 */
#include "src/archive/timestamp.h"

#include <gtest/gtest.h>

#include <regex>

namespace quillmarsh::archive {
namespace {

// Nanosecond values are chosen to land exactly on each width: multiples of 10^6 print 3 digits,
// multiples of 10^3 print 6, and anything else prints 9, with leading zeros kept.
TEST(Timestamp, WritesTheFractionOnlyAsLongAsItNeeds) {
  struct Case {
    std::int64_t seconds;
    std::uint32_t nanoseconds;
    const char* expected;
  };
  const Case cases[] = {
      {0, 0, "1970-01-01T00:00:00+00:00"},
      {1704164645, 0, "2024-01-02T03:04:05+00:00"},
      {1704164645, 500'000'000, "2024-01-02T03:04:05.500+00:00"},
      {1704164645, 1'000'000, "2024-01-02T03:04:05.001+00:00"},
      {1704164645, 123'456'000, "2024-01-02T03:04:05.123456+00:00"},
      {1704164645, 1'000, "2024-01-02T03:04:05.000001+00:00"},
      {1704164645, 123'456'700, "2024-01-02T03:04:05.123456700+00:00"},
      {1704164645, 1, "2024-01-02T03:04:05.000000001+00:00"},
      {-1, 0, "1969-12-31T23:59:59+00:00"},
      {-11644473600, 0, "1601-01-01T00:00:00+00:00"},
      {951782400, 0, "2000-02-29T00:00:00+00:00"},
      {253402300799, 0, "9999-12-31T23:59:59+00:00"},
      {253402300800, 0, "+10000-01-01T00:00:00+00:00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_timestamp(c.seconds, c.nanoseconds), c.expected) << c.seconds;
  }
}

// 9'999'999 ticks still print 1601-01-01T00:00:00 because sub-second ticks are dropped, and
// INT64_MAX reaches year 30828, exercising the "+" prefix.
TEST(Timestamp, ConvertsFiletimesToWholeSecondsAndRefusesNonPositiveOnes) {
  struct Case {
    std::int64_t filetime;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {0, std::nullopt},
      {-1, std::nullopt},
      {INT64_MIN, std::nullopt},
      {1, "1601-01-01T00:00:00+00:00"},
      {9'999'999, "1601-01-01T00:00:00+00:00"},
      {10'000'000, "1601-01-01T00:00:01+00:00"},
      {116'444'736'000'000'000, "1970-01-01T00:00:00+00:00"},
      {116'444'736'000'000'001, "1970-01-01T00:00:00+00:00"},
      {116'444'735'990'000'000, "1969-12-31T23:59:59+00:00"},
      {133'486'382'450'000'000, "2024-01-02T03:04:05+00:00"},
      {133'486'382'459'999'999, "2024-01-02T03:04:05+00:00"},
      {2'650'467'743'990'000'000, "9999-12-31T23:59:59+00:00"},
      {2'650'467'744'000'000'000, "+10000-01-01T00:00:00+00:00"},
      {INT64_MAX, "+30828-09-14T02:48:05+00:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(filetime_timestamp(c.filetime), c.expected) << c.filetime;
}

TEST(Timestamp, NowHasTheStoredForm) {
  // The pattern accepts only four-digit years without a sign, so the check holds only while the
  // clock reads a year from 0000 to 9999.
  const std::regex form(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)");
  // The streamed message calls now_timestamp again, so it may show a different value than the one
  // matched.
  EXPECT_TRUE(std::regex_match(now_timestamp(), form)) << now_timestamp();
}

}  // namespace
}  // namespace quillmarsh::archive
