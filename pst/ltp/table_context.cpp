/*
 * Reads a table context from a node's heap. read_table_context takes the file lock and loads the
 * heap. It then parses and checks the TCINFO header with read_table_context_info, splits the row
 * matrix (a heap item or a sub-node's data tree) into TableRow objects with split_table_rows, and
 * loads the row-id index with read_table_row_index. The resulting TableContext keeps all of these
 * in memory. row_columns turns one row into per-column cells, using the same column_rule table as
 * the header check, and read_column resolves cells that point at a heap item or a sub-node.
 */
#include "pst/ltp/table_context.h"

#include <cstring>

#include "pst/byte_cursor.h"
#include "pst/ltp/btree_heap.h"
#include "pst/ltp/ltp_error.h"
#include "pst/ndb/sub_node.h"

namespace pst {
namespace {

// Which of the row's three fixed-size areas a cell must lie in: the 4/8-byte area, the 2-byte area
// or the 1-byte area.
enum class CellArea { Four, Two, One };

struct ColumnRule {
  std::uint8_t size;
  CellArea area;
};

// The cell size and area a column type requires; nullopt for Null.
std::optional<ColumnRule> column_rule(PropertyType type) {
  using T = PropertyType;
  // Types not listed are stored in the row as a 4-byte HNID. This covers strings, binaries, GUIDs,
  // objects and all multi-value types. Integer32, Floating32 and ErrorCode also fall to the
  // default but hold their value in those 4 bytes directly.
  switch (type) {
    case T::Null:
      return std::nullopt;
    case T::Integer16:
      return ColumnRule{2, CellArea::Two};
    case T::Boolean:
      return ColumnRule{1, CellArea::One};
    case T::Floating64:
    case T::Currency:
    case T::FloatingTime:
    case T::Integer64:
    case T::Time:
      return ColumnRule{8, CellArea::Four};
    default:
      return ColumnRule{4, CellArea::Four};  // 4-byte numbers and HNIDs
  }
}

// Checks only where the cell is placed, using the rule's size rather than the descriptor's cbData.
// Example with end_4byte 16, end_2byte 18, end_1byte 19: an Integer16 at ib 16 passes (16 >= 16,
// 18 <= 18, even), and a Boolean at 18 passes (18 >= 18, 18 < 19). An Integer64 at 8 passes (8 % 4
// == 0, 16 <= 16), but at 12 it would end at 20 and fail.
bool column_offset_fits(const TableContextInfo& info, std::uint16_t ib, ColumnRule rule) {
  // Widened to 32 bits so that an ib near 0xFFFF plus the size cannot wrap.
  const std::uint32_t end = std::uint32_t{ib} + rule.size;
  switch (rule.area) {
    case CellArea::Two:
      return info.end_4byte <= ib && end <= info.end_2byte && ib % 2 == 0;
    case CellArea::One:
      return info.end_2byte <= ib && ib < info.end_1byte;
    case CellArea::Four:
      break;
  }
  // 8-byte cells share the 4-byte area, so they need only 4-byte alignment.
  return ib % 4 == 0 && end <= info.end_4byte;
}

// One existence bit per column, rounded up to whole bytes: 8 columns need 1 byte and 9 need 2.
std::size_t bitmap_size(std::size_t columns) { return (columns + 7) / 8; }

// Checks each column in descriptor order and stops at the first failure. The order is: row-id and
// row-version placement, then type, offset, size and iBit.
Result<void> check_columns(const TableContextInfo& info) {
  const std::size_t count = info.columns.size();
  for (const TableColumnDescriptor& col : info.columns) {
    // A row-id column must be at offset 0 with bit 0, and a row-version column at offset 4 with
    // bit 1. Only Integer32 columns with those property ids are held to this.
    if (col.prop_type == PropertyType::Integer32) {
      if (col.prop_id == kRowIdProperty && (col.ib_data != 0 || col.i_bit != 0)) {
        return wrap_ltp_error(LtpError(LtpErrorKind::InvalidTableContextRowIdColumn,
                                       LtpArg::num(col.prop_id),
                                       LtpArg::named(property_type_name(col.prop_type))));
      }
      if (col.prop_id == kRowVersionProperty && (col.ib_data != 4 || col.i_bit != 1)) {
        return wrap_ltp_error(LtpError(LtpErrorKind::InvalidTableContextRowVersionColumn,
                                       LtpArg::num(col.prop_id),
                                       LtpArg::named(property_type_name(col.prop_type))));
      }
    }
    const auto rule = column_rule(col.prop_type);
    if (!rule) {
      return ltp_fail_named(LtpErrorKind::InvalidTableColumnPropertyType,
                            property_type_name(col.prop_type));
    }
    if (!column_offset_fits(info, col.ib_data, *rule)) {
      return ltp_fail(LtpErrorKind::InvalidTableColumnOffset, col.ib_data);
    }
    if (col.cb_data != rule->size)
      return ltp_fail(LtpErrorKind::InvalidTableColumnSize, col.cb_data);
    // An iBit equal to the column count passes here. row_columns refuses a bit only when it falls
    // outside the row's bitmap bytes, so with 8 columns, iBit 8 is accepted here but fails when
    // cells are read.
    if (col.i_bit > count)
      return ltp_fail(LtpErrorKind::InvalidTableColumnBitmaskOffset, col.i_bit);
  }
  return {};
}

// Copies bytes [from, to) of the row into its own buffer.
ByteList slice(std::span<const std::uint8_t> row, std::size_t from, std::size_t to) {
  return ByteList(row.begin() + from, row.begin() + to);
}

}  // namespace

// Fields are read in TCINFO order, and cursor.ok() is tested after each group, so running out of
// bytes is reported as unexpected EOF before any layout check. The layout checks run only after
// every descriptor has been read.
Result<TableContextInfo> read_table_context_info(std::span<const std::uint8_t> item) {
  ByteCursor cursor(item);
  const std::uint8_t type = cursor.u8();
  if (!cursor.ok()) return IoError::unexpected_eof();
  const auto sig = heap_client_signature_from_byte(type);
  // An unknown signature byte is reported with its raw value; a known signature other than Table
  // is reported by name.
  if (!sig) return ltp_fail(LtpErrorKind::InvalidHeapNodeTypeSignature, type);
  if (*sig != HeapClientSignature::Table) {
    return ltp_fail_named(LtpErrorKind::InvalidTableContextHeapTreeNodeType,
                          heap_client_signature_name(*sig));
  }
  TableContextInfo info;
  const std::uint8_t column_count = cursor.u8();
  info.end_4byte = cursor.u16();
  info.end_2byte = cursor.u16();
  info.end_1byte = cursor.u16();
  info.end_bitmap = cursor.u16();
  if (!cursor.ok()) return IoError::unexpected_eof();
  PST_TRY(info.row_index, read_heap_id(cursor));
  const std::uint32_t rows = cursor.u32();
  info.hid_index = cursor.u32();
  if (!cursor.ok()) return IoError::unexpected_eof();
  // A zero hnidRows means there is no row matrix: rows_hnid stays empty, and read_table_context
  // then builds no rows.
  if (rows != 0) info.rows_hnid = rows;
  info.columns.reserve(column_count);
  for (std::size_t i = 0; i < column_count; ++i) {
    // A descriptor is read front to back: its type is refused before the rest is needed.
    const std::uint16_t code = cursor.u16();
    if (!cursor.ok()) return IoError::unexpected_eof();
    TableColumnDescriptor col;
    PST_TRY(col.prop_type, property_type_from_code(code));
    col.prop_id = cursor.u16();
    col.ib_data = cursor.u16();
    col.cb_data = cursor.u8();
    col.i_bit = cursor.u8();
    if (!cursor.ok()) return IoError::unexpected_eof();
    info.columns.push_back(col);
  }

  // The checks run from the 4-byte end outward, so each one can rely on those before it.
  if (info.end_4byte % 4 != 0) {
    return ltp_fail(LtpErrorKind::InvalidTableContext4ByteOffset, info.end_4byte);
  }
  if (info.end_2byte < info.end_4byte || info.end_2byte % 2 != 0) {
    return ltp_fail(LtpErrorKind::InvalidTableContext2ByteOffset, info.end_2byte);
  }
  if (info.end_1byte < info.end_2byte) {
    return ltp_fail(LtpErrorKind::InvalidTableContext1ByteOffset, info.end_1byte);
  }
  // The bitmap must be exactly bitmap_size(columns) bytes. With one column and end_1byte 8, an
  // end_bitmap of 10 gives 2 bytes where 1 is needed, so it fails. The subtraction comes after the
  // < test, so it cannot wrap.
  if (info.end_bitmap < info.end_1byte ||
      std::size_t{info.end_bitmap} - info.end_1byte != bitmap_size(info.columns.size())) {
    return ltp_fail(LtpErrorKind::InvalidTableContextBitmaskOffset, info.end_bitmap);
  }
  // The column checks rely on the area ends validated above.
  PST_TRY_VOID(check_columns(info));
  return info;
}

// Each block holds whole rows from its start; rows never span blocks, and trailing bytes too short
// for a row are dropped. Example: a row size of 100 and blocks of 250, 99 and 250 bytes give 2 + 0
// + 2 = 4 rows.
Result<std::vector<TableRow>> split_table_rows(
    const TableContextInfo& info, std::span<const std::span<const std::uint8_t>> blocks) {
  std::vector<TableRow> rows;
  // Returns before the size check, so a table with no matrix blocks needs no valid row layout.
  if (blocks.empty()) return rows;
  // A row needs room for dwRowID and dwRowVer; this also keeps a row size of 0 (a table
  // without columns) from dividing the blocks by zero.
  if (info.end_4byte < kRowHeaderSize) {
    return ltp_fail(LtpErrorKind::InvalidTableContext4ByteOffset, info.end_4byte);
  }
  // The row size is the end of the bitmap, the last part of every row.
  const std::size_t row_size = info.end_bitmap;
  std::size_t total = 0;
  // Counted first only so the vector is reserved once.
  for (const auto block : blocks) total += block.size() / row_size;
  rows.reserve(total);
  for (const auto block : blocks) {
    for (std::size_t at = 0; at + row_size <= block.size(); at += row_size) {
      const auto row = block.subspan(at, row_size);
      // dwRowID and dwRowVer are read little-endian from the first 8 bytes, and the rest of the
      // row is copied. The area sizes are measured after that header, so TableRow's 4-byte area
      // starts at 0 of its buffer.
      rows.emplace_back(static_cast<std::uint32_t>(load_le(row, 0, 4)),
                        static_cast<std::uint32_t>(load_le(row, 4, 4)),
                        slice(row, kRowHeaderSize, row_size),
                        static_cast<std::uint16_t>(info.end_4byte - kRowHeaderSize),
                        static_cast<std::uint16_t>(info.end_2byte - info.end_4byte),
                        static_cast<std::uint16_t>(info.end_1byte - info.end_2byte));
    }
  }
  return rows;
}

// Refuses a B-tree whose key size or entry size differs from the expected one before walking it;
// the key size is checked first.
Result<std::map<std::uint32_t, std::uint32_t>> read_table_row_index(const HeapOnNode& heap,
                                                                    HeapId row_index,
                                                                    std::size_t row_entry_size) {
  PST_TRY(const auto item, heap.find_item(row_index));
  PST_TRY(const BthHeader header, read_bth_header(item));
  if (header.key_size != kRowIndexKeySize) {
    return ltp_fail(LtpErrorKind::InvalidHeapTreeKeySize, header.key_size);
  }
  if (header.entry_size != row_entry_size) {
    return ltp_fail(LtpErrorKind::InvalidHeapTreeDataSize, header.entry_size);
  }
  std::map<std::uint32_t, std::uint32_t> index;
  PST_TRY_VOID(walk_bth_leaves(
      heap, header, kRowIndexKeySize, row_entry_size,
      [&](std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
        // Keys and positions are little-endian. A repeated row id keeps the position seen last in
        // walk order. Positions are not checked against the row count here; find_row does that.
        index.insert_or_assign(static_cast<std::uint32_t>(load_le(key, 0, 4)),
                               static_cast<std::uint32_t>(load_le(data, 0, row_entry_size)));
        return true;
      }));
  return index;
}

// Produces one cell per descriptor, in column order. A clear existence bit gives nullopt without
// reading the cell bytes.
Result<std::vector<std::optional<TableRowColumnValue>>> row_columns(const TableRow& row,
                                                                    const TableContextInfo& info) {
  using T = PropertyType;
  std::vector<std::optional<TableRowColumnValue>> cells;
  cells.reserve(info.columns.size());
  for (const TableColumnDescriptor& col : info.columns) {
    // A bit index past the bitmap bytes fails the whole row, even when the header check accepted
    // it.
    if (col.i_bit >= 8 * row.bitmap().size()) {
      return ltp_fail(LtpErrorKind::InvalidTableContextColumnCount, col.i_bit);
    }
    // Bits are numbered from the most significant bit of each byte: iBit 2 tests byte 0 with mask
    // 0x20, and iBit 9 tests byte 1 with mask 0x40.
    if ((row.bitmap()[col.i_bit / 8] & (0x80 >> (col.i_bit % 8))) == 0) {
      cells.emplace_back(std::nullopt);
      continue;
    }
    const auto rule = column_rule(col.prop_type);
    if (!rule) {
      return ltp_fail_named(LtpErrorKind::InvalidTableColumnPropertyType,
                            property_type_name(col.prop_type));
    }
    // The size is checked before the offset, so a wrong cbData is reported even when the cell
    // would also lie outside its area.
    if (col.cb_data != rule->size)
      return ltp_fail(LtpErrorKind::InvalidTableColumnSize, col.cb_data);

    // An Integer32 column at offset 0 or 4 is answered from the row's id or version, whatever its
    // property id, because the cell buffer starts after those 8 bytes.
    if (col.prop_type == T::Integer32 && (col.ib_data == 0 || col.ib_data == 4)) {
      const std::uint32_t v = col.ib_data == 0 ? row.id : row.version;
      cells.emplace_back(PropertyValue::make<T::Integer32>(static_cast<std::int32_t>(v)));
      continue;
    }
    // Where the cell lies inside its area; an offset before the area or a cell that does
    // not lie wholly inside it cannot be read.
    std::span<const std::uint8_t> area = row.area_4byte();
    // Descriptor offsets count from the start of the full row, but each area span starts at 0, so
    // start is subtracted. Example: with end_4byte 12, an Integer16 at ib 12 reads byte 0 of the
    // 2-byte area.
    std::size_t start = kRowHeaderSize;
    if (rule->area == CellArea::Two) {
      area = row.area_2byte();
      start = info.end_4byte;
    } else if (rule->area == CellArea::One) {
      area = row.area_1byte();
      start = info.end_2byte;
    }
    // ib < start is tested first so that the subtraction cannot wrap.
    if (col.ib_data < start || col.ib_data - start + rule->size > area.size()) {
      return ltp_fail(LtpErrorKind::InvalidTableColumnOffset, col.ib_data);
    }
    // Cells are little-endian; rule->size bytes are loaded and widened to 64 bits.
    const std::uint64_t raw = load_le(area, col.ib_data - start, rule->size);
    switch (col.prop_type) {
      case T::Integer16:
        cells.emplace_back(PropertyValue::make<T::Integer16>(static_cast<std::int16_t>(raw)));
        break;
      case T::Integer32:
        cells.emplace_back(PropertyValue::make<T::Integer32>(static_cast<std::int32_t>(raw)));
        break;
      // The bits are reinterpreted with memcpy rather than converted as a number.
      case T::Floating32: {
        const auto bits = static_cast<std::uint32_t>(raw);
        float f;
        std::memcpy(&f, &bits, sizeof f);
        cells.emplace_back(PropertyValue::make<T::Floating32>(f));
        break;
      }
      case T::ErrorCode:
        cells.emplace_back(PropertyValue::make<T::ErrorCode>(static_cast<std::uint32_t>(raw)));
        break;
      case T::Floating64:
      case T::FloatingTime: {
        double d;
        std::memcpy(&d, &raw, sizeof d);
        cells.emplace_back(col.prop_type == T::Floating64
                               ? PropertyValue::make<T::Floating64>(d)
                               : PropertyValue::make<T::FloatingTime>(d));
        break;
      }
      case T::Currency:
        cells.emplace_back(PropertyValue::make<T::Currency>(static_cast<std::int64_t>(raw)));
        break;
      case T::Integer64:
        cells.emplace_back(PropertyValue::make<T::Integer64>(static_cast<std::int64_t>(raw)));
        break;
      case T::Time:
        cells.emplace_back(PropertyValue::make<T::Time>(static_cast<std::int64_t>(raw)));
        break;
      case T::Boolean:
        // A Boolean cell accepts only 0 and 1.
        if (raw > 1) return ltp_fail(LtpErrorKind::InvalidTableColumnBooleanValue, raw);
        cells.emplace_back(PropertyValue::make<T::Boolean>(raw == 1));
        break;
      // Every remaining type is a 4-byte HNID. hnid_is_heap_id decides whether it names a heap
      // item of this table or a sub-node. An HNID of 0 becomes a heap item here and fails only
      // when read_column looks it up.
      default: {
        const auto hnid = static_cast<std::uint32_t>(raw);
        if (hnid_is_heap_id(hnid)) {
          cells.emplace_back(HeapItemValue{hnid});
        } else {
          cells.emplace_back(SubNodeValue{NodeId(hnid)});
        }
        break;
      }
    }
  }
  return cells;
}

// Private: only the friend read_table_context builds a TableContext.
TableContext::TableContext(std::shared_ptr<PstFile> file, TableContextInfo info, HeapOnNode heap,
                           std::vector<TableRow> rows, std::map<std::uint32_t, std::uint32_t> index,
                           std::optional<BlockId> sub_node_tree, BlockCache cache)
    : file_(std::move(file)),
      info_(std::move(info)),
      heap_(std::move(heap)),
      rows_(std::move(rows)),
      index_(std::move(index)),
      sub_node_tree_(sub_node_tree),
      cache_(std::move(cache)) {}

Result<const TableRow*> TableContext::find_row(std::uint32_t row_id) const {
  const auto it = index_.find(row_id);
  // A position past the rows is as good as a missing id: the row cannot be served.
  if (it == index_.end() || it->second >= rows_.size()) {
    return ltp_fail(LtpErrorKind::TableRowIdNotFound, row_id);
  }
  return &rows_[it->second];
}

Result<PropertyValue> TableContext::read_column(const TableRowColumnValue& cell,
                                                PropertyType type) const {
  // A Small cell is returned unchanged and `type` is ignored, so a caller naming another type
  // still gets the cell's own type.
  if (const auto* small = std::get_if<PropertyValue>(&cell)) return *small;
  if (const auto* item = std::get_if<HeapItemValue>(&cell)) {
    // Heap items are decoded from the heap held in memory, without taking the file lock.
    PST_TRY(const auto bytes, heap_.find_item(item->hid));
    return decode_property_value(bytes, type);
  }
  const NodeId node = std::get<SubNodeValue>(cell).node;
  // The lock is taken before the sub-node tree is checked, so a held lock reports FailedToLockFile
  // even for a table without a sub-node tree.
  auto guard = file_->lock();
  if (!guard.ok()) return ltp_fail(LtpErrorKind::FailedToLockFile);
  if (!sub_node_tree_) return ltp_fail(LtpErrorKind::PropertySubNodeValueNotFound, node.value());
  PST_TRY(const BTreePage root, guard->read_block_btree_root());
  BlockAccess access = guard->block_access(root);
  // cache_ is kept across calls, so a value read twice can reuse its top block.
  return read_sub_node_property_value(access, sub_node_tree_, cache_, node, type);
}

// Holds the file lock for the whole read; every later block read goes through the same
// BlockAccess.
Result<std::shared_ptr<TableContext>> read_table_context(std::shared_ptr<PstFile> file,
                                                         BlockId data,
                                                         std::optional<BlockId> sub_node_tree) {
  auto guard = file->lock();
  if (!guard.ok()) return ltp_fail(LtpErrorKind::FailedToLockFile);
  PST_TRY(const BTreePage root, guard->read_block_btree_root());
  BlockAccess access = guard->block_access(root);

  // Bit 0 of the data id is cleared before the data tree is read.
  PST_TRY(std::vector<DataBlock> blocks, read_data_tree(access, data.without_reserved_bit()));
  PST_TRY(HeapOnNode heap, HeapOnNode::from_blocks(std::move(blocks)));
  // The heap's user root is the TCINFO item.
  PST_TRY(const auto info_item, heap.find_item(heap.header().user_root));
  PST_TRY(TableContextInfo info, read_table_context_info(info_item));

  BlockCache cache;
  std::vector<TableRow> rows;
  // Without rows_hnid no rows are read, but the row index is still read and checked below.
  if (info.rows_hnid) {
    const std::uint32_t hnid = *info.rows_hnid;
    if (hnid_is_heap_id(hnid)) {
      PST_TRY(const auto matrix, heap.find_item(hnid));
      // A one-element list lets a heap-item matrix go through the same splitter as a multi-block
      // one.
      const std::span<const std::uint8_t> one[] = {matrix};
      PST_TRY(rows, split_table_rows(info, one));
    } else {
      // A sub-node row matrix needs the node's sub-node tree; the error carries the rows HNID.
      if (!sub_node_tree) return ltp_fail(LtpErrorKind::PropertySubNodeValueNotFound, hnid);
      PST_TRY(const BlockBTreeEntry tree_entry, access.find(*sub_node_tree));
      PST_TRY(const SubNodeBlock tree_root,
              read_sub_node_block(access.format, access.reader, tree_entry));
      PST_TRY(const BlockId rows_id, find_sub_node(tree_root, access, NodeId(hnid)));
      PST_TRY(const BlockBTreeEntry rows_entry, access.find(rows_id));
      PST_TRY(Block top, read_block(access.format, access.reader, access.crypt, rows_entry));
      auto matrix = data_tree_blocks(top, access, cache);
      // The top block goes into the cache whether or not gathering its data blocks succeeded; the
      // cache is then handed to the TableContext.
      cache.put(rows_id, std::move(top));
      if (!matrix.ok()) return std::move(matrix).error();
      std::vector<std::span<const std::uint8_t>> views;
      views.reserve(matrix->size());
      for (const DataBlock& block : *matrix) views.push_back(block.data());
      PST_TRY(rows, split_table_rows(info, views));
    }
  }

  // Row index entries are 4 bytes in the Unicode form and 2 in the ANSI form; read_table_row_index
  // refuses the other size.
  const std::size_t entry_size = file->format() == PstFormat::Unicode ? 4 : 2;
  PST_TRY(auto index, read_table_row_index(heap, info.row_index, entry_size));

  // Uses new because the constructor is private; this friend function can reach it but
  // std::make_shared could not.
  return std::shared_ptr<TableContext>(
      new TableContext(std::move(file), std::move(info), std::move(heap), std::move(rows),
                       std::move(index), sub_node_tree, std::move(cache)));
}

}  // namespace pst
