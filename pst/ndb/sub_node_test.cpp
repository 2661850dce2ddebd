/*
 * Tests sub-node tree reading, running each parameterised case in both Unicode and ANSI forms. A
 * test builds a file with PstWriter. open() then parses it and keeps the file, its lock guard, the
 * block B-tree root and a BlockAccess as members, in that order, since each step needs the one
 * before. The block, find and entries helpers read a tree by its block id through those members.
 * Cases cover two-level lookup and listing, absent ids, empty and self-listing intermediate
 * blocks, duplicates, malformed headers and trailers, CRC mismatch, and Unicode id truncation.
 */
#include "pst/ndb/sub_node.h"

#include <gtest/gtest.h>

#include <optional>

#include "pst/ndb/read_write.h"
#include "tests/support/pst_writer/pst_writer.h"

namespace pst {
namespace {

using pst_test::Form;
using pst_test::PstWriter;
using pst_test::SubNode;

// Little-endian write of the low width bytes; 0x692 with width 4 gives 92 06 00 00.
void put(std::vector<std::uint8_t>& out, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

class SubNodes : public ::testing::TestWithParam<Form> {
 protected:
  bool wide() const { return GetParam() == Form::Unicode; }
  int id() const { return wide() ? 8 : 4; }

  // Sub-node block bytes by hand: btype, cLevel, cEnt, Unicode dwPadding, then entries.
  std::vector<std::uint8_t> raw(std::uint8_t type, std::uint8_t level, std::uint16_t count,
                                std::uint32_t padding,
                                const std::vector<std::vector<std::uint64_t>>& entries) {
    // count is written as given, not taken from entries.size(), so a case can claim more entries
    // than it stores.
    std::vector<std::uint8_t> v{type, level};
    put(v, count, 2);
    if (wide()) put(v, padding, 4);
    for (const auto& e : entries) {
      for (std::uint64_t field : e) put(v, field, id());
    }
    return v;
  }

  // An ASSERT failure here returns only from open(), leaving later members unset.
  void open() {
    auto f = PstFile::open_bytes(writer.build());
    ASSERT_TRUE(f) << f.error().text();
    file = *f;
    auto g = file->lock();
    ASSERT_TRUE(g);
    guard.emplace(std::move(*g));
    auto root = guard->read_block_btree_root();
    ASSERT_TRUE(root);
    block_root.emplace(std::move(*root));
    access.emplace(guard->block_access(*block_root));
  }

  Result<SubNodeBlock> block(std::uint64_t bid) {
    PST_TRY(BlockBTreeEntry entry, access->find(BlockId(bid)));
    return read_sub_node_block(file->format(), guard->reader(), entry);
  }
  Result<BlockId> find(std::uint64_t tree, std::uint32_t nid) {
    PST_TRY(SubNodeBlock root, block(tree));
    return find_sub_node(root, *access, NodeId(nid));
  }
  Result<std::vector<SubNodeEntry>> entries(std::uint64_t tree) {
    PST_TRY(SubNodeBlock root, block(tree));
    return sub_node_entries(root, *access);
  }

  PstWriter writer{GetParam()};
  std::shared_ptr<PstFile> file;
  std::optional<FileGuard> guard;
  std::optional<BTreePage> block_root;
  std::optional<BlockAccess> access;
};

// Fifty ascending nids ((i+1)<<5 | 0x12: 0x32, 0x52, …) with data bids 0x1000 + 4i. Only entry 3
// has a sub-node tree, 0x2006. The root must be an SIBLOCK, so every lookup goes through one
// child.
TEST_P(SubNodes, FindsAndListsEveryEntryOfATwoLevelTree) {
  std::vector<SubNode> subs;
  for (std::uint32_t i = 0; i < 50; ++i)
    subs.push_back({(i + 1) << 5 | 0x12, 0x1000 + 4 * i, i == 3 ? 0x2006u : 0u});
  std::uint64_t tree = writer.add_sub_node_tree(subs, 7);
  open();
  auto root = block(tree);
  ASSERT_TRUE(root);
  EXPECT_FALSE(root->is_leaf());
  for (const auto& s : subs) {
    auto found = find(tree, s.nid);
    ASSERT_TRUE(found) << found.error().text();
    EXPECT_EQ(found->value(), s.data_bid);
  }
  auto all = entries(tree);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 50u);
  // Listing order equals insertion order because children are visited in their stored order.
  for (std::size_t i = 0; i < 50; ++i) EXPECT_EQ((*all)[i].node.value(), subs[i].nid);
  EXPECT_EQ((*all)[3].sub_node, BlockId(0x2006));
  EXPECT_FALSE((*all)[4].sub_node);
}

TEST_P(SubNodes, AbsentIdIsNotFoundWithItsTextForm) {
  std::uint64_t tree =
      writer.add_sub_node_tree({{0x692, 0x100}, {0x6B2, 0x104}, {0x6F2, 0x108}}, 2);
  open();
  // Between two entries, and above all of them.
  EXPECT_EQ(find(tree, 0x6A2).error().text(), "Sub-node not found: NodeId { NormalFolder: 0x35 }");
  EXPECT_EQ(find(tree, 0x671).error().text(),
            "Sub-node not found: NodeId { AttachmentTable: 0x33 }");
  EXPECT_EQ(find(tree, 0x7FF).error().text(),
            "Sub-node not found: NodeId { ListsTablesProperties: 0x3F }");
}

// 0x672 sorts below the only entry, so the search ends with lo 0 before any child read. 0x692
// reaches the child and fails in BlockAccess::find, which shows the child was really looked up.
TEST_P(SubNodes, IdBelowTheFirstIntermediateEntryReadsNoChild) {
  // The only child id is not in the block tree: reading it would fail differently.
  std::uint64_t tree = writer.add_sub_node_intermediate({{0x692, 0x9990}});
  open();
  EXPECT_EQ(find(tree, 0x672).error().text(),
            "Sub-node not found: NodeId { RecipientTable: 0x33 }");
  EXPECT_EQ(find(tree, 0x692).error().text(), "BTENTRY not found: 0x9990");
}

// With no entries lo stays 0, so lookup reports not found and listing returns an empty vector
// without error.
TEST_P(SubNodes, EmptyIntermediateBlockHoldsNothing) {
  std::uint64_t tree = writer.add_sub_node_intermediate({});
  open();
  EXPECT_EQ(find(tree, 0x692).error().text(),
            "Sub-node not found: NodeId { RecipientTable: 0x34 }");
  auto all = entries(tree);
  ASSERT_TRUE(all);
  EXPECT_TRUE(all->empty());
}

// The first entry stores bidSub 1; lookup returns its data bid 0x100 because the leaf scan stops
// at the first match.
TEST_P(SubNodes, DuplicateIdsFindTheFirstAndListBoth) {
  std::uint64_t tree = writer.add_sub_node_leaf({{0x692, 0x100, 1}, {0x692, 0x104}});
  open();
  EXPECT_EQ(find(tree, 0x692)->value(), 0x100u);
  auto all = entries(tree);
  ASSERT_EQ(all->size(), 2u);
  EXPECT_FALSE((*all)[0].sub_node);  // bidSub 1 means none
}

TEST_P(SubNodes, BlockChecks) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> stored;
    bool data_trailer_bid;
    std::string error;
  };
  // "entries beyond cb" claims cEnt 2 but stores one entry, so cb is too small. "cb below the
  // header" stores only two bytes.
  std::vector<Case> cases = {
      {"btype of a data tree block", raw(0x01, 0, 1, 0, {{0x692, 0x100, 0}}), false,
       "Invalid internal block btype: 0x01"},
      {"entries beyond cb", raw(0x02, 0, 2, 0, {{0x692, 0x100, 0}}), false,
       "Invalid internal block cEnt: 0x2"},
      {"intermediate entries beyond cb", raw(0x02, 1, 2, 0, {{0x692, 0x100}}), false,
       "Invalid internal block cEnt: 0x2"},
      {"cb below the header", {0x02, 0}, false, "Invalid BLOCKTRAILER cb: 0x2"},
      {"trailer bid of a data block", raw(0x02, 0, 1, 0, {{0x692, 0x100, 0}}), true,
       "Invalid BLOCKTRAILER bid: 0x"},
  };
  if (wide()) {
    cases.push_back({"dwPadding", raw(0x02, 0, 1, 1, {{0x692, 0x100, 0}}), false,
                     "Invalid sub-node tree block dwPadding: 0x00000001"});
  }
  for (const auto& c : cases) {
    // Each case builds a fresh writer and moves it into the fixture so open() parses only that
    // block.
    PstWriter w(GetParam());
    std::uint64_t bid = w.next_block_id(true);
    // Clearing the value-2 bit turns the trailer bid into one that fails is_internal; the expected
    // text then gets that bid appended in hex.
    std::uint64_t trailer_bid = c.data_trailer_bid ? bid & ~std::uint64_t{2} : bid;
    w.add_raw_block(bid, c.stored, trailer_bid);
    writer = std::move(w);
    open();
    auto got = block(bid);
    std::string expected = c.error;
    if (c.data_trailer_bid) {
      char b[24];
      std::snprintf(b, sizeof b, "%llX", static_cast<unsigned long long>(trailer_bid));
      expected += b;
    }
    EXPECT_EQ(got ? "ok" : got.error().text(), expected) << c.name;
    // Releases the lock before the next case replaces the writer and reopens.
    guard.reset();
  }
}

TEST_P(SubNodes, OversizedEntryIsRefusedBeforeReading) {
  open();
  // Offset 1<<30 lies past the file, so reaching the read would fail differently. Sizes 8177 and
  // 8181 exceed the per-form limit and are refused first, as 0x1FF1 and 0x1FF5.
  BlockBTreeEntry entry{
      {BlockId(0x6), 1u << 30}, static_cast<std::uint16_t>(wide() ? 8177 : 8181), 1, 0};
  auto got = read_sub_node_block(file->format(), guard->reader(), entry);
  EXPECT_EQ(got.error().text(),
            wide() ? "Invalid BLOCKTRAILER cb: 0x1FF1" : "Invalid BLOCKTRAILER cb: 0x1FF5");
}

TEST_P(SubNodes, CrcMismatchCarriesTheComputedValue) {
  std::uint64_t tree = writer.add_sub_node_leaf({{0x692, 0x100}});
  auto bytes = writer.build();
  std::size_t at = writer.block_offset(tree);
  // Flips a bit in the first nid right after the header. The expected CRC is recomputed over
  // header plus one three-id entry, which is exactly cb.
  bytes[at + (wide() ? 8 : 4)] ^= 0x40;  // the entry's nid
  auto f = PstFile::open_bytes(bytes);
  ASSERT_TRUE(f);
  auto g = (*f)->lock();
  auto root = g->read_block_btree_root();
  BlockAccess access = g->block_access(*root);
  auto entry = access.find(BlockId(tree));
  ASSERT_TRUE(entry);
  auto got = read_sub_node_block((*f)->format(), g->reader(), *entry);
  char expected[64];
  std::snprintf(expected, sizeof expected, "Invalid BLOCKTRAILER dwCRC: 0x%08X",
                pst_test::pst_crc(std::span(bytes).subspan(at, (wide() ? 8 : 4) + 3 * id())));
  EXPECT_EQ(got.error().text(), expected);
}

TEST_P(SubNodes, BlockThatListsItselfEndsWithAnError) {
  // The SIBLOCK at depth 0 names itself as child; read_child finds it intermediate again and fails
  // with its cLevel 1, for both lookup and listing.
  std::uint64_t self = writer.next_block_id(true);
  writer.add_sub_node_intermediate({{0x692, self}});
  open();
  EXPECT_EQ(find(self, 0x692).error().text(), "Invalid internal block cLevel: 0x01");
  EXPECT_EQ(entries(self).error().text(), "Invalid internal block cLevel: 0x01");
}

INSTANTIATE_TEST_SUITE_P(BothForms, SubNodes, ::testing::Values(Form::Unicode, Form::Ansi));

// A Unicode nid with high bits set is truncated to its low 32 bits, so it is found and listed as
// 0x692.
TEST(SubNodes, UnicodeIdsCountOnlyTheirLowHalf) {
  PstWriter w(Form::Unicode);
  std::uint64_t bid = w.next_block_id(true);
  // btype 0x02, cLevel 0, cEnt 1, then four zero bytes of dwPadding.
  std::vector<std::uint8_t> v{0x02, 0, 1, 0, 0, 0, 0, 0};
  put(v, 0xABCD'0000'0000'0692ull, 8);
  put(v, 0x100, 8);
  put(v, 0, 8);
  w.add_raw_block(bid, v, bid);
  auto f = PstFile::open_bytes(w.build());
  ASSERT_TRUE(f);
  auto g = (*f)->lock();
  auto root = g->read_block_btree_root();
  BlockAccess access = g->block_access(*root);
  auto block = read_sub_node_block(PstFormat::Unicode, g->reader(), *access.find(BlockId(bid)));
  ASSERT_TRUE(block) << block.error().text();
  EXPECT_EQ(find_sub_node(*block, access, NodeId(0x692))->value(), 0x100u);
  EXPECT_EQ((*sub_node_entries(*block, access))[0].node.value(), 0x692u);
}

}  // namespace
}  // namespace pst
