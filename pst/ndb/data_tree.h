// A node's data: one data block, or an XBLOCK listing data blocks, or an XXBLOCK listing
// XBLOCKs. Three ways to read it: the whole tree as a list of blocks (read_data_tree,
// data_tree_blocks), or as a byte stream that reads each data block only when it reaches it
// (DataTreeReader). All run while the caller holds the file lock.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "pst/ndb/block.h"
#include "pst/result.h"

namespace pst {

// Decoded blocks by id, owned by the caller. A walk takes a block out while it uses it and puts
// it back afterwards.
class BlockCache {
 public:
  std::optional<Block> take(BlockId id);
  void put(BlockId id, Block block);
  std::size_t size() const { return blocks_.size(); }

 private:
  std::map<BlockId, Block> blocks_;
};

// A well-formed data tree has at most two internal levels (XXBLOCK, then XBLOCK). A deeper
// path can only come from blocks that list themselves or an ancestor; the walk stops with
// InvalidInternalBlockLevel carrying the cLevel of the internal block that is one level too deep.
inline constexpr int kMaxDataTreeInternalLevels = 2;
// The data blocks of one tree, each taking at least 64 bytes of the file, must fit into the
// file: only a tree that lists the same blocks over and over can exceed it, and it would expand
// a small file into gigabytes or into millions of block records. The walk stops with
// InvalidInternalBlockEntryCount carrying the cEnt of the internal block whose entries cross it.

// The node's data blocks in tree order; `data` is looked up unchanged (callers clear bit 0).
Result<std::vector<DataBlock>> read_data_tree(BlockAccess& access, BlockId data);

// The data blocks under a block the caller already read, in tree order, using and filling cache.
Result<std::vector<DataBlock>> data_tree_blocks(const Block& root, BlockAccess& access,
                                                BlockCache& cache);

// Reads a data tree front to back as one stream of bytes. Borrows the file's reader: use and
// drop it while the file lock is held.
class DataTreeReader {
 public:
  DataTreeReader(DataTreeReader&&) = default;
  DataTreeReader& operator=(DataTreeReader&&) = delete;

  // Fills out from the stream; returns fewer bytes than asked only at the end of the data.
  // After a failure the failed block is skipped; callers drop the reader.
  Result<std::size_t> read(std::span<std::uint8_t> out);
  // Exactly n bytes, or "failed to fill whole buffer" when the data ends first (refused at
  // once when n exceeds what the tree holds).
  Result<std::vector<std::uint8_t>> read_exact(std::size_t n);
  // Everything that is left.
  Result<std::vector<std::uint8_t>> read_to_end();
  // Bytes not yet read, as the queued blocks' sizes claim.
  std::uint64_t remaining() const;

 private:
  friend Result<DataTreeReader> open_data_tree_reader(const Block&, BlockAccess&, BlockCache&);
  DataTreeReader(PstReader& reader, PstFormat format, NdbCryptMethod crypt)
      : reader_(&reader), format_(format), crypt_(crypt) {}

  // Makes the next queued block current; false at the end of the queue.
  Result<bool> next_block();
  // Appends up to n bytes (fewer only at the end of the data).
  Result<void> append(std::vector<std::uint8_t>& out, std::uint64_t n);

  PstReader* reader_;
  PstFormat format_;
  NdbCryptMethod crypt_;
  std::optional<DataBlock> current_;
  std::size_t position_ = 0;
  std::vector<BlockBTreeEntry> queue_;
  std::size_t next_ = 0;
  std::uint64_t queued_bytes_ = 0;
};

Result<DataTreeReader> open_data_tree_reader(const Block& root, BlockAccess& access,
                                             BlockCache& cache);

}  // namespace pst
