/*
 * Reads named arguments from a command call. read_arg_value finds the member, and read_text_arg
 * builds on it to demand a string. read_optional_text_arg repeats the lookup itself so that a
 * missing member is not a failure. Every failure carries the full invalid-args text built from the
 * key, the command name and a reason.
 */
#include "src/lib/arguments.h"

#include "src/lib/command_texts.h"
#include "src/lib/json_type_text.h"

namespace quillmarsh {
namespace {

// Builds a failed read of any result type, holding the text the call is answered with.
template <typename T>
ArgRead<T> fail(const CommandCall& call, const std::string& key, const std::string& reason) {
  return {std::nullopt, invalid_args_text(key, call.name, reason)};
}

}  // namespace

ArgRead<nlohmann::json> read_arg_value(const CommandCall& call, const std::string& key) {
  // A bytes payload has no named members, so every key is refused before the arguments are looked
  // at.
  if (call.bytes_payload) {
    return fail<nlohmann::json>(call, key, bytes_payload_text(call.name, key));
  }
  // A payload that is not an object has no members, so every key is missing.
  if (call.args.is_object()) {
    auto it = call.args.find(key);
    if (it != call.args.end()) return {*it, {}};
  }
  return fail<nlohmann::json>(call, key, missing_key_text(call.name, key));
}

ArgRead<std::string> read_text_arg(const CommandCall& call, const std::string& key) {
  auto member = read_arg_value(call, key);
  if (!member.ok()) return {std::nullopt, member.error};
  if (!member.value->is_string())
    return fail<std::string>(call, key, invalid_type_text(*member.value, "a string"));
  return {member.value->get<std::string>(), {}};
}

ArgRead<std::optional<std::string>> read_optional_text_arg(const CommandCall& call,
                                                           const std::string& key) {
  using Out = std::optional<std::string>;
  if (call.bytes_payload) return fail<Out>(call, key, bytes_payload_text(call.name, key));
  if (!call.args.is_object()) return {Out{}, {}};
  auto it = call.args.find(key);
  if (it == call.args.end() || it->is_null()) return {Out{}, {}};
  if (!it->is_string()) return fail<Out>(call, key, invalid_type_text(*it, "a string"));
  return {Out{it->get<std::string>()}, {}};
}

}  // namespace quillmarsh
