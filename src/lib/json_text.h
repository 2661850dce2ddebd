// Writes JSON the way every answer of the native side is written: compact, strings as
// UTF-8 with only the quote, backslash and control characters escaped, non-finite reals
// as null. nlohmann::json objects keep their keys in bytewise order (rows); ordered_json
// keeps declared order (records).
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quillmarsh {

// The JSON text, or nullopt with *error set when the value cannot be written (a string
// that is not valid UTF-8).
std::optional<std::string> to_json_text(const nlohmann::json& value, std::string* error);
std::optional<std::string> to_json_text(const nlohmann::ordered_json& value, std::string* error);

}  // namespace quillmarsh
