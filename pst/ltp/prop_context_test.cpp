/*
 * Tests the property-context layer at three depths. First, decode_property_value on raw byte
 * spans. Second, reading and classifying records from a heap built in memory by
 * PropertyContextBuilder. Third, whole property maps read from archives laid out by PstWriter in
 * four form and encryption pairings. read_map follows the object readers' path: lock the file,
 * read the block B-tree root, read the node's data tree into a heap, read its records, key them by
 * id and decode them. The small helpers build little-endian inputs, and guid_of rebuilds from the
 * same bytes the Guid a decoder should produce.
 */
#include "pst/ltp/prop_context.h"

#include <gtest/gtest.h>

#include <cstring>

#include "pst/ltp/ltp_test_util.h"
#include "pst/ndb/read_write.h"
#include "tests/support/pst_writer/ltp_writer.h"

namespace pst {
namespace {

using pst_test::Bytes;
using pst_test::expect_eof;
using pst_test::expect_ltp;
using pst_test::heap_of;
using pst_test::PropertyContextBuilder;
using T = PropertyType;

// Emits the low n bytes of v, least significant first, and drops any higher bytes; le(0x8041, 4)
// gives 41 80 00 00.
Bytes le(std::uint64_t v, std::size_t n) {
  Bytes b;
  for (std::size_t i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return b;
}
// Joins the parts in the order given.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// Sixteen bytes counting up from seed, wrapping past 0xFF; seed 1 gives 1, 2, ..., 16.
Bytes guid_bytes(std::uint8_t seed) {
  Bytes b(16);
  for (std::size_t i = 0; i < 16; ++i) b[i] = static_cast<std::uint8_t>(seed + i);
  return b;
}
// Reads data1, data2 and data3 little-endian and copies data4 as is, so guid_of(s) equals what a
// decoder makes of guid_bytes(s).
Guid guid_of(std::uint8_t seed) {
  Guid g;
  const Bytes b = guid_bytes(seed);
  // b[3] is widened to uint32 before the shift by 24, so a top byte of 0x80 or more does not shift
  // into the sign bit of int.
  g.data1 = b[0] | b[1] << 8 | b[2] << 16 | std::uint32_t{b[3]} << 24;
  g.data2 = static_cast<std::uint16_t>(b[4] | b[5] << 8);
  g.data3 = static_cast<std::uint16_t>(b[6] | b[7] << 8);
  std::memcpy(g.data4, b.data() + 8, 8);
  return g;
}
// ---- decoding --------------------------------------------------------------------------

TEST(DecodePropertyValueTest, DecodesEachHeldType) {
  // name feeds SCOPED_TRACE, so a failing case reports which one it was.
  struct Case {
    const char* name;
    T type;
    Bytes bytes;
    PropertyValue expected;
  };
  // The NUL at index 3 splits these seven bytes: String8 stops there, while Binary keeps all of
  // them.
  const Bytes abc_def{0x61, 0x62, 0x63, 0x00, 0x64, 0x65, 0x66};
  // Multi-value layouts are a 4-byte count, one 4-byte offset per item from the start of the
  // value, then the data. In "multi binary 3 and 5" the header takes 4 + 2*4 = 12 bytes, so item 0
  // spans 12..15 (3 bytes) and item 1 runs from 15 to the end (5 bytes). Fixed-size multi types
  // take only whole elements: 10 bytes of Integer32 give two, and the 2-byte tail is ignored. A
  // count of 0 ignores whatever follows.
  const Case cases[] = {
      {"f64", T::Floating64, le(0x3FF8000000000000, 8), PropertyValue::make<T::Floating64>(1.5)},
      {"currency", T::Currency, le(0xFFFFFFFFFFFFFFFE, 8), PropertyValue::make<T::Currency>(-2)},
      {"floating time", T::FloatingTime, le(0x4000000000000000, 8),
       PropertyValue::make<T::FloatingTime>(2.0)},
      {"i64 ignores tail", T::Integer64, cat({le(7, 8), le(9, 4)}),
       PropertyValue::make<T::Integer64>(7)},
      {"time", T::Time, le(0x01D0000000000000, 8),
       PropertyValue::make<T::Time>(0x01D0000000000000)},
      {"guid", T::Guid, guid_bytes(1), PropertyValue::make<T::Guid>(guid_of(1))},
      {"object", T::Object, cat({le(0x8041, 4), le(1234, 4)}),
       PropertyValue::make<T::Object>(ObjectValue{0x8041, 1234})},
      {"string8 cut at 0", T::String8, abc_def,
       PropertyValue::make<T::String8>({0x61, 0x62, 0x63})},
      {"binary keeps all", T::Binary, abc_def, PropertyValue::make<T::Binary>(abc_def)},
      {"unicode odd tail", T::Unicode, Bytes{'a', 0, 'b', 0, 'c', 0, 'd'},
       PropertyValue::make<T::Unicode>({'a', 'b', 'c'})},
      {"unicode cut at 0", T::Unicode, Bytes{'a', 0, 0, 0, 'c', 0},
       PropertyValue::make<T::Unicode>({'a'})},
      {"multi i16", T::MultipleInteger16, Bytes{1, 0, 0xFF, 0xFF, 9},
       PropertyValue::make<T::MultipleInteger16>({1, -1})},
      {"multi i32 10 bytes", T::MultipleInteger32, cat({le(1, 4), le(2, 4), le(3, 2)}),
       PropertyValue::make<T::MultipleInteger32>({1, 2})},
      {"multi f32", T::MultipleFloating32, le(0x3F800000, 4),
       PropertyValue::make<T::MultipleFloating32>({1.0f})},
      {"multi f64", T::MultipleFloating64, le(0x3FF8000000000000, 8),
       PropertyValue::make<T::MultipleFloating64>({1.5})},
      {"multi currency", T::MultipleCurrency, cat({le(5, 8), le(6, 8)}),
       PropertyValue::make<T::MultipleCurrency>({5, 6})},
      {"multi floating time", T::MultipleFloatingTime, le(0x4000000000000000, 8),
       PropertyValue::make<T::MultipleFloatingTime>({2.0})},
      {"multi i64", T::MultipleInteger64, cat({le(5, 8), le(1, 7)}),
       PropertyValue::make<T::MultipleInteger64>({5})},
      {"multi time", T::MultipleTime, le(11, 8), PropertyValue::make<T::MultipleTime>({11})},
      {"multi guid", T::MultipleGuid, cat({le(2, 4), guid_bytes(1), guid_bytes(50), le(0, 3)}),
       PropertyValue::make<T::MultipleGuid>({guid_of(1), guid_of(50)})},
      {"multi binary 3 and 5", T::MultipleBinary,
       cat({le(2, 4), le(12, 4), le(15, 4), Bytes{1, 2, 3, 4, 5, 6, 7, 8}}),
       PropertyValue::make<T::MultipleBinary>({{1, 2, 3}, {4, 5, 6, 7, 8}})},
      {"multi string8 cut", T::MultipleString8,
       cat({le(2, 4), le(12, 4), le(15, 4), Bytes{'a', 0, 'b', 'c', 'd', 0, 'e'}}),
       PropertyValue::make<T::MultipleString8>({{'a'}, {'c', 'd'}})},
      {"multi unicode", T::MultipleUnicode,
       cat({le(2, 4), le(12, 4), le(16, 4), Bytes{'h', 0, 'i', 0, 'y', 0, 0, 0, 'z', 0, 1}}),
       PropertyValue::make<T::MultipleUnicode>({{'h', 'i'}, {'y'}})},
      {"multi empty whatever follows", T::MultipleBinary, cat({le(0, 4), le(99, 4)}),
       PropertyValue::make<T::MultipleBinary>({})},
  };
  // Each case runs under its own trace, and the first decode error stops the test with its text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto value = decode_property_value(c.bytes, c.type);
    ASSERT_TRUE(value.ok()) << value.error().text();
    EXPECT_EQ(*value, c.expected);
  }
}

TEST(DecodePropertyValueTest, RefusesBrokenLayouts) {
  // Inline types have no held value.
  for (T type : {T::Null, T::Integer16, T::Integer32, T::Floating32, T::ErrorCode, T::Boolean}) {
    // Each of these six types is refused even when eight bytes are on offer, and the error text
    // carries the type's printed name.
    expect_ltp(
        decode_property_value(Bytes(8, 0), type), LtpErrorKind::InvalidVariableLengthPropertyType,
        "Invalid variable length PC value property type: " + std::string(property_type_name(type)));
  }
  // Offset 8 points inside the 12-byte header of a two-item value, so it is refused; the text
  // prints the offset in hex.
  expect_ltp(
      decode_property_value(cat({le(2, 4), le(8, 4), le(15, 4), Bytes(8, 0)}), T::MultipleBinary),
      LtpErrorKind::InvalidMultiValuePropertyOffset, "Invalid multi-value property offset: 0x8");
  // The second offset (11) lies before the first (12), and an offset that goes backwards is
  // refused.
  expect_ltp(
      decode_property_value(cat({le(2, 4), le(12, 4), le(11, 4), Bytes(8, 0)}), T::MultipleString8),
      LtpErrorKind::InvalidMultiValuePropertyOffset, "Invalid multi-value property offset: 0xB");
  // A first item of 3 bytes is read as two whole units, so the next offset no longer fits.
  expect_ltp(decode_property_value(cat({le(2, 4), le(12, 4), le(15, 4), Bytes(8, 'a')}),
                                   T::MultipleUnicode),
             LtpErrorKind::InvalidMultiValuePropertyOffset,
             "Invalid multi-value property offset: 0xF");

  // Short fixed-size values, counts and items.
  expect_eof(decode_property_value(le(1, 7), T::Floating64));
  // A GUID needs 16 bytes and an Object needs 4 + 4. Short input fails as end of data rather than
  // as a layout error.
  expect_eof(decode_property_value(Bytes(15, 0), T::Guid));
  expect_eof(decode_property_value(le(1, 4), T::Object));
  // Even the count needs four bytes; two are not enough.
  expect_eof(decode_property_value(Bytes{1, 0}, T::MultipleBinary));
  // The first item would run from 12 to 40, but only 3 bytes follow the header, so the read fails
  // as end of data.
  expect_eof(
      decode_property_value(cat({le(2, 4), le(12, 4), le(40, 4), Bytes(3, 0)}), T::MultipleBinary));
}

TEST(DecodePropertyValueTest, CountsLargerThanTheValueFailBeforeAnythingIsReserved) {
  // A count of 0xFFFFFFFF backed by only four more bytes; all four variable-size multi types must
  // reject it as a count error.
  const Bytes huge = cat({le(0xFFFFFFFF, 4), le(8, 4)});
  for (T type : {T::MultipleString8, T::MultipleUnicode, T::MultipleBinary, T::MultipleGuid}) {
    expect_ltp(decode_property_value(huge, type), LtpErrorKind::InvalidMultiValuePropertyCount,
               "Invalid multi-value property count: 0xFFFFFFFF");
  }
  // Exactly as many GUIDs as the count says fit; one more does not.
  EXPECT_TRUE(decode_property_value(cat({le(1, 4), guid_bytes(0)}), T::MultipleGuid).ok());
  // Two GUIDs need 4 + 32 bytes, and only 20 are present.
  expect_ltp(decode_property_value(cat({le(2, 4), guid_bytes(0)}), T::MultipleGuid),
             LtpErrorKind::InvalidMultiValuePropertyCount,
             "Invalid multi-value property count: 0x2");
}

// ---- records -----------------------------------------------------------------------------

TEST(PropertyContextTest, ClassifiesRecordsByTypeAndHnid) {
  PropertyContextBuilder pc;
  pc.add_raw(0x0001, 0x0002, 0xABCD1234)     // Integer16: low 16 bits
      .add_raw(0x0002, 0x000B, 0x00000101)   // Boolean: low 8 bits
      .add_raw(0x0003, 0x0014, 0x00000021)   // Integer64: a HID taken unchanged
      .add_raw(0x0004, 0x0102, 0x00000040)   // Binary, HNID of a heap item
      .add_raw(0x0005, 0x0102, 0x00008041)   // Binary, HNID of a sub-node
      .add_raw(0x0006, 0x001F, 0x00000029)   // Unicode, HNID with no valid node type
      .add_raw(0x0007, 0x0001, 0x12345678);  // Null
  const HeapOnNode heap = heap_of(pc.build());
  const auto records = read_property_context(heap);
  ASSERT_TRUE(records.ok()) << records.error().text();
  ASSERT_EQ(records->size(), 7u);
  // Records come back in leaf order, here ids 1 to 7, so index i pairs with id i + 1. The Null
  // record's field 0x12345678 is dropped to 0.
  const PropertyLocation expected[] = {
      SmallValue{0x1234},
      SmallValue{0x01},
      HeapItemValue{0x21},
      HeapItemValue{0x40},
      SubNodeValue{NodeId(0x8041)},
      SubNodeValue{NodeId(0x29)},
      SmallValue{0},
  };
  for (std::size_t i = 0; i < records->size(); ++i) {
    EXPECT_EQ((*records)[i].id, i + 1);
    EXPECT_EQ((*records)[i].location, expected[i]) << i;
  }
}

// Where each of the 28 types keeps its value, for a value field whose low bits name no heap
// item (0x00008041) and for one that does (0x00010040).
TEST(PropertyContextTest, EachTypeKeepsItsValueInlineInTheHeapOrByHnid) {
  enum Place { Inline, Heap, Hnid };
  const std::pair<std::uint16_t, Place> types[] = {
      {0x0001, Inline}, {0x0002, Inline}, {0x0003, Inline}, {0x0004, Inline}, {0x0005, Heap},
      {0x0006, Heap},   {0x0007, Heap},   {0x000A, Inline}, {0x000B, Inline}, {0x0014, Heap},
      {0x001E, Hnid},   {0x001F, Hnid},   {0x0040, Heap},   {0x0048, Heap},   {0x0102, Hnid},
      {0x000D, Heap},   {0x1002, Hnid},   {0x1003, Hnid},   {0x1004, Hnid},   {0x1005, Hnid},
      {0x1006, Hnid},   {0x1007, Hnid},   {0x1014, Hnid},   {0x101E, Hnid},   {0x101F, Hnid},
      {0x1040, Hnid},   {0x1048, Hnid},   {0x1102, Hnid},
  };
  for (const auto& [code, place] : types) {
    SCOPED_TRACE(code);
    const auto type = property_type_from_code(code);
    ASSERT_TRUE(type.ok());
    // The same two fields run through every one of the 28 type codes.
    for (const std::uint32_t value : {0x00008041u, 0x00010040u}) {
      const PropertyLocation location = classify_property_location(*type, value);
      // For inline types only the alternative is checked, since how many low bits they keep
      // differs by type.
      if (place == Inline) {
        ASSERT_TRUE(std::holds_alternative<SmallValue>(location));
      } else if (place == Heap || value == 0x00010040u) {
        EXPECT_EQ(location, PropertyLocation(HeapItemValue{value}));
      } else {
        EXPECT_EQ(location, PropertyLocation(SubNodeValue{NodeId(value)}));
      }
    }
  }
}

TEST(PropertyContextTest, UnknownTypeCodeDropsTheRestOfItsLeafOnly) {
  PropertyContextBuilder pc;
  // Three records per leaf gives leaves {1,2,3}, {4,5,6} and {7,8,9}.
  pc.shape() = {.key_size = 2, .ent_size = 6, .index_levels = 1, .per_item = 3};
  // Code 0x0008 is none of the 28 known codes; all other records are Integer32.
  for (std::uint16_t id = 1; id <= 9; ++id) pc.add_raw(id, id == 2 ? 0x0008 : 0x0003, id);
  const auto records = read_property_context(heap_of(pc.build()));
  ASSERT_TRUE(records.ok());
  std::vector<PropertyId> ids;
  for (const auto& r : *records) ids.push_back(r.id);
  // Id 1 survives, 2 and 3 are lost with the rest of their leaf, and the later leaves are read in
  // full; the read as a whole still succeeds.
  EXPECT_EQ(ids, (std::vector<PropertyId>{1, 4, 5, 6, 7, 8, 9}));
}

TEST(PropertyContextTest, HeaderSizesMustBeThoseOfAPropertyTree) {
  // Each tuple breaks the key size or the entry size; the error text prints the size as two hex
  // digits.
  for (auto [key, ent, kind, text] :
       {std::tuple{4, 6, LtpErrorKind::InvalidHeapTreeKeySize, "Invalid BTHHEADER cbKey: 0x04"},
        std::tuple{2, 8, LtpErrorKind::InvalidHeapTreeDataSize, "Invalid BTHHEADER cbEnt: 0x08"},
        std::tuple{16, 2, LtpErrorKind::InvalidHeapTreeKeySize, "Invalid BTHHEADER cbKey: 0x10"}}) {
    PropertyContextBuilder pc;
    pc.shape().key_size = static_cast<std::uint8_t>(key);
    pc.shape().ent_size = static_cast<std::uint8_t>(ent);
    // One valid record, so the header is the only fault.
    pc.add_raw(1, 0x0003, 1);
    expect_ltp(read_property_context(heap_of(pc.build())), kind, text);
  }
}

TEST(PropertyContextTest, EmptyTreeGivesEmptyMap) {
  PropertyContextBuilder pc;
  const HeapOnNode heap = heap_of(pc.build());
  const auto records = read_property_context(heap);
  ASSERT_TRUE(records.ok());
  EXPECT_TRUE(records->empty());
  BlockCache cache;
  // With no records, no sub-node tree and no BlockAccess are needed, so nullopt and nullptr are
  // accepted.
  PropertyNode node{heap, std::nullopt, cache, nullptr};
  const auto map = build_property_map(property_records_by_id(*records), nullptr, node);
  ASSERT_TRUE(map.ok());
  EXPECT_TRUE(map->empty());
  // A lookup in the empty map yields null rather than failing.
  EXPECT_EQ(find_property(*map, 0x3001), nullptr);
}

TEST(PropertyContextTest, LaterRecordOfTheSameIdWins) {
  std::vector<PropertyRecord> list{{5, T::Integer32, SmallValue{1}},
                                   {5, T::Integer32, SmallValue{2}}};
  // The vector is passed by value; the second record with id 5 replaces the first, so the map
  // holds a single entry with value 2.
  const auto map = property_records_by_id(list);
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(std::get<SmallValue>(map.at(5).location).value, 2u);
}

// ---- whole property maps from archives ------------------------------------------------------

struct FormCase {
  pst_test::Form form;
  pst_test::Crypt crypt;
};

class PropertyMapAcrossForms : public ::testing::TestWithParam<FormCase> {};

// The i / 253 term shifts the sequence every 253 bytes, so the 256-byte cycle of i * 7 never
// repeats exactly, and bytes read from a wrong block or offset differ from the expected ones.
Bytes pattern(std::size_t n, std::uint8_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7 + i / 253);
  return b;
}

// Reads a node's property map the way the object readers do, under the file lock.
Result<PropertyMap> read_map(const pst_test::OpenedNode& node, const std::vector<PropertyId>* keep,
                             BlockCache& cache) {
  // The lock is taken before any block is read, and a failure to lock is reported as
  // FailedToLockFile.
  auto guard = node.file->lock();
  if (!guard.ok()) return ltp_fail(LtpErrorKind::FailedToLockFile);
  PST_TRY(const BTreePage root, guard->read_block_btree_root());
  BlockAccess access = guard->block_access(root);
  // The node's data tree yields the heap blocks that HeapOnNode joins.
  PST_TRY(auto blocks, read_data_tree(access, node.data));
  PST_TRY(const HeapOnNode heap, HeapOnNode::from_blocks(std::move(blocks)));
  PST_TRY(auto records, read_property_context(heap));
  // pnode borrows heap and access, which die when this function returns, so the map is built here;
  // the cache is the caller's so tests can inspect it afterwards.
  PropertyNode pnode{heap, node.sub_node_tree, cache, &access};
  return build_property_map(property_records_by_id(std::move(records)), keep, pnode);
}

TEST_P(PropertyMapAcrossForms, ReadsEveryTypeInlineInHeapItemsAndInSubNodes) {
  PropertyContextBuilder pc;
  // Several heap blocks, two index levels over small leaves.
  pc.shape() = {
      .key_size = 2, .ent_size = 6, .index_levels = 2, .per_item = 4, .new_block_per_item = true};
  const Bytes big_binary = pattern(20000, 3);  // three blocks in a sub-node
  Bytes big_unicode;
  // 5000 UTF-16LE units cycling through a to z; long_text below holds the same units.
  for (int i = 0; i < 5000; ++i)
    big_unicode.insert(big_unicode.end(), {static_cast<std::uint8_t>('a' + i % 26), 0});
  // Count 3, offsets 16, 18, 18, then "xyz". The header is 4 + 3*4 = 16 bytes, so the items are
  // "xy" (16..18), empty (18..18) and "z" (18 to the end). String8, Binary and the sub-node record
  // all share these bytes.
  const Bytes multi = cat({le(3, 4), le(16, 4), le(18, 4), le(18, 4), Bytes{'x', 'y', 'z'}});

  // The inline fields keep only their type's low bits. For example, 0xFFFF8001 as Integer16 is
  // 0x8001, which is -32767, and 0x3FC00000 as Floating32 is 1.5f.
  pc.add_raw(0x0E01, 0x0002, 0xFFFF8001)
      .add_raw(0x0E02, 0x0003, 0xFFFFFFFE)
      .add_raw(0x0E03, 0x0004, 0x3FC00000)
      .add_raw(0x0E04, 0x000A, 0x80004005)
      .add_raw(0x0E05, 0x000B, 0x00000001)
      .add_heap(0x0E06, 0x0005, le(0x3FF8000000000000, 8))
      .add_heap(0x0E07, 0x0006, le(12345, 8))
      .add_heap(0x0E08, 0x0007, le(0x4000000000000000, 8))
      .add_heap(0x0E09, 0x0014, le(0x1122334455667788, 8))
      .add_heap(0x0E0A, 0x001E, Bytes{'h', 'i', 0})
      .add_heap(0x0E0B, 0x001F, Bytes{'o', 0, 'k', 0})
      .add_heap(0x0E0C, 0x0040, le(0x01D9000000000000, 8))
      .add_heap(0x0E0D, 0x0048, guid_bytes(9))
      .add_heap(0x0E0E, 0x0102, Bytes{1, 2, 3})
      .add_heap(0x0E0F, 0x000D, cat({le(0x8061, 4), le(77, 4)}))
      .add_heap(0x0E10, 0x1002, Bytes{1, 0, 2, 0})
      .add_heap(0x0E11, 0x1003, le(5, 4))
      .add_heap(0x0E12, 0x1004, le(0x3F800000, 4))
      .add_heap(0x0E13, 0x1005, le(0x3FF0000000000000, 8))
      .add_heap(0x0E14, 0x1006, le(1, 8))
      .add_heap(0x0E15, 0x1007, le(0x3FF0000000000000, 8))
      .add_heap(0x0E16, 0x1014, le(2, 8))
      .add_heap(0x0E17, 0x101E, multi)
      .add_heap(0x0E18, 0x101F, cat({le(1, 4), le(8, 4), Bytes{'q', 0}}))
      .add_heap(0x0E19, 0x1040, le(3, 8))
      .add_heap(0x0E1A, 0x1048, cat({le(1, 4), guid_bytes(4)}))
      .add_heap(0x0E1B, 0x1102, multi)
      .add_raw(0x0E1C, 0x0102, 0)  // an HNID of 0 is the Null value
      .add_sub_node(0x0E1D, 0x0102, 0x8041, big_binary)
      .add_sub_node(0x0E1E, 0x001F, 0x8061, big_unicode)
      .add_sub_node(0x0E1F, 0x1102, 0x8081, multi);

  pst_test::PstWriter writer(GetParam().form, GetParam().crypt);
  const auto heap_blocks = pc.build();
  // Past block 8, the first block that starts with the bitmap header.
  ASSERT_GE(heap_blocks.size(), 10u);
  const auto laid = pst_test::lay_node(writer, 0x21, heap_blocks, pc.sub_nodes(), 8000);
  const auto node = pst_test::open_laid(writer, laid);
  BlockCache cache;
  const auto map = read_map(node, nullptr, cache);
  ASSERT_TRUE(map.ok()) << map.error().text();
  // Ids 0x0E01 to 0x0E1F make 31 records, all decoded, including the one whose HNID of 0 gives the
  // Null value.
  EXPECT_EQ(map->size(), 31u);
  // The top block of each sub-node value stays in the object's cache.
  EXPECT_GE(cache.size(), 3u);

  // The expected Unicode value as units, matching the bytes of big_unicode.
  UnitList long_text;
  for (int i = 0; i < 5000; ++i) long_text.push_back(static_cast<std::uint16_t>('a' + i % 26));
  const std::vector<std::pair<PropertyId, PropertyValue>> expected = {
      {0x0E01, PropertyValue::make<T::Integer16>(-32767)},
      {0x0E02, PropertyValue::make<T::Integer32>(-2)},
      {0x0E03, PropertyValue::make<T::Floating32>(1.5f)},
      {0x0E04, PropertyValue::make<T::ErrorCode>(0x80004005)},
      {0x0E05, PropertyValue::make<T::Boolean>(true)},
      {0x0E06, PropertyValue::make<T::Floating64>(1.5)},
      {0x0E07, PropertyValue::make<T::Currency>(12345)},
      {0x0E08, PropertyValue::make<T::FloatingTime>(2.0)},
      {0x0E09, PropertyValue::make<T::Integer64>(0x1122334455667788)},
      {0x0E0A, PropertyValue::make<T::String8>({'h', 'i'})},
      {0x0E0B, PropertyValue::make<T::Unicode>({'o', 'k'})},
      {0x0E0C, PropertyValue::make<T::Time>(0x01D9000000000000)},
      {0x0E0D, PropertyValue::make<T::Guid>(guid_of(9))},
      {0x0E0E, PropertyValue::make<T::Binary>({1, 2, 3})},
      {0x0E0F, PropertyValue::make<T::Object>(ObjectValue{0x8061, 77})},
      {0x0E10, PropertyValue::make<T::MultipleInteger16>({1, 2})},
      {0x0E11, PropertyValue::make<T::MultipleInteger32>({5})},
      {0x0E12, PropertyValue::make<T::MultipleFloating32>({1.0f})},
      {0x0E13, PropertyValue::make<T::MultipleFloating64>({1.0})},
      {0x0E14, PropertyValue::make<T::MultipleCurrency>({1})},
      {0x0E15, PropertyValue::make<T::MultipleFloatingTime>({1.0})},
      {0x0E16, PropertyValue::make<T::MultipleInteger64>({2})},
      {0x0E17, PropertyValue::make<T::MultipleString8>({{'x', 'y'}, {}, {'z'}})},
      {0x0E18, PropertyValue::make<T::MultipleUnicode>({{'q'}})},
      {0x0E19, PropertyValue::make<T::MultipleTime>({3})},
      {0x0E1A, PropertyValue::make<T::MultipleGuid>({guid_of(4)})},
      {0x0E1B, PropertyValue::make<T::MultipleBinary>({{'x', 'y'}, {}, {'z'}})},
      {0x0E1C, PropertyValue()},
      {0x0E1D, PropertyValue::make<T::Binary>(big_binary)},
      {0x0E1E, PropertyValue::make<T::Unicode>(long_text)},
      {0x0E1F, PropertyValue::make<T::MultipleBinary>({{'x', 'y'}, {}, {'z'}})},
  };
  // Looks each expected id up rather than walking the map, so an entry that is missing is reported
  // by its id in hex.
  for (const auto& [id, value] : expected) {
    const PropertyValue* found = find_property(*map, id);
    ASSERT_NE(found, nullptr) << std::hex << id;
    EXPECT_EQ(*found, value) << std::hex << id;
  }
}

TEST_P(PropertyMapAcrossForms, NullRecordFailsTheMapUnlessTheKeepListLeavesItOut) {
  PropertyContextBuilder pc;
  // Record 0x3002 has type Null (0x0001) in the small-value form, which decoding refuses.
  pc.add_raw(0x3001, 0x0003, 7).add_raw(0x3002, 0x0001, 0);
  pst_test::PstWriter writer(GetParam().form, GetParam().crypt);
  const auto node = pst_test::open_laid(writer, pst_test::lay_node(writer, 0x21, pc.build()));
  BlockCache cache;
  // Without a keep list, one bad record fails the whole map.
  expect_ltp(read_map(node, nullptr, cache), LtpErrorKind::InvalidSmallPropertyType,
             "Invalid small PC value property type: Null");
  // With 0x3001 as the only id kept, the Null record is never decoded and the map succeeds; the
  // same cache is reused.
  const std::vector<PropertyId> keep{0x3001};
  const auto map = read_map(node, &keep, cache);
  ASSERT_TRUE(map.ok()) << map.error().text();
  ASSERT_EQ(map->size(), 1u);
  EXPECT_EQ(*find_property(*map, 0x3001), PropertyValue::make<T::Integer32>(7));
}

TEST_P(PropertyMapAcrossForms, SubNodeValueNeedsASubNodeTreeAndTheSubNode) {
  {
    PropertyContextBuilder pc;
    // Names sub-node 0x8041, but the node is laid without any sub-nodes.
    pc.add_raw(0x3001, 0x0102, 0x8041);
    pst_test::PstWriter writer(GetParam().form, GetParam().crypt);
    const auto node = pst_test::open_laid(writer, pst_test::lay_node(writer, 0x21, pc.build()));
    BlockCache cache;
    // With no sub-node tree, the LTP error reports the node id as eight hex digits.
    expect_ltp(read_map(node, nullptr, cache), LtpErrorKind::PropertySubNodeValueNotFound,
               "Missing PC sub-node value: 0x00008041");
  }
  {
    PropertyContextBuilder pc;
    // A sub-node tree exists, but it holds 0x8041 and not the 0x8061 that record 0x3002 names.
    pc.add_sub_node(0x3001, 0x0102, 0x8041, Bytes{1}).add_raw(0x3002, 0x0102, 0x8061);
    pst_test::PstWriter writer(GetParam().form, GetParam().crypt);
    const auto node =
        pst_test::open_laid(writer, pst_test::lay_node(writer, 0x21, pc.build(), pc.sub_nodes()));
    BlockCache cache;
    const auto map = read_map(node, nullptr, cache);
    ASSERT_FALSE(map.ok());
    // That case fails in the NDB layer, and its SubNodeNotFound error is passed through unchanged.
    ASSERT_NE(ndb_error_of(map.error()), nullptr);
    EXPECT_EQ(ndb_error_of(map.error())->kind(), NdbError::Kind::SubNodeNotFound);
  }
}

TEST_P(PropertyMapAcrossForms, RecordsSharingOneValueCannotMultiplyIt) {
  {
    // Thousands of records naming one 3000-byte heap item.
    PropertyContextBuilder pc;
    pc.shape() = {.key_size = 2,
                  .ent_size = 6,
                  .index_levels = 1,
                  .per_item = 500,
                  .new_block_per_item = true};
    // One 3000-byte item that all 4000 records below name; decoded one by one they would total
    // 12,000,000 bytes.
    const std::uint32_t shared = pc.heap().add(Bytes(3000, 0x41));
    for (std::uint16_t id = 1; id <= 4000; ++id) pc.add_raw(id, 0x0102, shared);
    pst_test::PstWriter writer(GetParam().form, GetParam().crypt);
    const auto node = pst_test::open_laid(writer, pst_test::lay_node(writer, 0x21, pc.build()));
    BlockCache cache;
    // That total exceeds what the heap and the file hold, so the record past the limit fails as
    // InvalidHeapIndex.
    expect_ltp(read_map(node, nullptr, cache), LtpErrorKind::InvalidHeapIndex,
               "Invalid HID hidIndex: 0x0001");
  }
  {
    // Hundreds of records naming one 20000-byte sub-node.
    PropertyContextBuilder pc;
    // Id 1 owns the 20000-byte sub-node and ids 2 to 300 name it again, 6,000,000 bytes in all, so
    // the limit is reached as PropertySubNodeValueNotFound.
    pc.add_sub_node(1, 0x0102, 0x8041, pattern(20000, 1));
    for (std::uint16_t id = 2; id <= 300; ++id) pc.add_raw(id, 0x0102, 0x8041);
    pst_test::PstWriter writer(GetParam().form, GetParam().crypt);
    const auto node =
        pst_test::open_laid(writer, pst_test::lay_node(writer, 0x21, pc.build(), pc.sub_nodes()));
    BlockCache cache;
    expect_ltp(read_map(node, nullptr, cache), LtpErrorKind::PropertySubNodeValueNotFound,
               "Missing PC sub-node value: 0x00008041");
  }
}

// Each map test runs four times: Unicode form unencrypted and with Permute, and Ansi form
// unencrypted and with Cyclic.
INSTANTIATE_TEST_SUITE_P(
    BothForms, PropertyMapAcrossForms,
    ::testing::Values(FormCase{pst_test::Form::Unicode, pst_test::Crypt::None},
                      FormCase{pst_test::Form::Unicode, pst_test::Crypt::Permute},
                      FormCase{pst_test::Form::Ansi, pst_test::Crypt::None},
                      FormCase{pst_test::Form::Ansi, pst_test::Crypt::Cyclic}));

}  // namespace
}  // namespace pst
