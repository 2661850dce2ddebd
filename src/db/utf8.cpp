/*
 * Scans the bytes one code point at a time with ICU's U8_NEXT, which moves the index on and yields
 * a negative value for an ill-formed sequence; the check stops at the first one, and the lossy
 * copy replaces each one.
 */
#include "src/db/utf8.h"

#include <unicode/utf8.h>

#include <cstdint>

namespace quillmarsh::db {

bool is_valid_utf8(std::string_view bytes) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto length = static_cast<std::int32_t>(bytes.size());
  std::int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(data, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto length = static_cast<std::int32_t>(bytes.size());
  std::string out;
  out.reserve(bytes.size());
  std::int32_t i = 0;
  while (i < length) {
    std::int32_t start = i;
    UChar32 c;
    U8_NEXT(data, i, length, c);
    if (c < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      // Well-formed code points are copied byte for byte from the input.
      out.append(bytes.substr(start, i - start));
    }
  }
  return out;
}

}  // namespace quillmarsh::db
