// B-tree-on-heap: a B-tree whose pages are items of a heap-on-node. Property contexts key
// their records by property id in one, table contexts their row index by row id. Trees are
// never searched in place: the owner walks every leaf record once and keeps its own map.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "pst/ltp/heap.h"
#include "pst/result.h"

namespace pst {

// BTHHEADER: bType u8 (Tree), cbKey u8, cbEnt u8, bIdxLevels u8, hidRoot u32.
inline constexpr std::size_t kBthHeaderSize = 8;
// An intermediate record is the key followed by the HID of the item one level down.
inline constexpr std::size_t kBthChildHidSize = 4;

struct BthHeader {
  HeapClientSignature type = HeapClientSignature::Tree;
  std::uint8_t key_size = 0;
  std::uint8_t entry_size = 0;
  std::uint8_t index_levels = 0;
  HeapId root = 0;  // 0 for an empty tree
};

Result<BthHeader> read_bth_header(std::span<const std::uint8_t> bytes);

// Called with each leaf record's key and data bytes, in the order read. Returning false
// refuses the record, which ends the reading of its item (not the walk).
using BthLeafVisitor =
    std::function<bool(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data)>;

// Visits every leaf record: every item of every level, breadth first, in record order.
// key_size and data_size are the owner's record layout. A record cut short or a child HID
// of another node type ends the reading of that item without an error; a lookup failure
// ends the walk. An item named twice (a tree that points into itself) ends the walk with
// InvalidHeapIndex carrying that item's index, which bounds the walk by the heap's size.
Result<void> walk_bth_leaves(const HeapOnNode& heap, const BthHeader& header, std::size_t key_size,
                             std::size_t data_size, const BthLeafVisitor& visit);

}  // namespace pst
