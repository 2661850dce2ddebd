#include "src/lib/json_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quillmarsh {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

std::string text_of(const json& value) {
  std::string error;
  auto text = to_json_text(value, &error);
  return text ? *text : "error: " + error;
}

TEST(JsonText, FollowsTheWriterRules) {
  struct Case {
    json value;
    std::string expected;
  };
  const Case cases[] = {
      // Compact, members of a row in ascending bytewise order of their keys.
      {json{{"z", 2}, {"a", 1}, {"B", 0}, {"\xc3\xa9", 3}}, R"({"B":0,"a":1,"z":2,"é":3})"},
      {json::array({1, json::array(), json::object()}), "[1,[],{}]"},
      // Integers in decimal, reals shortest with a fraction or exponent, non-finite as null.
      {json(-9223372036854775807LL - 1), "-9223372036854775808"},
      {json(18446744073709551615ULL), "18446744073709551615"},
      {json(2.5), "2.5"},
      {json(1.0), "1.0"},
      {json(0.1), "0.1"},
      {json(1e300), "1e+300"},
      {json(std::numeric_limits<double>::quiet_NaN()), "null"},
      {json(std::numeric_limits<double>::infinity()), "null"},
      // Escapes: quote, backslash, the five named controls, other controls as \u00xx;
      // the solidus and everything else as UTF-8.
      {json("\"\\/\b\f\n\r\t"), R"("\"\\/\b\f\n\r\t")"},
      {json(std::string("\x00\x01\x1f\x7f", 4)), "\"\\u0000\\u0001\\u001f\x7f\""},
      {json("\xe2\x80\xa8 \xf0\x9f\x93\xa7"), "\"\xe2\x80\xa8 \xf0\x9f\x93\xa7\""},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(c.value), c.expected);
}

TEST(JsonText, RecordsKeepTheirDeclaredOrder) {
  ordered_json record;
  record["imported"] = 1;
  record["duplicates"] = 0;
  record["cancelled"] = false;
  record["errors"] = json::array();
  record["folder"] = "Inbox";
  std::string error;
  EXPECT_EQ(to_json_text(record, &error),
            R"({"imported":1,"duplicates":0,"cancelled":false,"errors":[],"folder":"Inbox"})");
}

TEST(JsonText, TextThatIsNotUtf8CannotBeWritten) {
  std::string error;
  EXPECT_EQ(to_json_text(json("\xff"), &error), std::nullopt);
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace quillmarsh
