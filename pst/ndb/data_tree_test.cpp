#include "pst/ndb/data_tree.h"

#include <gtest/gtest.h>

#include <numeric>

#include "pst/ndb/read_write.h"
#include "tests/support/pst_writer/pst_writer.h"

namespace pst {
namespace {

using pst_test::Crypt;
using pst_test::Form;
using pst_test::PstWriter;

std::vector<std::uint8_t> pattern_bytes(std::size_t n, std::uint8_t seed = 1) {
  std::vector<std::uint8_t> v(n);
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
    std::uint64_t data = i == 7 ? w.add_data_tree(contents.back(), 1000, 8)
                                : w.add_data_tree(contents.back());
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
    auto blocks = read_data_tree(access, entry->data.without_reserved_bit());
    ASSERT_TRUE(blocks) << blocks.error().text();
    std::vector<std::uint8_t> joined;
    for (const DataBlock& b : *blocks) joined.insert(joined.end(), b.data().begin(), b.data().end());
    EXPECT_EQ(joined, contents[i]) << "node " << i;

    auto root = access.read(entry->data);
    ASSERT_TRUE(root);
    BlockCache cache;
    auto reader = open_data_tree_reader(*root, access, cache);
    ASSERT_TRUE(reader);
    auto all = reader->read_to_end();
    ASSERT_TRUE(all) << all.error().text();
    EXPECT_EQ(*all, contents[i]);
  }
}

INSTANTIATE_TEST_SUITE_P(
    AllFormsAndEncodings, DataTreeAcrossForms,
    ::testing::Values(FormCrypt{Form::Unicode, Crypt::None}, FormCrypt{Form::Unicode, Crypt::Permute},
                      FormCrypt{Form::Unicode, Crypt::Cyclic}, FormCrypt{Form::Ansi, Crypt::None},
                      FormCrypt{Form::Ansi, Crypt::Permute}, FormCrypt{Form::Ansi, Crypt::Cyclic}));

}  // namespace
}  // namespace pst
