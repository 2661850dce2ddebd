/*
 * Renders UTC instants as text with a +00:00 offset. format_timestamp splits seconds into a day
 * number and a second of day using floor division, so that negative times fall on the previous
 * day. It then converts the day through the std::chrono civil calendar and appends the shortest
 * fraction of 3, 6 or 9 digits that holds the nanoseconds exactly. filetime_timestamp and
 * now_timestamp both reduce their input to seconds before calling it.
 */
#include "src/archive/timestamp.h"

#include <fmt/format.h>

#include <chrono>

namespace quillmarsh::archive {
namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kFiletimeEpochOffset = 11'644'473'600;
constexpr std::int64_t kFiletimeTicksPerSecond = 10'000'000;

// Division rounded toward negative infinity.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  // C++ division truncates toward zero; for floor_div(-1, 86400), q is 0 and the remainder -1 is
  // nonzero with differing signs, so q becomes -1, giving second_of_day 86399, that is 23:59:59.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

std::string format_timestamp(std::int64_t seconds, std::uint32_t nanoseconds) {
  using namespace std::chrono;
  const std::int64_t day = floor_div(seconds, kSecondsPerDay);
  const std::int64_t second_of_day = seconds - day * kSecondsPerDay;
  const year_month_day date{sys_days{days{day}}};
  const int year = static_cast<int>(date.year());

  std::string out;
  out.reserve(40);
  // Years past 9999 get a "+" and no padding; negative years get a "-" and at least four digits.
  if (year > 9999) {
    fmt::format_to(std::back_inserter(out), "+{}", year);
  } else if (year < 0) {
    fmt::format_to(std::back_inserter(out), "-{:04}", -year);
  } else {
    fmt::format_to(std::back_inserter(out), "{:04}", year);
  }
  fmt::format_to(std::back_inserter(out), "-{:02}-{:02}T{:02}:{:02}:{:02}",
                 static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                 second_of_day / 3600, second_of_day / 60 % 60, second_of_day % 60);
  if (nanoseconds != 0) {
    // For example, 123'456'000 is divisible by 1'000 but not by 1'000'000, so it prints ".123456".
    if (nanoseconds % 1'000'000 == 0) {
      fmt::format_to(std::back_inserter(out), ".{:03}", nanoseconds / 1'000'000);
    } else if (nanoseconds % 1'000 == 0) {
      fmt::format_to(std::back_inserter(out), ".{:06}", nanoseconds / 1'000);
    } else {
      fmt::format_to(std::back_inserter(out), ".{:09}", nanoseconds);
    }
  }
  out += "+00:00";
  return out;
}

std::optional<std::string> filetime_timestamp(std::int64_t filetime) {
  if (filetime <= 0) return std::nullopt;
  // filetime is positive here, so truncating division drops sub-second ticks;
  // 133'486'382'459'999'999 / 10^7 = 13'348'638'245, and subtracting the offset gives
  // 1'704'164'645, which is 2024-01-02T03:04:05.
  return format_timestamp(filetime / kFiletimeTicksPerSecond - kFiletimeEpochOffset);
}

std::string now_timestamp() {
  using namespace std::chrono;
  const auto ticks = duration_cast<duration<std::int64_t, std::ratio<1, 10'000'000>>>(
      system_clock::now().time_since_epoch());
  // The fraction is 0 to 9'999'999 ticks, and multiplying by 100 turns it into nanoseconds below
  // 10^9.
  const std::int64_t seconds = floor_div(ticks.count(), kFiletimeTicksPerSecond);
  const auto fraction =
      static_cast<std::uint32_t>(ticks.count() - seconds * kFiletimeTicksPerSecond);
  return format_timestamp(seconds, fraction * 100);
}

}  // namespace quillmarsh::archive
