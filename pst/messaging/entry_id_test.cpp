/*
 * Tests the entry-id helpers against small store property maps built by hand. sample_key fills a
 * 16-byte key with counting bytes starting at 0xA0, and store_with builds a store holding one
 * property. error_text turns a result into its error text, or "ok" on success, so successes and
 * failures can be compared as strings. Each error case is matched by its exact message, and where
 * the case gives one, by its error kind.
 */
#include "pst/messaging/entry_id.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "pst/messaging/messaging_error.h"

namespace pst {
namespace {

RecordKey sample_key() {
  RecordKey key{};
  std::iota(key.begin(), key.end(), std::uint8_t{0xA0});
  return key;
}

PropertyMap store_with(PropertyId id, PropertyValue value) {
  PropertyMap map;
  map.emplace(id, std::move(value));
  return map;
}

PropertyValue binary(std::vector<std::uint8_t> bytes) {
  return PropertyValue::make<PropertyType::Binary>(std::move(bytes));
}

std::string error_text(const auto& result) { return result.ok() ? "ok" : result.error().text(); }

TEST(StoreRecordKey, MustBeSixteenBinaryBytes) {
  RecordKey key = sample_key();
  auto good = store_record_key(
      store_with(kPidTagRecordKey, binary(std::vector<std::uint8_t>(key.begin(), key.end()))));
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(good.value(), key);

  struct Case {
    PropertyMap store;
    std::string text;
  };
  // Sizes are printed in hex, so 15 and 17 bytes appear as 0xF and 0x11. The wrong-type case names
  // the type that was stored.
  const std::vector<Case> cases = {
      {PropertyMap{}, "Missing PidTagRecordKey on store"},
      {store_with(kPidTagRecordKey, binary(std::vector<std::uint8_t>(15))),
       "Invalid PidTagRecordKey size on store: 0xF"},
      {store_with(kPidTagRecordKey, binary(std::vector<std::uint8_t>(17))),
       "Invalid PidTagRecordKey size on store: 0x11"},
      {store_with(kPidTagRecordKey, PropertyValue::make<PropertyType::Unicode>({0x41})),
       "Invalid PidTagRecordKey on store: Unicode"},
  };
  for (const Case& c : cases) {
    auto result = store_record_key(c.store);
    EXPECT_EQ(error_text(result), c.text);
    // entry_id_for_node must pass on store_record_key's outcome unchanged, so both calls are
    // expected to give the same text.
    EXPECT_EQ(error_text(entry_id_for_node(c.store, NodeId(0x122))), c.text);
    // Every case listed is a failure, so each one reaches the InvalidData check.
    if (!result.ok()) {
      EXPECT_EQ(result.error().kind(), IoErrorKind::InvalidData);
    }
  }
}

// Node ids are not validated, so any value, here 0x29, is paired with the key as given.
TEST(EntryIdForNode, PairsTheStoreKeyWithAnyNodeId) {
  RecordKey key = sample_key();
  PropertyMap store =
      store_with(kPidTagRecordKey, binary(std::vector<std::uint8_t>(key.begin(), key.end())));
  auto entry_id = entry_id_for_node(store, NodeId(0x29));
  ASSERT_TRUE(entry_id.ok());
  EXPECT_EQ(entry_id.value(), (EntryId{key, NodeId(0x29)}));
}

TEST(EntryIdBytes, AreZeroFlagsKeyAndLittleEndianNodeId) {
  RecordKey key = sample_key();
  std::vector<std::uint8_t> expected = {0, 0, 0, 0};
  expected.insert(expected.end(), key.begin(), key.end());
  // 0x122 is written little-endian: the low byte 0x22 first, then 0x01, then two zero bytes.
  expected.insert(expected.end(), {0x22, 0x01, 0x00, 0x00});
  EXPECT_EQ(entry_id_to_bytes(EntryId{key, NodeId(0x122)}), expected);
}

TEST(IpmSubTreeEntryId, ReadsTheByteFormFrontToBack) {
  RecordKey key = sample_key();
  // The input comes from entry_id_to_bytes, so this test also checks that reading undoes writing.
  std::vector<std::uint8_t> form = entry_id_to_bytes(EntryId{key, NodeId(0x8022)});

  auto exact = ipm_sub_tree_entry_id(store_with(kPidTagIpmSubTreeEntryId, binary(form)));
  ASSERT_TRUE(exact.ok());
  EXPECT_EQ(exact.value(), (EntryId{key, NodeId(0x8022)}));

  std::vector<std::uint8_t> longer = form;
  // Sixteen 0xFF bytes are added after the 24-byte form. They are ignored, so the result equals
  // the exact read.
  longer.resize(40, 0xFF);
  auto long_result = ipm_sub_tree_entry_id(store_with(kPidTagIpmSubTreeEntryId, binary(longer)));
  ASSERT_TRUE(long_result.ok());
  EXPECT_EQ(long_result.value(), exact.value());

  struct Case {
    PropertyMap store;
    IoErrorKind kind;
    std::string text;
  };
  // Dropping the last byte leaves 23 bytes, which cuts the node id short.
  std::vector<std::uint8_t> short_form(form.begin(), form.end() - 1);
  // A two-byte value fails before the flags can be read. {1,0,0,0} reads nonzero flags and fails
  // as InvalidData, even though its key and node are missing.
  const std::vector<Case> cases = {
      {store_with(kPidTagIpmSubTreeEntryId, binary(short_form)), IoErrorKind::UnexpectedEof,
       "failed to fill whole buffer"},
      {store_with(kPidTagIpmSubTreeEntryId, binary({0, 0})), IoErrorKind::UnexpectedEof,
       "failed to fill whole buffer"},
      // The flags are checked before the length.
      {store_with(kPidTagIpmSubTreeEntryId, binary({1, 0, 0, 0})), IoErrorKind::InvalidData,
       "Invalid EntryID rgbFlags: 0x00000001"},
      {PropertyMap{}, IoErrorKind::InvalidData, "Missing PidTagIpmSubTreeEntryId on store"},
      {store_with(kPidTagIpmSubTreeEntryId, PropertyValue::make<PropertyType::Integer32>(7)),
       IoErrorKind::InvalidData, "Invalid PidTagIpmSubTreeEntryId on store: Integer32"},
  };
  for (const Case& c : cases) {
    auto result = ipm_sub_tree_entry_id(c.store);
    ASSERT_FALSE(result.ok()) << c.text;
    EXPECT_EQ(result.error().kind(), c.kind) << c.text;
    EXPECT_EQ(result.error().text(), c.text);
  }
}

}  // namespace
}  // namespace pst
