/*
 * Tests the data-tree walks and DataTreeReader against files built with PstWriter. The first suite
 * is a round trip of many nodes across both forms and all three encodings. The rest are single
 * cases: one block, empty and two-level trees, streaming across block boundaries, damaged and
 * missing blocks, trees that list themselves or nest too deep, and trees whose repeated listings
 * would outgrow the file. Tree holds the opened file, its lock guard, the block B-tree root and a
 * BlockAccess, so each test can reach blocks directly.
 */
#include "pst/ndb/data_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "pst/ndb/read_write.h"
#include "tests/support/pst_writer/pst_writer.h"

namespace pst {
namespace {

using pst_test::Crypt;
using pst_test::Form;
using pst_test::PstWriter;

std::vector<std::uint8_t> pattern_bytes(std::size_t n, std::uint8_t seed = 1) {
  std::vector<std::uint8_t> v(n);
  // With i * 31 alone the bytes would repeat every 256 positions; the i / 251 term shifts the
  // sequence every 251 bytes, so misplaced blocks show up as wrong bytes.
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 31 + seed + i / 251);
  return v;
}

struct FormCrypt {
  Form form;
  Crypt crypt;
};

class DataTreeAcrossForms : public ::testing::TestWithParam<FormCrypt> {};

TEST_P(DataTreeAcrossForms, ReadsEveryNodeBackAsWritten) {
  PstWriter w(GetParam().form, GetParam().crypt);
  w.set_btree_fanout(3, 3);  // several levels in both trees
  std::vector<std::vector<std::uint8_t>> contents;
  for (std::uint32_t i = 0; i < 20; ++i) {
    // 1 byte up to three blocks, and one node large enough to need an XXBLOCK.
    std::size_t n = i == 7 ? 40000 : 1 + i * 1200;
    contents.push_back(pattern_bytes(n, static_cast<std::uint8_t>(i)));
    std::uint64_t data =
        i == 7 ? w.add_data_tree(contents.back(), 1000, 8) : w.add_data_tree(contents.back());
    w.add_node(NodeId::from_parts(NodeIdType::NormalMessage, 0x100 + i).value(), data);
  }
  auto file = PstFile::open_bytes(w.build());
  ASSERT_TRUE(file) << file.error().text();
  auto guard = (*file)->lock();
  ASSERT_TRUE(guard);
  auto node_root = guard->read_node_btree_root();
  auto block_root = guard->read_block_btree_root();
  ASSERT_TRUE(node_root) << node_root.error().text();
  ASSERT_TRUE(block_root) << block_root.error().text();
  BlockAccess access = guard->block_access(*block_root);
  for (std::uint32_t i = 0; i < 20; ++i) {
    NodeId nid = NodeId::from_parts(NodeIdType::NormalMessage, 0x100 + i);
    auto entry = find_node_btree_entry(guard->format(), *node_root, guard->reader(), nid,
                                       guard->node_page_cache());
    ASSERT_TRUE(entry) << entry.error().text();
    // read_data_tree looks its id up unchanged, so the reserved bit is cleared here; the stream
    // path below passes entry->data to access.read as it stands.
    auto blocks = read_data_tree(access, entry->data.without_reserved_bit());
    ASSERT_TRUE(blocks) << blocks.error().text();
    std::vector<std::uint8_t> joined;
    for (const DataBlock& b : *blocks)
      joined.insert(joined.end(), b.data().begin(), b.data().end());
    EXPECT_EQ(joined, contents[i]) << "node " << i;

    auto root = access.read(entry->data);
    ASSERT_TRUE(root);
    BlockCache cache;
    // Each node gets its own cache, so the stream path reads its blocks independently of the list
    // path above.
    auto reader = open_data_tree_reader(*root, access, cache);
    ASSERT_TRUE(reader);
    auto all = reader->read_to_end();
    ASSERT_TRUE(all) << all.error().text();
    EXPECT_EQ(*all, contents[i]);
  }
}

// Two forms times three encodings, six cases in all.
INSTANTIATE_TEST_SUITE_P(AllFormsAndEncodings, DataTreeAcrossForms,
                         ::testing::Values(FormCrypt{Form::Unicode, Crypt::None},
                                           FormCrypt{Form::Unicode, Crypt::Permute},
                                           FormCrypt{Form::Unicode, Crypt::Cyclic},
                                           FormCrypt{Form::Ansi, Crypt::None},
                                           FormCrypt{Form::Ansi, Crypt::Permute},
                                           FormCrypt{Form::Ansi, Crypt::Cyclic}));

// A file built by a test with direct access to its blocks under the file lock.
class Tree {
 public:
  explicit Tree(Form form, Crypt crypt = Crypt::None) : writer(form, crypt) {}

  void open() { open_bytes(writer.build()); }
  void open_bytes(std::vector<std::uint8_t> bytes) {
    auto f = PstFile::open_bytes(std::move(bytes));
    ASSERT_TRUE(f) << f.error().text();
    file = *f;
    auto g = file->lock();
    guard.emplace(std::move(*g));
    auto root = guard->read_block_btree_root();
    ASSERT_TRUE(root);
    block_root.emplace(std::move(*root));
    access.emplace(guard->block_access(*block_root));
  }

  // Reads the block directly, with no cache, for tests that hand the root to the walks themselves.
  Result<Block> root(std::uint64_t bid) { return access->read(BlockId(bid)); }
  Result<std::vector<DataBlock>> blocks(std::uint64_t bid) {
    return read_data_tree(*access, BlockId(bid));
  }
  Result<DataTreeReader> reader(std::uint64_t bid, BlockCache& cache) {
    PST_TRY(Block top, root(bid));
    return open_data_tree_reader(top, *access, cache);
  }

  // Members are destroyed in reverse order: access, then block_root, then guard (releasing the
  // lock), then file.
  PstWriter writer;
  std::shared_ptr<PstFile> file;
  std::optional<FileGuard> guard;
  std::optional<BTreePage> block_root;
  std::optional<BlockAccess> access;
};

std::vector<std::uint8_t> joined(const std::vector<DataBlock>& blocks) {
  std::vector<std::uint8_t> out;
  for (const auto& b : blocks) out.insert(out.end(), b.data().begin(), b.data().end());
  return out;
}

class DataTree : public ::testing::TestWithParam<Form> {};

TEST_P(DataTree, SingleDataBlockIsAListOfOne) {
  Tree t(GetParam());
  auto data = pattern_bytes(500);
  std::uint64_t bid = t.writer.add_data_block(data);
  t.open();
  auto blocks = t.blocks(bid);
  ASSERT_TRUE(blocks);
  ASSERT_EQ(blocks->size(), 1u);
  EXPECT_EQ(joined(*blocks), data);
  BlockCache cache;
  auto reader = t.reader(bid, cache);
  ASSERT_TRUE(reader);
  // The lone block is the reader's current block, so remaining() is its whole size before any
  // read.
  EXPECT_EQ(reader->remaining(), 500u);
  EXPECT_EQ(*reader->read_to_end(), data);
}

TEST_P(DataTree, EmptyXblockHasNoBlocksAndNoBytes) {
  Tree t(GetParam());
  std::uint64_t bid = t.writer.add_internal_block(1, {}, 0);
  t.open();
  auto blocks = t.blocks(bid);
  ASSERT_TRUE(blocks);
  EXPECT_TRUE(blocks->empty());
  BlockCache cache;
  auto reader = t.reader(bid, cache);
  ASSERT_TRUE(reader);
  std::uint8_t buffer[16];
  // An XBLOCK with no entries queues nothing, so the first read reaches the end of the queue at
  // once.
  EXPECT_EQ(*reader->read(buffer), 0u);
}

TEST_P(DataTree, XxblockListsItsXblocksBlocksInOrder) {
  Tree t(GetParam());
  std::vector<std::uint64_t> leaves;
  std::vector<std::uint8_t> all;
  for (int i = 0; i < 6; ++i) {
    auto bytes = pattern_bytes(100 + i, static_cast<std::uint8_t>(i));
    all.insert(all.end(), bytes.begin(), bytes.end());
    leaves.push_back(t.writer.add_data_block(bytes));
  }
  std::uint64_t x1 = t.writer.add_internal_block(1, {leaves[0], leaves[1], leaves[2]}, 0);
  std::uint64_t x2 = t.writer.add_internal_block(1, {leaves[3], leaves[4], leaves[5]}, 0);
  std::uint64_t xx = t.writer.add_internal_block(2, {x1, x2}, 0);
  t.open();
  auto blocks = t.blocks(xx);
  ASSERT_TRUE(blocks);
  ASSERT_EQ(blocks->size(), 6u);
  // Leaf sizes 100 to 105 bytes, 615 bytes in all.
  for (int i = 0; i < 6; ++i) EXPECT_EQ((*blocks)[i].size(), 100u + i);
  EXPECT_EQ(joined(*blocks), all);

  BlockCache cache;
  auto reader = t.reader(xx, cache);
  ASSERT_TRUE(reader);
  // Opening the reader read both XBLOCKs (now cached) but no data block.
  EXPECT_EQ(cache.size(), 2u);
  // One call crosses block boundaries: 250 bytes span the first three blocks.
  std::vector<std::uint8_t> part(250);
  // 250 = 100 + 101 + 49 bytes of the third block.
  EXPECT_EQ(*reader->read(part), 250u);
  EXPECT_TRUE(std::equal(part.begin(), part.end(), all.begin()));
  std::uint8_t none[1];
  // A zero-length read returns before advancing, so the stream stays at byte 250.
  EXPECT_EQ(*reader->read(std::span(none, 0)), 0u);
  auto rest = reader->read_to_end();
  ASSERT_TRUE(rest);
  // rest holds the remaining 365 of the 615 bytes.
  EXPECT_TRUE(std::equal(rest->begin(), rest->end(), all.begin() + 250));
  // At the end of the queue read returns 0 rather than failing.
  EXPECT_EQ(*reader->read(part), 0u);
}

TEST_P(DataTree, FailingBlockInTheMiddleFailsThatReadOnly) {
  Tree t(GetParam());
  std::uint64_t a = t.writer.add_data_block(pattern_bytes(100, 1));
  std::uint64_t b = t.writer.add_data_block(pattern_bytes(100, 2));
  std::uint64_t c = t.writer.add_data_block(pattern_bytes(100, 3));
  std::uint64_t x = t.writer.add_internal_block(1, {a, b, c}, 300);
  auto bytes = t.writer.build();
  // Flips one bit 10 bytes into b's block, which the test expects to surface as InvalidBlockCrc.
  bytes[t.writer.block_offset(b) + 10] ^= 1;
  t.open_bytes(bytes);
  BlockCache cache;
  auto reader = t.reader(x, cache);
  // Opening succeeds because the reader only looks up leaf entries and does not read b yet.
  ASSERT_TRUE(reader);
  std::vector<std::uint8_t> buffer(100);
  // The first read fills entirely from a and returns without touching b.
  EXPECT_EQ(*reader->read(buffer), 100u);
  // The second read finds a used up and fails while reading b.
  auto failed = reader->read(buffer);
  ASSERT_FALSE(failed);
  EXPECT_EQ(ndb_error_of(failed.error())->kind(), NdbError::Kind::InvalidBlockCrc);
  // The failed block is skipped; the caller normally drops the reader here.
  EXPECT_EQ(*reader->read(buffer), 100u);
  EXPECT_EQ(buffer, pattern_bytes(100, 3));
  // read_data_tree reads every leaf up front, so the damaged b fails the whole list.
  EXPECT_FALSE(t.blocks(x));
}

TEST_P(DataTree, ZeroByteReadTouchesNoBlock) {
  Tree t(GetParam());
  std::uint64_t a = t.writer.add_data_block(pattern_bytes(100, 1));
  std::uint64_t x = t.writer.add_internal_block(1, {a}, 100);
  auto bytes = t.writer.build();
  bytes[t.writer.block_offset(a)] ^= 1;
  t.open_bytes(bytes);
  BlockCache cache;
  auto reader = t.reader(x, cache);
  ASSERT_TRUE(reader);
  // An empty span returns before next_block, so the damaged block a is never read.
  EXPECT_EQ(*reader->read({}), 0u);
  // Reading on does reach a, and the damage surfaces then.
  EXPECT_FALSE(reader->read_to_end());
}

TEST_P(DataTree, ExactReadBeyondTheDataFailsWithoutSizingABuffer) {
  Tree t(GetParam());
  std::uint64_t bid = t.writer.add_data_tree(pattern_bytes(20000));
  t.open();
  BlockCache cache;
  auto reader = t.reader(bid, cache);
  ASSERT_TRUE(reader);
  // 2^40 bytes is far beyond remaining(), so read_exact refuses before reserving or reading
  // anything.
  auto huge = reader->read_exact(std::size_t{1} << 40);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().text(), "failed to fill whole buffer");
  EXPECT_EQ(huge.error().kind(), IoErrorKind::UnexpectedEof);
  auto some = reader->read_exact(19999);
  ASSERT_TRUE(some);
  // 19999 of the 20000 bytes are taken, leaving 1, so asking for 2 is refused up front.
  EXPECT_EQ(reader->remaining(), 1u);
  EXPECT_FALSE(reader->read_exact(2));
}

TEST_P(DataTree, ChildListedTwiceIsReadOnceThroughTheCache) {
  Tree t(GetParam());
  std::uint64_t a = t.writer.add_data_block(pattern_bytes(50));
  std::uint64_t x = t.writer.add_internal_block(1, {a, a}, 100);
  t.open();
  auto top = t.root(x);
  ASSERT_TRUE(top);
  BlockCache cache;
  auto blocks = data_tree_blocks(*top, *t.access, cache);
  ASSERT_TRUE(blocks);
  // Both listings yield a block, but the cache holds one entry because the second put replaces the
  // first under the same id.
  EXPECT_EQ(blocks->size(), 2u);
  EXPECT_EQ(cache.size(), 1u);
  // A second walk with the same cache reads no block from the file.
  auto again = data_tree_blocks(*top, *t.access, cache);
  ASSERT_TRUE(again);
  EXPECT_EQ(joined(*again), joined(*blocks));
}

TEST_P(DataTree, MissingChildIsNotFoundInTheBlockTree) {
  Tree t(GetParam());
  // 0x7770 has no block B-tree entry; both walks fail on it with the same text.
  std::uint64_t x = t.writer.add_internal_block(1, {0x7770}, 10);
  t.open();
  auto blocks = t.blocks(x);
  ASSERT_FALSE(blocks);
  EXPECT_EQ(blocks.error().text(), "BTENTRY not found: 0x7770");
  BlockCache cache;
  EXPECT_EQ(t.reader(x, cache).error().text(), "BTENTRY not found: 0x7770");
}

TEST_P(DataTree, BlockThatListsItselfEndsWithAnError) {
  Tree t(GetParam());
  // self is the id the next internal block is given, so the XBLOCK added below lists itself.
  std::uint64_t self = t.writer.next_block_id(true);
  t.writer.add_internal_block(1, {self}, 10);
  t.open();
  // The root is depth 0; its child (itself, not yet cached) is decoded at depth 1 and lists itself
  // again at depth 2, where check_depth stops with its cLevel 1.
  auto blocks = t.blocks(self);
  ASSERT_FALSE(blocks);
  EXPECT_EQ(blocks.error().text(), "Invalid internal block cLevel: 0x01");
  BlockCache cache;
  EXPECT_EQ(t.reader(self, cache).error().text(), "Invalid internal block cLevel: 0x01");
}

TEST_P(DataTree, ThirdInternalLevelIsRefused) {
  Tree t(GetParam());
  std::uint64_t a = t.writer.add_data_block(pattern_bytes(10));
  std::uint64_t x = t.writer.add_internal_block(1, {a}, 10);
  std::uint64_t xx = t.writer.add_internal_block(2, {x}, 10);
  std::uint64_t xxx = t.writer.add_internal_block(3, {xx}, 10);
  t.open();
  // xx over x over a has two internal levels and is accepted.
  ASSERT_TRUE(t.blocks(xx));
  auto blocks = t.blocks(xxx);
  ASSERT_FALSE(blocks);
  // Starting from xxx at depth 0, x reaches depth 2, so the error carries x's cLevel 1, not xxx's
  // 3.
  EXPECT_EQ(blocks.error().text(), "Invalid internal block cLevel: 0x01");
}

// A few hundred bytes of blocks that claim 8 GB: the walk must stop, not allocate.
TEST_P(DataTree, TreeThatExpandsBeyondTheFileIsStopped) {
  Tree t(GetParam());
  std::uint64_t a =
      t.writer.add_data_block(std::vector<std::uint8_t>(t.writer.max_block_data(), 1));
  std::uint64_t x = t.writer.add_internal_block(1, std::vector<std::uint64_t>(1000, a), 0);
  std::uint64_t xx = t.writer.add_internal_block(2, std::vector<std::uint64_t>(1000, x), 0);
  t.open();
  auto blocks = t.blocks(xx);
  ASSERT_FALSE(blocks);
  // 0x3E8 is 1000, the cEnt of x, the parent of the data blocks whose footprint crosses the file
  // size.
  EXPECT_EQ(blocks.error().text(), "Invalid internal block cEnt: 0x3E8");
  BlockCache cache;
  EXPECT_EQ(t.reader(xx, cache).error().text(), "Invalid internal block cEnt: 0x3E8");
}

TEST(BlockCache, TakeRemovesAndPutReplaces) {
  BlockCache cache;
  auto block = [](std::uint8_t fill) {
    return Block(
        DataBlock(std::vector<std::uint8_t>(3, fill), BlockTrailer{}, NdbCryptMethod::None));
  };
  cache.put(BlockId(8), block(1));
  // A second put under id 8 replaces the first block, so the cache still holds one.
  cache.put(BlockId(8), block(2));
  EXPECT_EQ(cache.size(), 1u);
  auto taken = cache.take(BlockId(8));
  ASSERT_TRUE(taken);
  EXPECT_EQ(std::get<DataBlock>(*taken).data()[0], 2);
  // take removed the block, so a second take finds nothing.
  EXPECT_FALSE(cache.take(BlockId(8)));
  EXPECT_EQ(cache.size(), 0u);
}

// Tiny blocks claim few bytes, but a million listings of one block still cannot fit the file.
TEST_P(DataTree, MillionListingsOfATinyBlockAreStopped) {
  Tree t(GetParam());
  std::uint64_t a = t.writer.add_data_block(std::vector<std::uint8_t>(1, 1));
  // Each 1-byte listing still costs at least one aligned unit once its trailer is added, so 1000 x
  // 1000 listings exceed the file.
  std::uint64_t x = t.writer.add_internal_block(1, std::vector<std::uint64_t>(1000, a), 0);
  std::uint64_t xx = t.writer.add_internal_block(2, std::vector<std::uint64_t>(1000, x), 0);
  t.open();
  EXPECT_EQ(t.blocks(xx).error().text(), "Invalid internal block cEnt: 0x3E8");
  BlockCache cache;
  EXPECT_EQ(t.reader(xx, cache).error().text(), "Invalid internal block cEnt: 0x3E8");
}

TEST_P(DataTree, BlockListedAFewTimesFitsTheFileAndIsRead) {
  Tree t(GetParam());
  std::uint64_t b = t.writer.add_data_block(std::vector<std::uint8_t>(1, 1));
  // Twenty listings of one block stay within the file's size, so repeated listings alone are not
  // refused.
  std::uint64_t x = t.writer.add_internal_block(1, std::vector<std::uint64_t>(20, b), 20);
  t.open();
  auto blocks = t.blocks(x);
  ASSERT_TRUE(blocks) << blocks.error().text();
  EXPECT_EQ(blocks->size(), 20u);
}

// Every DataTree case runs once for each form.
INSTANTIATE_TEST_SUITE_P(BothForms, DataTree, ::testing::Values(Form::Unicode, Form::Ansi));

}  // namespace
}  // namespace pst
