// NdbError: every way the node-database layer can refuse a file, one variant per check, with its
// text beside it. Variants carry the offending value. At the reader's boundary an NdbError is
// wrapped into an IoError of kind InvalidData (wrap_ndb_error), which keeps it whole.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "pst/io_error.h"
#include "pst/ndb/crypt_method.h"
#include "pst/ndb/node_id.h"
#include "pst/ndb/page_type.h"

namespace pst {

// X(variant, payload kind, text). Payload kinds: None, U8, U16, U32, U64, Size, U8Pair,
// PageType, CryptMethod, NodeId, Io. Some variants are never raised by this reader; they still
// belong to the kind so that the set is complete.
#define PST_NDB_ERRORS(X)                                                                \
  X(InvalidNodeIdType, U8, "Invalid nidType: 0x{:02X}")                                  \
  X(InvalidNodeIndex, U32, "Invalid nidIndex: 0x{:08X}")                                 \
  X(InvalidUnicodeBlockIndex, U64, "Invalid bidIndex: 0x{:016X}")                        \
  X(InvalidAnsiBlockIndex, U32, "Invalid bidIndex: 0x{:08X}")                            \
  X(InvalidAmapStatus, U8, "Invalid ROOT fAMapValid: 0x{:02X}")                          \
  X(InvalidNdbVersion, U16, "Invalid HEADER wVer: 0x{:04X}")                             \
  X(InvalidNdbCryptMethod, U8, "Invalid HEADER bCryptMethod: 0x{:02X}")                  \
  X(InvalidNdbHeaderMagicValue, U32, "Invalid HEADER dwMagic: 0x{:08X}")                 \
  X(InvalidNdbHeaderPartialCrc, U32, "Invalid HEADER dwCRCPartial: 0x{:08X}")            \
  X(InvalidNdbHeaderMagicClientValue, U16, "Invalid HEADER wMagicClient: 0x{:04X}")      \
  X(InvalidNdbHeaderFullCrc, U32, "Invalid HEADER dwCRCFull: 0x{:08X}")                  \
  X(AnsiPstVersion, U16, "ANSI PST version: 0x{:04X}")                                   \
  X(InvalidNdbHeaderClientVersion, U16, "Invalid HEADER wVerClient: 0x{:04X}")           \
  X(InvalidNdbHeaderPlatformCreate, U8, "Invalid HEADER bPlatformCreate: 0x{:02X}")      \
  X(InvalidNdbHeaderPlatformAccess, U8, "Invalid HEADER bPlatformAccess: 0x{:02X}")      \
  X(InvalidNdbHeaderAlignValue, U32, "Invalid HEADER dwAlign: 0x{:08X}")                 \
  X(InvalidNdbHeaderSentinelValue, U8, "Invalid HEADER bSentinel: 0x{:02X}")             \
  X(InvalidNdbHeaderReservedValue, U16, "Invalid HEADER rgbReserved: 0x{:04X}")          \
  X(UnicodePstVersion, U16, "Unicode PST version: 0x{:04X}")                             \
  X(InvalidNdbHeaderAnsiReservedBytes, None,                                             \
    "Invalid HEADER rgbReserved, ullReserved, dwReserved")                               \
  X(MismatchPageTypeRepeat, U8Pair,                                                      \
    "Mismatch between PAGETRAILER ptype and ptypeRepeat: (0x{:02X}, 0x{:02X})")          \
  X(InvalidPageType, U8, "Invalid PAGETRAILER ptype: 0x{:02X}")                          \
  X(UnexpectedPageType, PageType, "Invalid PAGETRAILER ptype: {}")                       \
  X(InvalidPageCrc, U32, "Invalid PAGETRAILER dwCRC: 0x{:08X}")                          \
  X(InvalidDensityListEntryPageNumber, U32, "Invalid DLISTPAGEENT dwPageNum: 0x{:X}")    \
  X(InvalidDensityListEntryFreeSlots, U16, "Invalid DLISTPAGEENT dwFreeSlots: 0x{:04X}") \
  X(InvalidDensityListEntryCount, Size, "Invalid DLISTPAGE cbEntDList: 0x{:X}")          \
  X(InvalidDensityListPadding, None, "Invalid DLISTPAGE rgPadding")                      \
  X(InvalidBTreePageLevel, U8, "Invalid BTPAGE cLevel: 0x{:02X}")                        \
  X(InvalidBTreeEntryCount, Size, "Invalid BTPAGE cEnt: {}")                             \
  X(InvalidBTreeEntryMaxCount, U8, "Invalid BTPAGE cEntMax: {}")                         \
  X(InvalidBTreeEntrySize, U8, "Invalid BTPAGE cbEnt: {}")                               \
  X(InvalidBTreePagePadding, U32, "Invalid BTPAGE dwPadding: 0x{:08X}")                  \
  X(BTreePageNotFound, U64, "BTENTRY not found: 0x{:X}")                                 \
  X(InvalidNodeBTreeEntryNodeId, U64, "Invalid NBTENTRY nid: 0x{:X}")                    \
  X(InvalidBlockSize, U16, "Invalid BLOCKTRAILER cb: 0x{:X}")                            \
  X(InvalidBlockCrc, U32, "Invalid BLOCKTRAILER dwCRC: 0x{:08X}")                        \
  X(InvalidUnicodeBlockTrailerId, U64, "Invalid BLOCKTRAILER bid: 0x{:X}")               \
  X(InvalidAnsiBlockTrailerId, U32, "Invalid BLOCKTRAILER bid: 0x{:X}")                  \
  X(InvalidInternalBlockEncoding, CryptMethod, "Invalid internal block encoding: {}")    \
  X(InvalidInternalBlockData, Io, "Invalid internal block data: {}")                     \
  X(InvalidInternalBlockType, U8, "Invalid internal block btype: 0x{:02X}")              \
  X(InvalidInternalBlockLevel, U8, "Invalid internal block cLevel: 0x{:02X}")            \
  X(InvalidInternalBlockEntryCount, U16, "Invalid internal block cEnt: 0x{:X}")          \
  X(InvalidSubNodeBlockPadding, U32, "Invalid sub-node tree block dwPadding: 0x{:08X}")  \
  X(SubNodeNotFound, NodeId, "Sub-node not found: {}")

class NdbError {
 public:
  enum class Kind : std::uint8_t {
#define PST_NDB_ERROR_KIND(name, payload, text) name,
    PST_NDB_ERRORS(PST_NDB_ERROR_KIND)
#undef PST_NDB_ERROR_KIND
  };
  enum class Payload : std::uint8_t {
    None,
    U8,
    U16,
    U32,
    U64,
    Size,
    U8Pair,
    PageType,
    CryptMethod,
    NodeId,
    Io
  };

  // A variant with no payload or with one or two numbers (page types, crypt methods and node
  // ids may be passed as numbers too). The number is cut to the variant's payload width.
  explicit NdbError(Kind kind, std::uint64_t value = 0, std::uint64_t second = 0);
  NdbError(Kind kind, PageType type) : NdbError(kind, static_cast<std::uint64_t>(type)) {}
  NdbError(Kind kind, NdbCryptMethod m) : NdbError(kind, static_cast<std::uint64_t>(m)) {}
  NdbError(Kind kind, NodeId id) : NdbError(kind, std::uint64_t{id.value()}) {}
  NdbError(Kind kind, IoError inner);

  Kind kind() const { return kind_; }
  std::uint64_t value() const { return value_; }
  std::uint64_t second_value() const { return second_; }
  // The inner error of InvalidInternalBlockData; null for every other variant.
  const IoError* inner() const { return inner_.get(); }

  std::string text() const;
  // The variant's name, then its payload in parentheses: "InvalidBlockCrc(1234)".
  std::string diagnostic() const;

  bool operator==(const NdbError& other) const;

 private:
  Kind kind_;
  std::uint64_t value_ = 0;
  std::uint64_t second_ = 0;
  std::shared_ptr<const IoError> inner_;
};

inline constexpr std::size_t kNdbErrorVariantCount = 46;

std::string_view ndb_error_name(NdbError::Kind kind);
NdbError::Payload ndb_error_payload(NdbError::Kind kind);
// The text pattern of a variant as the table above gives it.
std::string_view ndb_error_pattern(NdbError::Kind kind);

// Wraps an NdbError into the reader's boundary error: kind InvalidData, text the NdbError's text.
IoError wrap_ndb_error(NdbError error);

// The NdbError inside an IoError, or null when the error is not one.
inline const NdbError* ndb_error_of(const IoError& error) { return error.cause<NdbError>(); }

}  // namespace pst
