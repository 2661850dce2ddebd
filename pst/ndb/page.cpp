/*
 * Parses a page trailer: it validates the two type bytes first, then reads the signature, CRC and
 * block id in the order the form uses.
 */
#include "pst/ndb/page.h"

#include "pst/byte_cursor.h"

namespace pst {

Result<PageTrailer, NdbError> read_page_trailer(PstFormat format,
                                                std::span<const std::uint8_t> bytes) {
  ByteCursor c(bytes);
  std::uint8_t type = c.u8();
  std::uint8_t repeat = c.u8();
  // The mismatch is checked before the range, so a pair such as (0x81, 0x80) reports the mismatch
  // even though both bytes are in range.
  if (type != repeat) return NdbError(NdbError::Kind::MismatchPageTypeRepeat, type, repeat);
  if (type < 0x80 || type > 0x86) return NdbError(NdbError::Kind::InvalidPageType, type);
  PageTrailer t;
  t.type = static_cast<PageType>(type);
  t.signature = c.u16();
  // Unicode stores the CRC before an 8-byte bid, while ANSI stores a 4-byte bid before the CRC.
  if (format == PstFormat::Unicode) {
    t.crc = c.u32();
    t.block = BlockId(c.u64());
  } else {
    t.block = BlockId(c.u32());
    t.crc = c.u32();
  }
  return t;
}

}  // namespace pst
