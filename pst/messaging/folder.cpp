/*
 * Opens a folder by entry id and serves its three tables. read_folder checks the entry id's type
 * bits and record key without touching the file, then picks the Unicode or Ansi instantiation of
 * read_folder_in. That function looks the node up under the file lock, reads its properties and
 * overwrites the entry-id and folder-type properties. The resulting FolderImpl keeps the store and
 * node id; each table getter goes through table(), which calls read_folder_table at most once per
 * table and caches what comes back, a null pointer included.
 */
#include "pst/messaging/folder.h"

#include <optional>
#include <utility>

#include "pst/messaging/messaging_error.h"
#include "pst/messaging/node_reader.h"

namespace pst {
namespace {

template <PstFormat F>
class FolderImpl final : public PstFolder {
 public:
  FolderImpl(std::shared_ptr<PstStore> store, PropertyMap properties, NodeId node)
      : store_(std::move(store)), properties_(std::move(properties)), node_(node) {}

  std::shared_ptr<PstStore> store() const override { return store_; }
  const PropertyMap& properties() const override { return properties_; }
  std::shared_ptr<TableContext> hierarchy_table() override {
    return table(hierarchy_table_cell_, NodeIdType::HierarchyTable);
  }
  std::shared_ptr<TableContext> contents_table() override {
    return table(contents_table_cell_, NodeIdType::ContentsTable);
  }
  std::shared_ptr<TableContext> associated_contents_table() override {
    return table(associated_contents_table_cell_, NodeIdType::AssociatedContentsTable);
  }
  NodeId node_id() const override { return node_; }

 private:
  using Cell = std::optional<std::shared_ptr<TableContext>>;

  // Filled once; a failure reads as no table and is not retried.
  std::shared_ptr<TableContext> table(Cell& cell, NodeIdType type) {
    // An empty optional means the table has not been read yet; an engaged one holding null means
    // it was read and there is none. So a folder without a hierarchy table answers null on its
    // second call without locking the file again. Any error from read_folder_table, a failed lock
    // included, is stored as null.
    if (!cell) {
      auto loaded = read_folder_table(*store_, node_, type);
      cell.emplace(loaded.ok() ? std::move(loaded).value() : nullptr);
    }
    return *cell;
  }

  std::shared_ptr<PstStore> store_;
  PropertyMap properties_;
  NodeId node_;
  // Each cell stays empty until its getter first runs, then holds the table or a null pointer for
  // the folder's lifetime.
  Cell hierarchy_table_cell_;
  Cell contents_table_cell_;
  Cell associated_contents_table_cell_;
};

std::int32_t folder_type(NodeId node, NodeIdType type) {
  // The root check comes first, so the root node yields 0 whatever its type bits say; a search
  // folder node yields 2 and any other, such as a normal folder, 1.
  if (node == kRootFolderNode) return 0;
  return type == NodeIdType::SearchFolder ? 2 : 1;
}

template <PstFormat F>
Result<std::shared_ptr<PstFolder>> read_folder_in(std::shared_ptr<PstStore> store,
                                                  const EntryId& entry_id, NodeIdType type) {
  PropertyMap properties;
  {
    PST_TRY(FileGuard guard, lock_file(*store->pst_file()));
    PST_TRY(BTreePage node_root, guard.read_node_btree_root());
    PST_TRY(BTreePage block_root, guard.read_block_btree_root());
    PST_TRY(NodeBTreeEntry entry, find_node_btree_entry(F, node_root, guard.reader(), entry_id.node,
                                                        guard.node_page_cache()));
    // Assigns into the map declared outside the block, so the properties survive the release of
    // the lock.
    PST_TRY(properties, read_node_properties(guard, block_root, entry, std::nullopt));
  }
  std::vector<std::uint8_t> entry_id_bytes = entry_id_to_bytes(entry_id);
  // insert_or_assign replaces any stored value with the same id, so a stored entry id or folder
  // type never reaches the caller.
  properties.insert_or_assign(kPidTagEntryId,
                              PropertyValue::make<PropertyType::Binary>(std::move(entry_id_bytes)));
  properties.insert_or_assign(kPidTagFolderType, PropertyValue::make<PropertyType::Integer32>(
                                                     folder_type(entry_id.node, type)));
  return std::shared_ptr<PstFolder>(
      std::make_shared<FolderImpl<F>>(std::move(store), std::move(properties), entry_id.node));
}

}  // namespace

Result<std::shared_ptr<PstFolder>> read_folder(std::shared_ptr<PstStore> store,
                                               const EntryId& entry_id) {
  // Every check up to the format dispatch uses only the entry id and the store's properties, so a
  // wrong type or a wrong store is reported even while another holder keeps the file lock.
  auto type = node_id_type_from_bits(entry_id.node.type_bits());
  if (!type.ok()) return wrap_ndb_error(type.error());
  if (type.value() != NodeIdType::NormalFolder && type.value() != NodeIdType::SearchFolder) {
    return wrap_messaging_error(MessagingError::InvalidFolderEntryIdType(type.value()));
  }
  // A store without a record key fails here, before any node lookup.
  PST_TRY(RecordKey key, store_record_key(store->properties()));
  if (key != entry_id.record_key) {
    return wrap_messaging_error(MessagingError::EntryIdWrongStore());
  }
  if (store->format() == PstFormat::Unicode) {
    return read_folder_in<PstFormat::Unicode>(std::move(store), entry_id, type.value());
  }
  return read_folder_in<PstFormat::Ansi>(std::move(store), entry_id, type.value());
}

Result<std::shared_ptr<TableContext>> read_folder_table(PstStore& store, NodeId folder,
                                                        NodeIdType table_type) {
  NodeBTreeEntry entry;
  {
    PST_TRY(FileGuard guard, lock_file(*store.pst_file()));
    PST_TRY(BTreePage node_root, guard.read_node_btree_root());
    // with_type swaps the type bits of the folder's id for the table's, so the table node is found
    // from the folder id alone.
    auto found = find_node_btree_entry(store.format(), node_root, guard.reader(),
                                       folder.with_type(table_type), guard.node_page_cache());
    // Any lookup failure, not only an absent node, becomes an ok result with no table.
    if (!found.ok()) return std::shared_ptr<TableContext>();
    entry = std::move(found).value();
  }
  // The lock is released before the table is read; read_table_context gets the shared file handle,
  // not the guard.
  return read_table_context(store.pst_file(), entry.data, entry.sub_node);
}

Result<std::string> folder_display_name(const PropertyMap& folder_properties) {
  // The not-found error is built up front, while the invalid-type error is passed as a function
  // for read_text_property to call when the stored value has another type.
  return read_text_property(folder_properties, kPidTagDisplayName, MessagingError::FolderDisplayNameNotFound(),
                            &MessagingError::InvalidFolderDisplayName);
}

}  // namespace pst
