/*
 * Shared node-reading steps for the messaging layer. lock_file turns any lock failure into
 * FailedToLockFile. The guard-taking read_node_properties reads a node's data tree, parses it as a
 * heap-on-node, decodes the property context and builds the map. The PstFile overload takes the
 * lock, reads both B-tree roots and finds the node before calling it; the lock is released when
 * its guard leaves scope. read_text_property takes a String8 or Unicode value out of a built map.
 */
#include "pst/messaging/node_reader.h"

#include <utility>

#include "pst/ltp/heap.h"
#include "pst/messaging/messaging_error.h"
#include "pst/ndb/data_tree.h"

namespace pst {

Result<FileGuard> lock_file(PstFile& file) {
  auto guard = file.lock();
  // The guard's own error is dropped, so every lock failure, whatever its cause, reports the same
  // FailedToLockFile.
  if (!guard.ok()) return wrap_messaging_error(MessagingError::FailedToLockFile());
  return std::move(guard).value();
}

Result<PropertyMap> read_node_properties(FileGuard& guard, const BTreePage& block_root,
                                         const NodeBTreeEntry& node, const PropertyIdList& keep) {
  BlockAccess access = guard.block_access(block_root);
  // The data tree is read from the node's data id with its reserved bit removed.
  PST_TRY(std::vector<DataBlock> blocks, read_data_tree(access, node.data.without_reserved_bit()));
  PST_TRY(HeapOnNode heap, HeapOnNode::from_blocks(std::move(blocks)));
  PST_TRY(std::vector<PropertyRecord> records, read_property_context(heap));
  PropertyRecordMap by_id = property_records_by_id(std::move(records));
  // The cache lives for this one open: values that share a data block read it once.
  BlockCache cache;
  // property_node refers to heap, cache and access, so those locals must outlive
  // build_property_map, which they do within this call.
  PropertyNode property_node{heap, node.sub_node, cache, &access};
  // An empty keep passes nullptr, which builds every property; a list limits the map to the listed
  // ids.
  return build_property_map(by_id, keep ? &*keep : nullptr, property_node);
}

Result<PropertyMap> read_node_properties(PstFile& file, NodeId node) {
  PST_TRY(FileGuard guard, lock_file(file));
  PST_TRY(BTreePage node_root, guard.read_node_btree_root());
  PST_TRY(BTreePage block_root, guard.read_block_btree_root());
  PST_TRY(NodeBTreeEntry entry, find_node_btree_entry(guard.format(), node_root, guard.reader(),
                                                      node, guard.node_page_cache()));
  // nullopt keeps every property of the node.
  return read_node_properties(guard, block_root, entry, std::nullopt);
}

Result<std::string> read_text_property(const PropertyMap& properties, PropertyId id,
                                       MessagingError missing,
                                       MessagingError (*wrong_type)(PropertyType)) {
  const PropertyValue* value = find_property(properties, id);
  if (value == nullptr) return wrap_messaging_error(std::move(missing));
  std::string text;
  // String8 is tried first; a value of neither text type reaches wrong_type with its actual type.
  if (const ByteList* bytes = value->get<PropertyType::String8>()) {
    format_string8_value(*bytes, text);
  } else if (const UnitList* units = value->get<PropertyType::Unicode>()) {
    format_unicode_value(*units, text);
  } else {
    return wrap_messaging_error(wrong_type(value->type()));
  }
  return text;
}

}  // namespace pst
