/*
 * Opens a store and implements its operations. read_store_parts reads node 0x21's properties under
 * one lock; read_store picks the StoreImpl instantiation from the file's form, and make_store
 * hands the new store a weak reference to itself. Each operation that hands out an object upgrades
 * that reference first, so the object holds the store, and fails with a dropped-store error when
 * nobody shares it. The root hierarchy table is loaded on the first request and that result, table
 * or failure, is kept.
 */
#include "pst/messaging/store.h"

#include <utility>

#include "pst/messaging/folder.h"
#include "pst/messaging/message.h"
#include "pst/messaging/messaging_error.h"
#include "pst/messaging/named_prop.h"
#include "pst/messaging/node_reader.h"
#include "pst/messaging/search/search_update_queue.h"
#include "pst/messaging/store_impl.h"

namespace pst {

Result<StoreParts> read_store_parts(PstFile& file) {
  PST_TRY(FileGuard guard, lock_file(file));
  PST_TRY(BTreePage node_root, guard.read_node_btree_root());
  PST_TRY(BTreePage block_root, guard.read_block_btree_root());
  PST_TRY(NodeBTreeEntry entry, find_node_btree_entry(guard.format(), node_root, guard.reader(),
                                                      kMessageStoreNode, guard.node_page_cache()));
  PST_TRY(PropertyMap properties, read_node_properties(guard, block_root, entry, std::nullopt));
  // Only the node B-tree root is kept for later lookups; the block root was needed just for these
  // properties.
  return StoreParts{std::move(node_root), std::move(properties)};
}

template <PstFormat F>
Result<std::shared_ptr<PstStore>> make_store(std::shared_ptr<PstFile> file, StoreParts parts) {
  auto store = std::make_shared<StoreImpl<F>>(std::move(file), std::move(parts));
  // Must follow make_shared: without it self_ref_ stays empty and every operation that hands out
  // an object reports a dropped store.
  store->set_self_ref(store);
  return std::shared_ptr<PstStore>(std::move(store));
}

Result<std::shared_ptr<PstStore>> read_store(std::shared_ptr<PstFile> file) {
  PST_TRY(StoreParts parts, read_store_parts(*file));
  // Any form other than Unicode takes the ANSI instantiation.
  if (file->format() == PstFormat::Unicode) {
    return make_store<PstFormat::Unicode>(std::move(file), std::move(parts));
  }
  return make_store<PstFormat::Ansi>(std::move(file), std::move(parts));
}

Result<std::shared_ptr<PstStore>> open_store(const std::filesystem::path& path) {
  PST_TRY(std::shared_ptr<PstFile> file, PstFile::open(path));
  return read_store(std::move(file));
}

Result<std::shared_ptr<PstStore>> open_store_bytes(std::vector<std::uint8_t> bytes) {
  PST_TRY(std::shared_ptr<PstFile> file, PstFile::open_bytes(std::move(bytes)));
  return read_store(std::move(file));
}

namespace {

// variant chooses which operation's error wraps the shared dropped-store text.
IoError store_dropped(MessagingError (*variant)(std::string)) {
  return wrap_messaging_error(variant(std::string(kStoreDroppedText)));
}

}  // namespace

template <PstFormat F>
Result<std::shared_ptr<TableContext>> StoreImpl<F>::load_root_hierarchy_table() {
  // Only to learn whether the store is still alive: the table holds the file, not the store.
  if (self_ref_.expired()) return IoError(IoErrorKind::InvalidData, std::string(kStoreDroppedText));
  NodeBTreeEntry entry;
  {
    PST_TRY(FileGuard guard, lock_file(*file_));
    PST_TRY(entry, find_node_btree_entry(F, node_btree_root_, guard.reader(),
                                         kRootHierarchyTableNode, guard.node_page_cache()));
  }
  // The table is given the file, not the store, so keeping it in the store makes no reference
  // cycle.
  return read_table_context(file_, entry.data, entry.sub_node);
}

template <PstFormat F>
Result<std::shared_ptr<TableContext>> StoreImpl<F>::root_hierarchy_table() {
  // Only the first call loads; later calls return the kept result without touching the file, and a
  // failure is never retried.
  if (!root_hierarchy_table_cell_) root_hierarchy_table_cell_.emplace(load_root_hierarchy_table());
  const auto& kept = *root_hierarchy_table_cell_;
  if (kept.ok()) return kept.value();
  // The kept error is rewrapped on each call, so every failing call returns the same text.
  return wrap_messaging_error(MessagingError::StoreRootHierarchyTableFailed(kept.error().text()));
}

template <PstFormat F>
Result<std::shared_ptr<PstFolder>> StoreImpl<F>::open_folder(const EntryId& entry_id) {
  std::shared_ptr<PstStore> self = self_ref_.lock();
  if (!self) return store_dropped(&MessagingError::StoreOpenFolder);
  return read_folder(std::move(self), entry_id);
}

template <PstFormat F>
Result<std::shared_ptr<PstMessage>> StoreImpl<F>::open_message(const EntryId& entry_id,
                                                               const PropertyIdList& keep) {
  std::shared_ptr<PstStore> self = self_ref_.lock();
  if (!self) return store_dropped(&MessagingError::StoreOpenFolder);
  return open_message_by_entry_id(std::move(self), entry_id, keep);
}

template <PstFormat F>
Result<std::shared_ptr<PstNamedPropertyMap>> StoreImpl<F>::named_property_map() {
  std::shared_ptr<PstStore> self = self_ref_.lock();
  if (!self) return store_dropped(&MessagingError::StoreNamedPropertyMap);
  return read_named_property_map(std::move(self));
}

template <PstFormat F>
Result<std::shared_ptr<PstSearchUpdateQueue>> StoreImpl<F>::search_update_queue() {
  std::shared_ptr<PstStore> self = self_ref_.lock();
  if (!self) return store_dropped(&MessagingError::StoreSearchUpdateQueue);
  return read_search_update_queue(std::move(self));
}

// The member definitions live in this file, so both forms are instantiated here for other files to
// link against.
template class StoreImpl<PstFormat::Unicode>;
template class StoreImpl<PstFormat::Ansi>;

}  // namespace pst
