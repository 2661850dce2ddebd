// Errors of the lists/tables/properties layer (heaps, B-trees-on-heap, property and table
// contexts). Every variant and its text is in the table below; a few variants exist for
// completeness of the error kind and are raised by nothing.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "pst/io_error.h"

namespace pst {

// Raised by nothing, kept so the kind is complete: NodeDatabaseError (node-database errors
// travel as themselves), InvalidHeapFillLevel, HeapPageOutOfSpace, EmptyHeapPageAlloc,
// InvalidHeapPageAllocCount, InvalidPropertyTreeKeySize, InvalidPropertyTreeEntrySize,
// TableContextRowIdColumnNotFound and TableContextRowVersionColumnNotFound.
// InvalidMultiValuePropertyCount refuses a multi-value count the value's bytes cannot hold.
//
// X(variant, text). In texts, {} is a payload as text (a decimal number or a name),
// {:02X}/{:04X}/{:08X} upper-case hexadecimal zero-filled to that width, {:X} without
// leading zeros.
#define PST_LTP_ERRORS(X)                                                                    \
  X(NodeDatabaseError, "Node Database error: {}")                                            \
  X(InvalidHeapIndex, "Invalid HID hidIndex: 0x{:04X}")                                      \
  X(InvalidNodeType, "Invalid HID hidType: {}")                                              \
  X(InvalidHeapNodeSignature, "Invalid HNHDR bSig: 0x{:02X}")                                \
  X(InvalidHeapNodeTypeSignature, "Invalid HNHDR bClientSig: 0x{:02X}")                      \
  X(InvalidHeapFillLevel, "Invalid HNHDR rgbFillLevel: 0x{:02X}")                            \
  X(HeapPageOutOfSpace, "HNPAGEMAP is out of space")                                         \
  X(EmptyHeapPageAlloc, "Empty HNPAGEMAP rgibAlloc")                                         \
  X(InvalidHeapPageAllocOffset, "Invalid HNPAGEMAP rgibAlloc entry: 0x{:04X}")               \
  X(InvalidHeapPageAllocCount, "Invalid HNPAGEMAP cAlloc: 0x{:04X}")                         \
  X(InvalidHeapPageFreeCount, "Invalid HNPAGEMAP cFree: 0x{:04X}")                           \
  X(InvalidHeapTreeNodeType, "Invalid BTHHEADER bType: {}")                                  \
  X(InvalidHeapTreeKeySize, "Invalid BTHHEADER cbKey: 0x{:02X}")                             \
  X(InvalidHeapTreeDataSize, "Invalid BTHHEADER cbEnt: 0x{:02X}")                            \
  X(HeapBlockIndexNotFound, "Missing HID hidBlockIndex: {}")                                 \
  X(HeapAllocIndexNotFound, "Missing HID hidIndex: {}")                                      \
  X(InvalidPropertyType, "Invalid PC BTH Record wPropType: 0x{:04X}")                        \
  X(InvalidVariableLengthPropertyType, "Invalid variable length PC value property type: {}") \
  X(InvalidMultiValuePropertyOffset, "Invalid multi-value property offset: 0x{:X}")          \
  X(InvalidMultiValuePropertyCount, "Invalid multi-value property count: 0x{:X}")            \
  X(PropertySubNodeValueNotFound, "Missing PC sub-node value: 0x{:08X}")                     \
  X(InvalidSmallPropertyType, "Invalid small PC value property type: {}")                    \
  X(InvalidPropertyTreeKeySize, "Invalid PC property tree key size: 0x{:X}")                 \
  X(InvalidPropertyTreeEntrySize, "Invalid PC property tree entry size: 0x{:X}")             \
  X(FailedToLockFile, "Failed to lock PST file")                                             \
  X(InvalidTableContextHeapTreeNodeType, "Invalid TCINFO bType: {}")                         \
  X(InvalidTableContextColumnCount, "Invalid TCOLDESC count: 0x{:X}")                        \
  X(InvalidTableContext4ByteOffset, "Invalid TCINFO rgib[TCI_4b]: 0x{:04X}")                 \
  X(InvalidTableContext2ByteOffset, "Invalid TCINFO rgib[TCI_2b]: 0x{:04X}")                 \
  X(InvalidTableContext1ByteOffset, "Invalid TCINFO rgib[TCI_1b]: 0x{:04X}")                 \
  X(InvalidTableContextBitmaskOffset, "Invalid TCINFO rgib[TCI_bm]: 0x{:04X}")               \
  X(TableContextRowIdColumnNotFound, "Missing PidTagLtpRowId in TCINFO rgTCOLDESC[0]")       \
  X(InvalidTableContextRowIdColumn,                                                          \
    "Invalid TCINFO rgTCOLDESC[0]: PropId: 0x{:04X}, PropType: {}")                          \
  X(TableContextRowVersionColumnNotFound, "Missing PidTagLtpRowVer in TCINFO rgTCOLDESC[1]") \
  X(InvalidTableContextRowVersionColumn,                                                     \
    "Invalid TCINFO rgTCOLDESC[1]: PropId: 0x{:04X}, PropType: {}")                          \
  X(InvalidTableColumnPropertyType, "Invalid TCOLDESC property type: {}")                    \
  X(InvalidTableColumnOffset, "Invalid TCOLDESC ibData: 0x{:04X}")                           \
  X(InvalidTableColumnSize, "Invalid TCOLDESC cbData: 0x{:04X}")                             \
  X(InvalidTableColumnBitmaskOffset, "Invalid TCOLDESC iBit: 0x{:04X}")                      \
  X(InvalidTableColumnBooleanValue, "Invalid TCOLDESC BOOL value: 0x{:02X}")                 \
  X(TableRowIdNotFound, "Missing TCROWID: 0x{:08X}")

enum class LtpErrorKind : std::uint8_t {
#define PST_LTP_ERROR_ENUM(name, text) name,
  PST_LTP_ERRORS(PST_LTP_ERROR_ENUM)
#undef PST_LTP_ERROR_ENUM
};

inline constexpr std::size_t kLtpErrorKindCount = 41;

// One payload: a number, or a name (of a node type, heap signature or property type).
struct LtpArg {
  std::uint64_t number = 0;
  std::string_view name;  // static storage; empty for numbers

  static LtpArg num(std::uint64_t value) { return {value, {}}; }
  static LtpArg named(std::string_view value) { return {0, value}; }
};

std::string_view ltp_error_kind_name(LtpErrorKind kind);

class NdbError;

// A failure of this layer: the variant and up to two payloads, or, for NodeDatabaseError,
// the node-database error it carries. Cheap to copy.
class LtpError {
 public:
  explicit LtpError(LtpErrorKind kind) : kind_(kind) {}
  LtpError(LtpErrorKind kind, LtpArg first) : kind_(kind), args_{first, {}}, arg_count_(1) {}
  LtpError(LtpErrorKind kind, LtpArg first, LtpArg second)
      : kind_(kind), args_{first, second}, arg_count_(2) {}
  static LtpError from_ndb(NdbError error);

  LtpErrorKind kind() const { return kind_; }
  // The payloads, as given.
  const LtpArg& arg(std::size_t i) const { return args_[i]; }
  std::size_t arg_count() const { return arg_count_; }
  // The wrapped node-database error; null for every other variant.
  const NdbError* ndb_error() const { return ndb_.get(); }

  std::string text() const;
  // The variant's name with its payloads in parentheses: "HeapAllocIndexNotFound(3)".
  std::string diagnostic() const;

  friend bool operator==(const LtpError& a, const LtpError& b);

 private:
  LtpErrorKind kind_;
  std::array<LtpArg, 2> args_{};
  std::size_t arg_count_ = 0;
  std::shared_ptr<const NdbError> ndb_;
};

// The layer's way out: an IoError of kind InvalidData that keeps the LtpError.
IoError wrap_ltp_error(LtpError error);

// Shorthands for the common payload shapes.
inline IoError ltp_fail(LtpErrorKind kind) { return wrap_ltp_error(LtpError(kind)); }
inline IoError ltp_fail(LtpErrorKind kind, std::uint64_t value) {
  return wrap_ltp_error(LtpError(kind, LtpArg::num(value)));
}
inline IoError ltp_fail_named(LtpErrorKind kind, std::string_view name) {
  return wrap_ltp_error(LtpError(kind, LtpArg::named(name)));
}

// The LtpError inside an IoError, or null when it holds none.
const LtpError* ltp_error_of(const IoError& error);

}  // namespace pst
