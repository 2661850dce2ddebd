/*
 * Tests reading a table context, both end to end and piece by piece. Parameterised tests build a
 * table with TableContextBuilder, and write_and_read lays it into a PST in the Unicode or ANSI
 * form and reads it back with read_table_context. They then check rows, cells and decoded values
 * through find_row, row_columns and read_column. Header tests parse only the TCINFO item through
 * info_of. Row and cell tests pass split_table_rows and row_columns an info from simple_info and
 * rows from row_with, with no file at all.
 */
#include "pst/ltp/table_context.h"

#include <gtest/gtest.h>

#include "pst/ltp/ltp_test_util.h"
#include "pst/ndb/read_write.h"
#include "tests/support/pst_writer/ltp_writer.h"

namespace pst {
namespace {

using pst_test::Bytes;
using pst_test::expect_eof;
using pst_test::expect_ltp;
using pst_test::Form;
using pst_test::TableContextBuilder;
using pst_test::TcColumn;
using T = PropertyType;

// Lays the built heap as a node. The row matrix blocks (when the builder put the rows in a
// sub-node) and `values` are laid as sub-nodes keyed by node id. The node is then read back as a
// table.
Result<std::shared_ptr<TableContext>> write_and_read(
    Form form, TableContextBuilder& tc, const std::map<std::uint32_t, Bytes>& values = {}) {
  const auto heap = tc.build();
  std::map<std::uint32_t, std::vector<Bytes>> blocks;
  // A rows node id of 0 means the rows live in the heap, so no sub-node blocks are laid for them.
  if (tc.rows_node_id() != 0) blocks[tc.rows_node_id()] = tc.row_blocks();
  pst_test::PstWriter writer(form, pst_test::Crypt::Permute);
  const auto laid = pst_test::lay_node(writer, 0x12D, heap, values, 3000, blocks);
  const auto node = pst_test::open_laid(writer, laid);
  // Bit 0 of the data id is reserved and must be ignored.
  return read_table_context(node.file, BlockId(node.data.value() | 1), node.sub_node_tree);
}

// The TCINFO item of a built table, for header checks that need no file.
Result<TableContextInfo> info_of(TableContextBuilder& tc) {
  const HeapOnNode heap = pst_test::heap_of(tc.build());
  PST_TRY(const auto item, heap.find_item(heap.header().user_root));
  return read_table_context_info(item);
}

// Instantiated below for both the Unicode and ANSI forms.
class TableAcrossForms : public ::testing::TestWithParam<Form> {};

// Columns: 0 row id, 1 row version, then in layout order (8-byte, 4-byte, 2-byte, 1-byte).
const std::vector<std::pair<std::uint16_t, std::uint16_t>> kAllColumns = {
    {0x0005, 0x1001}, {0x0006, 0x1002}, {0x0007, 0x1003}, {0x0014, 0x1004},
    {0x0040, 0x1005}, {0x0003, 0x1006}, {0x0004, 0x1007}, {0x000A, 0x1008},
    {0x001E, 0x1009}, {0x001F, 0x100A}, {0x0102, 0x100B}, {0x0048, 0x100C},
    {0x000D, 0x100D}, {0x1003, 0x100E}, {0x0002, 0x100F}, {0x000B, 0x1010},
};

// The row id and version are columns 0 and 1, so the 16 pairs of kAllColumns become columns 2..17.
// set(c, v) writes column c's raw cell: the value itself for fixed-size types, and a heap id from
// add_heap_item or a sub-node id for the rest.
TEST_P(TableAcrossForms, ReadsEveryCellKindFromHeapRows) {
  TableContextBuilder tc(GetParam() == Form::Unicode);
  tc.auto_layout(kAllColumns);
  // 9000 UTF-16 units, each a letter followed by a zero high byte, so they read back as the
  // letters A..Z repeating.
  const Bytes long_text = [] {
    Bytes b;
    for (int i = 0; i < 9000; ++i) b.insert(b.end(), {static_cast<std::uint8_t>('A' + i % 26), 0});
    return b;
  }();
  for (std::uint32_t r = 0; r < 3; ++r) {
    tc.add_row(0x200 + r, 10 + r);
    // Raw bit patterns for the 8-byte columns; the expected array below lists what each one
    // decodes to.
    tc.set(2, 0x3FF8000000000000).set(3, 100 + r).set(4, 0x4000000000000000).set(5, 1ull << 40);
    // 0xFFFFFFFF in the Integer32 column reads back as -1; the Floating32 and ErrorCode columns
    // keep their bits.
    tc.set(6, 0x01D0000000000000).set(7, 0xFFFFFFFF).set(8, 0x3F800000).set(9, 0x80070005);
    // String8 text with a trailing zero byte. The expected value has no zero, so decoding drops
    // it.
    tc.set(10, tc.add_heap_item(Bytes{'r', static_cast<std::uint8_t>('0' + r), 0}));
    if (r == 1) tc.set(11, 0x8041);  // Unicode text in a sub-node, only in row 1
    tc.set(12, tc.add_heap_item(Bytes{1, 2, 3}));
    tc.set(13, tc.add_heap_item(Bytes(16, 0x5A)));
    // A little-endian node id followed by a size, which reads back as ObjectValue{0x8061, 9}.
    tc.set(14, tc.add_heap_item(Bytes{0x61, 0x80, 0, 0, 9, 0, 0, 0}));
    // Two little-endian 32-bit integers, which read back as the list {1, 2}.
    tc.set(15, tc.add_heap_item(Bytes{1, 0, 0, 0, 2, 0, 0, 0}));
    // 0xFFFE in the 2-byte column reads back as -2. The Boolean is true only in odd rows.
    tc.set(16, 0xFFFE).set(17, r % 2);
  }
  const auto table = write_and_read(GetParam(), tc, {{0x8041, long_text}});
  ASSERT_TRUE(table.ok()) << table.error().text();
  const TableContext& t = **table;
  ASSERT_EQ(t.rows().size(), 3u);
  EXPECT_EQ(t.info().columns.size(), 18u);

  // 0x201 is the id of the second row (r = 1), whose version is 11.
  const auto row = t.find_row(0x201);
  ASSERT_TRUE(row.ok());
  EXPECT_EQ((*row)->version, 11u);
  const auto cells = row_columns(**row, t.info());
  ASSERT_TRUE(cells.ok()) << cells.error().text();
  ASSERT_EQ(cells->size(), 18u);

  UnitList text;
  for (int i = 0; i < 9000; ++i) text.push_back(static_cast<std::uint16_t>('A' + i % 26));
  // The values of row 1, in column order.
  const PropertyValue expected[] = {
      PropertyValue::make<T::Integer32>(0x201),
      PropertyValue::make<T::Integer32>(11),
      PropertyValue::make<T::Floating64>(1.5),
      PropertyValue::make<T::Currency>(101),
      PropertyValue::make<T::FloatingTime>(2.0),
      PropertyValue::make<T::Integer64>(1ll << 40),
      PropertyValue::make<T::Time>(0x01D0000000000000),
      PropertyValue::make<T::Integer32>(-1),
      PropertyValue::make<T::Floating32>(1.0f),
      PropertyValue::make<T::ErrorCode>(0x80070005),
      PropertyValue::make<T::String8>({'r', '1'}),
      PropertyValue::make<T::Unicode>(text),
      PropertyValue::make<T::Binary>({1, 2, 3}),
      PropertyValue::make<T::Guid>([] {
        Guid g{0x5A5A5A5A, 0x5A5A, 0x5A5A, {}};
        for (auto& b : g.data4) b = 0x5A;
        return g;
      }()),
      PropertyValue::make<T::Object>(ObjectValue{0x8061, 9}),
      PropertyValue::make<T::MultipleInteger32>({1, 2}),
      PropertyValue::make<T::Integer16>(-2),
      PropertyValue::make<T::Boolean>(true),
  };
  for (std::size_t c = 0; c < cells->size(); ++c) {
    const auto& cell = (*cells)[c];
    ASSERT_TRUE(cell.has_value()) << c;
    // Each cell is decoded with the type of its own column.
    const auto value = t.read_column(*cell, t.info().columns[c].prop_type);
    ASSERT_TRUE(value.ok()) << c << ": " << value.error().text();
    EXPECT_EQ(*value, expected[c]) << c;
  }
  // The Unicode cell is a sub-node and the String8 cell a heap item, yet both decode through
  // read_column above.
  EXPECT_TRUE(std::holds_alternative<SubNodeValue>(*(*cells)[11]));
  EXPECT_TRUE(std::holds_alternative<HeapItemValue>(*(*cells)[10]));

  // Row 0 has no Unicode cell; its Boolean is false.
  const auto first = row_columns(t.rows()[0], t.info());
  ASSERT_TRUE(first.ok());
  EXPECT_FALSE((*first)[11].has_value());
  EXPECT_EQ(std::get<PropertyValue>(*(*first)[17]), PropertyValue::make<T::Boolean>(false));
  // A Small cell is returned as it is, whatever type the caller names.
  const auto small = t.read_column(*(*first)[3], T::Unicode);
  ASSERT_TRUE(small.ok());
  EXPECT_EQ(*small, PropertyValue::make<T::Currency>(100));
}

TEST_P(TableAcrossForms, RowMatrixInASubNodeOverSeveralBlocks) {
  TableContextBuilder tc(GetParam() == Form::Unicode);
  tc.auto_layout({{0x0003, 0x3001}, {0x0102, 0x3002}});
  // Index of 1 level over small leaves, rows in blocks of 3 with spare bytes after them.
  tc.index_shape().index_levels = 1;
  tc.index_shape().per_item = 4;
  // Three rows per block, followed by row_size() - 1 spare bytes, which split_table_rows drops
  // because they cannot hold another row.
  tc.rows_in_sub_node(0x8022, 3, tc.row_size() - 1);
  for (std::uint32_t r = 0; r < 10; ++r) {
    // Row ids fall as versions rise, so find_row must go through the index rather than stored
    // order: row r has id 0x1000 + 0x20 * (9 - r).
    tc.add_row(0x1000 + 0x20 * (9 - r), r);
    tc.set(2, r * 7);
    // Only row 4 has the Binary cell, which points at sub-node 0x8041.
    if (r == 4) tc.set(3, 0x8041);
  }
  const auto table = write_and_read(GetParam(), tc, {{0x8041, Bytes{9, 8, 7}}});
  ASSERT_TRUE(table.ok()) << table.error().text();
  const TableContext& t = **table;
  ASSERT_EQ(t.rows().size(), 10u);
  for (std::uint32_t r = 0; r < 10; ++r) {
    EXPECT_EQ(t.rows()[r].version, r);
    const auto found = t.find_row(0x1000 + 0x20 * (9 - r));
    ASSERT_TRUE(found.ok()) << r;
    // find_row returns a pointer into rows(), not a copy.
    EXPECT_EQ(*found, &t.rows()[r]);
    const auto cells = row_columns(t.rows()[r], t.info());
    ASSERT_TRUE(cells.ok());
    EXPECT_EQ(std::get<PropertyValue>(*(*cells)[2]),
              PropertyValue::make<T::Integer32>(static_cast<std::int32_t>(r * 7)));
  }
  const auto cells = row_columns(t.rows()[4], t.info());
  ASSERT_TRUE(cells.ok());
  // Read twice: the second read takes the value's block from the table's cache.
  for (int i = 0; i < 2; ++i) {
    const auto value = t.read_column(*(*cells)[3], T::Binary);
    ASSERT_TRUE(value.ok()) << value.error().text();
    EXPECT_EQ(*value, PropertyValue::make<T::Binary>({9, 8, 7}));
  }
  // 0x2223 is not one of the ids 0x1000, 0x1020, ..., 0x1120.
  expect_ltp(t.find_row(0x2223), LtpErrorKind::TableRowIdNotFound, "Missing TCROWID: 0x00002223");
}

// With no row matrix, rows_hnid stays empty and every row lookup fails.
TEST_P(TableAcrossForms, TableWithoutRowMatrixHasNoRows) {
  TableContextBuilder tc(GetParam() == Form::Unicode);
  tc.auto_layout({{0x001F, 0x3001}});
  tc.no_row_matrix();
  const auto table = write_and_read(GetParam(), tc);
  ASSERT_TRUE(table.ok()) << table.error().text();
  EXPECT_TRUE((*table)->rows().empty());
  EXPECT_FALSE((*table)->info().rows_hnid.has_value());
  expect_ltp((*table)->find_row(0), LtpErrorKind::TableRowIdNotFound,
             "Missing TCROWID: 0x00000000");
}

TEST_P(TableAcrossForms, RowIndexMustHaveTheFormsRecordSizes) {
  const bool unicode = GetParam() == Form::Unicode;
  {
    TableContextBuilder tc(unicode);
    tc.auto_layout({});
    // Each form refuses the entry size of the other.
    tc.index_shape().ent_size = unicode ? 2 : 4;  // the other form's size
    tc.add_row(1);
    expect_ltp(write_and_read(GetParam(), tc), LtpErrorKind::InvalidHeapTreeDataSize,
               unicode ? "Invalid BTHHEADER cbEnt: 0x02" : "Invalid BTHHEADER cbEnt: 0x04");
  }
  {
    TableContextBuilder tc(unicode);
    tc.auto_layout({});
    // The key size must be 4 in both forms.
    tc.index_shape().key_size = 8;
    tc.add_row(1);
    expect_ltp(write_and_read(GetParam(), tc), LtpErrorKind::InvalidHeapTreeKeySize,
               "Invalid BTHHEADER cbKey: 0x08");
  }
}

TEST_P(TableAcrossForms, RowsInASubNodeNeedTheSubNodeTree) {
  TableContextBuilder tc(GetParam() == Form::Unicode);
  tc.auto_layout({});
  tc.add_row(1);
  // The rows are moved into sub-node 0x8022 before the heap is built.
  const auto heap = [&] {
    tc.rows_in_sub_node(0x8022, 4);
    return tc.build();
  }();
  pst_test::PstWriter writer(GetParam());
  const auto node = pst_test::open_laid(writer, pst_test::lay_node(writer, 0x12D, heap));
  // No sub-node tree is passed, so the sub-node row matrix cannot be found; the error names its
  // HNID.
  expect_ltp(read_table_context(node.file, node.data, std::nullopt),
             LtpErrorKind::PropertySubNodeValueNotFound, "Missing PC sub-node value: 0x00008022");
}

TEST_P(TableAcrossForms, SubNodeCellsDecodeStraightFromTheirDataTree) {
  TableContextBuilder tc(GetParam() == Form::Unicode);
  tc.auto_layout({{0x0048, 0x3001}, {0x1048, 0x3002}});
  // Columns 2 (Guid) and 3 (MultipleGuid) point at sub-nodes 0x8041 and 0x8061.
  tc.add_row(5).set(2, 0x8041).set(3, 0x8061);
  // A GUID at the front of a value of several blocks, and a GUID list whose count is far
  // more than its blocks hold.
  Bytes guid_value(9000, 0x77);
  // The first 16 bytes are 0..15, so data1 read little-endian is 0x03020100; only the front of the
  // value is used.
  for (std::uint8_t i = 0; i < 16; ++i) guid_value[i] = i;
  Bytes guid_list(7000, 0);
  // The first four bytes give a count of 0xFFFFFF, far more GUIDs than 7000 bytes hold, so it must
  // be refused.
  guid_list[0] = 0xFF;
  guid_list[1] = 0xFF;
  guid_list[2] = 0xFF;
  const auto table = write_and_read(GetParam(), tc, {{0x8041, guid_value}, {0x8061, guid_list}});
  ASSERT_TRUE(table.ok()) << table.error().text();
  const auto cells = row_columns((*table)->rows()[0], (*table)->info());
  ASSERT_TRUE(cells.ok());
  const auto guid = (*table)->read_column(*(*cells)[2], T::Guid);
  ASSERT_TRUE(guid.ok()) << guid.error().text();
  EXPECT_EQ(guid->get<T::Guid>()->data1, 0x03020100u);
  expect_ltp((*table)->read_column(*(*cells)[3], T::MultipleGuid),
             LtpErrorKind::InvalidMultiValuePropertyCount,
             "Invalid multi-value property count: 0xFFFFFF");
}

// No value is laid for 0x8041, so reading the cell fails with that node id.
TEST_P(TableAcrossForms, SubNodeCellOfATableWithoutSubNodeTreeIsMissing) {
  TableContextBuilder tc(GetParam() == Form::Unicode);
  tc.auto_layout({{0x0102, 0x3001}});
  tc.add_row(5).set(2, 0x8041);
  const auto table = write_and_read(GetParam(), tc);
  ASSERT_TRUE(table.ok()) << table.error().text();
  const auto cells = row_columns((*table)->rows()[0], (*table)->info());
  ASSERT_TRUE(cells.ok());
  expect_ltp((*table)->read_column(*(*cells)[2], T::Binary),
             LtpErrorKind::PropertySubNodeValueNotFound, "Missing PC sub-node value: 0x00008041");
}

TEST_P(TableAcrossForms, TableKeepsTheFileOpenAndTakesTheLockItself) {
  TableContextBuilder tc(GetParam() == Form::Unicode);
  tc.auto_layout({{0x0102, 0x3001}});
  tc.add_row(5).set(2, 0x8041);
  const auto heap = tc.build();
  pst_test::PstWriter writer(GetParam());
  auto node =
      pst_test::open_laid(writer, pst_test::lay_node(writer, 0x12D, heap, {{0x8041, Bytes{4, 5}}}));

  {
    // A caller that still holds the lock gets FailedToLockFile instead of a deadlock.
    auto guard = node.file->lock();
    ASSERT_TRUE(guard.ok());
    // read_table_context takes the lock itself, so it fails while the guard is alive.
    expect_ltp(read_table_context(node.file, node.data, node.sub_node_tree),
               LtpErrorKind::FailedToLockFile, "Failed to lock PST file");
  }
  auto table = read_table_context(node.file, node.data, node.sub_node_tree);
  ASSERT_TRUE(table.ok()) << table.error().text();
  std::weak_ptr<PstFile> weak = node.file;
  // The table's own shared_ptr keeps the file alive after the caller's pointer is released.
  node.file.reset();
  ASSERT_FALSE(weak.expired());
  const auto cells = row_columns((*table)->rows()[0], (*table)->info());
  ASSERT_TRUE(cells.ok());
  // The sub-node read takes the lock again, which is free now.
  const auto value = (*table)->read_column(*(*cells)[2], T::Binary);
  ASSERT_TRUE(value.ok()) << value.error().text();
  EXPECT_EQ(*value, PropertyValue::make<T::Binary>({4, 5}));
  // Replacing the result releases the table, the last owner of the file.
  table = ltp_fail(LtpErrorKind::FailedToLockFile);  // drop the table
  EXPECT_TRUE(weak.expired());
}

INSTANTIATE_TEST_SUITE_P(BothForms, TableAcrossForms, ::testing::Values(Form::Unicode, Form::Ansi));

// ---- header checks -------------------------------------------------------------------------

TEST(TableContextInfoTest, RefusesBrokenHeadersInCheckOrder) {
  // One TCINFO header per case: the signature byte, the descriptors, the four rgib ends, and the
  // expected error.
  struct Case {
    const char* name;
    std::uint8_t type;
    std::vector<TcColumn> columns;
    std::uint16_t rgib[4];
    LtpErrorKind kind;
    const char* text;
  };
  // Row id at offset 0 with bit 0, and row version at offset 4 with bit 1: the only placement
  // check_columns allows for Integer32 columns with these ids.
  const TcColumn row_id{0x0003, 0x67F2, 0, 4, 0};
  const TcColumn row_ver{0x0003, 0x67F3, 4, 4, 1};
  // Cases follow the order of the checks, each one valid up to the check it breaks. "bitmap too
  // long" has one column, which needs 1 bitmap byte, but 10 - 8 gives 2. "hnid of 8 bytes" ends at
  // 16, inside end_4byte, because the offset is tested with the rule's size of 4, so only the size
  // check fails.
  const Case cases[] = {
      {"properties type",
       0xBC,
       {},
       {8, 8, 8, 8},
       LtpErrorKind::InvalidTableContextHeapTreeNodeType,
       "Invalid TCINFO bType: Properties"},
      {"no signature",
       0x01,
       {},
       {8, 8, 8, 8},
       LtpErrorKind::InvalidHeapNodeTypeSignature,
       "Invalid HNHDR bClientSig: 0x01"},
      {"4b not aligned",
       0x7C,
       {},
       {10, 10, 10, 10},
       LtpErrorKind::InvalidTableContext4ByteOffset,
       "Invalid TCINFO rgib[TCI_4b]: 0x000A"},
      {"2b below 4b",
       0x7C,
       {},
       {12, 8, 8, 8},
       LtpErrorKind::InvalidTableContext2ByteOffset,
       "Invalid TCINFO rgib[TCI_2b]: 0x0008"},
      {"2b odd",
       0x7C,
       {},
       {12, 13, 13, 13},
       LtpErrorKind::InvalidTableContext2ByteOffset,
       "Invalid TCINFO rgib[TCI_2b]: 0x000D"},
      {"1b below 2b",
       0x7C,
       {},
       {12, 14, 13, 13},
       LtpErrorKind::InvalidTableContext1ByteOffset,
       "Invalid TCINFO rgib[TCI_1b]: 0x000D"},
      {"bitmap too long",
       0x7C,
       {row_id},
       {8, 8, 8, 10},
       LtpErrorKind::InvalidTableContextBitmaskOffset,
       "Invalid TCINFO rgib[TCI_bm]: 0x000A"},
      {"bitmap below 1b",
       0x7C,
       {},
       {8, 8, 9, 8},
       LtpErrorKind::InvalidTableContextBitmaskOffset,
       "Invalid TCINFO rgib[TCI_bm]: 0x0008"},
      {"row id elsewhere",
       0x7C,
       {{0x0003, 0x67F2, 4, 4, 0}},
       {8, 8, 8, 9},
       LtpErrorKind::InvalidTableContextRowIdColumn,
       "Invalid TCINFO rgTCOLDESC[0]: PropId: 0x67F2, PropType: Integer32"},
      {"row version at 8",
       0x7C,
       {row_id, {0x0003, 0x67F3, 8, 4, 1}},
       {12, 12, 12, 13},
       LtpErrorKind::InvalidTableContextRowVersionColumn,
       "Invalid TCINFO rgTCOLDESC[1]: PropId: 0x67F3, PropType: Integer32"},
      {"null column",
       0x7C,
       {row_id, {0x0001, 0x3001, 8, 4, 1}},
       {12, 12, 12, 13},
       LtpErrorKind::InvalidTableColumnPropertyType,
       "Invalid TCOLDESC property type: Null"},
      {"8-byte cell past 4b",
       0x7C,
       {row_id, {0x0014, 0x3001, 8, 8, 1}},
       {12, 12, 12, 13},
       LtpErrorKind::InvalidTableColumnOffset,
       "Invalid TCOLDESC ibData: 0x0008"},
      {"i16 in 4-byte area",
       0x7C,
       {row_id, {0x0002, 0x3001, 8, 2, 1}},
       {12, 14, 14, 15},
       LtpErrorKind::InvalidTableColumnOffset,
       "Invalid TCOLDESC ibData: 0x0008"},
      {"boolean past 1b",
       0x7C,
       {row_id, {0x000B, 0x3001, 13, 1, 1}},
       {12, 12, 13, 14},
       LtpErrorKind::InvalidTableColumnOffset,
       "Invalid TCOLDESC ibData: 0x000D"},
      {"misaligned i32",
       0x7C,
       {row_id, {0x0003, 0x3001, 10, 4, 1}},
       {16, 16, 16, 17},
       LtpErrorKind::InvalidTableColumnOffset,
       "Invalid TCOLDESC ibData: 0x000A"},
      {"hnid of 8 bytes",
       0x7C,
       {row_id, {0x001F, 0x3001, 8, 8, 1}},
       {16, 16, 16, 17},
       LtpErrorKind::InvalidTableColumnSize,
       "Invalid TCOLDESC cbData: 0x0008"},
      {"iBit past cCols",
       0x7C,
       {row_id, row_ver, {0x0003, 0x3001, 8, 4, 4}},
       {12, 12, 12, 13},
       LtpErrorKind::InvalidTableColumnBitmaskOffset,
       "Invalid TCOLDESC iBit: 0x0004"},
  };
  // Only the TCINFO item of a Unicode-form builder is parsed; no file is written.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TableContextBuilder tc(true);
    tc.set_layout(c.columns, c.rgib[0], c.rgib[1], c.rgib[2], c.rgib[3]);
    tc.tcinfo_type() = c.type;
    expect_ltp(info_of(tc), c.kind, c.text);
  }
}

// Every type code with the cell size and area a column of it must have, written out here
// rather than taken from the fixture writer.
TEST(TableContextInfoTest, EachColumnTypeNeedsItsOwnCellSizeAndArea) {
  enum Area { Four, Two, One };
  struct Case {
    std::uint16_t code;
    std::uint8_t size;
    Area area;
  };
  // Fixed-size types take their own size. Every HNID type (strings, binary, GUID, object and each
  // multi-value type) takes 4 bytes in the 4-byte area.
  const Case cases[] = {
      {0x0002, 2, Two},  {0x0003, 4, Four}, {0x0004, 4, Four}, {0x0005, 8, Four}, {0x0006, 8, Four},
      {0x0007, 8, Four}, {0x000A, 4, Four}, {0x000B, 1, One},  {0x0014, 8, Four}, {0x001E, 4, Four},
      {0x001F, 4, Four}, {0x0040, 8, Four}, {0x0048, 4, Four}, {0x0102, 4, Four}, {0x000D, 4, Four},
      {0x1002, 4, Four}, {0x1003, 4, Four}, {0x1004, 4, Four}, {0x1005, 4, Four}, {0x1006, 4, Four},
      {0x1007, 4, Four}, {0x1014, 4, Four}, {0x101E, 4, Four}, {0x101F, 4, Four}, {0x1040, 4, Four},
      {0x1048, 4, Four}, {0x1102, 4, Four},
  };
  // Row: id and version, 4-byte area 8..16, 2-byte area 16..18, 1-byte area 18..19, bitmap.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // The first offset of the case's area in this layout.
    const std::uint16_t ib = c.area == Four ? 8 : c.area == Two ? 16 : 18;
    TableContextBuilder good(true);
    good.set_layout({{c.code, 0x3001, ib, c.size, 0}}, 16, 18, 19, 20);
    EXPECT_TRUE(info_of(good).ok());
    // Offsets are checked with the rule's size, not cbData, so every wrong size gets past the
    // offset check and fails as a size error.
    for (const std::uint8_t wrong : {1, 2, 4, 8}) {
      if (wrong == c.size) continue;
      TableContextBuilder bad(true);
      bad.set_layout({{c.code, 0x3001, ib, wrong, 0}}, 16, 18, 19, 20);
      const auto info = info_of(bad);
      ASSERT_FALSE(info.ok());
      EXPECT_EQ(ltp_error_of(info.error())->kind(), LtpErrorKind::InvalidTableColumnSize);
    }
    // The same cell in another area is at the wrong offset.
    const std::uint16_t elsewhere = c.area == Four ? 16 : 8;
    // A 4-byte-area cell moved to 16 would end past end_4byte 16, and a 2-byte or 1-byte cell at 8
    // lies before the start of its area.
    TableContextBuilder misplaced(true);
    misplaced.set_layout({{c.code, 0x3001, elsewhere, c.size, 0}}, 16, 18, 19, 20);
    const auto info = info_of(misplaced);
    ASSERT_FALSE(info.ok());
    EXPECT_EQ(ltp_error_of(info.error())->kind(), LtpErrorKind::InvalidTableColumnOffset);
  }
}

// One Binary column with iBit 1, equal to the column count, which the header check accepts. No row
// id or row version column is required.
TEST(TableContextInfoTest, AcceptsTablesWithoutRowColumnsAndABitEqualToTheColumnCount) {
  TableContextBuilder tc(true);
  tc.set_layout({{0x0102, 0x3001, 8, 4, 1}}, 12, 12, 12, 13);
  const auto info = info_of(tc);
  ASSERT_TRUE(info.ok()) << info.error().text();
  ASSERT_EQ(info->columns.size(), 1u);
  EXPECT_EQ(info->columns[0].prop_type, T::Binary);
  EXPECT_EQ(info->end_bitmap, 13);
}

TEST(TableContextInfoTest, UnknownColumnTypeAndShortHeaderFail) {
  TableContextBuilder tc(true);
  tc.set_layout({{0x0008, 0x3001, 8, 4, 0}}, 12, 12, 12, 13);
  expect_ltp(info_of(tc), LtpErrorKind::InvalidPropertyType,
             "Invalid PC BTH Record wPropType: 0x0008");
  TableContextBuilder more(true);
  more.set_layout({}, 8, 8, 8, 8);
  more.column_count_override() = 3;  // three descriptors promised, none present
  expect_eof(info_of(more));

  // A descriptor cut short after its type: an unknown type is refused before the missing
  // bytes are noticed, a known one runs out of bytes.
  for (const auto& [code, unknown] : {std::pair{0x0008, true}, std::pair{0x0003, false}}) {
    SCOPED_TRACE(code);
    // A TCINFO header for one column, followed by only that column's two type bytes.
    Bytes item{pst_test::kSigTable, 1};
    for (std::uint16_t rgib : {12, 12, 12, 13}) pst_test::put_u16(item, rgib);
    pst_test::put_u32(item, 0);  // hidRowIndex
    pst_test::put_u32(item, 0);  // hnidRows
    pst_test::put_u32(item, 0);  // hidIndex
    pst_test::put_u16(item, static_cast<std::uint16_t>(code));
    const auto info = read_table_context_info(item);
    if (unknown) {
      expect_ltp(info, LtpErrorKind::InvalidPropertyType,
                 "Invalid PC BTH Record wPropType: 0x0008");
    } else {
      expect_eof(info);
    }
  }
}

// ---- rows and cells --------------------------------------------------------------------------

TableContextInfo simple_info(std::vector<TableColumnDescriptor> columns, std::uint16_t ib4,
                             std::uint16_t ib2, std::uint16_t ib1, std::uint16_t ibm) {
  TableContextInfo info;
  info.columns = std::move(columns);
  info.end_4byte = ib4;
  info.end_2byte = ib2;
  info.end_1byte = ib1;
  info.end_bitmap = ibm;
  return info;
}

TEST(TableRowsTest, BlocksHoldWholeRowsOnly) {
  // Row size 100; end_4byte 96 leaves room for the row header.
  const auto info = simple_info({}, 96, 96, 100, 100);
  const Bytes block(250, 0);
  const std::span<const std::uint8_t> blocks[] = {block, std::span(block).first(99), block};
  const auto rows = split_table_rows(info, blocks);
  ASSERT_TRUE(rows.ok());
  // The 250-byte blocks hold 2 whole rows each and the 99-byte block none: 2 + 0 + 2.
  EXPECT_EQ(rows->size(), 4u);
}

TEST(TableRowsTest, RowsWithoutRoomForIdAndVersionAreRefused) {
  const Bytes block(64, 0);
  const std::span<const std::uint8_t> blocks[] = {block};
  // A table without columns has a row size of 0.
  expect_ltp(split_table_rows(simple_info({}, 0, 0, 0, 0), blocks),
             LtpErrorKind::InvalidTableContext4ByteOffset, "Invalid TCINFO rgib[TCI_4b]: 0x0000");
  // end_4byte 4 leaves no room for the 8-byte id and version.
  expect_ltp(split_table_rows(simple_info({}, 4, 4, 4, 4), blocks),
             LtpErrorKind::InvalidTableContext4ByteOffset, "Invalid TCINFO rgib[TCI_4b]: 0x0004");
  // Without a row matrix there is nothing to divide.
  const auto none = split_table_rows(simple_info({}, 0, 0, 0, 0), {});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

// Joins the areas and the bitmap into one cell buffer and passes the first three lengths as area
// sizes, as split_table_rows does after the row header.
TableRow row_with(std::uint32_t id, std::uint32_t version, Bytes area4, Bytes area2, Bytes area1,
                  Bytes bitmap) {
  Bytes cells;
  for (const Bytes* part : {&area4, &area2, &area1, &bitmap}) {
    cells.insert(cells.end(), part->begin(), part->end());
  }
  return TableRow(id, version, std::move(cells), static_cast<std::uint16_t>(area4.size()),
                  static_cast<std::uint16_t>(area2.size()),
                  static_cast<std::uint16_t>(area1.size()));
}

TEST(TableRowsTest, CellsFollowTheBitmapAndTheColumnRules) {
  using D = TableColumnDescriptor;
  struct Case {
    const char* name;
    std::vector<D> columns;
    TableRow row;
    LtpErrorKind kind;
    const char* text;
  };
  // Layout: 4-byte area 8..12, 2-byte area 12..14, 1-byte area 14..15, then one bitmap byte at
  // 15..16.
  const auto info_for = [](const std::vector<D>& cols) {
    return simple_info(cols, 12, 14, 15, 16);
  };
  // Each case fails on a different check: a Boolean byte of 2; iBit 8 past the single bitmap byte;
  // an Integer32 needing 4 bytes where the 4-byte area has 2; and an Integer16 whose cbData of 4
  // is refused before its offset is looked at.
  const Case failures[] = {
      {"bool 2",
       {{T::Boolean, 0x3001, 14, 1, 0}},
       row_with(1, 2, Bytes(4), Bytes(2), Bytes{2}, Bytes{0x80}),
       LtpErrorKind::InvalidTableColumnBooleanValue,
       "Invalid TCOLDESC BOOL value: 0x02"},
      {"bit past bitmap",
       {{T::Integer32, 0x3001, 8, 4, 8}},
       row_with(1, 2, Bytes(4), Bytes(2), Bytes(1), Bytes{0xFF}),
       LtpErrorKind::InvalidTableContextColumnCount,
       "Invalid TCOLDESC count: 0x8"},
      {"cell past its area",
       {{T::Integer32, 0x3001, 8, 4, 0}},
       row_with(1, 2, Bytes(2), Bytes(2), Bytes(1), Bytes{0x80}),
       LtpErrorKind::InvalidTableColumnOffset,
       "Invalid TCOLDESC ibData: 0x0008"},
      {"size that no rule gives",
       {{T::Integer16, 0x3001, 12, 4, 0}},
       row_with(1, 2, Bytes(4), Bytes(2), Bytes(1), Bytes{0x80}),
       LtpErrorKind::InvalidTableColumnSize,
       "Invalid TCOLDESC cbData: 0x0004"},
  };
  for (const Case& c : failures) {
    SCOPED_TRACE(c.name);
    expect_ltp(row_columns(c.row, info_for(c.columns)), c.kind, c.text);
  }

  // Row id and version at 0 and 4, a clear bit, a spare bitmap bit, an HNID of 0.
  const std::vector<D> columns = {{T::Integer32, 0x67F2, 0, 4, 0},
                                  {T::Integer32, 0x67F3, 4, 4, 1},
                                  {T::String8, 0x3001, 8, 4, 2},
                                  {T::Integer16, 0x3002, 12, 2, 3},
                                  {T::Boolean, 0x3003, 14, 1, 4}};
  const auto info = simple_info(columns, 12, 14, 15, 16);
  // Bitmap 0b11101000 sets bits 0, 1, 2 and 4 and clears bit 3, so the Integer16 cell is absent.
  // The 4-byte area holds the String8 HNID 0.
  const TableRow row =
      row_with(0x44, 0x55, Bytes{0, 0, 0, 0}, Bytes{0x34, 0x12}, Bytes{1}, Bytes{0b11101000});
  const auto cells = row_columns(row, info);
  ASSERT_TRUE(cells.ok()) << cells.error().text();
  ASSERT_EQ(cells->size(), 5u);
  // Row id and version come from the row's id and version fields, not from the cell buffer.
  EXPECT_EQ(std::get<PropertyValue>(*(*cells)[0]), PropertyValue::make<T::Integer32>(0x44));
  EXPECT_EQ(std::get<PropertyValue>(*(*cells)[1]), PropertyValue::make<T::Integer32>(0x55));
  // HNID 0 is taken as a heap item; nothing is looked up until read_column.
  EXPECT_EQ(std::get<HeapItemValue>(*(*cells)[2]).hid, 0u);
  EXPECT_FALSE((*cells)[3].has_value());
  EXPECT_EQ(std::get<PropertyValue>(*(*cells)[4]), PropertyValue::make<T::Boolean>(true));
}

TEST_P(TableAcrossForms, CellWithHnidZeroIsLookedUpAndFails) {
  TableContextBuilder tc(GetParam() == Form::Unicode);
  tc.auto_layout({{0x001E, 0x3001}});
  // HNID 0 in a String8 cell.
  tc.add_row(9).set(2, 0);
  const auto table = write_and_read(GetParam(), tc);
  ASSERT_TRUE(table.ok()) << table.error().text();
  const auto cells = row_columns((*table)->rows()[0], (*table)->info());
  ASSERT_TRUE(cells.ok());
  expect_ltp((*table)->read_column(*(*cells)[2], T::String8), LtpErrorKind::InvalidHeapIndex,
             "Invalid HID hidIndex: 0x0000");
}

TEST_P(TableAcrossForms, IndexEntryPastTheRowsIsAMissingRow) {
  TableContextBuilder tc(GetParam() == Form::Unicode);
  tc.auto_layout({});
  tc.add_row(1);
  tc.add_row(2);
  // An index entry for id 0x77 at position 500, while the table has only 2 rows.
  tc.add_row_index_entry(0x77, 500);
  const auto table = write_and_read(GetParam(), tc);
  ASSERT_TRUE(table.ok()) << table.error().text();
  EXPECT_TRUE((*table)->find_row(2).ok());
  expect_ltp((*table)->find_row(0x77), LtpErrorKind::TableRowIdNotFound,
             "Missing TCROWID: 0x00000077");
}

TEST_P(TableAcrossForms, BitEqualToAMultipleOfEightColumnsFailsOnlyWhenCellsAreRead) {
  TableContextBuilder tc(GetParam() == Form::Unicode);
  // Eight Integer32 columns. The last one uses iBit 8, equal to the column count, which the header
  // check accepts.
  std::vector<TcColumn> columns{{0x0003, 0x67F2, 0, 4, 0}, {0x0003, 0x67F3, 4, 4, 1}};
  for (std::uint8_t i = 2; i < 8; ++i) {
    columns.push_back({0x0003, static_cast<std::uint16_t>(0x3000 + i),
                       static_cast<std::uint16_t>(4 * i), 4,
                       static_cast<std::uint8_t>(i == 7 ? 8 : i)});
  }
  // 33 - 32 = 1 bitmap byte, exactly bitmap_size(8), so bits 0..7 exist and bit 8 does not.
  tc.set_layout(columns, 32, 32, 32, 33);
  tc.add_row(3);
  const auto table = write_and_read(GetParam(), tc);
  ASSERT_TRUE(table.ok()) << table.error().text();
  // Reading the cells refuses iBit 8 against the single bitmap byte.
  expect_ltp(row_columns((*table)->rows()[0], (*table)->info()),
             LtpErrorKind::InvalidTableContextColumnCount, "Invalid TCOLDESC count: 0x8");
}

}  // namespace
}  // namespace pst
