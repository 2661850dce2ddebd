// The node-reading steps that the store, folders, messages and the named-property map share:
// take the file lock, find a node, read its data tree as a heap and decode its property
// context. The first read_node_properties runs under a FileGuard that the caller holds; the
// second takes and releases the lock itself.
#pragma once

#include <memory>
#include <string>

#include "pst/ltp/prop_context.h"
#include "pst/messaging/messaging_error.h"
#include "pst/messaging/store.h"
#include "pst/ndb/btree.h"
#include "pst/ndb/read_write.h"
#include "pst/result.h"

namespace pst {

// Takes the file lock; a poisoned (or already held) lock is FailedToLockFile.
Result<FileGuard> lock_file(PstFile& file);

// The node's PropertyMap: its data tree (bit 0 of the id cleared) as a heap-on-node, the
// property context in it, and the values, all of them or only those in `keep`.
Result<PropertyMap> read_node_properties(FileGuard& guard, const BTreePage& block_root,
                                         const NodeBTreeEntry& node, const PropertyIdList& keep);

// The whole procedure for a node found from the node B-tree root: lock, both root pages,
// the node, its properties, unlock.
Result<PropertyMap> read_node_properties(PstFile& file, NodeId node);

// A String8 or Unicode property as UTF-8 text (a folder's name, a message's class): a
// missing property is `missing`, one of any other type is `wrong_type` of that type.
Result<std::string> read_text_property(const PropertyMap& properties, PropertyId id,
                                       MessagingError missing,
                                       MessagingError (*wrong_type)(PropertyType));

}  // namespace pst
