/*
 * Serialises heap-on-node blocks, B-trees-on-heap and property and table contexts for tests,
 * writing every integer little-endian. HeapBuilder gathers items per block and emits each block
 * with its header and page map. add_bth stacks leaf and index items into that heap bottom-up and
 * then adds the tree header. Both context builders fill their own heap through add_bth and make
 * their last item the user root, and lay_node hands the resulting blocks and sub-node payloads to
 * the PST writer.
 */
#include "tests/support/pst_writer/ltp_writer.h"

#include <algorithm>

namespace pst_test {

void put_u16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put_u32(Bytes& out, std::uint32_t v) {
  put_u16(out, static_cast<std::uint16_t>(v));
  put_u16(out, static_cast<std::uint16_t>(v >> 16));
}
void put_u64(Bytes& out, std::uint64_t v) {
  put_u32(out, static_cast<std::uint32_t>(v));
  put_u32(out, static_cast<std::uint32_t>(v >> 32));
}
// Overwrites in place; `out` must already reach `at + 1`, as operator[] checks no bounds.
void set_u16(Bytes& out, std::size_t at, std::uint16_t v) {
  out[at] = static_cast<std::uint8_t>(v);
  out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void set_u32(Bytes& out, std::size_t at, std::uint32_t v) {
  set_u16(out, at, static_cast<std::uint16_t>(v));
  set_u16(out, at + 2, static_cast<std::uint16_t>(v >> 16));
}

namespace {

// Key bytes go low first, with zeros past the eighth: 0x0E01 at size 2 gives 01 0E.
void put_key(Bytes& out, std::uint64_t key, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i)
    out.push_back(i < 8 ? static_cast<std::uint8_t>(key >> (8 * i)) : 0);
}

}  // namespace

// ---- heap -------------------------------------------------------------------------------

HeapBuilder::HeapBuilder(std::uint8_t client_sig) : client_sig_(client_sig), blocks_(1) {}

// The index is the block's item count after the push, so it counts from 1: the first item of block
// 0 gets HID 0x20, the first of block 1 gets 0x10020.
std::uint32_t HeapBuilder::add(std::span<const std::uint8_t> bytes) {
  blocks_.back().emplace_back(bytes.begin(), bytes.end());
  return make_hid(static_cast<std::uint32_t>(blocks_.size() - 1),
                  static_cast<std::uint32_t>(blocks_.back().size()));
}

void HeapBuilder::new_block() { blocks_.emplace_back(); }

// Decodes the block and 1-based index as add made them; at() throws std::out_of_range for an HID
// that names no item.
void HeapBuilder::replace(std::uint32_t hid, Bytes bytes) {
  blocks_.at(hid >> 16).at(((hid >> 5) & 0x7FF) - 1) = std::move(bytes);
}

// Each block is its header, the items back to back, an optional pad byte, then the page map:
// cAlloc, cFree 0 and cAlloc + 1 offsets. For example, block 0 with one 3-byte item gets offsets
// 12 and 15, a pad to 16, ibHnpm 16 and 24 bytes in all. Offsets are 16-bit, so a block must stay
// under 64 KiB.
std::vector<Bytes> HeapBuilder::build() const {
  std::vector<Bytes> out;
  for (std::size_t b = 0; b < blocks_.size(); ++b) {
    Bytes block;
    put_u16(block, 0);  // ibHnpm, patched below
    if (b == 0) {
      block.push_back(0xEC);  // bSig
      block.push_back(client_sig_);
      put_u32(block, user_root_);
      put_u32(block, fill_levels_);
    } else if (b % 128 == 8) {
      block.resize(block.size() + 64, 0);  // HNBITMAPHDR rgbFillLevel
    }
    std::vector<std::uint16_t> offsets{static_cast<std::uint16_t>(block.size())};
    for (const Bytes& item : blocks_[b]) {
      block.insert(block.end(), item.begin(), item.end());
      offsets.push_back(static_cast<std::uint16_t>(block.size()));
    }
    // The pad comes after the last offset was taken, so the page map starts at an even offset and
    // the pad byte belongs to no item.
    if (block.size() % 2) block.push_back(0);
    set_u16(block, 0, static_cast<std::uint16_t>(block.size()));
    put_u16(block, static_cast<std::uint16_t>(blocks_[b].size()));  // cAlloc
    put_u16(block, 0);                                              // cFree
    for (std::uint16_t offset : offsets) put_u16(block, offset);
    out.push_back(std::move(block));
  }
  return out;
}

// ---- B-tree-on-heap -----------------------------------------------------------------------

std::uint32_t add_bth(HeapBuilder& heap, const BthShape& shape,
                      const std::vector<BthRecord>& records) {
  // Records must arrive sorted by key, because each leaf and index entry takes its first child's
  // key. Every index level groups per_item children except the topmost, which takes all the rest,
  // so exactly one root item results. For example, 12 records with per_item 3 and two levels give
  // 4 leaves, 2 index items and 1 root.
  std::uint32_t root = 0;
  if (!records.empty()) {
    struct Child {
      std::uint64_t key;
      std::uint32_t hid;
    };
    const std::size_t per_leaf = shape.index_levels == 0 ? records.size() : shape.per_item;
    std::vector<Child> level;
    for (std::size_t i = 0; i < records.size(); i += per_leaf) {
      Bytes item;
      const std::size_t end = std::min(records.size(), i + per_leaf);
      for (std::size_t r = i; r < end; ++r) {
        put_key(item, records[r].key, shape.key_size);
        item.insert(item.end(), records[r].data.begin(), records[r].data.end());
      }
      // The first leaf fills the current block; with new_block_per_item, every later leaf and
      // every index item opens a new one.
      if (shape.new_block_per_item && !level.empty()) heap.new_block();
      level.push_back({records[i].key, heap.add(item)});
    }
    for (int l = 1; l <= shape.index_levels; ++l) {
      const std::size_t group = l == shape.index_levels ? level.size() : shape.per_item;
      std::vector<Child> next;
      for (std::size_t i = 0; i < level.size(); i += group) {
        Bytes item;
        const std::size_t end = std::min(level.size(), i + group);
        for (std::size_t c = i; c < end; ++c) {
          put_key(item, level[c].key, shape.key_size);
          put_u32(item, level[c].hid);
        }
        if (shape.new_block_per_item) heap.new_block();
        next.push_back({level[i].key, heap.add(item)});
      }
      level = std::move(next);
    }
    root = level.front().hid;
  }
  // The header lands after the tree items, in whichever block is current; with no records hidRoot
  // stays 0.
  Bytes header{kSigTree, shape.key_size, shape.ent_size, shape.index_levels};
  put_u32(header, root);
  return heap.add(header);
}

// ---- property context -----------------------------------------------------------------------

PropertyContextBuilder::PropertyContextBuilder() : heap_(kSigProperties) {}

// The type code plus the 4-byte value make up the 6-byte entry of the default shape; records with
// repeated ids are all kept.
PropertyContextBuilder& PropertyContextBuilder::add_raw(std::uint16_t id, std::uint16_t type_code,
                                                        std::uint32_t value) {
  Bytes data;
  put_u16(data, type_code);
  put_u32(data, value);
  records_.push_back({id, std::move(data)});
  return *this;
}

// The value item enters the heap at once, ahead of the tree that build() adds later.
PropertyContextBuilder& PropertyContextBuilder::add_heap(std::uint16_t id, std::uint16_t type_code,
                                                         const Bytes& bytes) {
  return add_raw(id, type_code, heap_.add(bytes));
}

PropertyContextBuilder& PropertyContextBuilder::add_sub_node(std::uint16_t id,
                                                             std::uint16_t type_code,
                                                             std::uint32_t node_id,
                                                             const Bytes& bytes) {
  sub_nodes_[node_id] = bytes;
  return add_raw(id, type_code, node_id);
}

// stable_sort keeps repeated ids in insertion order. Each call appends another tree and header to
// the same heap and makes that header the user root.
std::vector<Bytes> PropertyContextBuilder::build() {
  std::vector<BthRecord> sorted = records_;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const BthRecord& a, const BthRecord& b) { return a.key < b.key; });
  heap_.set_user_root(add_bth(heap_, shape_, sorted));
  return heap_.build();
}

// ---- table context --------------------------------------------------------------------------

namespace {

std::uint8_t cell_size(std::uint16_t type_code) {
  switch (type_code) {
    case 0x0002:
      return 2;  // Integer16
    case 0x000B:
      return 1;  // Boolean
    case 0x0005:
    case 0x0006:
    case 0x0007:
    case 0x0014:
    case 0x0040:
      return 8;
    default:
      return 4;  // 4-byte numbers and HNIDs
  }
}

}  // namespace

// Built blocks carry kSigTable as their client signature, and row-index keys are the 4-byte row
// ids.
TableContextBuilder::TableContextBuilder(bool unicode) : unicode_(unicode), heap_(kSigProperties) {
  heap_.set_client_sig(kSigTable);
  index_shape_.key_size = 4;
  index_shape_.ent_size = unicode ? 4 : 2;
}

// Packs columns by width, keeping the caller's order within each width and assigning existence
// bits in that same order. For sample_tc's six columns: the 8-byte cell sits at 8, the 4-byte
// cells at 16, 20 and 24 (ib4 28), the 2-byte cell at 28 (ib2 30) and the 1-byte cell at 30 (ib1
// 31). Eight columns need one bitmap byte, so ibm is 32.
void TableContextBuilder::auto_layout(
    const std::vector<std::pair<std::uint16_t, std::uint16_t>>& columns) {
  columns_.clear();
  columns_.push_back({0x0003, 0x67F2, 0, 4, 0});
  columns_.push_back({0x0003, 0x67F3, 4, 4, 1});
  std::uint16_t at = 8;
  std::uint8_t bit = 2;
  for (std::uint8_t size : {8, 4, 2, 1}) {
    for (const auto& [type, id] : columns) {
      if (cell_size(type) != size) continue;
      columns_.push_back({type, id, at, size, bit++});
      at = static_cast<std::uint16_t>(at + size);
    }
    if (size == 4) ib4_ = at;
    if (size == 2) ib2_ = at;
    if (size == 1) ib1_ = at;
  }
  ibm_ = static_cast<std::uint16_t>(ib1_ + (columns_.size() + 7) / 8);
}

void TableContextBuilder::set_layout(std::vector<TcColumn> columns, std::uint16_t ib4,
                                     std::uint16_t ib2, std::uint16_t ib1, std::uint16_t ibm) {
  columns_ = std::move(columns);
  ib4_ = ib4;
  ib2_ = ib2;
  ib1_ = ib1;
  ibm_ = ibm;
}

// The row id and version are written only when the row spans 8 bytes, and the existence bits of
// the row id and version columns are set wherever the layout put them. Bit i is in byte ib1 + i /
// 8 under mask 0x80 >> i % 8, so bit 2 is 0x20 of the first bitmap byte.
TableContextBuilder& TableContextBuilder::add_row(std::uint32_t row_id, std::uint32_t row_version) {
  Bytes row(ibm_, 0);
  if (row.size() >= 8) {
    set_u32(row, 0, row_id);
    set_u32(row, 4, row_version);
  }
  rows_.push_back(std::move(row));
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    if (columns_[c].prop_id == 0x67F2 || columns_[c].prop_id == 0x67F3) {
      Bytes& r = rows_.back();
      const std::size_t byte = ib1_ + columns_[c].i_bit / 8;
      if (byte < r.size()) r[byte] |= static_cast<std::uint8_t>(0x80 >> (columns_[c].i_bit % 8));
    }
  }
  return *this;
}

// Needs a prior add_row. Only cb_data bytes of `value` are kept, low first and clipped at the
// row's end: a 2-byte cell given 0x12345 stores 45 23.
TableContextBuilder& TableContextBuilder::set(std::size_t column, std::uint64_t value) {
  const TcColumn& col = columns_.at(column);
  Bytes& row = rows_.back();
  for (std::size_t i = 0; i < col.cb_data && col.ib_data + i < row.size(); ++i) {
    row[col.ib_data + i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
  const std::size_t byte = ib1_ + col.i_bit / 8;
  if (byte < row.size()) row[byte] |= static_cast<std::uint8_t>(0x80 >> (col.i_bit % 8));
  return *this;
}

// rows_per_block must be above 0, since build() steps through the rows by that count.
void TableContextBuilder::rows_in_sub_node(std::uint32_t node_id, std::size_t rows_per_block,
                                           std::size_t block_slack) {
  rows_node_ = node_id;
  rows_per_block_ = rows_per_block;
  block_slack_ = block_slack;
}

// Heap items go in this order: the row-index tree, then the row matrix if it stays in the heap,
// then TCINFO as the user root.
std::vector<Bytes> TableContextBuilder::build() {
  // Row index: row id -> position in the row matrix.
  std::vector<BthRecord> index;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const Bytes& row = rows_[i];
    // The key is read back from the row's first 4 bytes, so edits made through row_bytes count; a
    // row shorter than 4 bytes is indexed as id 0.
    const std::uint32_t id =
        row.size() >= 4 ? (row[0] | row[1] << 8 | row[2] << 16 | std::uint32_t{row[3]} << 24) : 0;
    Bytes data;
    if (unicode_)
      put_u32(data, static_cast<std::uint32_t>(i));
    else
      put_u16(data, static_cast<std::uint16_t>(i));
    index.push_back({id, std::move(data)});
  }
  for (const auto& [id, position] : extra_index_) {
    Bytes data;
    if (unicode_)
      put_u32(data, position);
    else
      put_u16(data, static_cast<std::uint16_t>(position));
    index.push_back({id, std::move(data)});
  }
  std::stable_sort(index.begin(), index.end(),
                   [](const BthRecord& a, const BthRecord& b) { return a.key < b.key; });
  const std::uint32_t row_index = add_bth(heap_, index_shape_, index);

  std::uint32_t hnid_rows = 0;
  row_blocks_.clear();
  // In the sub-node case build() only records the blocks, each rows_per_block rows plus
  // block_slack bytes of 0xAB, for the caller to lay, and hnidRows names the sub-node. In the heap
  // case having no rows leaves hnidRows 0; no_row_matrix always does.
  if (!rows_absent_ && rows_node_ != 0) {
    hnid_rows = rows_node_;
    for (std::size_t i = 0; i < rows_.size(); i += rows_per_block_) {
      Bytes block;
      for (std::size_t r = i; r < std::min(rows_.size(), i + rows_per_block_); ++r) {
        block.insert(block.end(), rows_[r].begin(), rows_[r].end());
      }
      block.resize(block.size() + block_slack_, 0xAB);
      row_blocks_.push_back(std::move(block));
    }
  } else if (!rows_absent_ && !rows_.empty()) {
    Bytes matrix;
    for (const Bytes& row : rows_) matrix.insert(matrix.end(), row.begin(), row.end());
    hnid_rows = heap_.add(matrix);
  }

  // A nonzero override replaces cCols, yet a descriptor still follows for every column.
  Bytes info{tcinfo_type_,
             ccols_override_ ? ccols_override_ : static_cast<std::uint8_t>(columns_.size())};
  put_u16(info, ib4_);
  put_u16(info, ib2_);
  put_u16(info, ib1_);
  put_u16(info, ibm_);
  put_u32(info, row_index);
  put_u32(info, hnid_rows);
  put_u32(info, 0);  // hidIndex
  for (const TcColumn& col : columns_) {
    put_u16(info, col.type_code);
    put_u16(info, col.prop_id);
    put_u16(info, col.ib_data);
    info.push_back(col.cb_data);
    info.push_back(col.i_bit);
  }
  heap_.set_user_root(heap_.add(info));
  return heap_.build();
}

// ---- laying nodes into a file ------------------------------------------------------------

LaidNode lay_node(PstWriter& writer, std::uint32_t nid, const std::vector<Bytes>& heap_blocks,
                  const std::map<std::uint32_t, Bytes>& sub_values, std::size_t value_block_size,
                  const std::map<std::uint32_t, std::vector<Bytes>>& sub_blocks) {
  // Sub-nodes are added values first, then block lists, each in ascending node id because the maps
  // are ordered; a sub-node tree is written only when at least one exists, otherwise sub_bid stays
  // 0.
  LaidNode laid;
  laid.data_bid = writer.add_data_tree_blocks(heap_blocks);
  std::vector<SubNode> subs;
  for (const auto& [sub_nid, bytes] : sub_values) {
    subs.push_back({sub_nid, writer.add_data_tree(bytes, value_block_size)});
  }
  for (const auto& [sub_nid, blocks] : sub_blocks) {
    subs.push_back({sub_nid, writer.add_data_tree_blocks(blocks)});
  }
  if (!subs.empty()) laid.sub_bid = writer.add_sub_node_tree(subs);
  writer.add_node(nid, laid.data_bid, laid.sub_bid);
  return laid;
}

}  // namespace pst_test
