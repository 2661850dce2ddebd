#include "src/lib/json_type_text.h"

#include <cmath>
#include <cstdio>
#include <string_view>

#include <fmt/format.h>

#include "src/lib/real_text.h"

namespace quillmarsh {
namespace {

// A real as the JSON reader's messages write it: the shortest digits that read back to it,
// in fixed notation while the decimal point stays within 16 places (with ".0" for a whole
// number) and otherwise as mantissa and exponent without a plus sign or padding ("1e16",
// "1.5e-7").
std::string real_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  return shortest_real_text(value, RealLayout{-5, 16, false});
}

// A string quoted with the escapes of a debug rendering: quote, backslash and control
// characters escaped, everything else as it stands.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string describe_json_value(const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::null: return "null";
    case Type::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case Type::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Type::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Type::number_float: return fmt::format("floating point `{}`", real_text(value.get<double>()));
    case Type::string: return "string " + quoted(value.get_ref<const std::string&>());
    case Type::array: return "sequence";
    case Type::object: return "map";
    case Type::binary: return "byte array";
    case Type::discarded: return "null";
  }
  return "null";
}

std::string invalid_type_text(const nlohmann::json& found, const std::string& expected) {
  return fmt::format("invalid type: {}, expected {}", describe_json_value(found), expected);
}

}  // namespace quillmarsh
