/*
 * Formats numbers as upper-case hexadecimal and fills message patterns in one pass over the
 * pattern, using up one argument per brace pair; numeric arguments under a non-empty placeholder
 * go through hex_upper.
 */
#include "pst/text.h"

#include <cstdio>

namespace pst {

std::string hex_upper(std::uint64_t value, int width) {
  char buffer[24];
  // The `*` makes snprintf take `width` as the field width and the `0` flag pads with zeros, so
  // value 0x1F with width 4 gives "001F", and width 0 gives "1F".
  std::snprintf(buffer, sizeof buffer, "%0*llX", width, static_cast<unsigned long long>(value));
  return buffer;
}

std::string fill_pattern(std::string_view pattern, std::initializer_list<TextArg> args) {
  std::string out;
  out.reserve(pattern.size() + 16);
  auto next = args.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '{') {
      out += pattern[i];
      continue;
    }
    std::size_t close = pattern.find('}', i);
    // With no closing brace or no argument left, the rest of the pattern, braces included, is
    // copied unchanged and filling stops.
    if (close == std::string_view::npos || next == args.end()) {
      out += pattern.substr(i);
      break;
    }
    std::string_view placeholder = pattern.substr(i + 1, close - i - 1);
    const TextArg& arg = *next++;
    if (!arg.is_number_) {
      out += arg.text_;
    } else if (placeholder.empty()) {
      out += std::to_string(arg.number_);
    } else {
      // ":X" or ":0NX": the digits between ":0" and "X" are the width.
      int width = 0;
      // Every digit in the placeholder is collected, so ":08X" gives width 8 and ":X" gives 0,
      // which means no padding.
      for (char c : placeholder) {
        if (c >= '0' && c <= '9') width = width * 10 + (c - '0');
      }
      out += hex_upper(arg.number_, width);
    }
    // Jumps to the closing brace so that the loop's increment resumes just after it.
    i = close;
  }
  return out;
}

}  // namespace pst
