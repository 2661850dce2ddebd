/*
 * Builds entry ids from a store's property map and converts them to and from their 24-byte form.
 * store_record_key checks the store's record key, and entry_id_for_node pairs that key with a node
 * id the caller supplies. ipm_sub_tree_entry_id passes the stored property bytes to read_entry_id.
 * entry_id_to_bytes writes the same layout that read_entry_id reads.
 */
#include "pst/messaging/entry_id.h"

#include <algorithm>

#include "pst/byte_cursor.h"
#include "pst/messaging/messaging_error.h"

namespace pst {

// Checks run in a fixed order, each with its own error: the property must be present, then Binary,
// then exactly 16 bytes long. A 15-byte Binary therefore fails on its size.
Result<RecordKey> store_record_key(const PropertyMap& store_properties) {
  const PropertyValue* value = find_property(store_properties, kPidTagRecordKey);
  if (value == nullptr) return wrap_messaging_error(MessagingError::StoreRecordKeyNotFound());
  const ByteList* bytes = value->get<PropertyType::Binary>();
  if (bytes == nullptr) {
    return wrap_messaging_error(MessagingError::InvalidStoreRecordKey(value->type()));
  }
  RecordKey key{};
  if (bytes->size() != key.size()) {
    return wrap_messaging_error(MessagingError::InvalidStoreRecordKeySize(bytes->size()));
  }
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

Result<EntryId> entry_id_for_node(const PropertyMap& store_properties, NodeId node) {
  PST_TRY(RecordKey key, store_record_key(store_properties));
  return EntryId{key, node};
}

Result<EntryId> ipm_sub_tree_entry_id(const PropertyMap& store_properties) {
  const PropertyValue* value = find_property(store_properties, kPidTagIpmSubTreeEntryId);
  if (value == nullptr) {
    return wrap_messaging_error(MessagingError::StoreIpmSubTreeEntryIdNotFound());
  }
  const ByteList* bytes = value->get<PropertyType::Binary>();
  if (bytes == nullptr) {
    return wrap_messaging_error(MessagingError::InvalidStoreIpmSubTreeEntryId(value->type()));
  }
  return read_entry_id(*bytes);
}

// One ok() check after the key and node reads covers both reads, so a 23-byte input fails as an
// unexpected end. Bytes past the 24th are never read.
Result<EntryId> read_entry_id(std::span<const std::uint8_t> bytes) {
  ByteCursor cursor(bytes);
  std::uint32_t flags = cursor.u32();
  if (!cursor.ok()) return IoError::unexpected_eof();
  if (flags != 0) return wrap_messaging_error(MessagingError::InvalidEntryIdFlags(flags));
  std::span<const std::uint8_t> key = cursor.bytes(16);
  std::uint32_t node = cursor.u32();
  if (!cursor.ok()) return IoError::unexpected_eof();
  EntryId entry_id;
  std::copy(key.begin(), key.end(), entry_id.record_key.begin());
  entry_id.node = NodeId(node);
  return entry_id;
}

std::vector<std::uint8_t> entry_id_to_bytes(const EntryId& entry_id) {
  // The vector starts zeroed, which supplies the four zero flag bytes. Node 0x122 lands at offsets
  // 20 to 23 as 22 01 00 00.
  std::vector<std::uint8_t> out(kEntryIdSize, 0);
  std::copy(entry_id.record_key.begin(), entry_id.record_key.end(),
            out.begin() + kEntryIdFlagsSize);
  const std::uint32_t node = entry_id.node.value();
  for (std::size_t i = 0; i < 4; ++i) {
    out[kEntryIdFlagsSize + entry_id.record_key.size() + i] =
        static_cast<std::uint8_t>(node >> (8 * i));
  }
  return out;
}

}  // namespace pst
