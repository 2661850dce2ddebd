#include "src/lib/json_text.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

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
      {json(4.1752050594835e+78), "4.1752050594835e+78"},
      {json(-2.522923758208279e-228), "-2.522923758208279e-228"},
      {json(123456789012345.0), "123456789012345.0"},
      {json(1e15), "1e+15"},
      {json(0.0001), "0.0001"},
      {json(1e-5), "1e-05"},
      {json(-0.0), "-0.0"},
      {json(5e-324), "5e-324"},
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
  for (const char* text :
       {"\xff", "a\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe0\x80\x80", "\x80"}) {
    std::string error;
    EXPECT_EQ(to_json_text(json(text), &error), std::nullopt) << text;
    EXPECT_FALSE(error.empty());
    error.clear();
    EXPECT_EQ(to_json_text(json{{text, 1}}, &error), std::nullopt) << text;
    EXPECT_FALSE(error.empty());
  }
}

// The digits of a real as the shortest round-trip conversion finds them, without sign,
// point, exponent or the zeros around them.
std::string significant_digits(std::string_view text) {
  std::string digits;
  for (char c : text.substr(0, text.find_first_of("eE"))) {
    if (c >= '0' && c <= '9') digits += c;
  }
  const auto first = digits.find_first_not_of('0');
  if (first == std::string::npos) return "0";
  digits.erase(0, first);
  digits.erase(digits.find_last_not_of('0') + 1);
  return digits;
}

TEST(JsonText, RealsAreShortestAndReadBackExactly) {
  std::mt19937_64 random(20261216);
  for (int i = 0; i < 200000; ++i) {
    const std::uint64_t bits = random();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    if (!std::isfinite(value)) continue;
    const std::string text = text_of(json(value));
    ASSERT_NE(text.find_first_of(".e"), std::string::npos) << text;
    EXPECT_EQ(json::parse(text).get<double>(), value) << text;
    char buffer[64];
    const auto shortest =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    EXPECT_EQ(significant_digits(text), significant_digits({buffer, shortest.ptr})) << text;
  }
}

TEST(JsonText, StringsEscapeExactlyTheControlsQuoteAndBackslash) {
  std::mt19937 random(7);
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    const int length = random() % 12;
    for (int k = 0; k < length; ++k) text += static_cast<char>(random() % 0x80);
    if (i % 3 == 0) text += "\xc3\xa9\xf0\x9f\x93\xa7";
    EXPECT_EQ(text_of(json(text)), json(text).dump()) << text;
  }
}

TEST(JsonText, RowsWithoutRealsAreWrittenAsTheLibraryWritesThem) {
  // Every ASCII character, multi-byte letters and keys that repeat row after row: the writer
  // reuses its key texts and one string writer, and must still match the library byte for
  // byte wherever no real is involved.
  std::mt19937 random(7);
  const std::vector<std::string> alphabet = [] {
    std::vector<std::string> all;
    for (int c = 1; c < 0x80; ++c) all.emplace_back(1, static_cast<char>(c));
    for (const char* letter : {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"}) {
      all.emplace_back(letter);
    }
    return all;
  }();
  json rows = json::array();
  for (int r = 0; r < 200; ++r) {
    json row = json::object();
    for (const char* key : {"id", "subject", "senderEmail", "sent\tAt", "\xc3\xa9", "a\"b"}) {
      std::string text;
      for (std::size_t n = random() % 40; n > 0; --n) text += alphabet[random() % alphabet.size()];
      row[key] = text;
    }
    row["n"] = static_cast<std::int64_t>(random()) - (1 << 30);
    row["none"] = nullptr;
    rows.push_back(std::move(row));
  }
  EXPECT_EQ(text_of(rows), rows.dump());
  // A text that is not UTF-8 fails the same way in a value and in a key.
  EXPECT_EQ(text_of(json::array({json{{"k", "ok"}}, json{{"k", "\xff"}}})).rfind("error: ", 0), 0u);
  EXPECT_EQ(text_of(json{{"\xff", 1}}).rfind("error: ", 0), 0u);
}

}  // namespace
}  // namespace quillmarsh
