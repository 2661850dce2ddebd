// Blocks: everything in the file that is not a B-tree page. A data block holds cb bytes of a
// node's data, stored encoded by the file's NdbCryptMethod; an internal block (XBLOCK, XXBLOCK)
// lists the ids of further blocks. On disk: cb data bytes, padding, the block trailer, the whole
// rounded up to 64 bytes and never more than 8192.
//   BLOCKTRAILER, Unicode (16): cb (2), wSig (2), dwCRC (4), bid (8)
//                 ANSI    (12): cb (2), wSig (2), bid (4), dwCRC (4)
//   Internal block data: btype 0x01 (1), cLevel (1), cEnt (2), lcbTotal (4), cEnt block ids.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <variant>
#include <vector>

#include "pst/ndb/block_id.h"
#include "pst/ndb/btree.h"
#include "pst/ndb/crypt_method.h"
#include "pst/ndb/format.h"
#include "pst/ndb/ndb_error.h"
#include "pst/result.h"

namespace pst {

class PstReader;

struct BlockTrailer {
  std::uint16_t size = 0;       // cb
  std::uint16_t signature = 0;  // wSig, kept and never checked
  std::uint32_t crc = 0;
  BlockId block;
};

// Decoded data bytes. Copies share the bytes, so a block kept in a BlockCache and the same block
// handed to a caller cost one buffer.
class DataBlock {
 public:
  DataBlock(std::vector<std::uint8_t> bytes, BlockTrailer trailer, NdbCryptMethod crypt);
  // Takes the first `size` bytes of a buffer that the block owns from now on (read_block hands
  // over the buffer it read the block into, so the bytes are never copied).
  DataBlock(std::shared_ptr<const std::uint8_t[]> buffer, std::size_t size, BlockTrailer trailer,
            NdbCryptMethod crypt)
      : bytes_(std::move(buffer)), size_(size), trailer_(trailer), crypt_(crypt) {}

  std::span<const std::uint8_t> data() const { return {bytes_.get(), size_}; }
  std::size_t size() const { return size_; }
  const BlockTrailer& trailer() const { return trailer_; }
  NdbCryptMethod crypt_method() const { return crypt_; }

 private:
  std::shared_ptr<const std::uint8_t[]> bytes_;
  std::size_t size_;
  BlockTrailer trailer_;
  NdbCryptMethod crypt_;
};

struct InternalBlock {
  std::uint8_t level = 0;         // cLevel: 1 XBLOCK, 2 XXBLOCK; kept, not checked
  std::uint16_t entry_count = 0;  // cEnt
  std::uint32_t total_size = 0;   // lcbTotal; kept, not checked
  std::vector<BlockId> children;
  BlockTrailer trailer;
};

using Block = std::variant<DataBlock, InternalBlock>;

// The form's trailer from exactly block_trailer_size bytes; shared with the sub-node blocks.
BlockTrailer parse_block_trailer(PstFormat format, std::span<const std::uint8_t> bytes);

// Reads the block that a block B-tree entry describes; bit 1 of the entry's id decides whether
// it is an internal block. The caller holds the file lock.
Result<Block> read_block(PstFormat format, PstReader& reader, NdbCryptMethod crypt,
                         const BlockBTreeEntry& entry);

// Everything a block read needs while the caller holds the file lock: the reader, the form, the
// file's encoding, the block B-tree's root page and its page cache. Borrowed from a FileGuard.
struct BlockAccess {
  PstReader& reader;
  PstFormat format;
  NdbCryptMethod crypt;
  const BTreePage& block_root;
  BTreePageCache& block_page_cache;

  // The block B-tree entry for id, with bit 0 cleared first.
  Result<BlockBTreeEntry> find(BlockId id);
  // find, then read_block.
  Result<Block> read(BlockId id);
};

}  // namespace pst
