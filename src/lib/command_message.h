// Reading the JSON text that arrives from outside the process: the page's command calls
// (one message per call, {"cmd": name, "args": {...}} or {"cmd": name, "bytes": true}) and
// the test host's request lines. Untrusted text is measured before it is built into values,
// so nothing later has to copy or walk a value of unbounded depth.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "src/lib/command_call.h"

namespace quillmarsh {

// Arrays and objects nested deeper than this are refused. Copying and writing a value
// recurse once per level on the thread that does it (the main thread, for a command call);
// no argument of any command comes near this depth.
inline constexpr std::size_t kMaxMessageDepth = 256;

// What the shell answers a message it cannot read as a command call.
inline constexpr const char* kUnreadableCallText = "The command call could not be read.";

// The value of `text`, which must be exactly one JSON value: nullopt when it is not JSON,
// holds a NUL character anywhere, or nests deeper than kMaxMessageDepth.
std::optional<nlohmann::json> parse_message_json(std::string_view text);

// The name, arguments and payload kind of one command message; the responder is left for
// the caller. nullopt when the message cannot be read as a call.
std::optional<CommandCall> read_command_message(std::string_view text);

}  // namespace quillmarsh
