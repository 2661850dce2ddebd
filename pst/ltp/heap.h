// Heap-on-node: a node's data blocks used as heap pages holding variable-size items that
// are addressed by heap ids (HIDs). Property contexts, B-trees-on-heap and table contexts
// read everything through find_heap_item. The heap is an in-memory value: lookups read
// only the blocks the HeapOnNode owns, take no lock and touch no file.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "pst/ndb/block.h"
#include "pst/result.h"

namespace pst {

class ByteCursor;

// The kind of structure a heap (or a BTHHEADER / TCINFO bType) holds.
enum class HeapClientSignature : std::uint8_t {
  Reserved1 = 0x6C,
  Table = 0x7C,
  Reserved2 = 0x8C,
  Reserved3 = 0x9C,
  Reserved4 = 0xA5,
  Reserved5 = 0xAC,
  Tree = 0xB5,
  Properties = 0xBC,
  Reserved6 = 0xCC,
};

std::string_view heap_client_signature_name(HeapClientSignature sig);
// nullopt for a byte that is none of the nine signatures.
std::optional<HeapClientSignature> heap_client_signature_from_byte(std::uint8_t byte);

// HID: bits 0-4 hidType (HeapNode), 5-15 hidIndex (from 1), 16-31 hidBlockIndex (from 0).
using HeapId = std::uint32_t;
constexpr std::uint16_t heap_id_index(HeapId hid) { return (hid >> 5) & 0x7FF; }
constexpr std::uint16_t heap_id_block_index(HeapId hid) { return hid >> 16; }
// An HNID names a heap item when its low 5 bits (the node type) are HeapNode.
constexpr bool hnid_is_heap_id(std::uint32_t hnid) { return (hnid & 0x1F) == 0; }

// HNHDR, at the start of the first block:
//   ibHnpm u16, bSig u8 (0xEC), bClientSig u8, hidUserRoot u32, rgbFillLevel u32.
inline constexpr std::size_t kHeapNodeHeaderSize = 12;
inline constexpr std::uint8_t kHeapNodeSignature = 0xEC;
// HNPAGEHDR (ibHnpm u16) starts every other block, except that blocks 8, 136, 264, ...
// start with HNBITMAPHDR: ibHnpm u16, rgbFillLevel 64 bytes.
inline constexpr std::size_t kHeapPageHeaderSize = 2;
inline constexpr std::size_t kHeapBitmapHeaderSize = 66;
inline constexpr std::size_t kHeapBitmapBlockPeriod = 128;
inline constexpr std::size_t kHeapBitmapBlockFirst = 8;

struct HeapNodeHeader {
  std::uint16_t page_map_offset = 0;  // ibHnpm
  HeapClientSignature client_signature = HeapClientSignature::Properties;
  HeapId user_root = 0;
  std::array<std::uint8_t, 8> fill_levels{};  // blocks 0-7; kept, never checked
};

// HNPAGEMAP: cAlloc u16, cFree u16, rgibAlloc (cAlloc + 1) × u16.
struct HeapPageMap {
  std::uint16_t alloc_count = 0;
  std::uint16_t free_count = 0;
  std::uint16_t end_offset = 0;                                // the last rgibAlloc entry
  std::vector<std::pair<std::uint16_t, std::uint16_t>> items;  // (offset, size), item 1 first
};

// Reads an HNHDR from the start of `block`.
Result<HeapNodeHeader> read_heap_node_header(std::span<const std::uint8_t> block);
// Reads a HID and checks that its hidType is HeapNode.
Result<HeapId> read_heap_id(ByteCursor& cursor);
// Reads the HNPAGEMAP that starts at the first byte of `bytes`.
Result<HeapPageMap> read_heap_page_map(std::span<const std::uint8_t> bytes);

// A node's data blocks in tree order; list position = hidBlockIndex.
using HeapBlocks = std::vector<DataBlock>;

// The HNHDR of the first block; a heap without blocks is an unexpected end of file.
Result<HeapNodeHeader> read_first_heap_header(std::span<const DataBlock> blocks);
// The bytes of item `hid`: a view into its block.
Result<std::span<const std::uint8_t>> find_heap_item(std::span<const DataBlock> blocks, HeapId hid);

// A node's heap: its data blocks in tree order (list position = hidBlockIndex) and the
// HNHDR of the first. The object that reads a heap owns it; item views borrow from it.
class HeapOnNode {
 public:
  // Reads the HNHDR of the first block; fails as read_first_heap_header does.
  static Result<HeapOnNode> from_blocks(HeapBlocks blocks);

  const HeapNodeHeader& header() const { return header_; }
  const HeapBlocks& blocks() const { return blocks_; }
  Result<std::span<const std::uint8_t>> find_item(HeapId hid) const {
    return find_heap_item(blocks_, hid);
  }

 private:
  HeapOnNode(HeapBlocks blocks, HeapNodeHeader header)
      : blocks_(std::move(blocks)), header_(header) {}
  HeapBlocks blocks_;
  HeapNodeHeader header_;
};

}  // namespace pst
