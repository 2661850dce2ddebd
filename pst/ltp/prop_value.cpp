/*
 * Appends property strings to an existing std::string as UTF-8. Each String8 byte is taken as a
 * code point below 256. UTF-16 units are joined into code points where a high surrogate is
 * followed by a low one, and any other surrogate becomes U+FFFD.
 */
#include "pst/ltp/prop_value.h"

namespace pst {
namespace {

// Writes one to four bytes depending on the range; 0xE9 becomes C3 A9.
void append_utf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

constexpr char32_t kReplacementCharacter = 0xFFFD;

bool is_high_surrogate(std::uint16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(std::uint16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

void format_string8_value(std::span<const std::uint8_t> bytes, std::string& out) {
  // One output byte per input is only a lower bound; bytes of 0x80 or more take two.
  out.reserve(out.size() + bytes.size());
  for (std::uint8_t byte : bytes) append_utf8(byte, out);
}

void format_unicode_value(std::span<const std::uint16_t> units, std::string& out) {
  out.reserve(out.size() + units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const std::uint16_t unit = units[i];
    // A high surrogate counts as a pair only if another unit follows and that unit is a low
    // surrogate.
    if (is_high_surrogate(unit) && i + 1 < units.size() && is_low_surrogate(units[i + 1])) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; the loop then skips the low
      // unit.
      const char32_t cp = 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      append_utf8(cp, out);
      ++i;
    } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
      append_utf8(kReplacementCharacter, out);
    } else {
      append_utf8(unit, out);
    }
  }
}

}  // namespace pst
