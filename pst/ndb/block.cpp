/*
 * Reads one block at the offset a block B-tree entry gives, checks its trailer and CRC, and
 * returns either decoded data bytes or an internal block's child ids. read_block reads cb plus the
 * trailer, rounded up to 64, in one go. Bit 1 of the entry's id sends the buffer to read_internal.
 * Otherwise the data bytes are checked and decoded in place, and the same buffer is handed to
 * DataBlock. BlockAccess joins this to the lookup: find clears bit 0 and searches the block B-tree
 * through the page cache, and read runs find then read_block.
 */
#include "pst/ndb/block.h"

#include <algorithm>

#include "pst/byte_cursor.h"
#include "pst/crc.h"
#include "pst/ndb/encoding.h"
#include "pst/ndb/read_write.h"

namespace pst {
namespace {

using Kind = NdbError::Kind;

// The btype byte that must open every internal block.
constexpr std::uint8_t kInternalBlockType = 0x01;

// Rounds n up to the block alignment, e.g. cb 100 plus a 16-byte trailer (116) becomes 128.
std::size_t round_up(std::size_t n) {
  return (n + kBlockAlignment - 1) / kBlockAlignment * kBlockAlignment;
}

// The error kind follows the form; the bad id is carried along.
IoError bad_trailer_id(const FormTraits& t, BlockId id) {
  return wrap_ndb_error(NdbError(t.format == PstFormat::Unicode ? Kind::InvalidUnicodeBlockTrailerId
                                                                : Kind::InvalidAnsiBlockTrailerId,
                                 id.value()));
}

// The trailer's cb must lie in 1..max_block_data_size; 0 is refused.
bool valid_trailer_size(const FormTraits& t, std::uint16_t cb) {
  return cb >= 1 && cb <= t.max_block_data_size;
}

Result<Block> read_internal(const FormTraits& t, std::span<const std::uint8_t> buffer,
                            std::uint16_t cb) {
  ByteCursor c(buffer);
  std::uint8_t type = c.u8();
  if (type != kInternalBlockType) {
    return wrap_ndb_error(NdbError(Kind::InvalidInternalBlockType, type));
  }
  InternalBlock block;
  block.level = c.u8();
  block.entry_count = c.u16();
  block.total_size = c.u32();
  // Checked before the subtraction below, so cb - header never wraps.
  if (cb < kInternalBlockHeaderSize) return wrap_ndb_error(NdbError(Kind::InvalidBlockSize, cb));
  // Ids are id_size bytes each. In Unicode, cb 24 leaves 16 bytes past the header, room for 2 ids,
  // so a cEnt of 3 is refused.
  std::size_t entries_size = std::size_t{block.entry_count} * t.id_size;
  if (entries_size > cb - kInternalBlockHeaderSize) {
    return wrap_ndb_error(NdbError(Kind::InvalidInternalBlockEntryCount, block.entry_count));
  }
  block.children.reserve(block.entry_count);
  for (std::uint16_t i = 0; i < block.entry_count; ++i) {
    block.children.emplace_back(c.uint(t.id_size));
  }
  // The trailer sits after cb bytes and the padding that header, entries and trailer alone
  // would need to reach a multiple of 64.
  std::size_t used = kInternalBlockHeaderSize + entries_size + t.block_trailer_size;
  std::size_t gap = round_up(used) - used;
  // Unicode, two ids, cb 24: used = 8 + 16 + 16 = 40 and gap = 24, so the trailer sits at 48. A cb
  // larger than header and ids pushes it past the buffer, giving end of file.
  std::size_t at = std::size_t{cb} + gap;
  if (at + t.block_trailer_size > buffer.size()) return IoError::unexpected_eof();
  // Only the range of this cb is checked, not equality with the entry's cb.
  block.trailer = parse_block_trailer(t.format, buffer.subspan(at, t.block_trailer_size));
  if (!valid_trailer_size(t, block.trailer.size)) {
    return wrap_ndb_error(NdbError(Kind::InvalidBlockSize, block.trailer.size));
  }
  if (!block.trailer.block.is_internal()) return bad_trailer_id(t, block.trailer.block);
  // The CRC covers the cb stored bytes; internal blocks are never decoded.
  std::uint32_t crc = compute_crc(0, buffer.first(cb));
  if (crc != block.trailer.crc) return wrap_ndb_error(NdbError(Kind::InvalidBlockCrc, crc));
  return Block(std::move(block));
}

}  // namespace

// Copies the bytes once into a shared buffer, which later copies of the block share.
DataBlock::DataBlock(std::vector<std::uint8_t> bytes, BlockTrailer trailer, NdbCryptMethod crypt)
    : size_(bytes.size()), trailer_(trailer), crypt_(crypt) {
  auto copy = std::make_shared_for_overwrite<std::uint8_t[]>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), copy.get());
  bytes_ = std::move(copy);
}

// In Unicode the CRC comes before a 64-bit id; in ANSI a 32-bit id comes first, then the CRC.
BlockTrailer parse_block_trailer(PstFormat format, std::span<const std::uint8_t> bytes) {
  ByteCursor c(bytes);
  BlockTrailer trailer;
  trailer.size = c.u16();
  trailer.signature = c.u16();
  if (format == PstFormat::Unicode) {
    trailer.crc = c.u32();
    trailer.block = BlockId(c.u64());
  } else {
    trailer.block = BlockId(c.u32());
    trailer.crc = c.u32();
  }
  return trailer;
}

Result<Block> read_block(PstFormat format, PstReader& reader, NdbCryptMethod crypt,
                         const BlockBTreeEntry& entry) {
  const FormTraits& t = traits_of(format);
  std::uint16_t cb = entry.size;
  // Refused before anything is read, so a damaged entry never sizes a buffer beyond 8 KiB.
  if (cb > t.max_block_data_size) return wrap_ndb_error(NdbError(Kind::InvalidBlockSize, cb));
  // Not zero-filled: the read fills every byte or fails.
  const std::size_t rounded = round_up(std::size_t{cb} + t.block_trailer_size);
  std::shared_ptr<std::uint8_t[]> storage = std::make_shared_for_overwrite<std::uint8_t[]>(rounded);
  std::span<std::uint8_t> buffer(storage.get(), rounded);
  // A file shorter than offset plus the rounded size fails here.
  PST_TRY_VOID(reader.read_exact_at(entry.block.index, buffer));

  // Internal blocks leave before any decoding.
  if (entry.block.block.is_internal()) return read_internal(t, buffer, cb);

  // A data block's trailer fills the last bytes of the rounded read, e.g. bytes 112..127 for a
  // Unicode cb of 100.
  BlockTrailer trailer = parse_block_trailer(t.format, buffer.last(t.block_trailer_size));
  // The entry's cb and the trailer's must agree. Entry cb 99 rounds to the same 128 bytes and
  // finds a trailer saying 100.
  if (!valid_trailer_size(t, trailer.size) || trailer.size != cb) {
    return wrap_ndb_error(NdbError(Kind::InvalidBlockSize, trailer.size));
  }
  if (trailer.block.is_internal()) return bad_trailer_id(t, trailer.block);
  std::span<std::uint8_t> data = buffer.first(cb);
  // The CRC is taken over the stored, still-encoded bytes.
  std::uint32_t crc = compute_crc(0, data);
  if (crc != trailer.crc) return wrap_ndb_error(NdbError(Kind::InvalidBlockCrc, crc));

  // The data bytes are the front of the buffer already: decoded in place and kept there.
  switch (crypt) {
    case NdbCryptMethod::None:
      break;
    case NdbCryptMethod::Permute:
      decode_permute(data);
      break;
    case NdbCryptMethod::Cyclic:
      // The key is the low 32 bits of the trailer's id with the low two bits cleared.
      decode_cyclic(data, static_cast<std::uint32_t>(trailer.block.value()) & ~3u);
      break;
  }
  // The buffer moves into the block, and data() exposes its first cb bytes.
  return Block(DataBlock(std::move(storage), cb, trailer, crypt));
}

// Ids that differ only in bit 0 find the same entry.
Result<BlockBTreeEntry> BlockAccess::find(BlockId id) {
  return find_block_btree_entry(format, block_root, reader, id.without_reserved_bit(),
                                block_page_cache);
}

// A failed lookup is returned before anything is read.
Result<Block> BlockAccess::read(BlockId id) {
  PST_TRY(BlockBTreeEntry entry, find(id));
  return read_block(format, reader, crypt, entry);
}

}  // namespace pst
