// Shared by the fuzz targets: rewrites every CRC the reader checks (header, B-tree and
// density pages, and the blocks the block B-tree lists), so that a mutated file fails on its
// structure instead of on a checksum. Header only: each target is one source file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

#include "pst/byte_cursor.h"
#include "pst/crc.h"
#include "pst/lib.h"

namespace pst_fuzz {

// A damaged tree may list pages over and over; one input must stay quick.
inline constexpr std::size_t kMaxCollectedPages = 256;

// Leaf entries of one B-tree (NodeBTreeEntry or BlockBTreeEntry), from the page at offset
// down; the harness's own walk, bounded in depth and pages.
template <class Entry>
void collect_btree_entries(pst::PstFormat format, pst::PstReader& reader, std::uint64_t offset,
                           bool node_tree, int depth, std::vector<Entry>& out, std::size_t& pages) {
  if (depth > pst::kMaxBTreeDepth || ++pages > kMaxCollectedPages) return;
  auto page = node_tree ? pst::read_node_btree_page(format, reader, offset)
                        : pst::read_block_btree_page(format, reader, offset);
  if (!page) return;
  if (const auto* inner = page->intermediate()) {
    for (const pst::BTreeEntry& e : inner->entries) {
      collect_btree_entries(format, reader, e.child.index, node_tree, depth + 1, out, pages);
    }
    return;
  }
  if constexpr (std::is_same_v<Entry, pst::NodeBTreeEntry>) {
    if (page->node_entries()) {
      out.insert(out.end(), page->node_entries()->begin(), page->node_entries()->end());
    }
  } else {
    if (page->block_entries()) {
      out.insert(out.end(), page->block_entries()->begin(), page->block_entries()->end());
    }
  }
}

inline void put_u32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline std::size_t round64(std::size_t n) { return (n + 63) / 64 * 64; }

inline std::vector<std::uint8_t> repair_crcs(std::vector<std::uint8_t> bytes) {
  using namespace pst;
  if (bytes.size() < 564) return bytes;
  std::uint16_t version = static_cast<std::uint16_t>(load_le(bytes, 10, 2));
  PstFormat format = version == 23 ? PstFormat::Unicode : PstFormat::Ansi;
  const FormTraits& t = traits_of(format);
  put_u32(bytes, 4, compute_crc(0, std::span(bytes).subspan(8, 471)));
  if (format == PstFormat::Unicode) {
    put_u32(bytes, 524, compute_crc(0, std::span(bytes).subspan(8, 516)));
  }
  // Pages: every 512-byte slot whose trailer names a page type.
  const std::size_t page_crc_at = format == PstFormat::Unicode ? 500 : 508;
  for (std::size_t at = 0x4200; at + kPageSize <= bytes.size(); at += kPageSize) {
    std::uint8_t type = bytes[at + t.page_crc_size];
    if (type >= 0x80 && type <= 0x86 && bytes[at + t.page_crc_size + 1] == type) {
      put_u32(bytes, at + page_crc_at,
              compute_crc(0, std::span(bytes).subspan(at, t.page_crc_size)));
    }
  }
  // Blocks: where the block B-tree says they are.
  PstReader reader = PstReader::from_bytes(bytes);
  auto header = read_header(format, reader);
  if (!header) return bytes;
  std::vector<BlockBTreeEntry> blocks;
  std::size_t pages = 0;
  collect_btree_entries(format, reader, header->root.block_btree.index, false, 0, blocks, pages);
  const std::size_t block_crc_at = format == PstFormat::Unicode ? 4 : 8;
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

}  // namespace pst_fuzz
