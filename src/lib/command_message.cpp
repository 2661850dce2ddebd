#include "src/lib/command_message.h"

#include <string>

namespace quillmarsh {
namespace {

using Json = nlohmann::json;

// Reads the text once without building anything and stops at the first container that
// opens beyond the limit, so that a message of a million nested arrays costs one scan.
class DepthCheck final : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return open(); }
  bool key(string_t&) override { return true; }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool open() { return ++depth_ <= kMaxMessageDepth; }
  bool close() {
    --depth_;
    return true;
  }

  std::size_t depth_ = 0;
};

}  // namespace

std::optional<Json> parse_message_json(std::string_view text) {
  // A NUL ends the text for every C string reader on the way; JSON never holds one raw.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  DepthCheck depth;
  if (!Json::sax_parse(text.begin(), text.end(), &depth)) return std::nullopt;
  Json value = Json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::optional<CommandCall> read_command_message(std::string_view text) {
  auto message = parse_message_json(text);
  if (!message || !message->is_object()) return std::nullopt;
  auto name = message->find("cmd");
  if (name == message->end() || !name->is_string()) return std::nullopt;
  CommandCall call;
  call.name = name->get<std::string>();
  if (auto bytes = message->find("bytes"); bytes != message->end()) {
    if (!bytes->is_boolean()) return std::nullopt;
    call.bytes_payload = bytes->get<bool>();
  }
  // Moved, not copied: the arguments are handed on whole.
  if (auto args = message->find("args"); args != message->end()) call.args = std::move(*args);
  return call;
}

}  // namespace quillmarsh
