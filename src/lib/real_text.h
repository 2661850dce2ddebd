// A finite real as the shortest decimal digits that read back to it, laid out in fixed
// notation while the decimal point stays within bounds and as mantissa and exponent
// beyond them. The answer writer and the argument reader's messages differ only in those
// bounds and in how they write the exponent.
#pragma once

#include <string>

namespace quillmarsh {

struct RealLayout {
  int min_fixed_point;  // fixed notation while min < point <= max, where point is the
  int max_fixed_point;  // number of digits before the decimal point
  bool signed_padded_exponent;  // "e+16" / "e-07" rather than "e16" / "e-7"
};

std::string shortest_real_text(double value, const RealLayout& layout);

}  // namespace quillmarsh
