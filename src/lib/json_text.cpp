#include "src/lib/json_text.h"

#include <cmath>
#include <cstdint>
#include <iterator>

#include <fmt/format.h>

#include "src/lib/real_text.h"

namespace quillmarsh {
namespace {

// The library's own float writer does not always find the shortest digits (about one
// double in 1,600 gets one more), so reals are written from the standard library's
// shortest round-trip conversion in the library's layout; everything else is the library's.
void append_real(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  out += shortest_real_text(value, RealLayout{-4, 15, true});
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

  // Strings go through the library's own writer: its escapes, and its failure for text
  // that is not UTF-8.
  void string(const std::string& text) {
    out += Json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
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
