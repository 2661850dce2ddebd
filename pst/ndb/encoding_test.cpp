#include "pst/ndb/encoding.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace pst {
namespace {

// A one-byte typo in a table would still round-trip through encode and decode, so the tables'
// own properties are the guard.
TEST(EncodingTables, EachTableIsAPermutation) {
  for (const auto* table : {&kCryptR, &kCryptS, &kCryptI}) {
    std::set<std::uint8_t> seen(table->begin(), table->end());
    EXPECT_EQ(seen.size(), 256u);
  }
}

TEST(EncodingTables, DecodeTableInvertsEncodeTableAndMiddleTableIsItsOwnInverse) {
  for (int b = 0; b < 256; ++b) {
    EXPECT_EQ(kCryptI[kCryptR[b]], b);
    EXPECT_EQ(kCryptR[kCryptI[b]], b);
    EXPECT_EQ(kCryptS[kCryptS[b]], b);
  }
}

TEST(EncodingTables, StartAsTheFileFormatGivesThem) {
  EXPECT_EQ(kCryptR[0], 0x41);
  EXPECT_EQ(kCryptR[255], 0x3D);
  EXPECT_EQ(kCryptS[0], 0x14);
  EXPECT_EQ(kCryptS[255], 0x8A);
  EXPECT_EQ(kCryptI[0], 0x47);
  EXPECT_EQ(kCryptI[255], 0xEC);
}

TEST(DecodePermute, MapsEveryByteThroughTheDecodeTable) {
  std::vector<std::uint8_t> bytes(256);
  for (int i = 0; i < 256; ++i) bytes[i] = static_cast<std::uint8_t>(i);
  decode_permute(bytes);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(bytes[i], kCryptI[i]);
}

TEST(DecodeCyclic, IsItsOwnInverseAndDependsOnTheKey) {
  std::vector<std::uint8_t> original(1000);
  for (std::size_t i = 0; i < original.size(); ++i) original[i] = static_cast<std::uint8_t>(i);
  for (std::uint32_t key : {0u, 4u, 0x12345678u, 0xFFFFFFFCu}) {
    auto bytes = original;
    decode_cyclic(bytes, key);
    EXPECT_NE(bytes, original);
    decode_cyclic(bytes, key);
    EXPECT_EQ(bytes, original);
  }
  auto a = original, b = original;
  decode_cyclic(a, 4);
  decode_cyclic(b, 8);
  EXPECT_NE(a, b);
}

// Fixed outputs worked out by hand from the published tables: a round trip cannot tell the
// order of the steps or of the key's two bytes, and the second key makes w wrap past 0xFFFF.
TEST(DecodeCyclic, GivesTheFileFormatsOutputForKnownKeys) {
  struct Case {
    std::vector<std::uint8_t> input;
    std::uint32_t key;
    std::vector<std::uint8_t> expected;
  };
  const Case cases[] = {
      {{'Q', 'u', 'i', 'l', 'l', 'm', 'a', 'r', 's', 'h'},
       0x12345678,
       {0xFD, 0xF9, 0x21, 0x70, 0x60, 0xBD, 0x54, 0xF5, 0x54, 0x19}},
      {{0, 0, 0, 0}, 0x0001FFFC, {0x9C, 0x12, 0x17, 0xB9}},
  };
  for (const Case& c : cases) {
    auto bytes = c.input;
    decode_cyclic(bytes, c.key);
    EXPECT_EQ(bytes, c.expected) << std::hex << c.key;
  }
}

}  // namespace
}  // namespace pst
