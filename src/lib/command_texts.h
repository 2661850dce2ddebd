// The dispatcher's own texts for calls that cannot be served: an unknown name, a state that
// is not registered, and arguments that cannot be read.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace quillmarsh {

inline std::string command_not_found_text(std::string_view name) {
  return fmt::format("Command {} not found", name);
}

inline std::string missing_state_text(std::string_view field, std::string_view command) {
  return fmt::format(
      "state not managed for field `{}` on command `{}`. You must call `.manage()` before using "
      "this command",
      field, command);
}

inline std::string invalid_args_text(std::string_view key, std::string_view command,
                                     std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

inline std::string missing_key_text(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

inline std::string bytes_payload_text(std::string_view command, std::string_view key) {
  return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                     command, key);
}

}  // namespace quillmarsh
