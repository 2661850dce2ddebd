/*
 * Checks read_command_message and parse_message_json against a table of messages: plain calls,
 * nesting at and just beyond kMaxMessageDepth, raw NUL bytes, trailing values, wrong member types
 * and text that is not UTF-8. outcome reduces each case to one comparable string, and a second
 * test shows that objects count toward depth like arrays and that width does not.
 */
#include "src/lib/command_message.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmarsh {
namespace {

using nlohmann::json;

// `depth` nested arrays around an empty one, as the statement argument of a db_query call.
std::string nested_call(std::size_t depth) {
  // With depth 2 the statement is [[]], so the whole message nests depth plus two containers.
  return R"({"cmd":"db_query","args":{"statement":)" + std::string(depth, '[') +
         std::string(depth, ']') + "}}";
}

// "name args bytes" for a message read as a call, "unreadable" otherwise.
std::string outcome(const std::string& message) {
  auto call = read_command_message(message);
  if (!call) return "unreadable";
  return call->name + " " + call->args.dump() + (call->bytes_payload ? " bytes" : "");
}

TEST(CommandMessage, ReadsCallsAndRefusesWhatCannotBeOne) {
  // The envelope and args object add two levels to the statement's own.
  const std::size_t deepest = kMaxMessageDepth - 2;
  struct Case {
    std::string why;
    std::string message;
    std::string expected;
  };
  const Case cases[] = {
      {"plain call", R"({"cmd":"db_query","args":{"statement":["S",[]]}})",
       R"(db_query {"statement":["S",[]]})"},
      {"no args", R"({"cmd":"cancel_archive"})", "cancel_archive {}"},
      {"bytes payload", R"({"cmd":"local_ai","bytes":true})", "local_ai {} bytes"},
      {"args of another type are handed on", R"({"cmd":"x","args":5})", "x 5"},
      {"nested to the limit", nested_call(deepest),
       "db_query {\"statement\":" + std::string(deepest, '[') + std::string(deepest, ']') + "}"},
      {"one level beyond the limit", nested_call(deepest + 1), "unreadable"},
      {"a hundred thousand levels", nested_call(100'000), "unreadable"},
      {"a million levels, never closed", "[" + std::string(1'000'000, '['), "unreadable"},
      {"NUL followed by more bytes", std::string(R"({"cmd":"db_query","args":{}})") + '\0' + "{}",
       "unreadable"},
      {"NUL at the end", std::string(R"({"cmd":"db_query","args":{}})") + '\0', "unreadable"},
      {"NUL inside a string", std::string(R"({"cmd":"db)") + '\0' + R"(_query"})", "unreadable"},
      {"escaped NUL is text", R"({"cmd":"a\u0000b"})", std::string("a") + '\0' + "b {}"},
      {"not JSON", "cmd=db_query", "unreadable"},
      {"a second value after the first", R"({"cmd":"a"} {"cmd":"b"})", "unreadable"},
      {"not an object", R"(["db_query"])", "unreadable"},
      {"no name", R"({"args":{}})", "unreadable"},
      {"name not a string", R"({"cmd":5})", "unreadable"},
      {"bytes not a boolean", R"({"cmd":"a","bytes":1})", "unreadable"},
      {"text that is not UTF-8", "{\"cmd\":\"\xff\"}", "unreadable"},
      {"empty", "", "unreadable"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(c.message), c.expected) << c.why;
  }
}

TEST(CommandMessage, DepthCountsObjectsAndArraysAlike) {
  std::string objects;
  // Each {"a": opens one level, so the levels reach the limit exactly, and wrapping them in an
  // array makes 257.
  for (std::size_t i = 0; i < kMaxMessageDepth; ++i) objects += R"({"a":)";
  objects += "1" + std::string(kMaxMessageDepth, '}');
  EXPECT_TRUE(parse_message_json(objects).has_value());
  EXPECT_FALSE(parse_message_json("[" + objects + "]").has_value());
  // Width is not depth.
  std::string wide = "[";
  // The sibling arrays never go past depth two, because each one closes before the next opens.
  for (int i = 0; i < 100'000; ++i) wide += "[],";
  wide += "[]]";
  EXPECT_TRUE(parse_message_json(wide).has_value());
}

}  // namespace
}  // namespace quillmarsh
