// How the argument reader names a JSON value that has the wrong type, as in
// "invalid type: integer `5`, expected a string". Shared by the dispatcher's argument
// reading and the database's statement reading so both speak the same words.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace quillmarsh {

// "null", "boolean `true`", "integer `-3`", "floating point `1.5`", "string \"text\"",
// "sequence" or "map".
std::string describe_json_value(const nlohmann::json& value);

// "invalid type: {found}, expected {expected}".
std::string invalid_type_text(const nlohmann::json& found, const std::string& expected);

}  // namespace quillmarsh
