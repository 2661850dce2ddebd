// The trailer that ends every 512-byte page (B-tree pages, the density list). Its position and
// field order depend on the form:
//   Unicode (16 bytes): ptype (1), ptypeRepeat (1), wSig (2), dwCRC (4), bid (8)
//   ANSI    (12 bytes): ptype (1), ptypeRepeat (1), wSig (2), bid (4), dwCRC (4)
#pragma once

#include <cstdint>
#include <span>

#include "pst/ndb/block_id.h"
#include "pst/ndb/format.h"
#include "pst/ndb/ndb_error.h"
#include "pst/ndb/page_type.h"
#include "pst/result.h"

namespace pst {

struct PageTrailer {
  PageType type = PageType::None;
  std::uint16_t signature = 0;  // wSig, kept and never checked
  std::uint32_t crc = 0;
  BlockId block;  // kept; nothing compares it with the id the page was reached through
};

// Parses the trailer from exactly the form's page_trailer_size bytes. Fails with
// MismatchPageTypeRepeat when ptype and ptypeRepeat differ, InvalidPageType for a ptype outside
// 0x80 to 0x86.
Result<PageTrailer, NdbError> read_page_trailer(PstFormat format,
                                                std::span<const std::uint8_t> bytes);

}  // namespace pst
