/*
 * Tests the B-tree code against files built by the PstWriter fixture and against pages assembled
 * byte by byte. Page tests patch one field of a built page and usually reseal its CRC, so that
 * only the patched field is at fault, then compare the error text. Lookup tests run for both forms
 * through the file's lock, root-page reader and node page cache. The cache tests check that the
 * pages on a lookup's path stay cached, and that the root never is.
 */
#include "pst/ndb/btree.h"

#include <gtest/gtest.h>

#include <fstream>

#include "pst/ndb/read_write.h"
#include "tests/support/pst_writer/pst_writer.h"

namespace pst {
namespace {

using pst_test::Form;
using pst_test::PstWriter;

// Writes the low `width` bytes of value at `at`, least significant first, as the file's fields are
// stored; higher bytes are dropped.
void patch(std::vector<std::uint8_t>& f, std::size_t at, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) f[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

PstFormat format_of(Form form) {
  return form == Form::Unicode ? PstFormat::Unicode : PstFormat::Ansi;
}

// A file whose nodes are 0x100, 0x120, ... (count of them), each with a one-block data tree.
PstWriter nodes_writer(Form form, int count, std::size_t fanout = 0) {
  PstWriter w(form);
  // With fanout 0 the writer keeps its default page capacity.
  if (fanout) w.set_btree_fanout(fanout, fanout);
  for (int i = 0; i < count; ++i) {
    std::vector<std::uint8_t> data(10, static_cast<std::uint8_t>(i));
    w.add_node(0x100 + 0x20 * i, w.add_data_block(data));
  }
  return w;
}

// Looks up a node from the root the file's ROOT names.
Result<NodeBTreeEntry> find_node(PstFile& file, NodeId node) {
  // The guard holds the file lock for the whole lookup, as the cache requires. The root is read
  // afresh each time; only pages below it can come from the cache.
  auto guard = file.lock();
  if (!guard) return IoError(IoErrorKind::Other, "lock");
  PST_TRY(BTreePage root, guard->read_node_btree_root());
  return find_node_btree_entry(file.format(), root, guard->reader(), node,
                               guard->node_page_cache());
}

std::string hex(std::uint32_t v) {
  char b[16];
  // Eight zero-padded uppercase hex digits, matching the CRC error text.
  std::snprintf(b, sizeof b, "%08X", v);
  return b;
}

struct PageCase {
  const char* name;
  std::size_t offset;  // within the page
  int width;
  std::uint64_t value;
  // When true, the page CRC is recomputed after patching, so the patched field is the only fault;
  // when false, the old CRC stays.
  bool reseal;
  // Either the expected error text, "ok" for success, or "crc" for a CRC mismatch whose value is
  // known only after patching.
  std::string error;
};

void run_page_cases(Form form, bool node_tree, int level, std::size_t fanout,
                    const std::vector<PageCase>& cases) {
  for (const PageCase& c : cases) {
    // A fresh file for each case, so no patch carries over into the next case.
    PstWriter w = nodes_writer(form, 30, fanout);
    auto bytes = w.build();
    std::uint64_t page = 0;
    // The loop keeps overwriting `page`, so the chosen page is the last one listed for that tree
    // and level.
    for (const auto& p : w.pages()) {
      if (p.node_tree == node_tree && p.level == level) page = p.offset;
    }
    ASSERT_NE(page, 0u);  // the last page of that tree and level
    patch(bytes, page + c.offset, c.value, c.width);
    if (c.reseal) PstWriter::seal_page(bytes, form, page);
    PstReader reader = PstReader::from_bytes(bytes);
    auto read = node_tree ? read_node_btree_page(format_of(form), reader, page)
                          : read_block_btree_page(format_of(form), reader, page);
    std::string expected = c.error;
    if (expected == "crc") {
      // The error carries the CRC computed from the page as read, so the expected text is derived
      // from the same patched bytes, over the 496 or 500 bytes before the trailer.
      std::size_t crc_size = form == Form::Unicode ? 496 : 500;
      expected = "Invalid PAGETRAILER dwCRC: 0x" +
                 hex(pst_test::pst_crc(std::span(bytes).subspan(page, crc_size)));
    }
    EXPECT_EQ(read ? "ok" : read.error().text(), expected) << c.name;
    if (!read) {
      // Every page fault reaches the caller as InvalidData.
      EXPECT_EQ(read.error().kind(), IoErrorKind::InvalidData) << c.name;
    }
  }
}

// The two unsealed cases show that the ptype/ptypeRepeat check runs before the CRC check. cEntMax
// 16 fails because 16 * 32 exceeds 488. Setting byte 4 of the first entry's 8-byte nid turns 0x2E0
// into 0x1000002E0.
TEST(ReadBTreePage, UnicodeNodeLeafChecksInOrder) {
  // Leaf at 488: cEnt, cEntMax (15), cbEnt (32), cLevel; dwPadding at 492; trailer at 496.
  run_page_cases(Form::Unicode, true, 0, 0,
                 {
                     {"cEnt above cEntMax", 488, 1, 16, true, "Invalid BTPAGE cEnt: 16"},
                     {"cbEnt below NBTENTRY", 490, 1, 31, true, "Invalid BTPAGE cbEnt: 31"},
                     {"cEntMax beyond the area", 489, 1, 16, true, "Invalid BTPAGE cEntMax: 16"},
                     {"cLevel 9", 491, 1, 9, true, "Invalid BTPAGE cLevel: 0x09"},
                     {"dwPadding", 492, 4, 1, true, "Invalid BTPAGE dwPadding: 0x00000001"},
                     {"ptypeRepeat differs, before the CRC", 497, 1, 0x80, false,
                      "Mismatch between PAGETRAILER ptype and ptypeRepeat: (0x81, 0x80)"},
                     {"ptype outside the known range", 496, 2, 0x8787, true,
                      "Invalid PAGETRAILER ptype: 0x87"},
                     {"ptype of another kind of page", 496, 2, 0x8484, true,
                      "Invalid PAGETRAILER ptype: AllocationMap"},
                     {"leaf of the block tree's type", 496, 2, 0x8080, true,
                      "Invalid PAGETRAILER ptype: BlockBTree"},
                     {"bad CRC", 100, 1, 0x5A, false, "crc"},
                     {"nid wider than 32 bits", 4, 1, 1, true, "Invalid NBTENTRY nid: 0x1000002E0"},
                     {"wSig and trailer bid are not checked", 498, 2, 0xBEEF, true, "ok"},
                 });
}

// Each case plants two faults and reseals, expecting only the one that is checked first to be
// reported.
TEST(ReadBTreePage, FirstFaultInCheckOrderIsReported) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::size_t, std::uint8_t>> bytes;
    const char* error;
  };
  // Unicode leaf: cEnt 488, cEntMax 489, cbEnt 490, cLevel 491, dwPadding 492, ptype 496.
  const Case cases[] = {
      {"cEnt before cbEnt", {{488, 16}, {490, 8}}, "Invalid BTPAGE cEnt: 16"},
      {"cbEnt before cEntMax", {{490, 8}, {489, 200}}, "Invalid BTPAGE cbEnt: 8"},
      {"cEntMax before cLevel", {{489, 16}, {491, 9}}, "Invalid BTPAGE cEntMax: 16"},
      {"cLevel before dwPadding", {{491, 9}, {492, 1}}, "Invalid BTPAGE cLevel: 0x09"},
      {"dwPadding before the trailer",
       {{492, 1}, {496, 0x99}},
       "Invalid BTPAGE dwPadding: 0x00000001"},
      {"ptype before its kind",
       {{496, 0x86}, {497, 0x80}},
       "Mismatch between PAGETRAILER ptype and ptypeRepeat: (0x86, 0x80)"},
  };
  for (const auto& c : cases) {
    PstWriter w = nodes_writer(Form::Unicode, 3);
    auto bytes = w.build();
    // Offsets are relative to the start of the root page.
    for (auto [at, v] : c.bytes) bytes[w.node_btree_root() + at] = v;
    PstWriter::seal_page(bytes, Form::Unicode, w.node_btree_root());
    PstReader reader = PstReader::from_bytes(bytes);
    auto page = read_node_btree_page(PstFormat::Unicode, reader, w.node_btree_root());
    EXPECT_EQ(page ? "ok" : page.error().text(), c.error) << c.name;
  }
}

// 496 / 12 is 41 with 4 bytes left over, so 41 slots fit and 42 do not.
TEST(ReadBTreePage, AnsiBlockLeafChecks) {
  // Leaf at 496: cEnt, cEntMax (41), cbEnt (12), cLevel; trailer at 500.
  run_page_cases(Form::Ansi, false, 0, 0,
                 {
                     {"cEntMax 41 fits", 497, 1, 41, true, "ok"},
                     {"cEntMax 42 does not", 497, 1, 42, true, "Invalid BTPAGE cEntMax: 42"},
                     {"cbEnt below BBTENTRY", 498, 1, 11, true, "Invalid BTPAGE cbEnt: 11"},
                     {"leaf of the node tree's type", 500, 2, 0x8181, true,
                      "Invalid PAGETRAILER ptype: NodeBTree"},
                     {"bad CRC", 30, 1, 0xA5, false, "crc"},
                 });
}

// 488 / 24 is 20 with 8 bytes left over, so 20 fits and 21 does not. The block-tree type is
// accepted because only leaves are matched against their tree.
TEST(ReadBTreePage, UnicodeIntermediateChecks) {
  // With a fan-out of 3 the node tree of 30 nodes has intermediate pages at level 1.
  run_page_cases(
      Form::Unicode, true, 1, 3,
      {
          {"cEntMax 20 fits 24-byte entries", 489, 1, 20, true, "ok"},
          {"cEntMax 21 does not", 489, 1, 21, true, "Invalid BTPAGE cEntMax: 21"},
          {"cbEnt below BTENTRY", 490, 1, 23, true, "Invalid BTPAGE cbEnt: 23"},
          // Intermediate pages of either tree accept either B-tree type.
          {"block tree type", 496, 2, 0x8080, true, "ok"},
          {"density list type", 496, 2, 0x8686, true, "Invalid PAGETRAILER ptype: DensityList"},
      });
}

TEST(ReadBTreePage, FileEndingInsideThePageFailsToFillTheBuffer) {
  auto w = nodes_writer(Form::Unicode, 1);
  auto bytes = w.build();
  // Cutting the file 300 bytes into the root page makes read_exact_at fail before parsing, with
  // the reader's own message.
  bytes.resize(w.node_btree_root() + 300);
  PstReader reader = PstReader::from_bytes(bytes);
  auto page = read_node_btree_page(PstFormat::Unicode, reader, w.node_btree_root());
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().text(), "failed to fill whole buffer");
}

class Lookup : public ::testing::TestWithParam<Form> {};

// Every lookup goes through intermediate pages via count_not_greater and ends in one leaf scan.
// The test also checks that sub_node stays empty.
TEST_P(Lookup, FindsEveryNodeInATreeOfSeveralLevels) {
  auto w = nodes_writer(GetParam(), 60, 3);
  auto file = PstFile::open_bytes(w.build());
  ASSERT_TRUE(file);
  for (int i = 0; i < 60; ++i) {
    auto entry = find_node(**file, NodeId(0x100 + 0x20 * i));
    ASSERT_TRUE(entry) << entry.error().text();
    EXPECT_EQ(entry->node.value(), 0x100u + 0x20 * i);
    EXPECT_FALSE(entry->sub_node);
  }
}

// 0x21 is below 0x100, so count_not_greater gives 0 and the search stops at the root. 0x110 falls
// between 0x100 and 0x120 and reaches a leaf that lacks it. 0x5000 follows the last entry on every
// level. Each error carries the searched key.
TEST_P(Lookup, AbsentKeysFailWithTheSearchedKey) {
  auto w = nodes_writer(GetParam(), 60, 3);
  auto file = PstFile::open_bytes(w.build());
  ASSERT_TRUE(file);
  // Below the root's first key; between two keys; above every key (descends the last entry).
  for (std::uint32_t key : {0x21u, 0x110u, 0x5000u}) {
    auto entry = find_node(**file, NodeId(key));
    ASSERT_FALSE(entry);
    char text[64];
    std::snprintf(text, sizeof text, "BTENTRY not found: 0x%X", key);
    EXPECT_EQ(entry.error().text(), text);
  }
}

TEST_P(Lookup, SingleLeafWithoutTheNode) {
  auto file = PstFile::open_bytes(nodes_writer(GetParam(), 3).build());
  ASSERT_TRUE(file);
  // With three nodes, the leaf scan fails without reading any child page.
  auto entry = find_node(**file, NodeId(0x21));
  ASSERT_FALSE(entry);
  EXPECT_EQ(entry.error().text(), "BTENTRY not found: 0x21");
}

TEST_P(Lookup, EmptyPagesFindNothing) {
  // An empty tree is one leaf with cEnt 0.
  auto empty = PstFile::open_bytes(PstWriter(GetParam()).build());
  ASSERT_TRUE(empty);
  EXPECT_EQ(find_node(**empty, NodeId(0x21)).error().text(), "BTENTRY not found: 0x21");
  // An intermediate root with cEnt 0 fails at once.
  auto w = nodes_writer(GetParam(), 10, 3);
  auto bytes = w.build();
  std::size_t area = GetParam() == Form::Unicode ? 488 : 496;
  // Zeroing cEnt of the intermediate root and resealing still passes parsing, since 0 <= cEntMax.
  // The lookup then fails because count_not_greater returns 0.
  bytes[w.node_btree_root() + area] = 0;
  PstWriter::seal_page(bytes, GetParam(), w.node_btree_root());
  auto file = PstFile::open_bytes(bytes);
  ASSERT_TRUE(file);
  EXPECT_EQ(find_node(**file, NodeId(0x100)).error().text(), "BTENTRY not found: 0x100");
}

TEST_P(Lookup, FirstOfTwoEqualEntriesWins) {
  PstWriter w(GetParam());
  std::uint64_t first = w.add_data_block(std::vector<std::uint8_t>(4, 1));
  std::uint64_t second = w.add_data_block(std::vector<std::uint8_t>(4, 2));
  w.add_node(0x21, first);
  w.add_node(0x21, second);
  auto file = PstFile::open_bytes(w.build());
  ASSERT_TRUE(file);
  // Both entries carry nid 0x21, and the leaf scan returns at the first match, so the data block
  // is the one added first.
  auto entry = find_node(**file, NodeId(0x21));
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->data.value(), first);
}

TEST_P(Lookup, BlockEntryWithBitZeroSetIsFoundByTheClearedKeyAndKeepsItsId) {
  PstWriter w(GetParam());
  std::uint64_t bid = w.add_data_block(std::vector<std::uint8_t>(4, 1));
  w.add_node(0x21, bid);
  auto bytes = w.build();
  // The only leaf entry of the block tree starts the root page; its bid comes first.
  bytes[w.block_btree_root()] |= 1;
  PstWriter::seal_page(bytes, GetParam(), w.block_btree_root());
  auto file = PstFile::open_bytes(bytes);
  ASSERT_TRUE(file);
  auto guard = (*file)->lock();
  auto root = guard->read_block_btree_root();
  ASSERT_TRUE(root);
  auto entry = find_block_btree_entry((*file)->format(), *root, guard->reader(), BlockId(bid),
                                      guard->block_page_cache());
  ASSERT_TRUE(entry) << entry.error().text();
  // The returned entry keeps the stored bid with bit 0 set, not the key that was searched.
  EXPECT_EQ(entry->block.block.value(), bid | 1);
  EXPECT_EQ(entry->size, 4);
}

TEST_P(Lookup, WideLeafSlotsAreReadAtTheirStepAndTheirTailIgnored) {
  PstWriter w(GetParam());
  std::size_t slot = GetParam() == Form::Unicode ? 40 : 20;
  // Slots of 40 / 20 bytes hold entries of 32 / 16 bytes. If entries were read packed rather than
  // at the slot step, the later nodes would be misread.
  w.set_node_leaf_slot_size(slot);
  for (int i = 0; i < 5; ++i)
    w.add_node(0x100 + 0x20 * i, w.add_data_block(std::vector<std::uint8_t>(3, 1)));
  auto bytes = w.build();
  for (int i = 0; i < 5; ++i) {
    std::size_t entry = GetParam() == Form::Unicode ? 32 : 16;
    for (std::size_t b = entry; b < slot; ++b) bytes[w.node_btree_root() + i * slot + b] = 0xEE;
  }
  PstWriter::seal_page(bytes, GetParam(), w.node_btree_root());
  auto file = PstFile::open_bytes(bytes);
  ASSERT_TRUE(file);
  for (int i = 0; i < 5; ++i) {
    auto entry = find_node(**file, NodeId(0x100 + 0x20 * i));
    ASSERT_TRUE(entry) << entry.error().text();
    // The 0xEE tail bytes never reach dwPadding, which is read from inside the 32-byte entry (and
    // not at all for ANSI).
    EXPECT_EQ(entry->padding, 0u);
  }
}

TEST_P(Lookup, PageThatLeadsBackToItselfEndsWithAnError) {
  auto w = nodes_writer(GetParam(), 10, 3);
  auto bytes = w.build();
  // Point the root's first child back at the root itself: BTENTRY is btkey, then BREF.
  std::size_t id = GetParam() == Form::Unicode ? 8 : 4;
  // BTENTRY is btkey, bid, ib, each id bytes wide, so offset 2 * id is ib. It now holds the root's
  // own byte offset, while the bid stays unchanged.
  patch(bytes, w.node_btree_root() + 2 * id, w.node_btree_root(), static_cast<int>(id));
  PstWriter::seal_page(bytes, GetParam(), w.node_btree_root());
  auto file = PstFile::open_bytes(bytes);
  ASSERT_TRUE(file);
  // 0x100, the lowest key, follows that first entry and rereads the root at every level, because
  // the bid's slot fills only after a deeper call returns. The lookup stops at the depth limit.
  auto entry = find_node(**file, NodeId(0x100));
  ASSERT_FALSE(entry);
  const NdbError* error = ndb_error_of(entry.error());
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->kind(), NdbError::Kind::InvalidBTreePageLevel);
}

// A page built here byte by byte from the file format's layout, not by the fixture writer, with
// a different value in every field, so an entry field read from the wrong place shows.
std::vector<std::uint8_t> hand_page(Form form, std::uint8_t ptype, std::uint8_t level,
                                    std::uint8_t entry_size,
                                    const std::vector<std::vector<std::uint8_t>>& entries) {
  const bool wide = form == Form::Unicode;
  // Unicode has an entry area of 488 bytes with the trailer at 496; ANSI has 496 with the trailer
  // at 500.
  const std::size_t area = wide ? 488 : 496, crc_size = wide ? 496 : 500;
  std::vector<std::uint8_t> page(512, 0);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::copy(entries[i].begin(), entries[i].end(), page.begin() + i * entry_size);
  }
  page[area] = static_cast<std::uint8_t>(entries.size());
  // cEntMax is the largest count the area allows. dwPadding stays zero from the initial fill, as
  // the Unicode check requires.
  page[area + 1] = static_cast<std::uint8_t>(area / entry_size);
  page[area + 2] = entry_size;
  page[area + 3] = level;
  // ptype and ptypeRepeat are equal, as the trailer check requires.
  page[crc_size] = ptype;
  page[crc_size + 1] = ptype;
  patch(page, crc_size + 2, 0x5A5A, 2);                          // wSig
  // Unicode puts dwCRC at +4 and the 8-byte bid at +8; ANSI puts the 4-byte bid at +4 and dwCRC at
  // +8.
  patch(page, crc_size + (wide ? 8 : 4), 0x0ABC, wide ? 8 : 4);  // bid
  // The CRC is computed last, over every byte before the trailer, after all other fields are in
  // place.
  std::uint32_t crc = pst_test::pst_crc(std::span(page).first(crc_size));
  patch(page, crc_size + (wide ? 4 : 8), crc, 4);  // dwCRC
  return page;
}

std::vector<std::uint8_t> fields(std::initializer_list<std::pair<std::uint64_t, int>> list) {
  std::vector<std::uint8_t> out;
  // Concatenates the low `width` bytes of each value, least significant first, into one entry.
  for (auto [value, width] : list) {
    for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
  return out;
}

// The Unicode form's dwPadding closes NBTENTRY and BBTENTRY; the ANSI form has none.
std::vector<std::uint8_t> padded(std::vector<std::uint8_t> entry, bool wide, std::uint32_t pad) {
  if (wide) {
    for (int i = 0; i < 4; ++i) entry.push_back(static_cast<std::uint8_t>(pad >> (8 * i)));
  }
  return entry;
}

TEST(ParseBTreePage, ReadsEveryEntryFieldFromItsPlaceInBothForms) {
  for (Form form : {Form::Unicode, Form::Ansi}) {
    const bool wide = form == Form::Unicode;
    const int id = wide ? 8 : 4;
    // `big` puts nonzero high bytes into each id-wide field while the low byte tells the fields
    // apart; the ANSI value fits in 4 bytes.
    const std::uint64_t big = wide ? 0x1122334455667700 : 0x11223300;
    SCOPED_TRACE(wide ? "Unicode" : "Ansi");

    // NBTENTRY: nid, bidData, bidSub, nidParent (4), Unicode dwPadding (4).
    auto nbt = hand_page(
        form, 0x81, 0, wide ? 32 : 16,
        {padded(fields({{0x21, id}, {big + 0x04, id}, {big + 0x0A, id}, {0x122, 4}}), wide, 0xCAFE),
         padded(fields({{0x42, id}, {0x08, id}, {1, id}, {0, 4}}), wide, 0)});
    // An NBTENTRY is 32 / 16 bytes: three id fields, the 4-byte nidParent, and the Unicode
    // dwPadding.
    auto page = parse_btree_page(format_of(form), true, nbt);
    ASSERT_TRUE(page) << page.error().text();
    ASSERT_NE(page->node_entries(), nullptr);
    const auto& n = *page->node_entries();
    ASSERT_EQ(n.size(), 2u);
    EXPECT_EQ(n[0].node, NodeId(0x21));
    EXPECT_EQ(n[0].data, BlockId(big + 0x04));
    EXPECT_EQ(n[0].sub_node, BlockId(big + 0x0A));
    EXPECT_EQ(n[0].parent, NodeId(0x122));
    EXPECT_EQ(n[0].padding, wide ? 0xCAFEu : 0u);
    EXPECT_EQ(n[1].node, NodeId(0x42));
    EXPECT_EQ(n[1].sub_node, std::nullopt);  // stored as 1
    EXPECT_EQ(n[1].parent, std::nullopt);    // stored as 0
    EXPECT_EQ(page->trailer().signature, 0x5A5A);
    EXPECT_EQ(page->trailer().block, BlockId(0x0ABC));

    // BBTENTRY: BREF (bid, ib), cb (2), cRef (2), Unicode dwPadding (4).
    auto bbt =
        hand_page(form, 0x80, 0, wide ? 24 : 12,
                  {padded(fields({{big + 0x05, id}, {big + 0x4400, id}, {0x1234, 2}, {0x0003, 2}}),
                          wide, 0xBEEF)});
    // A BBTENTRY is 24 / 12 bytes: two id fields, cb, cRef, and the Unicode dwPadding.
    page = parse_btree_page(format_of(form), false, bbt);
    ASSERT_TRUE(page) << page.error().text();
    ASSERT_NE(page->block_entries(), nullptr);
    const BlockBTreeEntry& b = page->block_entries()->at(0);
    EXPECT_EQ(b.block.block, BlockId(big + 0x05));
    EXPECT_EQ(b.block.index, big + 0x4400);
    EXPECT_EQ(b.size, 0x1234);
    EXPECT_EQ(b.ref_count, 3);
    EXPECT_EQ(b.padding, wide ? 0xBEEFu : 0u);

    // BTENTRY: btkey, then the child's BREF (bid, ib).
    auto inner = hand_page(form, 0x81, 3, wide ? 24 : 12,
                           {fields({{0x21, id}, {big + 0x0E, id}, {big + 0x8000, id}})});
    // With cLevel 3 the page parses as intermediate, and its entries are decoded as BTENTRYs even
    // though node_tree is true.
    page = parse_btree_page(format_of(form), true, inner);
    ASSERT_TRUE(page) << page.error().text();
    ASSERT_NE(page->intermediate(), nullptr);
    EXPECT_EQ(page->level(), 3);
    const BTreeEntry& e = page->intermediate()->entries.at(0);
    EXPECT_EQ(e.key, 0x21u);
    EXPECT_EQ(e.child.block, BlockId(big + 0x0E));
    EXPECT_EQ(e.child.index, big + 0x8000);
  }
}

INSTANTIATE_TEST_SUITE_P(BothForms, Lookup, ::testing::Values(Form::Unicode, Form::Ansi));

TEST(PageCache, RepeatedLookupReadsOnlyTheRootPage) {
  char dir[] = "/tmp/pst-btree-test-XXXXXX";
  // The file must exist on disk so that its pages can be overwritten while it stays open.
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::filesystem::path path = std::filesystem::path(dir) / "a.pst";
  auto w = nodes_writer(Form::Unicode, 40, 3);
  w.write(path);

  auto file = PstFile::open(path);
  ASSERT_TRUE(file);
  // Node 17 lies below the root, so this lookup fills the cache with the pages on its path.
  ASSERT_TRUE(find_node(**file, NodeId(0x100 + 0x20 * 17)));
  std::size_t cached = 0;
  {
    auto guard = (*file)->lock();
    cached = guard->node_page_cache().size();
    // The root page is read by the caller each time and never kept in the cache.
    BlockId root = (*file)->header().root.node_btree.block;
    auto taken = guard->node_page_cache().take(root);
    EXPECT_FALSE(taken);
  }
  // More than one cached page means at least an intermediate page and a leaf were kept.
  EXPECT_GT(cached, 1u);

  // Wreck every page but the roots on disk: only pages from the cache can answer now.
  {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    for (const auto& p : w.pages()) {
      // The roots stay intact because every lookup reads them from the file.
      if (p.offset == w.node_btree_root() || p.offset == w.block_btree_root()) continue;
      f.seekp(static_cast<std::streamoff>(p.offset));
      std::vector<char> junk(512, 0x55);
      f.write(junk.data(), junk.size());
    }
  }
  // The same path again: every page below the root comes from the cache, and the count is
  // unchanged because each page is taken and put back.
  auto again = find_node(**file, NodeId(0x100 + 0x20 * 17));
  ASSERT_TRUE(again) << again.error().text();
  {
    auto guard = (*file)->lock();
    EXPECT_EQ(guard->node_page_cache().size(), cached);
  }
  // A node on another path needs pages that were never cached, and they are junk now.
  EXPECT_FALSE(find_node(**file, NodeId(0x100 + 0x20 * 39)));
  std::filesystem::remove_all(dir);
}

TEST(PageCache, FailedLookupPutsThePagesOnItsPathBack) {
  auto file = PstFile::open_bytes(nodes_writer(Form::Ansi, 40, 3).build());
  ASSERT_TRUE(file);
  // 0x110 lies between existing keys, so the search reaches a leaf before failing, and the pages
  // it passed through are put back.
  EXPECT_FALSE(find_node(**file, NodeId(0x110)));
  auto guard = (*file)->lock();
  // Root (not cached), then intermediate levels down to a leaf: all of them back.
  EXPECT_GE(guard->node_page_cache().size(), 2u);
}

TEST(PageCache, TakeRemovesAndPutReplaces) {
  BTreePageCache cache;
  auto page = [](std::uint8_t max) {
    return std::make_unique<BTreePage>(BTreePage::Entries{std::vector<NodeBTreeEntry>{}}, max, 32,
                                       PageTrailer{});
  };
  cache.put(BlockId(8), page(1));
  // The second put under the same id replaces the first page, and the count stays 1.
  cache.put(BlockId(8), page(2));
  EXPECT_EQ(cache.size(), 1u);
  auto taken = cache.take(BlockId(8));
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->entry_max(), 2);
  // take left the slot empty, so a second take gives null.
  EXPECT_FALSE(cache.take(BlockId(8)));
}

}  // namespace
}  // namespace pst
