#include "src/lib/json_text.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <unordered_map>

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
  explicit Writer(std::string& out)
      : out_(out),
        strings_(nlohmann::detail::output_adapter<char, std::string>(out), ' ',
                 nlohmann::json::error_handler_t::strict) {}

  void value(const Json& v) {
    using Type = nlohmann::json::value_t;
    switch (v.type()) {
      case Type::null:
        out_ += "null";
        return;
      case Type::boolean:
        out_ += v.template get<bool>() ? "true" : "false";
        return;
      case Type::number_integer:
        fmt::format_to(std::back_inserter(out_), "{}", v.template get<std::int64_t>());
        return;
      case Type::number_unsigned:
        fmt::format_to(std::back_inserter(out_), "{}", v.template get<std::uint64_t>());
        return;
      case Type::number_float:
        append_real(out_, v.template get<double>());
        return;
      case Type::string:
        // Straight from the value into the text: no copy of the string, no writer per string.
        strings_.dump(v, false, false, 0);
        return;
      case Type::array: {
        out_ += '[';
        bool first = true;
        for (const auto& element : v) {
          if (!first) out_ += ',';
          first = false;
          value(element);
        }
        out_ += ']';
        return;
      }
      case Type::object: {
        // The container keeps the order: bytewise for plain objects, declared for records.
        out_ += '{';
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
          if (!first) out_ += ',';
          first = false;
          key(it.key());
          out_ += ':';
          value(it.value());
        }
        out_ += '}';
        return;
      }
      default:
        out_ += v.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
        return;
    }
  }

 private:
  // Keys repeat in every row of an answer: each is written once, then copied.
  void key(const std::string& text) {
    auto found = keys_.find(text);
    if (found == keys_.end()) {
      found = keys_
                  .emplace(text,
                           Json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict))
                  .first;
    }
    out_ += found->second;
  }

  std::string& out_;
  // Strings go through the library's own writer: its escapes, and its failure for text
  // that is not UTF-8.
  nlohmann::detail::serializer<Json> strings_;
  std::unordered_map<std::string, std::string> keys_;
};

template <typename Json>
std::optional<std::string> write(const Json& value, std::string* error) {
  try {
    std::string out;
    Writer<Json>(out).value(value);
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
