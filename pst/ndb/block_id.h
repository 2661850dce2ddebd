// BlockId and BlockRef. Block ids are kept as 64 bits in both forms; an ANSI id never uses the
// upper half. Bit 1 marks an internal block; bit 0 is reserved and cleared before lookups.
#pragma once

#include <compare>
#include <cstdint>

namespace pst {

class BlockId {
 public:
  constexpr BlockId() = default;
  constexpr explicit BlockId(std::uint64_t value) : value_(value) {}

  constexpr std::uint64_t value() const { return value_; }
  constexpr bool is_internal() const { return (value_ & 2) != 0; }
  // The key of a block B-tree lookup.
  constexpr BlockId without_reserved_bit() const { return BlockId(value_ & ~std::uint64_t{1}); }

  constexpr auto operator<=>(const BlockId&) const = default;

 private:
  std::uint64_t value_ = 0;
};

// A page or block: its id and its absolute byte offset in the file.
struct BlockRef {
  BlockId block;
  std::uint64_t index = 0;

  constexpr bool operator==(const BlockRef&) const = default;
};

}  // namespace pst
