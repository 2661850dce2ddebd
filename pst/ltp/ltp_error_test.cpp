/*
 * Checks that each LTP error kind renders its expected text and, where a row gives one, its
 * diagnostic form. It also checks that wrapping an LTP error in an IoError yields kind InvalidData
 * with the same text and a recoverable variant, and that an error built from a node database error
 * keeps that cause. The table test counts the distinct kinds it covers against kLtpErrorKindCount,
 * so a new kind without a row here fails the test.
 */
#include "pst/ltp/ltp_error.h"

#include <gtest/gtest.h>

#include <set>

#include "pst/ndb/ndb_error.h"

namespace pst {
namespace {

// One table row: the error, its expected text, and the expected diagnostic string, or null when
// the row does not check the diagnostic.
struct TextCase {
  LtpError error;
  const char* text;
  const char* diagnostic;
};

// Shorthand for an error with one numeric argument. The table shows that how the number is printed
// depends on the kind: 12 prints as "12" for HeapBlockIndexNotFound, but 3 prints as "0x0003" for
// InvalidHeapPageFreeCount.
LtpError num(LtpErrorKind kind, std::uint64_t v) { return LtpError(kind, LtpArg::num(v)); }
// Shorthand for an error whose one argument is a name, which appears verbatim in both the text and
// the diagnostic.
LtpError named(LtpErrorKind kind, std::string_view n) { return LtpError(kind, LtpArg::named(n)); }

TEST(LtpErrorTest, EveryVariantWritesItsOwnText) {
  using K = LtpErrorKind;
  // Hex widths differ by kind: 0 under InvalidHeapIndex prints four digits ("0x0000"), 0x8041
  // under PropertySubNodeValueNotFound prints eight ("0x00008041"), and 8 under
  // InvalidMultiValuePropertyOffset is unpadded ("0x8"). Diagnostics print numbers in decimal, so
  // 0x67F2 appears as 26610.
  const TextCase cases[] = {
      {LtpError::from_ndb(NdbError(NdbError::Kind::InvalidNodeIdType, 9)),
       "Node Database error: Invalid nidType: 0x09", "NodeDatabaseError(InvalidNodeIdType(9))"},
      {num(K::InvalidHeapIndex, 0), "Invalid HID hidIndex: 0x0000", "InvalidHeapIndex(0)"},
      {named(K::InvalidNodeType, "NormalFolder"), "Invalid HID hidType: NormalFolder",
       "InvalidNodeType(NormalFolder)"},
      {num(K::InvalidHeapNodeSignature, 0xEB), "Invalid HNHDR bSig: 0xEB", nullptr},
      {num(K::InvalidHeapNodeTypeSignature, 0x01), "Invalid HNHDR bClientSig: 0x01", nullptr},
      {num(K::InvalidHeapFillLevel, 0x0F), "Invalid HNHDR rgbFillLevel: 0x0F", nullptr},
      {LtpError(K::HeapPageOutOfSpace), "HNPAGEMAP is out of space", "HeapPageOutOfSpace"},
      {LtpError(K::EmptyHeapPageAlloc), "Empty HNPAGEMAP rgibAlloc", nullptr},
      {num(K::InvalidHeapPageAllocOffset, 0x14), "Invalid HNPAGEMAP rgibAlloc entry: 0x0014",
       nullptr},
      {num(K::InvalidHeapPageAllocCount, 0x800), "Invalid HNPAGEMAP cAlloc: 0x0800", nullptr},
      {num(K::InvalidHeapPageFreeCount, 3), "Invalid HNPAGEMAP cFree: 0x0003", nullptr},
      {named(K::InvalidHeapTreeNodeType, "Table"), "Invalid BTHHEADER bType: Table", nullptr},
      {num(K::InvalidHeapTreeKeySize, 3), "Invalid BTHHEADER cbKey: 0x03", nullptr},
      {num(K::InvalidHeapTreeDataSize, 0x21), "Invalid BTHHEADER cbEnt: 0x21", nullptr},
      {num(K::HeapBlockIndexNotFound, 12), "Missing HID hidBlockIndex: 12",
       "HeapBlockIndexNotFound(12)"},
      {num(K::HeapAllocIndexNotFound, 3), "Missing HID hidIndex: 3", nullptr},
      {num(K::InvalidPropertyType, 0x0008), "Invalid PC BTH Record wPropType: 0x0008", nullptr},
      {named(K::InvalidVariableLengthPropertyType, "Integer32"),
       "Invalid variable length PC value property type: Integer32", nullptr},
      {num(K::InvalidMultiValuePropertyOffset, 8), "Invalid multi-value property offset: 0x8",
       nullptr},
      {num(K::InvalidMultiValuePropertyCount, 0xFFFFFFFF),
       "Invalid multi-value property count: 0xFFFFFFFF", nullptr},
      {num(K::PropertySubNodeValueNotFound, 0x8041), "Missing PC sub-node value: 0x00008041",
       nullptr},
      {named(K::InvalidSmallPropertyType, "Null"), "Invalid small PC value property type: Null",
       nullptr},
      {num(K::InvalidPropertyTreeKeySize, 3), "Invalid PC property tree key size: 0x3", nullptr},
      {num(K::InvalidPropertyTreeEntrySize, 0x1A), "Invalid PC property tree entry size: 0x1A",
       nullptr},
      {LtpError(K::FailedToLockFile), "Failed to lock PST file", nullptr},
      {named(K::InvalidTableContextHeapTreeNodeType, "Properties"),
       "Invalid TCINFO bType: Properties", nullptr},
      {num(K::InvalidTableContextColumnCount, 0x10), "Invalid TCOLDESC count: 0x10", nullptr},
      {num(K::InvalidTableContext4ByteOffset, 6), "Invalid TCINFO rgib[TCI_4b]: 0x0006", nullptr},
      {num(K::InvalidTableContext2ByteOffset, 7), "Invalid TCINFO rgib[TCI_2b]: 0x0007", nullptr},
      {num(K::InvalidTableContext1ByteOffset, 1), "Invalid TCINFO rgib[TCI_1b]: 0x0001", nullptr},
      {num(K::InvalidTableContextBitmaskOffset, 0x1F), "Invalid TCINFO rgib[TCI_bm]: 0x001F",
       nullptr},
      {LtpError(K::TableContextRowIdColumnNotFound),
       "Missing PidTagLtpRowId in TCINFO rgTCOLDESC[0]", nullptr},
      {LtpError(K::InvalidTableContextRowIdColumn, LtpArg::num(0x67F2), LtpArg::named("Integer32")),
       "Invalid TCINFO rgTCOLDESC[0]: PropId: 0x67F2, PropType: Integer32",
       "InvalidTableContextRowIdColumn(26610, Integer32)"},
      {LtpError(K::TableContextRowVersionColumnNotFound),
       "Missing PidTagLtpRowVer in TCINFO rgTCOLDESC[1]", nullptr},
      {LtpError(K::InvalidTableContextRowVersionColumn, LtpArg::num(0x67F3),
                LtpArg::named("Integer32")),
       "Invalid TCINFO rgTCOLDESC[1]: PropId: 0x67F3, PropType: Integer32", nullptr},
      {named(K::InvalidTableColumnPropertyType, "Null"), "Invalid TCOLDESC property type: Null",
       nullptr},
      {num(K::InvalidTableColumnOffset, 0x0A), "Invalid TCOLDESC ibData: 0x000A", nullptr},
      {num(K::InvalidTableColumnSize, 3), "Invalid TCOLDESC cbData: 0x0003", nullptr},
      {num(K::InvalidTableColumnBitmaskOffset, 9), "Invalid TCOLDESC iBit: 0x0009", nullptr},
      {num(K::InvalidTableColumnBooleanValue, 2), "Invalid TCOLDESC BOOL value: 0x02", nullptr},
      {num(K::TableRowIdNotFound, 0x2223), "Missing TCROWID: 0x00002223", nullptr},
  };
  // Duplicate kinds collapse in the set, so its final size is the number of distinct kinds the
  // table covered.
  std::set<LtpErrorKind> seen;
  for (const TextCase& c : cases) {
    // Labels any failure with the row's expected text so the failing row can be found.
    SCOPED_TRACE(c.text);
    seen.insert(c.error.kind());
    EXPECT_EQ(c.error.text(), c.text);
    // The diagnostic is compared only for rows that supply one.
    if (c.diagnostic) {
      EXPECT_EQ(c.error.diagnostic(), c.diagnostic);
    }
  }
  // Fails if any kind has no row in the table.
  EXPECT_EQ(seen.size(), kLtpErrorKindCount);
}

TEST(LtpErrorTest, WrappedErrorIsInvalidDataWithTheSameTextAndKeepsTheVariant) {
  // ltp_fail builds the LtpError from a kind and a number and returns it already wrapped as an
  // IoError.
  const IoError io = ltp_fail(LtpErrorKind::TableRowIdNotFound, 0x2223);
  EXPECT_EQ(io.kind(), IoErrorKind::InvalidData);
  EXPECT_EQ(io.text(), "Missing TCROWID: 0x00002223");
  // ASSERT rather than EXPECT, because the next lines dereference the pointer.
  ASSERT_NE(ltp_error_of(io), nullptr);
  EXPECT_EQ(ltp_error_of(io)->kind(), LtpErrorKind::TableRowIdNotFound);
  // The argument is kept as the raw number, not as its formatted text.
  EXPECT_EQ(ltp_error_of(io)->arg(0).number, 0x2223u);
  // An IoError that was not made from an LtpError gives null.
  EXPECT_EQ(ltp_error_of(IoError::unexpected_eof()), nullptr);
}

TEST(LtpErrorTest, NodeDatabaseErrorKeepsItsCause) {
  const LtpError error = LtpError::from_ndb(NdbError(NdbError::Kind::BTreePageNotFound, 0x2A4));
  ASSERT_NE(error.ndb_error(), nullptr);
  EXPECT_EQ(error.ndb_error()->kind(), NdbError::Kind::BTreePageNotFound);
  // The text is the NDB error's own text behind the prefix "Node Database error: ".
  EXPECT_EQ(error.text(), "Node Database error: BTENTRY not found: 0x2A4");
  // A kind built without an NDB cause reports no cause.
  EXPECT_EQ(LtpError(LtpErrorKind::FailedToLockFile).ndb_error(), nullptr);
}

}  // namespace
}  // namespace pst
