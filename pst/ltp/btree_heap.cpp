/*
 * Parses a BTHHEADER and walks a B-tree-on-heap level by level. read_bth_header checks the type
 * byte, reads the root HID, then checks the key and entry sizes. walk_bth_leaves follows
 * intermediate records down index_levels times, then hands each leaf record to the caller's
 * visitor. Both rely on ByteCursor's sticky failure, so a short buffer is reported once as
 * unexpected EOF.
 */
#include "pst/ltp/btree_heap.h"

#include <unordered_set>
#include <vector>

#include "pst/byte_cursor.h"
#include "pst/ltp/ltp_error.h"

namespace pst {
namespace {

// Only these widths pass as cbKey; 1 or 3 fails with InvalidHeapTreeKeySize.
bool is_valid_key_size(std::uint8_t size) {
  return size == 2 || size == 4 || size == 8 || size == 16;
}
// cbEnt must be 1 to 32; both 0 and 33 are refused.
constexpr std::uint8_t kMaxEntrySize = 32;

}  // namespace

Result<BthHeader> read_bth_header(std::span<const std::uint8_t> bytes) {
  ByteCursor cursor(bytes);
  BthHeader header;
  const std::uint8_t type = cursor.u8();
  // An empty buffer fails here, before any signature check.
  if (!cursor.ok()) return IoError::unexpected_eof();
  const auto sig = heap_client_signature_from_byte(type);
  if (!sig) return ltp_fail(LtpErrorKind::InvalidHeapNodeTypeSignature, type);
  if (*sig != HeapClientSignature::Tree) {
    return ltp_fail_named(LtpErrorKind::InvalidHeapTreeNodeType, heap_client_signature_name(*sig));
  }
  header.type = *sig;
  header.key_size = cursor.u8();
  header.entry_size = cursor.u8();
  header.index_levels = cursor.u8();
  if (!cursor.ok()) return IoError::unexpected_eof();
  // The root is read before the sizes are checked, so a root of the wrong node type is reported
  // even when cbKey is also bad.
  PST_TRY(header.root, read_heap_id(cursor));
  if (!is_valid_key_size(header.key_size)) {
    return ltp_fail(LtpErrorKind::InvalidHeapTreeKeySize, header.key_size);
  }
  if (header.entry_size == 0 || header.entry_size > kMaxEntrySize) {
    return ltp_fail(LtpErrorKind::InvalidHeapTreeDataSize, header.entry_size);
  }
  return header;
}

Result<void> walk_bth_leaves(const HeapOnNode& heap, const BthHeader& header, std::size_t key_size,
                             std::size_t data_size, const BthLeafVisitor& visit) {
  // A zero root is an empty tree: there are no lookups, whatever index_levels says.
  if (header.root == 0) return {};
  // Every item of a sound tree is named once. Refusing a second mention stops trees whose
  // records name themselves or an ancestor, and levels that multiply, after at most as many
  // lookups as the heap has items.
  std::unordered_set<HeapId> seen{header.root};
  std::vector<HeapId> level{header.root};
  for (std::uint8_t l = 0; l < header.index_levels && !level.empty(); ++l) {
    std::vector<HeapId> next;
    for (const HeapId hid : level) {
      PST_TRY(const auto item, heap.find_item(hid));
      ByteCursor cursor(item);
      // An intermediate record is key_size bytes followed by a 4-byte child HID, and a tail
      // shorter than one record is ignored; with key_size 2, a 13-byte item gives two records and
      // one leftover byte.
      while (cursor.remaining() >= key_size + kBthChildHidSize) {
        cursor.skip(key_size);
        const std::uint32_t child = cursor.u32();
        // A child that is not a heap id ends only this item; the other items of the level are
        // still read.
        if (!hnid_is_heap_id(child)) break;
        if (!seen.insert(child).second) {
          return ltp_fail(LtpErrorKind::InvalidHeapIndex, heap_id_index(child));
        }
        next.push_back(child);
      }
    }
    level = std::move(next);
  }
  for (const HeapId hid : level) {
    PST_TRY(const auto item, heap.find_item(hid));
    std::size_t at = 0;
    // Both checks stay clear of unsigned underflow and stop at a cut record; a 17-byte item with 2
    // + 6 byte records yields two records, and the last byte is dropped.
    while (item.size() - at >= key_size) {
      if (item.size() - at - key_size < data_size) break;
      if (!visit(item.subspan(at, key_size), item.subspan(at + key_size, data_size))) break;
      at += key_size + data_size;
    }
  }
  return {};
}

}  // namespace pst
