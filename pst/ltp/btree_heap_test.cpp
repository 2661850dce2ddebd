/*
 * Tests the BTHHEADER parser and the leaf walk on heaps built by the test writer. The header test
 * checks the order in which fields are validated and the error text for each refused value. The
 * walk tests cover trees of zero to two index levels, hand-built intermediate items, items cut
 * short or naming a foreign child type, a missing item, and trees that name themselves or
 * multiply. Each walk collects every leaf key as a little-endian number through a helper that
 * first reads the header from the heap.
 */
#include "pst/ltp/btree_heap.h"

#include <gtest/gtest.h>

#include <chrono>

#include "pst/ltp/ltp_test_util.h"
#include "pst/ndb/ndb_error.h"
#include "tests/support/pst_writer/ltp_writer.h"

namespace pst {
namespace {

using pst_test::add_bth;
using pst_test::BthRecord;
using pst_test::BthShape;
using pst_test::Bytes;
using pst_test::expect_eof;
using pst_test::expect_ltp;
using pst_test::heap_of;
using pst_test::HeapBuilder;
using pst_test::make_hid;

// Lays out the eight header bytes in order: type, cbKey, cbEnt, bIdxLevels, then the root through
// put_u32.
Bytes header_bytes(std::uint8_t type, std::uint8_t key, std::uint8_t ent, std::uint8_t levels,
                   std::uint32_t root) {
  Bytes b{type, key, ent, levels};
  pst_test::put_u32(b, root);
  return b;
}

TEST(BthHeaderTest, ChecksRunInOrderTypeThenRootThenSizes) {
  struct Case {
    Bytes header;
    LtpErrorKind kind;
    const char* text;
  };
  // Each case breaks a single field; the first has a valid signature that names Table, so it fails
  // the tree check rather than the signature check.
  const Case cases[] = {
      {header_bytes(0x7C, 2, 6, 0, 0), LtpErrorKind::InvalidHeapTreeNodeType,
       "Invalid BTHHEADER bType: Table"},
      {header_bytes(0x00, 2, 6, 0, 0), LtpErrorKind::InvalidHeapNodeTypeSignature,
       "Invalid HNHDR bClientSig: 0x00"},
      {header_bytes(0xB5, 1, 6, 0, 0), LtpErrorKind::InvalidHeapTreeKeySize,
       "Invalid BTHHEADER cbKey: 0x01"},
      {header_bytes(0xB5, 3, 6, 0, 0), LtpErrorKind::InvalidHeapTreeKeySize,
       "Invalid BTHHEADER cbKey: 0x03"},
      {header_bytes(0xB5, 2, 0, 0, 0), LtpErrorKind::InvalidHeapTreeDataSize,
       "Invalid BTHHEADER cbEnt: 0x00"},
      {header_bytes(0xB5, 2, 33, 0, 0), LtpErrorKind::InvalidHeapTreeDataSize,
       "Invalid BTHHEADER cbEnt: 0x21"},
      // The root's node type is checked before the key size.
      {header_bytes(0xB5, 3, 6, 0, 0x22), LtpErrorKind::InvalidNodeType,
       "Invalid HID hidType: NormalFolder"},
  };
  for (const Case& c : cases) expect_ltp(read_bth_header(c.header), c.kind, c.text);

  // Root 0x29 fails with an error from the NDB layer rather than an LTP error, and the test only
  // checks that such an error is present.
  const auto bad_root = read_bth_header(header_bytes(0xB5, 2, 6, 0, 0x29));
  ASSERT_FALSE(bad_root.ok());
  EXPECT_NE(ndb_error_of(bad_root.error()), nullptr);

  // Every allowed key size passes alongside the largest entry size, 32, and a nonzero level count,
  // and the root comes back unchanged.
  for (std::uint8_t key : {2, 4, 8, 16}) {
    const auto ok = read_bth_header(header_bytes(0xB5, key, 32, 3, 0x40));
    ASSERT_TRUE(ok.ok()) << int{key};
    EXPECT_EQ(ok->key_size, key);
    EXPECT_EQ(ok->index_levels, 3);
    EXPECT_EQ(ok->root, 0x40u);
  }
  const Bytes full = header_bytes(0xB5, 2, 6, 0, 0x20);
  // Cuts at 0, 1, 3, 4 and 7 bytes cover a missing type, missing size bytes, a missing root and a
  // partial root; each must be reported as EOF.
  for (std::size_t n : {0, 1, 3, 4, 7}) expect_eof(read_bth_header(std::span(full).first(n)));
}

struct Walked {
  std::vector<std::uint64_t> keys;
};

// Reads the header from its heap item, then walks with the given record layout, collecting each
// key as a little-endian integer; any failure passes straight through.
Result<Walked> walk(const HeapOnNode& heap, HeapId header_hid, std::size_t key, std::size_t data) {
  PST_TRY(const auto item, heap.find_item(header_hid));
  PST_TRY(const BthHeader header, read_bth_header(item));
  Walked out;
  PST_TRY_VOID(walk_bth_leaves(heap, header, key, data,
                               [&](std::span<const std::uint8_t> k, std::span<const std::uint8_t>) {
                                 std::uint64_t v = 0;
                                 for (std::size_t i = 0; i < k.size(); ++i)
                                   v |= std::uint64_t{k[i]} << (8 * i);
                                 out.keys.push_back(v);
                                 return true;
                               }));
  return out;
}

// Keys run up from 0x100, and each record's data is data_size copies of its own index, so order
// can be checked by key alone.
std::vector<BthRecord> records(std::size_t n, std::size_t data_size) {
  std::vector<BthRecord> out;
  for (std::size_t i = 0; i < n; ++i)
    out.push_back({0x100 + i, Bytes(data_size, static_cast<std::uint8_t>(i))});
  return out;
}

TEST(BthWalkTest, YieldsEveryLeafRecordForZeroOneAndTwoIndexLevels) {
  for (std::uint8_t levels : {0, 1, 2}) {
    for (bool spread : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "levels " << int{levels} << " spread " << spread);
      HeapBuilder heap(pst_test::kSigTree);
      BthShape shape{.key_size = 4,
                     .ent_size = 4,
                     .index_levels = levels,
                     .per_item = 3,
                     .new_block_per_item = spread};
      // Whatever the level count and whether items are spread over new blocks, the walk must
      // return all 20 keys in the order they were added.
      const HeapId hid = add_bth(heap, shape, records(20, 4));
      const auto walked = walk(heap_of(heap.build()), hid, 4, 4);
      ASSERT_TRUE(walked.ok()) << walked.error().text();
      ASSERT_EQ(walked->keys.size(), 20u);
      for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(walked->keys[i], 0x100 + i);
    }
  }
}

TEST(BthWalkTest, EmptyRootGivesNoRecordsWhateverTheLevels) {
  HeapBuilder heap(pst_test::kSigTree);
  // 200 index levels with a zero root: the walk must return no records and look nothing up.
  const HeapId hid = heap.add(header_bytes(0xB5, 2, 6, 200, 0));
  const auto walked = walk(heap_of(heap.build()), hid, 2, 6);
  ASSERT_TRUE(walked.ok());
  EXPECT_TRUE(walked->keys.empty());
}

TEST(BthWalkTest, IntermediateItemWithThreeChildrenReadsThemInRecordOrder) {
  HeapBuilder heap(pst_test::kSigTree);
  Bytes a, b, c, root;
  // Each leaf record is a 2-byte key followed by 6 zero bytes, matching the walk's 2 + 6 layout.
  for (std::uint16_t k : {5, 6}) {
    pst_test::put_u16(a, k);
    a.insert(a.end(), 6, 0);
  }
  for (std::uint16_t k : {1}) {
    pst_test::put_u16(b, k);
    b.insert(b.end(), 6, 0);
  }
  for (std::uint16_t k : {9, 3}) {
    pst_test::put_u16(c, k);
    c.insert(c.end(), 6, 0);
  }
  const HeapId ha = heap.add(a), hb = heap.add(b), hc = heap.add(c);
  // Keys out of order on purpose: the walk follows record order, not keys.
  for (HeapId h : {hc, ha, hb}) {
    pst_test::put_u16(root, 0);
    pst_test::put_u32(root, h);
  }
  // One index level, so the root item's records point at the three leaves and the expected keys
  // are c's 9 and 3, then a's 5 and 6, then b's 1.
  const HeapId header = heap.add(header_bytes(0xB5, 2, 6, 1, heap.add(root)));
  const auto walked = walk(heap_of(heap.build()), header, 2, 6);
  ASSERT_TRUE(walked.ok());
  EXPECT_EQ(walked->keys, (std::vector<std::uint64_t>{9, 3, 5, 6, 1}));
}

TEST(BthWalkTest, ForeignChildTypeOrShortRecordEndsOnlyThatItem) {
  HeapBuilder heap(pst_test::kSigTree);
  Bytes leaf1, leaf2, root;
  pst_test::put_u16(leaf1, 1);
  leaf1.insert(leaf1.end(), 6, 0);
  pst_test::put_u16(leaf2, 2);
  leaf2.insert(leaf2.end(), 6, 0);
  pst_test::put_u16(leaf2, 3);
  leaf2.insert(leaf2.end(), 6, 0);
  leaf2.push_back(0xFF);  // 17 bytes: the last byte is no record
  const HeapId h1 = heap.add(leaf1), h2 = heap.add(leaf2);
  pst_test::put_u16(root, 0);
  pst_test::put_u32(root, h2);
  pst_test::put_u16(root, 0);
  pst_test::put_u32(root, 0x22);  // NormalFolder: reading stops here
  pst_test::put_u16(root, 0);
  pst_test::put_u32(root, h1);
  const HeapId header = heap.add(header_bytes(0xB5, 2, 6, 1, heap.add(root)));
  const auto walked = walk(heap_of(heap.build()), header, 2, 6);
  ASSERT_TRUE(walked.ok());
  // h2 gives 2 and 3. The foreign child ends the root item before h1 is reached, so key 1 never
  // appears, and the walk still succeeds.
  EXPECT_EQ(walked->keys, (std::vector<std::uint64_t>{2, 3}));
}

TEST(BthWalkTest, MissingItemFailsTheWalk) {
  HeapBuilder heap(pst_test::kSigTree);
  Bytes root;
  pst_test::put_u16(root, 0);
  pst_test::put_u32(root, make_hid(0, 9));
  // The only child names an item the heap never received, so the failed lookup ends the whole
  // walk, not just the item.
  const HeapId header = heap.add(header_bytes(0xB5, 2, 6, 1, heap.add(root)));
  expect_ltp(walk(heap_of(heap.build()), header, 2, 6), LtpErrorKind::HeapAllocIndexNotFound,
             "Missing HID hidIndex: 8");
}

TEST(BthWalkTest, TreesThatNameThemselvesOrMultiplyStopQuickly) {
  // One clock spans all three cases; a walk that looped or multiplied before failing would break
  // the two-second bound below.
  const auto started = std::chrono::steady_clock::now();
  {
    // The root item names itself, 255 levels deep.
    HeapBuilder heap(pst_test::kSigTree);
    // The root is the first item added, and its one record names self; self is already in the seen
    // set, so the walk fails on the first child.
    const HeapId self = make_hid(0, 1);
    Bytes root;
    pst_test::put_u16(root, 0);
    pst_test::put_u32(root, self);
    heap.add(root);
    const HeapId header = heap.add(header_bytes(0xB5, 2, 6, 255, self));
    expect_ltp(walk(heap_of(heap.build()), header, 2, 6), LtpErrorKind::InvalidHeapIndex,
               "Invalid HID hidIndex: 0x0001");
  }
  {
    // Two items that each name both of them: every level would double the list.
    HeapBuilder heap(pst_test::kSigTree);
    Bytes item;
    // Both items list items 1 and 2. The walk starts at item 1, so the root's first record names
    // item 1 again and is refused.
    for (std::uint32_t i : {1u, 2u}) {
      pst_test::put_u16(item, 0);
      pst_test::put_u32(item, make_hid(0, i));
    }
    heap.add(item);
    heap.add(item);
    const HeapId header = heap.add(header_bytes(0xB5, 2, 6, 64, make_hid(0, 1)));
    expect_ltp(walk(heap_of(heap.build()), header, 2, 6), LtpErrorKind::InvalidHeapIndex,
               "Invalid HID hidIndex: 0x0001");
  }
  {
    // One leaf named by many intermediate records.
    HeapBuilder heap(pst_test::kSigTree);
    Bytes leaf;
    pst_test::put_u16(leaf, 7);
    leaf.insert(leaf.end(), 6, 0);
    const HeapId l = heap.add(leaf);
    Bytes mid;
    // 500 records name the same leaf; the second mention is refused, so the leaf is never read 500
    // times.
    for (int i = 0; i < 500; ++i) {
      pst_test::put_u16(mid, 0);
      pst_test::put_u32(mid, l);
    }
    const HeapId header = heap.add(header_bytes(0xB5, 2, 6, 1, heap.add(mid)));
    expect_ltp(walk(heap_of(heap.build()), header, 2, 6), LtpErrorKind::InvalidHeapIndex,
               "Invalid HID hidIndex: 0x0001");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

}  // namespace
}  // namespace pst
