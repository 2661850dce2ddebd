/*
 * Writes a double in the shortest decimal form that reads back to the same value. std::to_chars in
 * scientific form supplies the digits and exponent. The exponent is parsed back, and the digits
 * are laid out in one of four shapes chosen by where the decimal point falls against the
 * RealLayout bounds.
 */
#include "src/lib/real_text.h"

#include <charconv>
#include <cmath>
#include <string_view>

#include <fmt/format.h>

namespace quillmarsh {

std::string shortest_real_text(double value, const RealLayout& layout) {
  std::string out;
  // signbit is also true for -0.0, so zero keeps its sign: "-0e+00" gives digits "0", point 1, and
  // the output "-0.0".
  if (std::signbit(value)) {
    out += '-';
    value = -value;
  }
  char buffer[64];
  // Scientific form with no precision yields the shortest round-trip digits: 1234.5 becomes
  // "1.2345e+03".
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view text(buffer, result.ptr - buffer);
  const std::size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  const std::string_view exponent_text = text.substr(e + 1);
  // from_chars does not accept a leading '+', so the '+' that to_chars writes is skipped.
  std::from_chars(exponent_text.data() + (exponent_text.front() == '+' ? 1 : 0),
                  exponent_text.data() + exponent_text.size(), exponent);
  const int length = static_cast<int>(digits.size());
  const int point = exponent + 1;  // digits before the decimal point
  // 1500 gives digits "15" and point 4, so the output is "15" + "00" + ".0" = "1500.0".
  if (length <= point && point <= layout.max_fixed_point) {
    out += digits;
    out.append(point - length, '0');
    out += ".0";
  } else if (0 < point && point <= layout.max_fixed_point) {
    out.append(digits, 0, point);
    out += '.';
    out.append(digits, point);
  } else if (layout.min_fixed_point < point && point <= 0) {
    out += "0.";
    out.append(-point, '0');
    out += digits;
  } else {
    // 1.5e20 with point 21 above the maximum gives "1.5e+20", or "1.5e20" without padding.
    out += digits[0];
    if (length > 1) {
      out += '.';
      out.append(digits, 1);
    }
    if (layout.signed_padded_exponent) {
      fmt::format_to(std::back_inserter(out), "e{}{:02}", exponent < 0 ? '-' : '+',
                     exponent < 0 ? -exponent : exponent);
    } else {
      fmt::format_to(std::back_inserter(out), "e{}", exponent);
    }
  }
  return out;
}

}  // namespace quillmarsh
