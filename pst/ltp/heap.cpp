/*
 * Decodes heap-on-node structures from a node's data blocks and resolves a HID to a byte view of
 * its item. read_heap_node_header parses the HNHDR at the start of block 0, and read_heap_id and
 * read_heap_page_map decode HIDs and HNPAGEMAPs. find_heap_item picks the block from the HID's
 * high 16 bits and reads that block's ibHnpm: through the full HNHDR in block 0, directly in the
 * others. It validates the whole page map with scan_page_map, then slices the item between two
 * consecutive rgibAlloc entries. Short data fails as an unexpected end of file and bad values as a
 * wrapped LtpError.
 */
#include "pst/ltp/heap.h"

#include "pst/byte_cursor.h"
#include "pst/ltp/ltp_error.h"
#include "pst/ndb/ndb_error.h"
#include "pst/ndb/node_id.h"

namespace pst {
namespace {

struct SignatureName {
  HeapClientSignature sig;
  std::string_view name;
};

// Both signature lookups scan this table linearly, so it alone decides which bClientSig bytes are
// accepted and what they are called.
constexpr SignatureName kSignatures[] = {
    {HeapClientSignature::Reserved1, "Reserved1"}, {HeapClientSignature::Table, "Table"},
    {HeapClientSignature::Reserved2, "Reserved2"}, {HeapClientSignature::Reserved3, "Reserved3"},
    {HeapClientSignature::Reserved4, "Reserved4"}, {HeapClientSignature::Reserved5, "Reserved5"},
    {HeapClientSignature::Tree, "Tree"},           {HeapClientSignature::Properties, "Properties"},
    {HeapClientSignature::Reserved6, "Reserved6"},
};

// Only the low 5 bits are the type. A pattern that is no node type at all fails as the node
// database's own error, while a real but non-HeapNode type fails as InvalidNodeType naming that
// type.
Result<void> check_heap_id_type(std::uint32_t hid) {
  auto type = node_id_type_from_bits(static_cast<std::uint8_t>(hid & 0x1F));
  if (!type.ok()) return wrap_ndb_error(std::move(type).error());
  if (*type != NodeIdType::HeapNode) {
    return ltp_fail_named(LtpErrorKind::InvalidNodeType, node_id_type_name(*type));
  }
  return {};
}

}  // namespace

// An enum value outside the table, such as one cast from an arbitrary byte, yields an empty name.
std::string_view heap_client_signature_name(HeapClientSignature sig) {
  for (const auto& entry : kSignatures) {
    if (entry.sig == sig) return entry.name;
  }
  return {};
}

std::optional<HeapClientSignature> heap_client_signature_from_byte(std::uint8_t byte) {
  for (const auto& entry : kSignatures) {
    if (static_cast<std::uint8_t>(entry.sig) == byte) return entry.sig;
  }
  return std::nullopt;
}

Result<HeapNodeHeader> read_heap_node_header(std::span<const std::uint8_t> block) {
  // The checks run field by field so that a short block fails at the first missing field.
  ByteCursor cursor(block);
  HeapNodeHeader header;
  // Stored before any check; a block too short for it is caught by the ok() test after bSig, so
  // one test covers both fields.
  header.page_map_offset = cursor.u16();
  const std::uint8_t signature = cursor.u8();
  if (!cursor.ok()) return IoError::unexpected_eof();
  if (signature != kHeapNodeSignature) {
    return ltp_fail(LtpErrorKind::InvalidHeapNodeSignature, signature);
  }
  const std::uint8_t client = cursor.u8();
  if (!cursor.ok()) return IoError::unexpected_eof();
  const auto client_sig = heap_client_signature_from_byte(client);
  if (!client_sig) return ltp_fail(LtpErrorKind::InvalidHeapNodeTypeSignature, client);
  header.client_signature = *client_sig;
  PST_TRY(header.user_root, read_heap_id(cursor));
  // rgbFillLevel packs one 4-bit level per block, lowest nibble first: 0x87654321 gives levels 1,
  // 2, ..., 8 for blocks 0 to 7.
  const std::uint32_t fill = cursor.u32();
  if (!cursor.ok()) return IoError::unexpected_eof();
  for (std::size_t i = 0; i < header.fill_levels.size(); ++i) {
    header.fill_levels[i] = static_cast<std::uint8_t>((fill >> (4 * i)) & 0x0F);
  }
  return header;
}

Result<HeapId> read_heap_id(ByteCursor& cursor) {
  const std::uint32_t hid = cursor.u32();
  if (!cursor.ok()) return IoError::unexpected_eof();
  PST_TRY_VOID(check_heap_id_type(hid));
  return hid;
}

namespace {

// Checks a whole HNPAGEMAP (every entry, in order, then cFree) and, when `items` is given,
// decodes its items. Item lookups check without decoding, so that a lookup allocates nothing.
Result<HeapPageMap> scan_page_map(std::span<const std::uint8_t> bytes,
                                  std::vector<std::pair<std::uint16_t, std::uint16_t>>* items) {
  ByteCursor cursor(bytes);
  HeapPageMap map;
  map.alloc_count = cursor.u16();
  map.free_count = cursor.u16();
  // rgibAlloc has one more offset than there are items, because item n spans entry n-1 to entry n;
  // cAlloc 3 means 4 entries.
  const std::size_t entries = std::size_t{map.alloc_count} + 1;
  // The entries must all be present before anything is sized by cAlloc.
  if (!cursor.ok() || cursor.remaining() / 2 < entries) return IoError::unexpected_eof();
  if (items) items->reserve(map.alloc_count);
  // Entries 12, 20, 20, 32 give items (12, 8), (20, 0) and (20, 12), with end_offset 32.
  std::uint16_t previous = cursor.u16();
  for (std::size_t i = 1; i < entries; ++i) {
    const std::uint16_t entry = cursor.u16();
    // Only a decreasing offset is refused; an equal one is a zero-size item.
    if (entry < previous) return ltp_fail(LtpErrorKind::InvalidHeapPageAllocOffset, entry);
    if (items) items->emplace_back(previous, static_cast<std::uint16_t>(entry - previous));
    previous = entry;
  }
  // cFree is checked only after every entry, so an out-of-order entry is reported ahead of a bad
  // free count.
  if (map.free_count > map.alloc_count) {
    return ltp_fail(LtpErrorKind::InvalidHeapPageFreeCount, map.free_count);
  }
  map.end_offset = previous;
  return map;
}

// HNPAGEMAP: cAlloc (2), cFree (2), then rgibAlloc.
constexpr std::size_t kPageMapEntriesOffset = 4;

}  // namespace

Result<HeapPageMap> read_heap_page_map(std::span<const std::uint8_t> bytes) {
  std::vector<std::pair<std::uint16_t, std::uint16_t>> items;
  PST_TRY(HeapPageMap map, scan_page_map(bytes, &items));
  map.items = std::move(items);
  return map;
}

// Builds the error from the kind's own text rather than the short-read error used elsewhere, so a
// heap with no blocks reads "unexpected end of file".
Result<HeapNodeHeader> read_first_heap_header(std::span<const DataBlock> blocks) {
  if (blocks.empty()) {
    return IoError(IoErrorKind::UnexpectedEof,
                   std::string(io_error_kind_text(IoErrorKind::UnexpectedEof)));
  }
  return read_heap_node_header(blocks.front().data());
}

Result<std::span<const std::uint8_t>> find_heap_item(std::span<const DataBlock> blocks,
                                                     HeapId hid) {
  const std::uint16_t block_index = heap_id_block_index(hid);
  if (block_index >= blocks.size()) {
    return ltp_fail(LtpErrorKind::HeapBlockIndexNotFound, block_index);
  }
  const std::span<const std::uint8_t> block = blocks[block_index].data();

  std::uint16_t page_map_offset = 0;
  if (block_index == 0) {
    PST_TRY(const HeapNodeHeader header, read_heap_node_header(block));
    page_map_offset = header.page_map_offset;
  } else {
    // Blocks whose index modulo 128 is 8 (8, 136, 264, ...) start with the 66-byte bitmap header;
    // every other block after 0 has the 2-byte page header.
    const std::size_t header_size = block_index % kHeapBitmapBlockPeriod == kHeapBitmapBlockFirst
                                        ? kHeapBitmapHeaderSize
                                        : kHeapPageHeaderSize;
    // Only ibHnpm is read, but a block too short for its whole header is treated as truncated.
    if (block.size() < header_size) return IoError::unexpected_eof();
    page_map_offset = static_cast<std::uint16_t>(load_le(block, 0, 2));
  }
  // An offset equal to the block size passes here; scan_page_map then reports end of file on the
  // empty span.
  if (page_map_offset > block.size()) return IoError::unexpected_eof();
  const auto page_map = block.subspan(page_map_offset);
  // Passing no item vector checks the whole map without allocating, even though only one item is
  // wanted.
  PST_TRY(const HeapPageMap map, scan_page_map(page_map, nullptr));

  const std::uint16_t index = heap_id_index(hid);
  // hidIndex counts from 1, so 0 names nothing.
  if (index == 0) return ltp_fail(LtpErrorKind::InvalidHeapIndex, 0);
  // The payload is the zero-based index: HID index 4 in a three-item map reports "Missing HID
  // hidIndex: 3".
  if (index > map.alloc_count) return ltp_fail(LtpErrorKind::HeapAllocIndexNotFound, index - 1);
  // The scan has already proved these entries present and non-decreasing, so start <= end.
  const auto start = load_le(page_map, kPageMapEntriesOffset + 2 * (index - 1), 2);
  const auto end = load_le(page_map, kPageMapEntriesOffset + 2 * index, 2);
  // An item that runs past its block cannot be served; its end entry is the broken value.
  if (end > block.size()) return ltp_fail(LtpErrorKind::InvalidHeapPageAllocOffset, end);
  return block.subspan(start, end - start);
}

// The header is read before the blocks move into the heap; item views later borrow from the moved
// blocks.
Result<HeapOnNode> HeapOnNode::from_blocks(HeapBlocks blocks) {
  PST_TRY(const HeapNodeHeader header, read_first_heap_header(blocks));
  return HeapOnNode(std::move(blocks), header);
}

}  // namespace pst
