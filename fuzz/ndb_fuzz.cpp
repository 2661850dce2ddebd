// Fuzz target for the node-database layer: arbitrary bytes are opened as a PST of either form,
// and every node reachable through the node B-tree is looked up and read (data tree, data-tree
// reader, sub-node tree). The first input byte picks a mode: with bit 0 set the harness first
// repairs the header, page and block CRCs, so that mutations reach the checks behind them; the
// bits above pick the encoding used when the input is also read as one lone block.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/crc_repair.h"
#include "pst/byte_cursor.h"
#include "pst/lib.h"

namespace {

using namespace pst;

constexpr std::size_t kMaxNodes = 64;
constexpr std::size_t kMaxSubNodes = 32;

void read_tree(BlockAccess& access, BlockId data, BlockCache& cache) {
  (void)read_data_tree(access, data.without_reserved_bit());
  auto root = access.read(data);
  if (!root) return;
  auto reader = open_data_tree_reader(*root, access, cache);
  if (!reader) return;
  std::vector<std::uint8_t> buffer(777);
  for (int i = 0; i < 4; ++i) {
    auto n = reader->read(buffer);
    if (!n || *n == 0) break;
  }
  (void)reader->read_exact(static_cast<std::size_t>(reader->remaining() / 2));
  (void)reader->read_to_end();
}

void read_file(std::vector<std::uint8_t> bytes) {
  auto file = PstFile::open_bytes(std::move(bytes));
  if (!file) return;
  auto guard = (*file)->lock();
  if (!guard) return;
  auto node_root = guard->read_node_btree_root();
  auto block_root = guard->read_block_btree_root();
  if (!node_root || !block_root) return;
  BlockAccess access = guard->block_access(*block_root);

  std::vector<NodeBTreeEntry> nodes;
  std::size_t pages = 0;
  pst_fuzz::collect_btree_entries((*file)->format(), guard->reader(),
                                  (*file)->header().root.node_btree.index, true, 0, nodes, pages);
  if (nodes.size() > kMaxNodes) nodes.resize(kMaxNodes);
  BlockCache cache;
  for (const NodeBTreeEntry& listed : nodes) {
    auto entry = find_node_btree_entry(guard->format(), *node_root, guard->reader(), listed.node,
                                       guard->node_page_cache());
    if (!entry) continue;
    read_tree(access, entry->data, cache);
    if (!entry->sub_node) continue;
    auto sub_entry = access.find(*entry->sub_node);
    if (!sub_entry) continue;
    auto sub = read_sub_node_block(guard->format(), guard->reader(), *sub_entry);
    if (!sub) continue;
    auto all = sub_node_entries(*sub, access);
    if (!all) continue;
    std::size_t n = 0;
    for (const SubNodeEntry& s : *all) {
      if (++n > kMaxSubNodes) break;
      auto found = find_sub_node(*sub, access, s.node);
      if (found) read_tree(access, *found, cache);
    }
    (void)find_sub_node(*sub, access, NodeId(0xFFFFFFFF));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::vector<std::uint8_t> bytes(data + 1, data + size);
  // Both forms' header readers see every input, whatever wVer says.
  for (PstFormat format : {PstFormat::Unicode, PstFormat::Ansi}) {
    PstReader reader = PstReader::from_bytes(bytes);
    (void)read_header(format, reader);
    if (bytes.size() >= kPageSize) {
      for (bool node_tree : {true, false}) {
        (void)parse_btree_page(format, node_tree, std::span(bytes).first(kPageSize));
      }
    }
    // The input as one block at offset 0, its id and size taken from its first bytes.
    if (bytes.size() >= 10) {
      BlockBTreeEntry entry;
      entry.block.block = BlockId(load_le(bytes, 0, 8));
      entry.size = static_cast<std::uint16_t>(load_le(bytes, 8, 2));
      auto crypt = static_cast<NdbCryptMethod>((data[0] >> 1) % 3);
      (void)read_block(format, reader, crypt, entry);
      (void)read_sub_node_block(format, reader, entry);
    }
  }
  if (data[0] & 1) bytes = pst_fuzz::repair_crcs(std::move(bytes));
  read_file(std::move(bytes));
  return 0;
}
