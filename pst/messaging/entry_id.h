// Entry ids: how folders and messages are addressed from outside the node database. An
// entry id names a node of one particular store: the store's 16-byte record key and the
// node's id. The functions here only read the PropertyMap they are given; none takes the
// file lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "pst/ltp/prop_context.h"
#include "pst/ndb/node_id.h"
#include "pst/result.h"

namespace pst {

// The store's PidTagRecordKey.
using RecordKey = std::array<std::uint8_t, 16>;

struct EntryId {
  RecordKey record_key{};
  NodeId node;

  friend bool operator==(const EntryId&, const EntryId&) = default;
};

// Byte form (ENTRYID), 24 bytes, little-endian:
//   rgbFlags (4, must be 0), uid (16, the store's record key), nid (4).
inline constexpr std::size_t kEntryIdFlagsSize = 4;
inline constexpr std::size_t kEntryIdSize = kEntryIdFlagsSize + 16 + 4;

// Store properties that entry ids come from.
inline constexpr PropertyId kPidTagRecordKey = 0x0FF9;
inline constexpr PropertyId kPidTagIpmSubTreeEntryId = 0x35E0;

// The store's record key: property 0x0FF9, a Binary of exactly 16 bytes.
Result<RecordKey> store_record_key(const PropertyMap& store_properties);

// The entry id of `node` in the store; the node id is not checked.
Result<EntryId> entry_id_for_node(const PropertyMap& store_properties, NodeId node);

// The top of the mail folder tree, from the store's property 0x35E0. Neither the record key
// nor the node type is checked here; opening the folder does both.
Result<EntryId> ipm_sub_tree_entry_id(const PropertyMap& store_properties);

// Reads the byte form front to back: the flags are checked before the length, and bytes
// after the 24th are ignored.
Result<EntryId> read_entry_id(std::span<const std::uint8_t> bytes);

// The 24-byte form, with zero flags.
std::vector<std::uint8_t> entry_id_to_bytes(const EntryId& entry_id);

}  // namespace pst
