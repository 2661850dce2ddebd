/*
 * Tests heap decoding on heaps built by HeapBuilder and on hand-made bytes. It covers item lookup
 * by HID across blocks, refusal of HIDs that name no item, header check order and truncation, and
 * page map parsing. It also covers the bitmap-header blocks at 8 and every 128 blocks after, and
 * items whose bounds run past their block. Failure cases check both the error kind and the exact
 * formatted text, so a change to a text in ltp_error.h surfaces here.
 */
#include "pst/ltp/heap.h"

#include <gtest/gtest.h>

#include "pst/byte_cursor.h"
#include "pst/ltp/ltp_test_util.h"
#include "pst/ndb/ndb_error.h"
#include "tests/support/pst_writer/ltp_writer.h"

namespace pst {
namespace {

using pst_test::Bytes;
using pst_test::expect_eof;
using pst_test::expect_ltp;
using pst_test::HeapBuilder;
using pst_test::make_hid;
using pst_test::to_data_blocks;

Bytes bytes_of(std::size_t n, std::uint8_t fill) { return Bytes(n, fill); }

// A heap over three blocks: items 8, 0, 12 bytes in block 0; 2 items in block 1; one in 2.
std::vector<Bytes> three_block_heap() {
  HeapBuilder heap(pst_test::kSigProperties);
  heap.add(bytes_of(8, 0x11));
  // An empty item leaves two equal adjacent rgibAlloc entries, the zero-size case.
  heap.add(Bytes{});
  heap.add(bytes_of(12, 0x33));
  heap.new_block();
  heap.add(bytes_of(3, 0x44));
  heap.add(bytes_of(5, 0x55));
  heap.new_block();
  heap.add(bytes_of(1, 0x66));
  // Block 0, index 1 encodes as 0x20: index 1 shifted left 5 over a HeapNode type of 0.
  heap.set_user_root(make_hid(0, 1));
  return heap.build();
}

TEST(HeapTest, FindsItemsInEveryBlockByHid) {
  const auto blocks = to_data_blocks(three_block_heap());
  struct Case {
    HeapId hid;
    Bytes expected;
  };
  // 0x00010040 decodes as block 1 (high 16 bits) and index 2 (0x40 >> 5), with type bits 0.
  const Case cases[] = {
      {0x00000020, bytes_of(8, 0x11)},  {0x00000040, Bytes{}},
      {0x00000060, bytes_of(12, 0x33)}, {0x00010020, bytes_of(3, 0x44)},
      {0x00010040, bytes_of(5, 0x55)},  {0x00020020, bytes_of(1, 0x66)},
  };
  for (const Case& c : cases) {
    const auto item = find_heap_item(blocks, c.hid);
    ASSERT_TRUE(item.ok()) << std::hex << c.hid << ": " << item.error().text();
    EXPECT_EQ(Bytes(item->begin(), item->end()), c.expected) << std::hex << c.hid;
  }
}

TEST(HeapTest, RefusesHidsThatNameNoItem) {
  const auto blocks = to_data_blocks(three_block_heap());
  // A one-block heap, so any block index above 0 is missing.
  HeapBuilder one(pst_test::kSigProperties);
  one.add(bytes_of(4, 1));
  one.add(bytes_of(4, 2));
  one.add(bytes_of(4, 3));
  const auto single = to_data_blocks(one.build());

  // Block-index payloads print in decimal.
  expect_ltp(find_heap_item(single, 0x00010040), LtpErrorKind::HeapBlockIndexNotFound,
             "Missing HID hidBlockIndex: 1");
  expect_ltp(find_heap_item(blocks, 0x00030020), LtpErrorKind::HeapBlockIndexNotFound,
             "Missing HID hidBlockIndex: 3");
  // Block 1 exists and the type bits are HeapNode, so only the zero index is at fault, shown in
  // hexadecimal.
  expect_ltp(find_heap_item(blocks, 0x00010000), LtpErrorKind::InvalidHeapIndex,
             "Invalid HID hidIndex: 0x0000");
  // Index 4 exceeds the three items, and the payload is the zero-based 3.
  expect_ltp(find_heap_item(single, make_hid(0, 4)), LtpErrorKind::HeapAllocIndexNotFound,
             "Missing HID hidIndex: 3");
}

TEST(HeapTest, HeaderFieldsAreReadAndFillLevelsSpreadByNibble) {
  HeapBuilder heap(0xB5);  // a heap whose client is a bare B-tree
  heap.set_user_root(make_hid(0, 1));
  // Each nibble lands in its own block slot, lowest first, giving 1 to 8 below.
  heap.set_fill_levels(0x87654321);
  heap.add(bytes_of(2, 0));
  const auto header = read_heap_node_header(heap.build()[0]);
  ASSERT_TRUE(header.ok()) << header.error().text();
  EXPECT_EQ(header->client_signature, HeapClientSignature::Tree);
  EXPECT_EQ(header->user_root, 0x20u);
  // 12-byte HNHDR plus the 2-byte item, after which the page map starts.
  EXPECT_EQ(header->page_map_offset, 14);
  const std::array<std::uint8_t, 8> levels{1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(header->fill_levels, levels);
}

// Each case carries exactly one fault, except the last, which shows that the earliest field's
// fault wins.
TEST(HeapTest, HeaderChecksRunInFieldOrder) {
  struct Case {
    Bytes header;
    LtpErrorKind kind;
    const char* text;
  };
  //                 ibHnpm    bSig  sig   hidUserRoot             fill
  const Case cases[] = {
      {{0x0C, 0x00, 0xEB, 0xBC, 0x20, 0, 0, 0, 0, 0, 0, 0},
       LtpErrorKind::InvalidHeapNodeSignature,
       "Invalid HNHDR bSig: 0xEB"},
      {{0x0C, 0x00, 0xEC, 0x01, 0x20, 0, 0, 0, 0, 0, 0, 0},
       LtpErrorKind::InvalidHeapNodeTypeSignature,
       "Invalid HNHDR bClientSig: 0x01"},
      {{0x0C, 0x00, 0xEC, 0xBC, 0x22, 0, 0, 0, 0, 0, 0, 0},
       LtpErrorKind::InvalidNodeType,
       "Invalid HID hidType: NormalFolder"},
      // bSig wrong and bClientSig wrong: bSig is reported.
      {{0x0C, 0x00, 0x00, 0x00, 0x29, 0, 0, 0, 0, 0, 0, 0},
       LtpErrorKind::InvalidHeapNodeSignature,
       "Invalid HNHDR bSig: 0x00"},
  };
  for (const Case& c : cases) expect_ltp(read_heap_node_header(c.header), c.kind, c.text);

  // A hidType that is no node type at all is the node database's error.
  const Bytes invalid_type{0x0C, 0x00, 0xEC, 0xBC, 0x29, 0, 0, 0, 0, 0, 0, 0};
  const auto result = read_heap_node_header(invalid_type);
  ASSERT_FALSE(result.ok());
  ASSERT_NE(ndb_error_of(result.error()), nullptr);
  EXPECT_EQ(result.error().text(), "Invalid nidType: 0x09");

  // Lengths 0 and 1 stop before bSig, 3 before bClientSig, 4 and 7 inside hidUserRoot, 11 inside
  // rgbFillLevel; each is an end of file.
  for (std::size_t n : {0, 1, 3, 4, 7, 11}) {
    const Bytes good{0x0C, 0x00, 0xEC, 0xBC, 0x20, 0, 0, 0, 0, 0, 0, 0};
    expect_eof(read_heap_node_header(std::span(good).first(n)));
  }
}

TEST(HeapTest, HeapWithoutBlocksIsAnEndOfFileWithoutText) {
  const auto result = HeapOnNode::from_blocks({});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind(), IoErrorKind::UnexpectedEof);
  // The kind's own text, not the short-read text of a structure cut short.
  EXPECT_EQ(result.error().text(), "unexpected end of file");
}

// Serializes a raw HNPAGEMAP: cAlloc, cFree, then the given rgibAlloc entries as little-endian
// u16.
Bytes page_map(std::uint16_t c_alloc, std::uint16_t c_free, std::vector<std::uint16_t> entries) {
  Bytes out;
  pst_test::put_u16(out, c_alloc);
  pst_test::put_u16(out, c_free);
  for (auto e : entries) pst_test::put_u16(out, e);
  return out;
}

TEST(HeapTest, PageMapGivesItemSizesAndChecksOrderAndFreeCount) {
  // Four entries make three items; equal entries 20, 20 give the empty middle item.
  const auto map = read_heap_page_map(page_map(3, 0, {12, 20, 20, 32}));
  ASSERT_TRUE(map.ok());
  ASSERT_EQ(map->items.size(), 3u);
  EXPECT_EQ(map->items[0], (std::pair<std::uint16_t, std::uint16_t>{12, 8}));
  EXPECT_EQ(map->items[1], (std::pair<std::uint16_t, std::uint16_t>{20, 0}));
  EXPECT_EQ(map->items[2], (std::pair<std::uint16_t, std::uint16_t>{20, 12}));
  EXPECT_EQ(map->end_offset, 32);

  // Entry 20 (0x0014) follows 30, so it is the one reported.
  expect_ltp(read_heap_page_map(page_map(2, 0, {12, 30, 20})),
             LtpErrorKind::InvalidHeapPageAllocOffset, "Invalid HNPAGEMAP rgibAlloc entry: 0x0014");
  // cFree 3 exceeds cAlloc 2, while the entries themselves are in order.
  expect_ltp(read_heap_page_map(page_map(2, 3, {12, 20, 30})),
             LtpErrorKind::InvalidHeapPageFreeCount, "Invalid HNPAGEMAP cFree: 0x0003");
  // cAlloc promises more entries than the block holds.
  expect_eof(read_heap_page_map(page_map(0xFFFF, 0, {12, 20})));
  // cFree is missing, so the map fails before any entry is read.
  expect_eof(read_heap_page_map(Bytes{1, 0}));
}

TEST(HeapTest, BlockEightStartsWithTheBitmapHeader) {
  HeapBuilder heap(pst_test::kSigProperties);
  heap.add(bytes_of(4, 0));
  for (int b = 1; b <= 9; ++b) {
    heap.new_block();
    heap.add(bytes_of(b, static_cast<std::uint8_t>(b)));
  }
  auto raw = heap.build();
  // Block 8 holds an 8-byte item after its 66-byte header, so its map starts at 74.
  ASSERT_EQ(raw[8][0] | raw[8][1] << 8, 66 + 8);  // page map after header and item
  const auto blocks = to_data_blocks(raw);
  for (std::uint32_t b = 1; b <= 9; ++b) {
    const auto item = find_heap_item(blocks, make_hid(b, 1));
    ASSERT_TRUE(item.ok()) << b << ": " << item.error().text();
    EXPECT_EQ(Bytes(item->begin(), item->end()), bytes_of(b, static_cast<std::uint8_t>(b)));
  }

  // Block 8 must hold the 66-byte header even though ibHnpm alone would fit in 10 bytes.
  raw[8].resize(10);
  expect_eof(find_heap_item(to_data_blocks(raw), make_hid(8, 1)));
  // One byte cannot hold the 2-byte ibHnpm of an ordinary page header.
  raw[3].resize(1);
  expect_eof(find_heap_item(to_data_blocks(raw), make_hid(3, 1)));
}

// Blocks written by hand here, not by the fixture writer: the bitmap header recurs every 128
// blocks from block 8 on (136, 264), while block 128 itself has the short page header.
TEST(HeapTest, BitmapHeaderRecursEveryHundredTwentyEightBlocksFromBlockEight) {
  // A builder with no items yields block 0 alone, so the blocks pushed below get indices 1 to 264.
  std::vector<Bytes> raw = HeapBuilder(pst_test::kSigProperties).build();
  for (std::uint32_t b = 1; b <= 264; ++b) {
    // The header bytes are 0xEE filler; the item is b as two little-endian bytes.
    const std::size_t header = (b == 8 || b == 136 || b == 264) ? 66 : 2;
    Bytes block(header, 0xEE);
    block.push_back(static_cast<std::uint8_t>(b));
    block.push_back(static_cast<std::uint8_t>(b >> 8));
    // Set after the item is pushed, so ibHnpm is header + 2, where the page map begins.
    pst_test::set_u16(block, 0, static_cast<std::uint16_t>(block.size()));  // ibHnpm
    pst_test::put_u16(block, 1);                                            // cAlloc
    pst_test::put_u16(block, 0);                                            // cFree
    // Entries header and header + 2 make one 2-byte item right after the header.
    pst_test::put_u16(block, static_cast<std::uint16_t>(header));
    pst_test::put_u16(block, static_cast<std::uint16_t>(header + 2));
    raw.push_back(std::move(block));
  }
  const auto blocks = to_data_blocks(raw);
  // Blocks on each side of every boundary, including 128, where the short header must still apply.
  for (std::uint32_t b : {7u, 8u, 9u, 127u, 128u, 129u, 135u, 136u, 137u, 263u, 264u}) {
    SCOPED_TRACE(b);
    const auto item = find_heap_item(blocks, make_hid(b, 1));
    ASSERT_TRUE(item.ok()) << item.error().text();
    EXPECT_EQ(Bytes(item->begin(), item->end()),
              (Bytes{static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(b >> 8)}));
  }
  // Block 128 is whole in its 12 bytes; block 136 cut to 12 bytes has no room for its header.
  ASSERT_EQ(raw[128].size(), 12u);
  // 12 bytes covers a 2-byte header, a 2-byte item and an 8-byte map, but not a 66-byte bitmap
  // header.
  raw[136].resize(12);
  expect_eof(find_heap_item(to_data_blocks(raw), make_hid(136, 1)));
}

TEST(HeapTest, ItemEndingPastItsBlockIsRefusedAndOtherItemsStayUsable) {
  HeapBuilder heap(pst_test::kSigProperties);
  heap.add(bytes_of(4, 0xAA));
  heap.add(bytes_of(4, 0xBB));
  auto raw = heap.build();
  // Point the end of item 2 (rgibAlloc[2]) far past the block.
  const std::size_t map_at = raw[0][0] | raw[0][1] << 8;
  // Skipping the 4 bytes of cAlloc and cFree, 2 * 2 addresses rgibAlloc[2], the end of item 2.
  pst_test::set_u16(raw[0], map_at + 4 + 2 * 2, 0x1000);
  const auto blocks = to_data_blocks(raw);
  expect_ltp(find_heap_item(blocks, make_hid(0, 2)), LtpErrorKind::InvalidHeapPageAllocOffset,
             "Invalid HNPAGEMAP rgibAlloc entry: 0x1000");
  // The entries still ascend, so the map scan passes and only the item whose end overruns is
  // refused.
  const auto first = find_heap_item(blocks, make_hid(0, 1));
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(Bytes(first->begin(), first->end()), bytes_of(4, 0xAA));

  // A page map offset past the end of the block.
  pst_test::set_u16(raw[0], 0, 0x2000);
  // The offset 0x2000 lies past the block, which is an end of file rather than an LTP error.
  expect_eof(find_heap_item(to_data_blocks(raw), make_hid(0, 1)));
}

TEST(HeapTest, ReadHeapIdChecksTheNodeType) {
  // Bytes 40 00 01 00 read as 0x00010040; only the type bits are checked, not the index or block.
  const Bytes ok{0x40, 0x00, 0x01, 0x00};
  ByteCursor c1(ok);
  const auto hid = read_heap_id(c1);
  ASSERT_TRUE(hid.ok());
  EXPECT_EQ(*hid, 0x00010040u);

  const Bytes folder{0x22, 0, 0, 0};
  ByteCursor c2(folder);
  expect_ltp(read_heap_id(c2), LtpErrorKind::InvalidNodeType, "Invalid HID hidType: NormalFolder");

  // Two bytes cannot hold a 4-byte HID.
  const Bytes shortened{0x20, 0};
  ByteCursor c3(shortened);
  expect_eof(read_heap_id(c3));
}

}  // namespace
}  // namespace pst
