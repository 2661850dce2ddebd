// The UTC timestamp form of stored messages (`sent_at`, `imported_at`):
// YYYY-MM-DDTHH:MM:SS, a fraction of 3, 6 or 9 digits only when there is one, then +00:00;
// years after 9999 get a leading "+". Also the conversion of a PST FILETIME.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quillmarsh::archive {

// `seconds` since 1970-01-01T00:00:00Z (negative before), plus `nanoseconds` (< 10^9), in the
// proleptic Gregorian calendar.
std::string format_timestamp(std::int64_t seconds, std::uint32_t nanoseconds = 0);

// A FILETIME (100 ns intervals since 1601-01-01T00:00:00Z) cut to whole seconds; none for a
// value of 0 or below, which does not count as a time.
std::optional<std::string> filetime_timestamp(std::int64_t filetime);

// The current time, at the 100 ns resolution of the times the import stores.
std::string now_timestamp();

}  // namespace quillmarsh::archive
