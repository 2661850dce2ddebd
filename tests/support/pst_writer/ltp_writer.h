// Test-only builders for the lists/tables/properties structures: a heap-on-node laid over
// several blocks, B-trees-on-heap of any depth, property contexts and table contexts. They
// produce the node's data blocks (and the sub-node payloads a context refers to); the PST
// writer lays those into a file. Layouts are written out byte by byte here on purpose, so
// that the reader's constants are checked against an independent statement of the format.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "tests/support/pst_writer/pst_writer.h"

namespace pst_test {

using Bytes = std::vector<std::uint8_t>;

void put_u16(Bytes& out, std::uint16_t v);
void put_u32(Bytes& out, std::uint32_t v);
void put_u64(Bytes& out, std::uint64_t v);
void set_u16(Bytes& out, std::size_t at, std::uint16_t v);
void set_u32(Bytes& out, std::size_t at, std::uint32_t v);

// Heap client signatures (bClientSig / bType).
inline constexpr std::uint8_t kSigTable = 0x7C;
inline constexpr std::uint8_t kSigTree = 0xB5;
inline constexpr std::uint8_t kSigProperties = 0xBC;

// A heap-on-node under construction. Items go into the current block; new_block() starts
// the next one. Block 0 starts with the 12-byte HNHDR, blocks 8, 136, ... with the 66-byte
// HNBITMAPHDR, the others with the 2-byte HNPAGEHDR; each ends with its HNPAGEMAP.
class HeapBuilder {
 public:
  explicit HeapBuilder(std::uint8_t client_sig);

  // Adds an item to the current block and returns its HID.
  std::uint32_t add(std::span<const std::uint8_t> bytes);
  std::uint32_t add(const Bytes& bytes) { return add(std::span<const std::uint8_t>(bytes)); }
  void new_block();
  std::size_t block_count() const { return blocks_.size(); }

  void set_user_root(std::uint32_t hid) { user_root_ = hid; }
  void set_fill_levels(std::uint32_t packed) { fill_levels_ = packed; }
  void set_client_sig(std::uint8_t sig) { client_sig_ = sig; }

  // Rewrites the bytes of an item that was added earlier (same size or not).
  void replace(std::uint32_t hid, Bytes bytes);

  // The blocks, each with header, items and page map.
  std::vector<Bytes> build() const;

 private:
  std::uint8_t client_sig_;
  std::uint32_t user_root_ = 0;
  std::uint32_t fill_levels_ = 0;
  std::vector<std::vector<Bytes>> blocks_;  // items per block
};

// HID of item `index` (from 1) in block `block`.
constexpr std::uint32_t make_hid(std::uint32_t block, std::uint32_t index) {
  return (block << 16) | (index << 5);
}

struct BthRecord {
  std::uint64_t key;
  Bytes data;  // cbEnt bytes
};

struct BthShape {
  std::uint8_t key_size = 2;
  std::uint8_t ent_size = 6;
  std::uint8_t index_levels = 0;  // intermediate levels above the leaves
  std::size_t per_item = 64;      // records per leaf / intermediate item
  bool new_block_per_item = false;
};

// Writes the records as leaf items with `index_levels` intermediate levels above them,
// and the BTHHEADER; returns the header's HID. No records gives hidRoot 0.
std::uint32_t add_bth(HeapBuilder& heap, const BthShape& shape,
                      const std::vector<BthRecord>& records);

// A property context: records keyed by property id; values inline, in heap items or in
// sub-nodes (whose data the caller lays into the node's sub-node tree).
class PropertyContextBuilder {
 public:
  PropertyContextBuilder();

  // A record with the 4-byte value field as given (inline values, or an HNID/HID chosen by
  // the test).
  PropertyContextBuilder& add_raw(std::uint16_t id, std::uint16_t type_code, std::uint32_t value);
  // A record whose value is a new heap item holding `bytes`.
  PropertyContextBuilder& add_heap(std::uint16_t id, std::uint16_t type_code, const Bytes& bytes);
  // A record whose value is held by sub-node `node_id`; the bytes are kept for the caller.
  PropertyContextBuilder& add_sub_node(std::uint16_t id, std::uint16_t type_code,
                                       std::uint32_t node_id, const Bytes& bytes);

  HeapBuilder& heap() { return heap_; }
  BthShape& shape() { return shape_; }

  std::vector<Bytes> build();
  // Sub-node id → value bytes, for the records added with add_sub_node.
  const std::map<std::uint32_t, Bytes>& sub_nodes() const { return sub_nodes_; }

 private:
  HeapBuilder heap_;
  BthShape shape_;
  std::vector<BthRecord> records_;
  std::map<std::uint32_t, Bytes> sub_nodes_;
};

struct TcColumn {
  std::uint16_t type_code;
  std::uint16_t prop_id;
  std::uint16_t ib_data;
  std::uint8_t cb_data;
  std::uint8_t i_bit;
};

// A table context. The column list and the four rgib offsets are given by the test (or
// laid out by auto_layout); rows are filled cell by cell.
class TableContextBuilder {
 public:
  // unicode: 4-byte row-index values (cbEnt 4) instead of 2.
  explicit TableContextBuilder(bool unicode);

  // Columns with row id (0x67F2) and row version (0x67F3) first, then the given
  // (type code, property id) pairs packed by size into the row areas.
  void auto_layout(const std::vector<std::pair<std::uint16_t, std::uint16_t>>& columns);
  void set_layout(std::vector<TcColumn> columns, std::uint16_t ib4, std::uint16_t ib2,
                  std::uint16_t ib1, std::uint16_t ibm);

  const std::vector<TcColumn>& columns() const { return columns_; }
  std::uint16_t row_size() const { return ibm_; }

  // Starts a row; cells are then set on the last row.
  TableContextBuilder& add_row(std::uint32_t row_id, std::uint32_t row_version = 0);
  // Writes `value` little-endian into the column's cbData bytes and sets its bit.
  TableContextBuilder& set(std::size_t column, std::uint64_t value);
  // A heap item for a variable-size cell; returns its HID.
  std::uint32_t add_heap_item(const Bytes& bytes) { return heap_.add(bytes); }
  Bytes& row_bytes(std::size_t row) { return rows_[row]; }

  // Where the row matrix goes: a heap item (default), a sub-node whose data is split into
  // blocks of `rows_per_block` rows (each block padded with `block_slack` extra bytes), or
  // nowhere (hnidRows 0).
  void rows_in_sub_node(std::uint32_t node_id, std::size_t rows_per_block,
                        std::size_t block_slack = 0);
  void no_row_matrix() { rows_absent_ = true; }
  // Extra row-index records pointing at arbitrary positions.
  void add_row_index_entry(std::uint32_t row_id, std::uint32_t position) {
    extra_index_.push_back({row_id, position});
  }

  HeapBuilder& heap() { return heap_; }
  BthShape& index_shape() { return index_shape_; }
  std::uint8_t& tcinfo_type() { return tcinfo_type_; }
  std::uint8_t& column_count_override() { return ccols_override_; }

  std::vector<Bytes> build();
  // For rows_in_sub_node: the row matrix's blocks, in order.
  const std::vector<Bytes>& row_blocks() const { return row_blocks_; }
  std::uint32_t rows_node_id() const { return rows_node_; }

 private:
  bool unicode_;
  HeapBuilder heap_;
  BthShape index_shape_;
  std::vector<TcColumn> columns_;
  std::uint16_t ib4_ = 8, ib2_ = 8, ib1_ = 8, ibm_ = 8;
  std::vector<Bytes> rows_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> extra_index_;
  std::uint32_t rows_node_ = 0;
  std::size_t rows_per_block_ = 0;
  std::size_t block_slack_ = 0;
  bool rows_absent_ = false;
  std::uint8_t tcinfo_type_ = kSigTable;
  std::uint8_t ccols_override_ = 0;
  std::vector<Bytes> row_blocks_;
};

// Lays a node into the file: its heap blocks as its data tree (one block per heap page) and
// its sub-nodes, each a data tree of its own: whole values split into blocks of at most
// `value_block_size` bytes (0: the largest), or explicit block lists (a row matrix).
struct LaidNode {
  std::uint64_t data_bid = 0;
  std::uint64_t sub_bid = 0;  // 0: no sub-node tree
};
LaidNode lay_node(PstWriter& writer, std::uint32_t nid, const std::vector<Bytes>& heap_blocks,
                  const std::map<std::uint32_t, Bytes>& sub_values = {},
                  std::size_t value_block_size = 0,
                  const std::map<std::uint32_t, std::vector<Bytes>>& sub_blocks = {});

}  // namespace pst_test
