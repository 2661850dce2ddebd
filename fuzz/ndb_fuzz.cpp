// Fuzz target for the node-database layer: arbitrary bytes are opened as a PST of either form,
// and every node reachable through the node B-tree is looked up and read (data tree, data-tree
// reader, sub-node tree). The first input byte picks a mode: with bit 0 set the harness first
// repairs the header, page and block CRCs, so that mutations reach the checks behind them; the
// bits above pick the encoding used when the input is also read as one lone block.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pst/byte_cursor.h"
#include "pst/crc.h"
#include "pst/lib.h"

namespace {

using namespace pst;

constexpr std::size_t kMaxNodes = 64;
constexpr std::size_t kMaxPages = 256;
constexpr std::size_t kMaxSubNodes = 32;

// Leaf entries of one tree, from root_offset down; the harness's own walk, bounded.
template <class Entry>
void collect(PstFormat format, PstReader& reader, std::uint64_t offset, bool node_tree, int depth,
             std::vector<Entry>& out, std::size_t& pages) {
  if (depth > kMaxBTreeDepth || ++pages > kMaxPages) return;
  auto page = node_tree ? read_node_btree_page(format, reader, offset)
                        : read_block_btree_page(format, reader, offset);
  if (!page) return;
  if (const auto* inner = page->intermediate()) {
    for (const BTreeEntry& e : inner->entries) {
      collect(format, reader, e.child.index, node_tree, depth + 1, out, pages);
    }
    return;
  }
  if constexpr (std::is_same_v<Entry, NodeBTreeEntry>) {
    if (page->node_entries())
      out.insert(out.end(), page->node_entries()->begin(), page->node_entries()->end());
  } else {
    if (page->block_entries())
      out.insert(out.end(), page->block_entries()->begin(), page->block_entries()->end());
  }
}

void put_u32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::size_t round64(std::size_t n) { return (n + 63) / 64 * 64; }

// Rewrites every CRC the reader checks, so that a mutated file fails on its structure instead.
std::vector<std::uint8_t> repair_crcs(std::vector<std::uint8_t> bytes) {
  if (bytes.size() < 564) return bytes;
  std::uint16_t version = static_cast<std::uint16_t>(load_le(bytes, 10, 2));
  PstFormat format = version == 23 ? PstFormat::Unicode : PstFormat::Ansi;
  const FormTraits& t = traits_of(format);
  put_u32(bytes, 4, compute_crc(0, std::span(bytes).subspan(8, 471)));
  if (format == PstFormat::Unicode)
    put_u32(bytes, 524, compute_crc(0, std::span(bytes).subspan(8, 516)));
  // Pages: every 512-byte slot whose trailer names a page type.
  std::size_t crc_at = format == PstFormat::Unicode ? 500 : 508;
  for (std::size_t at = 0x4200; at + 512 <= bytes.size(); at += 512) {
    std::uint8_t type = bytes[at + t.page_crc_size];
    if (type >= 0x80 && type <= 0x86 && bytes[at + t.page_crc_size + 1] == type) {
      put_u32(bytes, at + crc_at, compute_crc(0, std::span(bytes).subspan(at, t.page_crc_size)));
    }
  }
  // Blocks: where the block B-tree says they are.
  PstReader reader = PstReader::from_bytes(bytes);
  auto header = read_header(format, reader);
  if (!header) return bytes;
  std::vector<BlockBTreeEntry> blocks;
  std::size_t pages = 0;
  collect(format, reader, header->root.block_btree.index, false, 0, blocks, pages);
  std::size_t block_crc_at = format == PstFormat::Unicode ? 4 : 8;
  for (const BlockBTreeEntry& b : blocks) {
    std::size_t cb = b.size;
    if (cb > t.max_block_data_size || b.block.index > bytes.size()) continue;
    std::size_t rounded = round64(cb + t.block_trailer_size);
    if (rounded > bytes.size() - b.block.index) continue;
    std::size_t trailer = b.block.index + rounded - t.block_trailer_size;
    if (b.block.block.is_internal() && cb >= 4) {
      std::uint8_t type = bytes[b.block.index];
      std::uint8_t level = bytes[b.block.index + 1];
      std::size_t count = load_le(bytes, b.block.index + 2, 2);
      std::size_t header_size = type == 0x02 ? t.sub_node_header_size : kInternalBlockHeaderSize;
      std::size_t entry = type == 0x02 ? (level == 0 ? t.slentry_size : t.sientry_size) : t.id_size;
      std::size_t used = header_size + count * entry + t.block_trailer_size;
      trailer = b.block.index + cb + (round64(used) - used);
      if (trailer + t.block_trailer_size > b.block.index + rounded) continue;
    }
    put_u32(bytes, trailer + block_crc_at,
            compute_crc(0, std::span(bytes).subspan(b.block.index, cb)));
  }
  return bytes;
}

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
  collect((*file)->format(), guard->reader(), (*file)->header().root.node_btree.index, true, 0,
          nodes, pages);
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
  if (data[0] & 1) bytes = repair_crcs(std::move(bytes));
  read_file(std::move(bytes));
  return 0;
}
