#include "pst/crc.h"

#include <zlib.h>

#include <algorithm>

namespace pst {

std::uint32_t compute_crc(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
  // zlib's CRC-32 is the same reflected polynomial with the start value and the result both
  // inverted; inverting both back gives the format's CRC.
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
  crc = ~crc;
  while (n > 0) {
    // zlib counts in uInt; blocks are far smaller, but a span may not be.
    const auto step = static_cast<uInt>(std::min<std::size_t>(n, 1u << 30));
    crc = static_cast<std::uint32_t>(::crc32(crc, p, step));
    p += step;
    n -= step;
  }
  return ~crc;
}

}  // namespace pst
