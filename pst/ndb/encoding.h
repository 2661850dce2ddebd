// The two block encodings. Permute maps every byte through a fixed table; Cyclic runs each byte
// through the three tables with a key taken from the block id. Both work in place.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace pst {

// The three 256-byte tables, in file-format order: kCryptR encodes Permute and is Cyclic's
// first step, kCryptS is Cyclic's middle step (its own inverse), kCryptI decodes Permute
// (the inverse of kCryptR) and is Cyclic's last step.
extern const std::array<std::uint8_t, 256> kCryptR;
extern const std::array<std::uint8_t, 256> kCryptS;
extern const std::array<std::uint8_t, 256> kCryptI;

void decode_permute(std::span<std::uint8_t> bytes);
// Its own inverse: the same call with the same key encodes.
void decode_cyclic(std::span<std::uint8_t> bytes, std::uint32_t key);

}  // namespace pst
