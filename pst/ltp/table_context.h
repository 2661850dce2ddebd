// Table contexts: a node holding a table of rows with typed columns (folder hierarchy and
// contents tables, a message's recipient and attachment tables). read_table_context reads
// the header, every row and the row index into memory; cells are split with row_columns
// and decoded on demand with TableContext::read_column.
//
// Ownership and locking: a TableContext holds the open PstFile (not the store), so a store
// that caches a table does not keep itself alive through it. read_table_context and the
// sub-node path of read_column take the file lock themselves; callers must not hold it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "pst/ltp/heap.h"
#include "pst/ltp/prop_context.h"
#include "pst/ltp/prop_type.h"
#include "pst/ltp/prop_value.h"
#include "pst/ndb/block_id.h"
#include "pst/ndb/data_tree.h"
#include "pst/ndb/read_write.h"
#include "pst/result.h"

namespace pst {

// TCINFO: bType u8 (Table), cCols u8, rgib[4] u16 (ends of the 4/8-byte, 2-byte and 1-byte
// areas and of the cell-existence bitmap), hidRowIndex u32, hnidRows u32, hidIndex u32,
// then cCols TCOLDESCs.
inline constexpr std::size_t kTableInfoHeaderSize = 22;
// TCOLDESC: wPropType u16, wPropId u16, ibData u16, cbData u8, iBit u8.
inline constexpr std::size_t kTableColumnSize = 8;
// Every row starts with dwRowID u32 and dwRowVer u32.
inline constexpr std::size_t kRowHeaderSize = 8;
inline constexpr PropertyId kRowIdProperty = 0x67F2;       // PidTagLtpRowId
inline constexpr PropertyId kRowVersionProperty = 0x67F3;  // PidTagLtpRowVer
// Row index: a B-tree-on-heap keyed by row id (4 bytes) whose data is the row's position:
// 4 bytes in the Unicode form, 2 in the ANSI form.
inline constexpr std::size_t kRowIndexKeySize = 4;

struct TableColumnDescriptor {
  PropertyType prop_type = PropertyType::Null;
  PropertyId prop_id = 0;
  std::uint16_t ib_data = 0;
  std::uint8_t cb_data = 0;
  std::uint8_t i_bit = 0;
};

struct TableContextInfo {
  std::vector<TableColumnDescriptor> columns;
  std::uint16_t end_4byte = 0;   // rgib[TCI_4b]
  std::uint16_t end_2byte = 0;   // rgib[TCI_2b]
  std::uint16_t end_1byte = 0;   // rgib[TCI_1b]
  std::uint16_t end_bitmap = 0;  // rgib[TCI_bm], the row size
  HeapId row_index = 0;
  std::optional<std::uint32_t> rows_hnid;  // absent when 0
  std::uint32_t hid_index = 0;             // kept; nothing uses it
};

// One row as read: its id (in hierarchy and contents tables the NodeId of the folder or
// message), its version, and its cell areas, kept in one buffer per row.
class TableRow {
 public:
  TableRow() = default;
  // `cells` is the row after dwRowID and dwRowVer: the 4/8-byte, 2-byte and 1-byte areas of
  // the given sizes, then the bitmap.
  TableRow(std::uint32_t id, std::uint32_t version, ByteList cells, std::uint16_t size_4byte,
           std::uint16_t size_2byte, std::uint16_t size_1byte)
      : id(id),
        version(version),
        cells_(std::move(cells)),
        end_4byte_(size_4byte),
        end_2byte_(static_cast<std::uint16_t>(size_4byte + size_2byte)),
        end_1byte_(static_cast<std::uint16_t>(end_2byte_ + size_1byte)) {}

  std::uint32_t id = 0;
  std::uint32_t version = 0;

  std::span<const std::uint8_t> area_4byte() const { return view().subspan(0, end_4byte_); }
  std::span<const std::uint8_t> area_2byte() const {
    return view().subspan(end_4byte_, end_2byte_ - end_4byte_);
  }
  std::span<const std::uint8_t> area_1byte() const {
    return view().subspan(end_2byte_, end_1byte_ - end_2byte_);
  }
  std::span<const std::uint8_t> bitmap() const { return view().subspan(end_1byte_); }

 private:
  std::span<const std::uint8_t> view() const { return cells_; }
  ByteList cells_;
  std::uint16_t end_4byte_ = 0;
  std::uint16_t end_2byte_ = 0;
  std::uint16_t end_1byte_ = 0;
};

// One existing cell: a fixed-size value held in the row (Small), a heap item of the table's
// heap, or a sub-node of the table's node.
using TableRowColumnValue = std::variant<PropertyValue, HeapItemValue, SubNodeValue>;

// Parses and checks a TCINFO item.
Result<TableContextInfo> read_table_context_info(std::span<const std::uint8_t> item);

// Splits row matrix blocks into rows of info's row size.
Result<std::vector<TableRow>> split_table_rows(
    const TableContextInfo& info, std::span<const std::span<const std::uint8_t>> blocks);

// Reads the row index (row id -> position); row_entry_size is 4 (Unicode) or 2 (ANSI).
Result<std::map<std::uint32_t, std::uint32_t>> read_table_row_index(const HeapOnNode& heap,
                                                                    HeapId row_index,
                                                                    std::size_t row_entry_size);

// The row's cells in column order; none for a cell whose bit is clear.
Result<std::vector<std::optional<TableRowColumnValue>>> row_columns(const TableRow& row,
                                                                    const TableContextInfo& info);

class TableContext {
 public:
  TableContext(const TableContext&) = delete;
  TableContext& operator=(const TableContext&) = delete;

  const TableContextInfo& info() const { return info_; }
  // Every row in stored order.
  std::span<const TableRow> rows() const { return rows_; }
  // The row with that id, or TableRowIdNotFound.
  Result<const TableRow*> find_row(std::uint32_t row_id) const;
  // Decodes one cell with the type of its column. A Small cell is returned as it is.
  Result<PropertyValue> read_column(const TableRowColumnValue& cell, PropertyType type) const;

  const HeapOnNode& heap() const { return heap_; }

 private:
  friend Result<std::shared_ptr<TableContext>> read_table_context(
      std::shared_ptr<PstFile> file, BlockId data, std::optional<BlockId> sub_node_tree);
  TableContext(std::shared_ptr<PstFile> file, TableContextInfo info, HeapOnNode heap,
               std::vector<TableRow> rows, std::map<std::uint32_t, std::uint32_t> index,
               std::optional<BlockId> sub_node_tree, BlockCache cache);

  std::shared_ptr<PstFile> file_;
  TableContextInfo info_;
  HeapOnNode heap_;
  std::vector<TableRow> rows_;
  std::map<std::uint32_t, std::uint32_t> index_;
  std::optional<BlockId> sub_node_tree_;
  // Top blocks of sub-node values read so far; filled by read_column.
  mutable BlockCache cache_;
};

// Reads the table whose data tree is `data` (bit 0 is cleared here) and whose sub-node tree
// is `sub_node_tree`. Takes the file lock for the whole read.
Result<std::shared_ptr<TableContext>> read_table_context(std::shared_ptr<PstFile> file,
                                                         BlockId data,
                                                         std::optional<BlockId> sub_node_tree);

}  // namespace pst
