/*
 * Checks each NdbError variant's text and diagnostic forms, the cutting of payloads to their
 * width, and wrapping into an IoError. It also checks the NodeId and NodeIdType helpers that the
 * SubNodeNotFound text depends on. The first test lists one case per variant in Kind order and
 * checks the count, order, uniqueness and both strings, so it fails whenever the PST_NDB_ERRORS
 * list changes. The other tests trace single numbers through the masking, naming and id
 * arithmetic.
 */
#include "pst/ndb/ndb_error.h"

#include <gtest/gtest.h>

#include <set>

#include "pst/result.h"

namespace pst {
namespace {

using K = NdbError::Kind;

// One built error with the exact strings its text() and diagnostic() must return.
struct TextCase {
  NdbError error;
  const char* text;
  const char* diagnostic;
};

// One case per variant, in the kind's own order, so a missing or re-worded variant shows here.
TEST(NdbError, EveryVariantHasItsText) {
  // text() formats through the pattern's hex spec while diagnostic() prints decimal. For example,
  // InvalidNodeIdType 0x14 gives "0x14" and "(20)", and the U32 value 0xAB pads to "0x000000AB".
  // Patterns without a width print bare hex, as in cbEntDList 120 giving "0x78".
  const std::vector<TextCase> cases = {
      {NdbError(K::InvalidNodeIdType, 0x14), "Invalid nidType: 0x14", "InvalidNodeIdType(20)"},
      {NdbError(K::InvalidNodeIndex, 0xAB), "Invalid nidIndex: 0x000000AB",
       "InvalidNodeIndex(171)"},
      {NdbError(K::InvalidUnicodeBlockIndex, 0x1234), "Invalid bidIndex: 0x0000000000001234",
       "InvalidUnicodeBlockIndex(4660)"},
      {NdbError(K::InvalidAnsiBlockIndex, 0x1234), "Invalid bidIndex: 0x00001234",
       "InvalidAnsiBlockIndex(4660)"},
      {NdbError(K::InvalidAmapStatus, 5), "Invalid ROOT fAMapValid: 0x05", "InvalidAmapStatus(5)"},
      {NdbError(K::InvalidNdbVersion, 36), "Invalid HEADER wVer: 0x0024", "InvalidNdbVersion(36)"},
      {NdbError(K::InvalidNdbCryptMethod, 3), "Invalid HEADER bCryptMethod: 0x03",
       "InvalidNdbCryptMethod(3)"},
      {NdbError(K::InvalidNdbHeaderMagicValue, 0x4E444220), "Invalid HEADER dwMagic: 0x4E444220",
       "InvalidNdbHeaderMagicValue(1313096224)"},
      {NdbError(K::InvalidNdbHeaderPartialCrc, 0x1234), "Invalid HEADER dwCRCPartial: 0x00001234",
       "InvalidNdbHeaderPartialCrc(4660)"},
      {NdbError(K::InvalidNdbHeaderMagicClientValue, 0x4D54), "Invalid HEADER wMagicClient: 0x4D54",
       "InvalidNdbHeaderMagicClientValue(19796)"},
      {NdbError(K::InvalidNdbHeaderFullCrc, 0xDEADBEEF), "Invalid HEADER dwCRCFull: 0xDEADBEEF",
       "InvalidNdbHeaderFullCrc(3735928559)"},
      {NdbError(K::AnsiPstVersion, 15), "ANSI PST version: 0x000F", "AnsiPstVersion(15)"},
      {NdbError(K::InvalidNdbHeaderClientVersion, 20), "Invalid HEADER wVerClient: 0x0014",
       "InvalidNdbHeaderClientVersion(20)"},
      {NdbError(K::InvalidNdbHeaderPlatformCreate, 2), "Invalid HEADER bPlatformCreate: 0x02",
       "InvalidNdbHeaderPlatformCreate(2)"},
      {NdbError(K::InvalidNdbHeaderPlatformAccess, 0), "Invalid HEADER bPlatformAccess: 0x00",
       "InvalidNdbHeaderPlatformAccess(0)"},
      {NdbError(K::InvalidNdbHeaderAlignValue, 1), "Invalid HEADER dwAlign: 0x00000001",
       "InvalidNdbHeaderAlignValue(1)"},
      {NdbError(K::InvalidNdbHeaderSentinelValue, 0x7F), "Invalid HEADER bSentinel: 0x7F",
       "InvalidNdbHeaderSentinelValue(127)"},
      {NdbError(K::InvalidNdbHeaderReservedValue, 0x100), "Invalid HEADER rgbReserved: 0x0100",
       "InvalidNdbHeaderReservedValue(256)"},
      {NdbError(K::UnicodePstVersion, 23), "Unicode PST version: 0x0017", "UnicodePstVersion(23)"},
      {NdbError(K::InvalidNdbHeaderAnsiReservedBytes),
       "Invalid HEADER rgbReserved, ullReserved, dwReserved", "InvalidNdbHeaderAnsiReservedBytes"},
      {NdbError(K::MismatchPageTypeRepeat, 0x81, 0x80),
       "Mismatch between PAGETRAILER ptype and ptypeRepeat: (0x81, 0x80)",
       "MismatchPageTypeRepeat(129, 128)"},
      {NdbError(K::InvalidPageType, 0x87), "Invalid PAGETRAILER ptype: 0x87",
       "InvalidPageType(135)"},
      {NdbError(K::UnexpectedPageType, PageType::NodeBTree), "Invalid PAGETRAILER ptype: NodeBTree",
       "UnexpectedPageType(NodeBTree)"},
      {NdbError(K::InvalidPageCrc, 0xABCDEF), "Invalid PAGETRAILER dwCRC: 0x00ABCDEF",
       "InvalidPageCrc(11259375)"},
      {NdbError(K::InvalidDensityListEntryPageNumber, 0xABC),
       "Invalid DLISTPAGEENT dwPageNum: 0xABC", "InvalidDensityListEntryPageNumber(2748)"},
      {NdbError(K::InvalidDensityListEntryFreeSlots, 0xA),
       "Invalid DLISTPAGEENT dwFreeSlots: 0x000A", "InvalidDensityListEntryFreeSlots(10)"},
      {NdbError(K::InvalidDensityListEntryCount, 120), "Invalid DLISTPAGE cbEntDList: 0x78",
       "InvalidDensityListEntryCount(120)"},
      {NdbError(K::InvalidDensityListPadding), "Invalid DLISTPAGE rgPadding",
       "InvalidDensityListPadding"},
      {NdbError(K::InvalidBTreePageLevel, 9), "Invalid BTPAGE cLevel: 0x09",
       "InvalidBTreePageLevel(9)"},
      {NdbError(K::InvalidBTreeEntryCount, 200), "Invalid BTPAGE cEnt: 200",
       "InvalidBTreeEntryCount(200)"},
      {NdbError(K::InvalidBTreeEntryMaxCount, 21), "Invalid BTPAGE cEntMax: 21",
       "InvalidBTreeEntryMaxCount(21)"},
      {NdbError(K::InvalidBTreeEntrySize, 8), "Invalid BTPAGE cbEnt: 8",
       "InvalidBTreeEntrySize(8)"},
      {NdbError(K::InvalidBTreePagePadding, 2), "Invalid BTPAGE dwPadding: 0x00000002",
       "InvalidBTreePagePadding(2)"},
      {NdbError(K::BTreePageNotFound, 0x2A4), "BTENTRY not found: 0x2A4", "BTreePageNotFound(676)"},
      {NdbError(K::InvalidNodeBTreeEntryNodeId, 0x100000021), "Invalid NBTENTRY nid: 0x100000021",
       "InvalidNodeBTreeEntryNodeId(4294967329)"},
      {NdbError(K::InvalidBlockSize, 0x1FF1), "Invalid BLOCKTRAILER cb: 0x1FF1",
       "InvalidBlockSize(8177)"},
      {NdbError(K::InvalidBlockCrc, 0x42), "Invalid BLOCKTRAILER dwCRC: 0x00000042",
       "InvalidBlockCrc(66)"},
      {NdbError(K::InvalidUnicodeBlockTrailerId, 0x1006), "Invalid BLOCKTRAILER bid: 0x1006",
       "InvalidUnicodeBlockTrailerId(4102)"},
      {NdbError(K::InvalidAnsiBlockTrailerId, 0x1006), "Invalid BLOCKTRAILER bid: 0x1006",
       "InvalidAnsiBlockTrailerId(4102)"},
      {NdbError(K::InvalidInternalBlockEncoding, NdbCryptMethod::Cyclic),
       "Invalid internal block encoding: Cyclic", "InvalidInternalBlockEncoding(Cyclic)"},
      {NdbError(K::InvalidInternalBlockData, IoError::unexpected_eof()),
       "Invalid internal block data: Error { kind: UnexpectedEof, message: \"failed to fill whole "
       "buffer\" }",
       "InvalidInternalBlockData(Error { kind: UnexpectedEof, message: \"failed to fill whole "
       "buffer\" })"},
      {NdbError(K::InvalidInternalBlockType, 0x02), "Invalid internal block btype: 0x02",
       "InvalidInternalBlockType(2)"},
      {NdbError(K::InvalidInternalBlockLevel, 0), "Invalid internal block cLevel: 0x00",
       "InvalidInternalBlockLevel(0)"},
      {NdbError(K::InvalidInternalBlockEntryCount, 0x3FE), "Invalid internal block cEnt: 0x3FE",
       "InvalidInternalBlockEntryCount(1022)"},
      {NdbError(K::InvalidSubNodeBlockPadding, 1),
       "Invalid sub-node tree block dwPadding: 0x00000001", "InvalidSubNodeBlockPadding(1)"},
      {NdbError(K::SubNodeNotFound, NodeId(0x692)),
       "Sub-node not found: NodeId { RecipientTable: 0x34 }",
       "SubNodeNotFound(NodeId { RecipientTable: 0x34 })"},
  };
  // Asserting the count first keeps the loop from passing with a short list.
  ASSERT_EQ(cases.size(), kNdbErrorVariantCount);
  std::set<K> kinds;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const TextCase& c = cases[i];
    // The case at position i must have Kind value i, which is also its row in the variant table.
    EXPECT_EQ(static_cast<std::size_t>(c.error.kind()), i) << "variants out of order at " << i;
    kinds.insert(c.error.kind());
    EXPECT_EQ(c.error.text(), c.text);
    EXPECT_EQ(c.error.diagnostic(), c.diagnostic);
  }
  // Together with the count check above, a set of the same size proves that no kind appears twice,
  // so each variant is covered exactly once.
  EXPECT_EQ(kinds.size(), kNdbErrorVariantCount);
}

TEST(NdbError, PayloadIsCutToTheVariantsWidth) {
  // 0x12345 cut to the U16 width is 0x2345, and the pattern's {:X} prints it without padding.
  EXPECT_EQ(NdbError(K::InvalidBlockSize, 0x12345).text(), "Invalid BLOCKTRAILER cb: 0x2345");
  // 0x1FF cut to the U8 width is 0xFF.
  EXPECT_EQ(NdbError(K::InvalidNdbHeaderSentinelValue, 0x1FF).value(), 0xFFu);
}

TEST(NdbError, SubNodeNotFoundPrintsTheNodeIdsTextForm) {
  // 0x671 is 51 × 32 + 17: the low five bits 0x11 name AttachmentTable, and the index is 51,
  // printed as 0x33.
  EXPECT_EQ(NdbError(K::SubNodeNotFound, NodeId(0x671)).text(),
            "Sub-node not found: NodeId { AttachmentTable: 0x33 }");
  // The low bits of 0x29 are 0x09, an unknown type, so the whole value prints padded to eight hex
  // digits.
  EXPECT_EQ(NdbError(K::SubNodeNotFound, NodeId(0x29)).text(),
            "Sub-node not found: NodeId { invalid: 0x00000029 }");
}

TEST(WrapNdbError, GivesInvalidDataWithTheSameTextAndKeepsTheErrorWhole) {
  // The diagnostic below shows the wrapper's form, with the NdbError's own diagnostic nested
  // inside it.
  IoError io = wrap_ndb_error(NdbError(K::InvalidBlockCrc, 0x1234));
  EXPECT_EQ(io.kind(), IoErrorKind::InvalidData);
  EXPECT_EQ(io_error_kind_text(io.kind()), "invalid data");
  EXPECT_EQ(io.text(), "Invalid BLOCKTRAILER dwCRC: 0x00001234");
  const NdbError* inner = ndb_error_of(io);
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(*inner, NdbError(K::InvalidBlockCrc, 0x1234));
  EXPECT_EQ(io.diagnostic(), "Custom { kind: InvalidData, error: InvalidBlockCrc(4660) }");
  // An IoError not built from an NdbError yields null.
  EXPECT_EQ(ndb_error_of(IoError::unexpected_eof()), nullptr);
}

TEST(IoError, ShortDataIsUnexpectedEndOfFile) {
  IoError eof = IoError::unexpected_eof();
  EXPECT_EQ(eof.kind(), IoErrorKind::UnexpectedEof);
  EXPECT_EQ(eof.text(), "failed to fill whole buffer");
  EXPECT_EQ(io_error_kind_text(eof.kind()), "unexpected end of file");
}

struct NodeIdCase {
  std::uint32_t value;
  const char* text;
};

TEST(NodeId, TextFormNamesTheTypeOrShowsTheWholeValue) {
  // Traces: 0x61 is 3 × 32 + 1, which gives Internal with index 3. 0x12D is 9 × 32 + 13, which
  // gives HierarchyTable (0x0D) with index 9. The low bits of 0xFFFFFFF4 are 0x14, or 20, which is
  // unknown.
  const NodeIdCase cases[] = {
      {0x21, "NodeId { Internal: 0x1 }"},
      {0x61, "NodeId { Internal: 0x3 }"},
      {0x12D, "NodeId { HierarchyTable: 0x9 }"},
      {0x29, "NodeId { invalid: 0x00000029 }"},
      {0x1F, "NodeId { ListsTablesProperties: 0x0 }"},
      {0xFFFFFFF4, "NodeId { invalid: 0xFFFFFFF4 }"},
  };
  for (const auto& c : cases) EXPECT_EQ(NodeId(c.value).text(), c.text);
}

TEST(NodeId, PartsAndRelatedIds) {
  // 9 << 5 is 0x120, and OR with NormalFolder's 0x02 gives 0x122. with_type keeps 0x120 and ORs in
  // 0x0D to give 0x12D.
  NodeId folder = NodeId::from_parts(NodeIdType::NormalFolder, 0x9);
  EXPECT_EQ(folder.value(), 0x122u);
  EXPECT_EQ(folder.index(), 0x9u);
  EXPECT_EQ(folder.type_bits(), 0x02);
  EXPECT_EQ(folder.with_type(NodeIdType::HierarchyTable).value(), 0x12Du);
}

TEST(NodeIdType, FromBitsKnowsExactlyTheTwentyTypes) {
  int known = 0;
  // All 32 five-bit values are tried. Known values are 0x00 to 0x13 without 0x09, which makes 19,
  // plus 0x1F, which makes the 20 checked below.
  for (std::uint8_t bits = 0; bits < 32; ++bits) {
    auto type = node_id_type_from_bits(bits);
    bool expect_known = bits <= 0x13 ? bits != 0x09 : bits == 0x1F;
    EXPECT_EQ(type.ok(), expect_known) << int(bits);
    if (type) {
      ++known;
      EXPECT_EQ(static_cast<std::uint8_t>(*type), bits);
    } else {
      // A rejected value must carry the bits it was given.
      EXPECT_EQ(type.error(), NdbError(K::InvalidNodeIdType, bits));
    }
  }
  EXPECT_EQ(known, 20);
  EXPECT_EQ(*node_id_type_from_bits(0x1F), NodeIdType::ListsTablesProperties);
}

}  // namespace
}  // namespace pst
