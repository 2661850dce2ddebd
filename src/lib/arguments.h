// Reading a command's named arguments from its call. Each reader gives the value or the
// complete "invalid args" text the call is answered with.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>

#include "src/lib/command_call.h"

namespace quillmarsh {

// A read value or the text of the failure.
template <typename T>
struct ArgRead {
  std::optional<T> value;
  std::string error;

  bool ok() const { return value.has_value(); }
};

// The member `key` of the payload, whatever its type.
ArgRead<nlohmann::json> read_arg_value(const CommandCall& call, const std::string& key);
// A required text argument.
ArgRead<std::string> read_text_arg(const CommandCall& call, const std::string& key);
// An optional text argument: missing or null gives an empty optional.
ArgRead<std::optional<std::string>> read_optional_text_arg(const CommandCall& call,
                                                           const std::string& key);

}  // namespace quillmarsh
