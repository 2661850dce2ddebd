/*
 * Checks the words describe_json_value and invalid_type_text give for each kind of JSON value, one
 * expected text per value.
 */
#include "src/lib/json_type_text.h"

#include <gtest/gtest.h>

namespace quillmarsh {
namespace {

using nlohmann::json;

TEST(JsonTypeText, NamesTheValueFoundAsTheJsonReaderDoes) {
  struct Case {
    json value;
    std::string expected;
  };
  const Case cases[] = {
      {json(nullptr), "null"},
      {json(true), "boolean `true`"},
      {json(-3), "integer `-3`"},
      {json(18446744073709551615ULL), "integer `18446744073709551615`"},
      {json(1.5), "floating point `1.5`"},
      {json(123.0), "floating point `123.0`"},
      {json(-0.0), "floating point `-0.0`"},
      {json(1e15), "floating point `1000000000000000.0`"},
      {json(1e16), "floating point `1e16`"},
      {json(1.5e300), "floating point `1.5e300`"},
      {json(0.0001), "floating point `0.0001`"},
      {json(1e-5), "floating point `0.00001`"},
      {json(1e-6), "floating point `1e-6`"},
      {json(-2.5e-7), "floating point `-2.5e-7`"},
      {json(0.1), "floating point `0.1`"},
      {json("a \"b\" \\ \n\t\r"), R"(string "a \"b\" \\ \n\t\r")"},
      {json(std::string("\x00\x01\x7f'", 4)), R"(string "\0\u{1}\u{7f}'")"},
      {json::array({1}), "sequence"},
      {json::object(), "map"},
  };
  // Streaming c.value names the failing case.
  for (const auto& c : cases) EXPECT_EQ(describe_json_value(c.value), c.expected) << c.value;
  EXPECT_EQ(invalid_type_text(json(5), "a string"), "invalid type: integer `5`, expected a string");
}

}  // namespace
}  // namespace quillmarsh
