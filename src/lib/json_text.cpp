#include "src/lib/json_text.h"

namespace quillmarsh {
namespace {

template <typename Json>
std::optional<std::string> write(const Json& value, std::string* error) {
  try {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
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
