// The one answer a command call gets: its success body as JSON text, or one error text.
#pragma once

#include <string>
#include <utility>

namespace quillmarsh {

struct CommandAnswer {
  bool ok = false;
  std::string body;   // JSON text of the success value when ok
  std::string error;  // the text shown to the user when !ok

  static CommandAnswer success(std::string json_text) { return {true, std::move(json_text), {}}; }
  static CommandAnswer failure(std::string text) { return {false, {}, std::move(text)}; }
};

}  // namespace quillmarsh
