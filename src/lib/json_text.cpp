#include "src/lib/json_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

namespace quillmarsh {
namespace {

// Fixed notation is used while the decimal point falls within these bounds, exponent
// notation beyond them; the same layout as the library's own writer, so that only the
// choice of digits differs.
constexpr int kMinFixedPoint = -4;
constexpr int kMaxFixedPoint = 15;

// The library's own float writer does not always find the shortest digits, so reals
// are written from the standard library's shortest round-trip conversion.
void append_real(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  if (std::signbit(value)) {
    out += '-';
    value = -value;
  }
  char buffer[64];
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
  std::from_chars(exponent_text.data() + (exponent_text.front() == '+' ? 1 : 0),
                  exponent_text.data() + exponent_text.size(), exponent);
  const int length = static_cast<int>(digits.size());
  const int point = exponent + 1;  // digits before the decimal point
  if (length <= point && point <= kMaxFixedPoint) {
    out += digits;
    out.append(point - length, '0');
    out += ".0";
  } else if (0 < point && point <= kMaxFixedPoint) {
    out.append(digits, 0, point);
    out += '.';
    out.append(digits, point);
  } else if (kMinFixedPoint < point && point <= 0) {
    out += "0.";
    out.append(-point, '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out.append(digits, 1);
    }
    fmt::format_to(std::back_inserter(out), "e{}{:02}", exponent < 0 ? '-' : '+',
                   exponent < 0 ? -exponent : exponent);
  }
}

// Whether `text` is well-formed UTF-8: no stray continuation bytes, no overlong forms, no
// surrogates, nothing above U+10FFFF.
bool is_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t count;
    unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      count = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      count = 2;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      count = 3;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (text.size() - i - 1 < count) return false;
    for (std::size_t k = 1; k <= count; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      if (k == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xBF)) return false;
    }
    i += count + 1;
  }
  return true;
}

template <typename Json>
class Writer {
 public:
  std::string& out;

  void value(const Json& v) {
    using Type = nlohmann::json::value_t;
    switch (v.type()) {
      case Type::null:
        out += "null";
        return;
      case Type::boolean:
        out += v.template get<bool>() ? "true" : "false";
        return;
      case Type::number_integer:
        fmt::format_to(std::back_inserter(out), "{}", v.template get<std::int64_t>());
        return;
      case Type::number_unsigned:
        fmt::format_to(std::back_inserter(out), "{}", v.template get<std::uint64_t>());
        return;
      case Type::number_float:
        append_real(out, v.template get<double>());
        return;
      case Type::string:
        string(v.template get_ref<const std::string&>());
        return;
      case Type::array: {
        out += '[';
        bool first = true;
        for (const auto& element : v) {
          if (!first) out += ',';
          first = false;
          value(element);
        }
        out += ']';
        return;
      }
      case Type::object: {
        // The container keeps the order: bytewise for plain objects, declared for records.
        out += '{';
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
          if (!first) out += ',';
          first = false;
          string(it.key());
          out += ':';
          value(it.value());
        }
        out += '}';
        return;
      }
      default:
        out += v.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
        return;
    }
  }

  void string(const std::string& text) {
    // The library's writer raises the failure, so its text is the one answered.
    if (!is_utf8(text)) Json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    out += '"';
    for (char ch : text) {
      const auto c = static_cast<unsigned char>(ch);
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20) {
            fmt::format_to(std::back_inserter(out), "\\u{:04x}", c);
          } else {
            out += ch;
          }
      }
    }
    out += '"';
  }
};

template <typename Json>
std::optional<std::string> write(const Json& value, std::string* error) {
  try {
    std::string out;
    Writer<Json>{out}.value(value);
    return out;
  } catch (const nlohmann::json::exception& e) {
    if (error) *error = e.what();
    return std::nullopt;
  }
}

}  // namespace

std::optional<std::string> to_json_text(const nlohmann::json& value, std::string* error) {
  return write(value, error);
}

std::optional<std::string> to_json_text(const nlohmann::ordered_json& value, std::string* error) {
  return write(value, error);
}

}  // namespace quillmarsh
