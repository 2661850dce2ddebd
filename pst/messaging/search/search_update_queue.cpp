/*
 * Reads the search update queue node into a list of descriptors. read_queue_bytes locks the file,
 * finds the queue node through a page cache of its own, takes the start offset from the entry's
 * parent field and reads the node's data tree into bytes. read_search_update_queue then parses
 * 20-byte descriptors from that offset with read_sud until one fails, which also happens when the
 * bytes run out. Only the store's PstFile is used; the returned queue keeps nothing of the store.
 */
#include "pst/messaging/search/search_update_queue.h"

#include <utility>

#include "pst/messaging/messaging_error.h"
#include "pst/messaging/node_reader.h"
#include "pst/ndb/data_tree.h"

namespace pst {

Result<SearchUpdateDescriptor> read_sud(ByteCursor& cursor) {
  SearchUpdateDescriptor sud;
  sud.sud_flags = cursor.u16();
  sud.sud_type = cursor.u16();
  // Checked after both u16 reads, so a short header fails as end of file before the type is looked
  // at.
  if (!cursor.ok()) return IoError::unexpected_eof();
  // Types 0 through 15 are accepted; 16 is the first refused.
  if (sud.sud_type > kMaxSearchUpdateType) {
    return wrap_messaging_error(MessagingError::InvalidSearchUpdateType(sud.sud_type));
  }
  for (std::uint32_t& word : sud.sud_data) word = cursor.u32();
  if (!cursor.ok()) return IoError::unexpected_eof();
  // For a message move the fourth word is zeroed, e.g. data {5, 6, 7, 8} becomes {5, 6, 7, 0}.
  if (sud.sud_type == kSearchUpdateMessageMove) sud.sud_data[3] = 0;
  return sud;
}

namespace {

// The queue's bytes and where its first descriptor starts. The lookups use page and block
// caches of their own, so reading the queue leaves the file's shared caches untouched.
struct QueueBytes {
  std::uint32_t offset = 0;
  std::vector<std::uint8_t> bytes;
};

Result<QueueBytes> read_queue_bytes(PstFile& file) {
  PST_TRY(FileGuard guard, lock_file(file));
  PST_TRY(BTreePage node_root, guard.read_node_btree_root());
  PST_TRY(BTreePage block_root, guard.read_block_btree_root());
  BTreePageCache node_cache;
  PST_TRY(NodeBTreeEntry entry, find_node_btree_entry(guard.format(), node_root, guard.reader(),
                                                      kSearchManagementQueueNode, node_cache));
  QueueBytes queue;
  // An entry without a parent starts at offset 0; the offset must be a multiple of 20, so 40
  // passes and 10 is refused.
  queue.offset = entry.parent ? entry.parent->value() : 0;
  // Checked before the data is looked at, so a misaligned offset fails even for a node with no
  // data.
  if (queue.offset % kSearchUpdateDescriptorSize != 0) {
    return wrap_messaging_error(MessagingError::InvalidSearchUpdateQueueOffset(queue.offset));
  }
  // A data id below 2 is taken as no data: the queue comes back with its offset and no bytes,
  // which the caller reads as empty.
  if (entry.data.value() < 2) return queue;
  BTreePageCache block_cache;
  BlockAccess access{guard.reader(), guard.format(), guard.crypt_method(), block_root, block_cache};
  PST_TRY(Block root, access.read(entry.data));
  BlockCache blocks;
  PST_TRY(DataTreeReader reader, open_data_tree_reader(root, access, blocks));
  PST_TRY(queue.bytes, reader.read_to_end());
  // e.g. 30 bytes, one and a half descriptors, is refused.
  if (queue.bytes.size() % kSearchUpdateDescriptorSize != 0) {
    return wrap_messaging_error(MessagingError::InvalidSearchUpdateQueueSize(queue.bytes.size()));
  }
  return queue;
}

}  // namespace

Result<std::shared_ptr<PstSearchUpdateQueue>> read_search_update_queue(
    std::shared_ptr<PstStore> store) {
  PST_TRY(QueueBytes queue, read_queue_bytes(*store->pst_file()));
  std::vector<SearchUpdateDescriptor> updates;
  // An offset at or past the end, e.g. 40 into 40 bytes, yields an empty queue.
  if (queue.offset < queue.bytes.size()) {
    ByteCursor cursor(queue.bytes, queue.offset);
    // A descriptor that cannot be read ends the list; the ones before it stand.
    while (true) {
      auto sud = read_sud(cursor);
      // The error itself is discarded; reaching the end of the bytes also stops here, as
      // read_sud's end-of-file failure.
      if (!sud.ok()) break;
      updates.push_back(sud.value());
    }
  }
  return std::make_shared<PstSearchUpdateQueue>(std::move(updates));
}

}  // namespace pst
