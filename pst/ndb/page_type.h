// The page type byte of a page trailer; error texts print it by name.
#pragma once

#include <cstdint>
#include <string_view>

namespace pst {

enum class PageType : std::uint8_t {
  None = 0,
  BlockBTree = 0x80,
  NodeBTree = 0x81,
  FreeMap = 0x82,
  AllocationPageMap = 0x83,
  AllocationMap = 0x84,
  FreePageMap = 0x85,
  DensityList = 0x86,
};

std::string_view page_type_name(PageType type);

}  // namespace pst
