/*
 * Reads sub-node tree blocks and walks them. read_sub_node_block parses one block from its block
 * B-tree entry: it checks the size, header, entry count, trailer id and CRC, then decodes either
 * leaf or intermediate entries. find_sub_node and sub_node_entries start at depth 0 from a root
 * the caller has already parsed. They go down through read_child, which resolves each child with
 * BlockAccess::find and refuses an intermediate block deeper than allowed, so a block that lists
 * itself ends with an error instead of endless recursion.
 */
#include "pst/ndb/sub_node.h"

#include <array>

#include "pst/byte_cursor.h"
#include "pst/crc.h"
#include "pst/ndb/read_write.h"

namespace pst {
namespace {

using Kind = NdbError::Kind;

constexpr std::uint8_t kSubNodeBlockType = 0x02;

// Rounds n up to the next multiple of kBlockAlignment; a multiple stays unchanged and 0 stays 0.
std::size_t round_up(std::size_t n) {
  return (n + kBlockAlignment - 1) / kBlockAlignment * kBlockAlignment;
}

IoError ndb(Kind kind, std::uint64_t value) { return wrap_ndb_error(NdbError(kind, value)); }

// Reads the child block of an SIBLOCK entry; checks the depth before anything is read.
Result<SubNodeBlock> read_child(BlockAccess& access, BlockId child, int intermediate_depth) {
  PST_TRY(BlockBTreeEntry entry, access.find(child));
  PST_TRY(SubNodeBlock block, read_sub_node_block(access.format, access.reader, entry));
  // intermediate_depth counts the intermediate blocks above the child. With a limit of 1, a root
  // SIBLOCK at depth 0 whose child is again intermediate fails, since 0 + 1 >= 1. The error
  // carries the child's cLevel.
  if (!block.is_leaf() && intermediate_depth + 1 >= kMaxSubNodeIntermediateLevels) {
    return ndb(Kind::InvalidInternalBlockLevel, block.level);
  }
  return block;
}

Result<BlockId> find_in(const SubNodeBlock& block, BlockAccess& access, NodeId node,
                        int intermediate_depth) {
  if (block.is_leaf()) {
    for (const SubNodeEntry& e : block.leaf_entries) {
      // Linear scan that stops at the first match, so duplicate ids resolve to the earliest entry.
      if (e.node == node) return e.data;
    }
    return wrap_ndb_error(NdbError(Kind::SubNodeNotFound, node));
  }
  const auto& entries = block.intermediate_entries;
  // Entries whose id is not greater than the wanted one; the last of them leads to it.
  std::size_t lo = 0, hi = entries.size();
  // Upper-bound search: lo ends at the first entry whose id exceeds node. For ids 0x692, 0x6B2,
  // 0x6F2 and node 0x6A2, lo is 1 and entries[0] is followed. A node below 0x692 leaves lo at 0,
  // so no child is read.
  while (lo < hi) {
    std::size_t mid = lo + (hi - lo) / 2;
    if (entries[mid].node.value() <= node.value()) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo == 0) return wrap_ndb_error(NdbError(Kind::SubNodeNotFound, node));
  PST_TRY(SubNodeBlock child, read_child(access, entries[lo - 1].child, intermediate_depth));
  // Recursion depth is bounded because read_child rejects a second intermediate level.
  return find_in(child, access, node, intermediate_depth + 1);
}

Result<void> list_in(const SubNodeBlock& block, BlockAccess& access, int intermediate_depth,
                     std::vector<SubNodeEntry>& out) {
  if (block.is_leaf()) {
    // Appends in stored order with no sorting or removal of duplicates.
    out.insert(out.end(), block.leaf_entries.begin(), block.leaf_entries.end());
    return {};
  }
  for (const SubNodeIntermediateEntry& e : block.intermediate_entries) {
    PST_TRY(SubNodeBlock child, read_child(access, e.child, intermediate_depth));
    PST_TRY_VOID(list_in(child, access, intermediate_depth + 1, out));
  }
  return {};
}

}  // namespace

Result<SubNodeBlock> read_sub_node_block(PstFormat format, PstReader& reader,
                                         const BlockBTreeEntry& entry) {
  const FormTraits& t = traits_of(format);
  std::uint16_t cb = entry.size;
  // cb is checked against the format limit before the read, so an oversized entry reads no file
  // bytes.
  if (cb > t.max_block_data_size) return ndb(Kind::InvalidBlockSize, cb);
  // Sub-node blocks are parsed and dropped; a buffer on the stack spares an allocation.
  std::array<std::uint8_t, kMaxBlockSize> storage;
  // Reads cb data bytes plus the trailer, rounded up to the block alignment, so padding and
  // trailer come in the same read.
  std::span<std::uint8_t> buffer(storage.data(), round_up(std::size_t{cb} + t.block_trailer_size));
  PST_TRY_VOID(reader.read_exact_at(entry.block.index, buffer));

  ByteCursor c(buffer);
  std::uint8_t type = c.u8();
  if (type != kSubNodeBlockType) return ndb(Kind::InvalidInternalBlockType, type);
  SubNodeBlock block;
  block.level = c.u8();
  block.entry_count = c.u16();
  if (format == PstFormat::Unicode) {
    std::uint32_t padding = c.u32();
    if (padding != 0) return ndb(Kind::InvalidSubNodeBlockPadding, padding);
  }
  // Checked after the header fields are read from the aligned buffer; it also keeps the
  // subtraction below from underflowing.
  if (cb < t.sub_node_header_size) return ndb(Kind::InvalidBlockSize, cb);
  std::size_t entry_size = block.is_leaf() ? t.slentry_size : t.sientry_size;
  std::size_t entries_size = std::size_t{block.entry_count} * entry_size;
  // For example, an ANSI leaf with cEnt 2 needs 2 × 12 bytes after its header; fewer remaining
  // bytes fail with the stored count.
  if (entries_size > cb - t.sub_node_header_size) {
    return ndb(Kind::InvalidInternalBlockEntryCount, block.entry_count);
  }
  // Unicode ids are 8 bytes wide; only their low 32 bits name the sub-node.
  auto read_nid = [&] { return NodeId(static_cast<std::uint32_t>(c.uint(t.id_size))); };
  if (block.is_leaf()) {
    block.leaf_entries.reserve(block.entry_count);
    for (std::uint16_t i = 0; i < block.entry_count; ++i) {
      SubNodeEntry e;
      e.node = read_nid();
      e.data = BlockId(c.uint(t.id_size));
      std::uint64_t sub = c.uint(t.id_size);
      // Clearing bit 0 makes both 0 and 1 mean "no sub-node tree".
      if ((sub & ~std::uint64_t{1}) != 0) e.sub_node = BlockId(sub);
      block.leaf_entries.push_back(e);
    }
  } else {
    block.intermediate_entries.reserve(block.entry_count);
    for (std::uint16_t i = 0; i < block.entry_count; ++i) {
      SubNodeIntermediateEntry e;
      e.node = read_nid();
      e.child = BlockId(c.uint(t.id_size));
      block.intermediate_entries.push_back(e);
    }
  }

  std::size_t used = t.sub_node_header_size + entries_size + t.block_trailer_size;
  // The trailer offset is cb plus the padding that follows header, entries and trailer. An offset
  // past the buffer is reported as end of file rather than read out of range.
  std::size_t at = std::size_t{cb} + (round_up(used) - used);
  if (at + t.block_trailer_size > buffer.size()) return IoError::unexpected_eof();
  block.trailer = parse_block_trailer(format, buffer.subspan(at, t.block_trailer_size));
  const BlockTrailer& trailer = block.trailer;
  if (trailer.size < 1 || trailer.size > t.max_block_data_size) {
    return ndb(Kind::InvalidBlockSize, trailer.size);
  }
  // A sub-node block's trailer bid must carry the internal flag; the error kind follows the
  // format.
  if (!trailer.block.is_internal()) {
    return ndb(format == PstFormat::Unicode ? Kind::InvalidUnicodeBlockTrailerId
                                            : Kind::InvalidAnsiBlockTrailerId,
               trailer.block.value());
  }
  // CRC over exactly the cb data bytes, seeded with 0; on mismatch the error carries the computed
  // value, not the stored one.
  std::uint32_t crc = compute_crc(0, buffer.first(cb));
  if (crc != trailer.crc) return ndb(Kind::InvalidBlockCrc, crc);
  return block;
}

Result<BlockId> find_sub_node(const SubNodeBlock& root, BlockAccess& access, NodeId node) {
  return find_in(root, access, node, 0);
}

Result<std::vector<SubNodeEntry>> sub_node_entries(const SubNodeBlock& root, BlockAccess& access) {
  std::vector<SubNodeEntry> out;
  PST_TRY_VOID(list_in(root, access, 0, out));
  return out;
}

}  // namespace pst
