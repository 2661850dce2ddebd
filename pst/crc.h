// The 32-bit CRC that guards PST headers, pages and blocks: CRC-32 over the reflected polynomial
// 0xEDB88320, the start value entering unchanged and no final inversion. Computed by zlib,
// whose CRC-32 is several times faster than a table loop; it runs over every page and block
// the reader touches.
#pragma once

#include <cstdint>
#include <span>

namespace pst {

std::uint32_t compute_crc(std::uint32_t start, std::span<const std::uint8_t> bytes);

}  // namespace pst
