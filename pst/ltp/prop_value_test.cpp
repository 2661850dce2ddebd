/*
 * Checks that each PropertyType code and name survives a round trip, and that unknown codes are
 * refused with their code. Checks that PropertyValue reports its type from the variant
 * alternative, even where two alternatives share a C++ type. Checks the UTF-8 text the two format
 * helpers write for String8 bytes and UTF-16 units.
 */
#include "pst/ltp/prop_value.h"

#include <gtest/gtest.h>

#include "pst/ltp/ltp_error.h"

namespace pst {
namespace {

TEST(PropertyTypeTest, CodesAndNamesRoundTripForAllTwentyEightTypes) {
  // The loop casts every index from 0 to kPropertyTypeCount - 1 to a PropertyType, so the enum
  // values must run without gaps in payload order.
  for (std::size_t i = 0; i < kPropertyTypeCount; ++i) {
    const auto type = static_cast<PropertyType>(i);
    const auto back = property_type_from_code(property_type_code(type));
    ASSERT_TRUE(back.ok()) << property_type_name(type);
    EXPECT_EQ(*back, type);
  }
  EXPECT_EQ(property_type_name(PropertyType::Null), "Null");
  EXPECT_EQ(property_type_name(PropertyType::MultipleBinary), "MultipleBinary");
  EXPECT_EQ(property_type_code(PropertyType::Object), 0x000D);
}

TEST(PropertyTypeTest, UnknownCodesAreRefusedWithTheirCode) {
  // These codes are outside the known set, and each error carries the code as its first argument.
  for (std::uint16_t code : {0x0000, 0x0008, 0x0009, 0x0101, 0x1001, 0x101D, 0xFFFF}) {
    const auto result = property_type_from_code(code);
    ASSERT_FALSE(result.ok()) << code;
    const LtpError* error = ltp_error_of(result.error());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind(), LtpErrorKind::InvalidPropertyType);
    EXPECT_EQ(error->arg(0).number, code);
  }
  EXPECT_EQ(property_type_from_code(0x0008).error().text(),
            "Invalid PC BTH Record wPropType: 0x0008");
}

// Currency and Integer64 both hold std::int64_t, so type() comes from the variant index. Two
// values with the same payload but different alternatives compare unequal.
TEST(PropertyValueTest, TypeFollowsTheAlternativeEvenForSharedPayloads) {
  const auto currency = PropertyValue::make<PropertyType::Currency>(5);
  const auto integer = PropertyValue::make<PropertyType::Integer64>(5);
  EXPECT_EQ(currency.type(), PropertyType::Currency);
  EXPECT_EQ(integer.type(), PropertyType::Integer64);
  EXPECT_NE(currency, integer);
  EXPECT_EQ(currency.get<PropertyType::Integer64>(), nullptr);
  ASSERT_NE(currency.get<PropertyType::Currency>(), nullptr);
  EXPECT_EQ(*currency.get<PropertyType::Currency>(), 5);
  EXPECT_TRUE(PropertyValue().is(PropertyType::Null));
}

TEST(FormatStringTest, String8BytesAreLatin1CodePoints) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string utf8;
  };
  // Each byte becomes the code point of its value. Bytes below 0x80 take one UTF-8 byte, which is
  // why 0x00 needs the explicit length; bytes 0x80..0xFF take two.
  const Case cases[] = {
      {{}, ""},
      {{'a', 'b', 'c'}, "abc"},
      {{0xE9}, "\xC3\xA9"},
      {{0x00, 0x7F, 0x80, 0xFF}, std::string("\x00\x7F\xC2\x80\xC3\xBF", 6)},
  };
  for (const Case& c : cases) {
    std::string out;
    format_string8_value(c.bytes, out);
    EXPECT_EQ(out, c.utf8);
  }
}

TEST(FormatStringTest, UnicodeUnitsAreUtf16WithLoneSurrogatesReplaced) {
  struct Case {
    std::vector<std::uint16_t> units;
    std::string utf8;
  };
  // 0xD83D 0xDE00 is a valid pair and becomes one 4-byte sequence. In 0xD800 0xD800 0xDC00, the
  // first high surrogate is followed by another high one, so it is replaced; the second pairs with
  // 0xDC00.
  const Case cases[] = {
      {{}, ""},
      {{'h', 'i'}, "hi"},
      {{0x00E9, 0x20AC}, "\xC3\xA9\xE2\x82\xAC"},
      {{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
      {{0xD800}, "\xEF\xBF\xBD"},
      {{0xDC00, 'x'}, "\xEF\xBF\xBDx"},
      {{0xD800, 0xD800, 0xDC00}, "\xEF\xBF\xBD\xF0\x90\x80\x80"},
      {{'a', 0xDBFF}, "a\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    // out starts non-empty to show that the helper appends rather than overwriting.
    std::string out = ">";
    format_unicode_value(c.units, out);
    EXPECT_EQ(out, ">" + c.utf8);
  }
}

}  // namespace
}  // namespace pst
