// The node B-tree (NodeId -> a node's data and sub-node tree) and the block B-tree (BlockId ->
// a block's place and size), made of 512-byte pages. Lookups run under the file lock; the pages
// below the root that a lookup reads are kept in the tree's BTreePageCache until the file
// closes. Root pages are never cached: callers read them (or keep them) and pass them in.
//
// BTPAGE layout (Unicode / ANSI offsets): rgentries at 0 (488 / 496 bytes), cEnt at 488 / 496,
// cEntMax, cbEnt, cLevel after it, Unicode dwPadding (4) at 492, page trailer at 496 / 500.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "pst/ndb/block_id.h"
#include "pst/ndb/format.h"
#include "pst/ndb/ndb_error.h"
#include "pst/ndb/node_id.h"
#include "pst/ndb/page.h"
#include "pst/result.h"

namespace pst {

class PstReader;

// An intermediate entry: the lowest key under the child page, and the child.
struct BTreeEntry {
  std::uint64_t key = 0;
  BlockRef child;
};

struct NodeBTreeEntry {
  NodeId node;
  BlockId data;
  std::optional<BlockId> sub_node;  // none when stored as 0 or 1
  std::optional<NodeId> parent;     // none when stored as 0
  std::uint32_t padding = 0;        // Unicode only; kept
};

struct BlockBTreeEntry {
  BlockRef block;               // bid as stored (bit 0 may be set)
  std::uint16_t size = 0;       // cb: data bytes, trailer not counted
  std::uint16_t ref_count = 0;  // cRef; kept
  std::uint32_t padding = 0;    // Unicode only; kept
};

class BTreePage {
 public:
  struct Intermediate {
    std::uint8_t level;
    std::vector<BTreeEntry> entries;
  };
  using Entries =
      std::variant<Intermediate, std::vector<NodeBTreeEntry>, std::vector<BlockBTreeEntry>>;

  BTreePage(Entries entries, std::uint8_t entry_max, std::uint8_t entry_size, PageTrailer trailer)
      : entries_(std::move(entries)),
        entry_max_(entry_max),
        entry_size_(entry_size),
        trailer_(trailer) {}

  bool is_leaf() const { return !std::holds_alternative<Intermediate>(entries_); }
  // 0 for a leaf, 1 to 8 for an intermediate page.
  std::uint8_t level() const;
  const Intermediate* intermediate() const { return std::get_if<Intermediate>(&entries_); }
  const std::vector<NodeBTreeEntry>* node_entries() const {
    return std::get_if<std::vector<NodeBTreeEntry>>(&entries_);
  }
  const std::vector<BlockBTreeEntry>* block_entries() const {
    return std::get_if<std::vector<BlockBTreeEntry>>(&entries_);
  }
  std::uint8_t entry_max() const { return entry_max_; }
  std::uint8_t entry_size() const { return entry_size_; }
  const PageTrailer& trailer() const { return trailer_; }

 private:
  Entries entries_;
  std::uint8_t entry_max_;
  std::uint8_t entry_size_;
  PageTrailer trailer_;
};

// Pages of one tree below its root, by the page's BlockId as its parent lists it. A lookup takes
// the pages on its path out and puts them back when it returns, so a page is never shared
// between two users. Used only through the file lock (FileGuard), one lookup at a time.
class BTreePageCache {
 public:
  BTreePageCache() = default;
  BTreePageCache(const BTreePageCache&) = delete;
  BTreePageCache& operator=(const BTreePageCache&) = delete;

  std::unique_ptr<BTreePage> take(BlockId id);
  void put(BlockId id, std::unique_ptr<BTreePage> page);
  // Pages held now (a taken page does not count until it is put back).
  std::size_t size() const { return held_; }

 private:
  // A taken page leaves its slot empty rather than erased, so the take/put of every lookup
  // costs no allocation.
  std::map<BlockId, std::unique_ptr<BTreePage>> pages_;
  std::size_t held_ = 0;
};

// Reads and checks the page at byte index `offset` as a page of the node or block B-tree.
Result<BTreePage> read_node_btree_page(PstFormat format, PstReader& reader, std::uint64_t offset);
Result<BTreePage> read_block_btree_page(PstFormat format, PstReader& reader, std::uint64_t offset);

// Parses a page already in memory (exactly 512 bytes); the page readers above use it.
Result<BTreePage, NdbError> parse_btree_page(PstFormat format, bool node_tree,
                                             std::span<const std::uint8_t> page);

// Lookups from `root` down. A key that is not in the tree fails with BTreePageNotFound carrying
// the key. The block key must have bit 0 cleared; leaf entries are compared with bit 0 cleared.
Result<NodeBTreeEntry> find_node_btree_entry(PstFormat format, const BTreePage& root,
                                             PstReader& reader, NodeId node, BTreePageCache& cache);
Result<BlockBTreeEntry> find_block_btree_entry(PstFormat format, const BTreePage& root,
                                               PstReader& reader, BlockId block,
                                               BTreePageCache& cache);

// A well-formed tree has cLevel at most 8 at its root, so no path is longer than 9 pages. A
// longer path means pages that lead back to themselves; the lookup stops with
// InvalidBTreePageLevel carrying the cLevel of the page that would go deeper.
inline constexpr int kMaxBTreeDepth = 9;

}  // namespace pst
