/*
 * Keeps the whole-archive LTP fuzz seeds usable as valid inputs. Each seed whose first byte is 4
 * is opened from its remaining bytes. Its property context in node 0x21 must decode into a map of
 * 12 values, and its table context in node 0x12D must give 5 rows whose present cells all decode.
 * Exactly two such seeds are expected.
 */
#include "tests/support/pst_writer/ltp_seeds.h"

#include <gtest/gtest.h>

#include "pst/ltp/prop_context.h"
#include "pst/ltp/table_context.h"
#include "pst/ndb/read_write.h"

namespace pst {
namespace {

// The fuzz seeds only help while they are valid inputs: the whole-archive seeds must read
// back completely.
TEST(LtpFuzzSeedsTest, ArchiveSeedsHoldAReadablePropertyAndTableContext) {
  // Counts the seeds treated as whole archives; the total is checked after the loop.
  int archives = 0;
  for (const auto& [name, bytes] : pst_test::ltp_fuzz_seeds()) {
    // The first byte selects the kind of seed; only 4 marks a whole archive, and empty seeds are
    // skipped before that byte is read.
    if (bytes.empty() || bytes[0] != 4) continue;
    ++archives;
    SCOPED_TRACE(name);
    // The selector byte is dropped, so the archive starts at the second byte.
    auto file = PstFile::open_bytes(std::vector<std::uint8_t>(bytes.begin() + 1, bytes.end()));
    ASSERT_TRUE(file.ok()) << file.error().text();
    // The entries are copied out so they stay available after the lock scope ends.
    NodeBTreeEntry pc{}, tc{};
    {
      // The guard supplies the reader, format and caches; its scope ends before the table read,
      // which is given the file rather than the guard.
      auto guard = (*file)->lock();
      ASSERT_TRUE(guard.ok());
      auto node_root = guard->read_node_btree_root();
      auto block_root = guard->read_block_btree_root();
      ASSERT_TRUE(node_root.ok() && block_root.ok());
      auto pc_entry = find_node_btree_entry(guard->format(), *node_root, guard->reader(),
                                            NodeId(0x21), guard->node_page_cache());
      auto tc_entry = find_node_btree_entry(guard->format(), *node_root, guard->reader(),
                                            NodeId(0x12D), guard->node_page_cache());
      ASSERT_TRUE(pc_entry.ok() && tc_entry.ok());
      pc = *pc_entry;
      tc = *tc_entry;
      BlockAccess access = guard->block_access(*block_root);
      // The property node's data tree is read into blocks, and the heap-on-node is built over
      // them.
      auto blocks = read_data_tree(access, pc.data);
      ASSERT_TRUE(blocks.ok());
      auto heap = HeapOnNode::from_blocks(std::move(*blocks));
      ASSERT_TRUE(heap.ok());
      auto records = read_property_context(*heap);
      ASSERT_TRUE(records.ok());
      BlockCache cache;
      // Passing the access pointer lets values stored in sub-nodes be read, not only heap items.
      PropertyNode node{*heap, pc.sub_node, cache, &access};
      // With no keep list, every record is decoded.
      auto map = build_property_map(property_records_by_id(*records), nullptr, node);
      ASSERT_TRUE(map.ok()) << map.error().text();
      EXPECT_EQ(map->size(), 12u);
    }
    auto table = read_table_context(*file, tc.data, tc.sub_node);
    ASSERT_TRUE(table.ok()) << table.error().text();
    ASSERT_EQ((*table)->rows().size(), 5u);
    for (const TableRow& row : (*table)->rows()) {
      // Each column gives an optional cell; absent cells are skipped below.
      auto cells = row_columns(row, (*table)->info());
      ASSERT_TRUE(cells.ok()) << cells.error().text();
      for (std::size_t c = 0; c < cells->size(); ++c) {
        if (!(*cells)[c]) continue;
        // Each present cell is decoded with the property type its column declares.
        auto value = (*table)->read_column(*(*cells)[c], (*table)->info().columns[c].prop_type);
        EXPECT_TRUE(value.ok()) << value.error().text();
      }
    }
  }
  EXPECT_EQ(archives, 2);
}

}  // namespace
}  // namespace pst
