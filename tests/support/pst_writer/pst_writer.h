// Test-only PST writer: lays out a valid Unicode or ANSI archive from scratch, so the reader's
// tests, fuzz seeds and benchmarks never need an outside file. Offsets and sizes are written
// out literally here rather than taken from the reader, so the two cannot share a mistake.
//
//   pst_test::PstWriter w(pst_test::Form::Unicode, pst_test::Crypt::Permute);
//   uint64_t data = w.add_data_tree(bytes);              // data block, or XBLOCK/XXBLOCK tree
//   uint64_t subs = w.add_sub_node_tree({{0x692, w.add_data_block(row)}});
//   w.add_node(0x21, data, subs);
//   std::vector<uint8_t> file = w.build();                // or w.write(path)
//
// Layers above the node database (heaps, property and table contexts, whole stores) add their
// own writer files beside this one and hand their bytes to add_data_tree_blocks / add_node.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <utility>
#include <vector>

namespace pst_test {

enum class Form { Unicode, Ansi };
enum class Crypt : std::uint8_t { None = 0, Permute = 1, Cyclic = 2 };

// CRC-32 (reflected 0xEDB88320, start 0, no final inversion), one bit at a time.
std::uint32_t pst_crc(std::span<const std::uint8_t> bytes);
// Encodes plain data bytes the way the archive stores them.
std::vector<std::uint8_t> encode_block(std::span<const std::uint8_t> plain, Crypt crypt,
                                       std::uint64_t bid);

struct SubNode {
  std::uint32_t nid;
  std::uint64_t data_bid;
  std::uint64_t sub_bid = 0;
};

class PstWriter {
 public:
  explicit PstWriter(Form form, Crypt crypt = Crypt::None);

  Form form() const { return form_; }
  // Largest data bytes in one block: 8176 Unicode, 8180 ANSI.
  std::size_t max_block_data() const;

  // ---- blocks; each returns its block id ----
  std::uint64_t add_data_block(std::span<const std::uint8_t> plain);
  // XBLOCK (level 1) or XXBLOCK (level 2) over the given children.
  std::uint64_t add_internal_block(std::uint8_t level, const std::vector<std::uint64_t>& children,
                                   std::uint32_t total_size);
  // Splits bytes into blocks of at most block_size bytes (0: the largest) and adds an XBLOCK,
  // or XXBLOCK over XBLOCKs, as the count needs. Empty bytes give an XBLOCK with no entries.
  std::uint64_t add_data_tree(std::span<const std::uint8_t> bytes, std::size_t block_size = 0,
                              std::size_t xblock_fanout = 0);
  // One data block per chunk (a heap keeps one page per block): one chunk is a lone data
  // block, more go under an XBLOCK.
  std::uint64_t add_data_tree_blocks(const std::vector<std::vector<std::uint8_t>>& chunks);
  // SLBLOCK of the given entries, SIBLOCK over (lowest nid, child bid) pairs.
  std::uint64_t add_sub_node_leaf(const std::vector<SubNode>& entries);
  std::uint64_t add_sub_node_intermediate(
      const std::vector<std::pair<std::uint32_t, std::uint64_t>>& children);
  // Sorts the entries and builds SLBLOCKs of at most per_block entries, with an SIBLOCK over
  // them when there is more than one.
  std::uint64_t add_sub_node_tree(std::vector<SubNode> entries, std::size_t per_block = 0);
  // A block stored exactly as given (cb = stored.size()), for damaged-input tests: the trailer
  // gets trailer_bid and a correct CRC. A block B-tree entry is added under bid.
  std::uint64_t add_raw_block(std::uint64_t bid, std::vector<std::uint8_t> stored,
                              std::uint64_t trailer_bid);
  // The id the next block will get (data ids step by 4; internal ones have bit 1 set).
  std::uint64_t next_block_id(bool internal) const { return next_bid_ | (internal ? 2 : 0); }

  // ---- nodes ----
  void add_node(std::uint32_t nid, std::uint64_t data_bid, std::uint64_t sub_bid = 0,
                std::uint32_t parent = 0);

  // Entries per B-tree page (0: as many as fit), to force trees of several levels.
  void set_btree_fanout(std::size_t leaf, std::size_t intermediate);
  // Slot size of node B-tree leaf entries (0: the smallest, 32 Unicode / 16 ANSI); a larger
  // slot leaves unused bytes after each entry.
  void set_node_leaf_slot_size(std::size_t size) { node_leaf_slot_ = size; }

  std::vector<std::uint8_t> build();
  void write(const std::filesystem::path& path);

  // ---- after build(): where things landed ----
  std::uint64_t block_offset(std::uint64_t bid) const { return block_offsets_.at(bid); }
  std::uint64_t node_btree_root() const { return nbt_root_; }
  std::uint64_t block_btree_root() const { return bbt_root_; }
  // Every B-tree page: (offset, is node tree, level).
  struct PageInfo {
    std::uint64_t offset;
    bool node_tree;
    int level;
  };
  const std::vector<PageInfo>& pages() const { return pages_; }

  // ---- re-sealing bytes that a test changed ----
  static void seal_header(std::vector<std::uint8_t>& file, Form form);
  static void seal_page(std::vector<std::uint8_t>& file, Form form, std::uint64_t offset);
  // Recomputes the CRC of a block whose trailer sits at the end of its rounded size.
  static void seal_block(std::vector<std::uint8_t>& file, Form form, std::uint64_t offset,
                         std::size_t cb);

 private:
  struct StoredBlock {
    std::uint64_t bid;                // as listed in the block B-tree
    std::uint64_t trailer_bid;        // as written in the trailer
    std::vector<std::uint8_t> bytes;  // as stored (encoded for data blocks)
  };
  struct NodeRecord {
    std::uint32_t nid;
    std::uint64_t data_bid;
    std::uint64_t sub_bid;
    std::uint32_t parent;
  };

  std::uint64_t store(std::uint64_t bid, std::uint64_t trailer_bid,
                      std::vector<std::uint8_t> bytes);
  std::uint64_t allocate_bid(bool internal);
  void put_id(std::vector<std::uint8_t>& out, std::uint64_t value) const;
  std::uint64_t build_tree(std::vector<std::uint8_t>& file, bool node_tree,
                           const std::vector<std::vector<std::uint8_t>>& leaf_entries,
                           const std::vector<std::uint64_t>& keys, std::uint64_t& next_page);

  Form form_;
  Crypt crypt_;
  bool wide_;  // Unicode: 8-byte ids
  std::uint64_t next_bid_ = 4;
  std::uint64_t next_page_bid_ = 1;
  std::vector<StoredBlock> blocks_;
  std::vector<NodeRecord> nodes_;
  std::size_t leaf_fanout_ = 0;
  std::size_t intermediate_fanout_ = 0;
  std::size_t node_leaf_slot_ = 0;
  std::map<std::uint64_t, std::uint64_t> block_offsets_;
  std::uint64_t nbt_root_ = 0;
  std::uint64_t bbt_root_ = 0;
  std::vector<PageInfo> pages_;
};

}  // namespace pst_test
