/*
 * Turns a data tree into its data blocks in two ways. collect reads every block below the root and
 * returns them in tree order. open_data_tree_reader decodes only the internal blocks and queues
 * the leaves' block B-tree entries, and DataTreeReader then reads each data block when the stream
 * reaches it. Both walks share Walk, which adds every leaf's aligned footprint against the file
 * size, and a caller-owned BlockCache that each block is taken from while in use and put back into
 * afterwards.
 */
#include "pst/ndb/data_tree.h"

#include <algorithm>
#include <cstring>

#include "pst/diagnostics.h"
#include "pst/ndb/read_write.h"

namespace pst {
namespace {

using Kind = NdbError::Kind;

// State of one walk, shared by all its branches: the room its data blocks take in the file
// (each at least 64 bytes with its trailer, however small its data) against the file's size.
struct Walk {
  BlockAccess& access;
  BlockCache& cache;
  std::uint64_t file_size = access.reader.size();
  // Sum over the leaves of size plus trailer, rounded up to kBlockAlignment; compared with
  // file_size after each leaf is added.
  std::uint64_t footprint = 0;
  // Sum of the leaves' raw sizes; open_data_tree_reader turns it into the reader's queued_bytes_.
  std::uint64_t bytes = 0;
};

Result<void> check_depth(const InternalBlock& block, int internal_depth) {
  // The root is depth 0, so an internal block at depth 2 (below an XXBLOCK and an XBLOCK) is
  // refused; the error carries that block's own cLevel, e.g. 0x01 when an XBLOCK turns up at depth
  // 2.
  if (internal_depth >= kMaxDataTreeInternalLevels) {
    return wrap_ndb_error(NdbError(Kind::InvalidInternalBlockLevel, block.level));
  }
  return {};
}

Result<void> add_data_block(Walk& walk, std::uint64_t size, const InternalBlock& parent) {
  const std::uint64_t trailer = traits_of(walk.access.format).block_trailer_size;
  walk.bytes += size;
  // The leaf is counted before the check, so the entry that crosses the limit is included; a
  // 1-byte block still adds at least one whole aligned unit once its trailer is added.
  walk.footprint += (size + trailer + kBlockAlignment - 1) / kBlockAlignment * kBlockAlignment;
  if (walk.footprint > walk.file_size) {
    return wrap_ndb_error(NdbError(Kind::InvalidInternalBlockEntryCount, parent.entry_count));
  }
  return {};
}

// Takes the child out of the cache, or reads it; the caller puts it back.
Result<Block> take_or_read(Walk& walk, BlockId child) {
  // Taking moves the block out of the map, so the caller holds it by value and a nested put under
  // the same id (a child listed twice, or a block listing itself) cannot overwrite it while it is
  // in use.
  if (auto cached = walk.cache.take(child)) return std::move(*cached);
  return walk.access.read(child);
}

// Depth first over the children, so out is in tree order; the first failure ends the walk and
// leaves the blocks pushed so far in out.
Result<void> collect(const InternalBlock& block, Walk& walk, int internal_depth,
                     std::vector<DataBlock>& out) {
  PST_TRY_VOID(check_depth(block, internal_depth));
  for (BlockId child : block.children) {
    PST_TRY(Block child_block, take_or_read(walk, child));
    Result<void> step;
    if (const auto* data = std::get_if<DataBlock>(&child_block)) {
      step = add_data_block(walk, data->size(), block);
      // A block is pushed only once it has passed the footprint check.
      if (step) out.push_back(*data);
    } else {
      step = collect(std::get<InternalBlock>(child_block), walk, internal_depth + 1, out);
    }
    // Put back before the error is passed on, so the cache keeps every block read even when the
    // walk fails.
    walk.cache.put(child, std::move(child_block));
    PST_TRY_VOID(std::move(step));
  }
  return {};
}

}  // namespace

std::optional<Block> BlockCache::take(BlockId id) {
  auto it = blocks_.find(id);
  if (it == blocks_.end()) return std::nullopt;
  std::optional<Block> block(std::move(it->second));
  blocks_.erase(it);
  return block;
}

void BlockCache::put(BlockId id, Block block) { blocks_.insert_or_assign(id, std::move(block)); }

Result<std::vector<DataBlock>> data_tree_blocks(const Block& root, BlockAccess& access,
                                                BlockCache& cache) {
  std::vector<DataBlock> out;
  // A lone data block is its own list; the root itself is never put into the cache.
  if (const auto* data = std::get_if<DataBlock>(&root)) {
    out.push_back(*data);
    return out;
  }
  Walk walk{access, cache};
  PST_TRY_VOID(collect(std::get<InternalBlock>(root), walk, 0, out));
  return out;
}

Result<std::vector<DataBlock>> read_data_tree(BlockAccess& access, BlockId data) {
  PST_TRY(BlockBTreeEntry entry,
          find_block_btree_entry(access.format, access.block_root, access.reader, data,
                                 access.block_page_cache));
  PST_TRY(Block root, read_block(access.format, access.reader, access.crypt, entry));
  BlockCache cache;
  // A fresh cache for each call, so nothing decoded here outlives it.
  return data_tree_blocks(root, access, cache);
}

// ---- DataTreeReader ----

namespace {

// Same walk as collect, but leaves become queued entries and only internal children are decoded.
Result<void> queue_leaves(const InternalBlock& block, Walk& walk, int internal_depth,
                          std::vector<BlockBTreeEntry>& queue) {
  PST_TRY_VOID(check_depth(block, internal_depth));
  for (BlockId child : block.children) {
    // A leaf is only looked up, not read: its entry's size feeds the footprint and the stream's
    // byte count, so a damaged data block fails only when the stream reaches it.
    if (!child.is_internal()) {
      PST_TRY(BlockBTreeEntry entry, walk.access.find(BlockId(child.value() & ~std::uint64_t{3})));
      PST_TRY_VOID(add_data_block(walk, entry.size, block));
      queue.push_back(entry);
      continue;
    }
    PST_TRY(Block child_block, take_or_read(walk, child));
    Result<void> step;
    if (const auto* inner = std::get_if<InternalBlock>(&child_block)) {
      step = queue_leaves(*inner, walk, internal_depth + 1, queue);
    }
    walk.cache.put(child, std::move(child_block));
    PST_TRY_VOID(std::move(step));
  }
  return {};
}

}  // namespace

Result<DataTreeReader> open_data_tree_reader(const Block& root, BlockAccess& access,
                                             BlockCache& cache) {
  DataTreeReader reader(access.reader, access.format, access.crypt);
  if (const auto* data = std::get_if<DataBlock>(&root)) {
    // A single data block becomes the current block with an empty queue, so remaining() is its
    // size.
    reader.current_ = *data;
    return reader;
  }
  Walk walk{access, cache};
  PST_TRY_VOID(queue_leaves(std::get<InternalBlock>(root), walk, 0, reader.queue_));
  reader.queued_bytes_ = walk.bytes;
  return reader;
}

std::uint64_t DataTreeReader::remaining() const {
  std::uint64_t in_current = current_ ? current_->size() - position_ : 0;
  return in_current + queued_bytes_;
}

Result<bool> DataTreeReader::next_block() {
  if (next_ == queue_.size()) return false;
  const BlockBTreeEntry entry = queue_[next_++];
  // The entry is dequeued and its size subtracted before the read, so a block that fails to read
  // is skipped on the next call; the min keeps queued_bytes_ from wrapping below zero.
  queued_bytes_ -= std::min<std::uint64_t>(queued_bytes_, entry.size);
  PST_TRY(Block block, read_block(format_, *reader_, crypt_, entry));
  auto* data = std::get_if<DataBlock>(&block);
  // The queue holds only leaf entries, so an internal block here is an error, reported with cLevel
  // 0.
  if (!data) {
    emit_diagnostic(DiagnosticLevel::Error, "PstInvalidDataTreeIntermediateBlock",
                    "Data tree intermediate block has non-leaf sub-entry");
    return wrap_ndb_error(NdbError(Kind::InvalidInternalBlockLevel, 0));
  }
  current_ = std::move(*data);
  position_ = 0;
  return true;
}

Result<std::size_t> DataTreeReader::read(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  for (;;) {
    if (current_) {
      std::size_t n = std::min(out.size() - done, current_->size() - position_);
      if (n > 0) std::memcpy(out.data() + done, current_->data().data() + position_, n);
      position_ += n;
      done += n;
    }
    // A zero-length out returns here before any block is read; otherwise the loop pulls blocks
    // until out is full or the queue ends.
    if (done == out.size()) return done;
    // If the next block fails, the bytes already copied stay in out but their count is not
    // returned.
    PST_TRY(bool more, next_block());
    if (!more) return done;
  }
}

Result<void> DataTreeReader::append(std::vector<std::uint8_t>& out, std::uint64_t n) {
  // The sizes the tree claims only bound the first reservation; the buffer grows with the
  // bytes actually read, so a damaged claim cannot size an allocation on its own.
  constexpr std::uint64_t kReserveLimit = 64u << 20;
  // read_to_end passes UINT64_MAX as n, so the reservation is capped by remaining() and by 64 MiB.
  out.reserve(out.size() + static_cast<std::size_t>(std::min({n, remaining(), kReserveLimit})));
  while (n > 0) {
    if (current_ && position_ < current_->size()) {
      std::size_t take =
          static_cast<std::size_t>(std::min<std::uint64_t>(n, current_->size() - position_));
      auto bytes = current_->data().subspan(position_, take);
      out.insert(out.end(), bytes.begin(), bytes.end());
      position_ += take;
      n -= take;
      continue;
    }
    PST_TRY(bool more, next_block());
    if (!more) break;
  }
  return {};
}

Result<std::vector<std::uint8_t>> DataTreeReader::read_exact(std::size_t n) {
  // Refused before any reservation or read when the claimed sizes cannot cover n; the second check
  // catches blocks whose actual data is shorter than their entries claim.
  if (n > remaining()) return IoError::unexpected_eof();
  std::vector<std::uint8_t> out;
  PST_TRY_VOID(append(out, n));
  if (out.size() != n) return IoError::unexpected_eof();
  return out;
}

Result<std::vector<std::uint8_t>> DataTreeReader::read_to_end() {
  std::vector<std::uint8_t> out;
  PST_TRY_VOID(append(out, UINT64_MAX));
  return out;
}

}  // namespace pst
