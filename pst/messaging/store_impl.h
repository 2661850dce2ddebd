// The store's implementation, one per form behind the PstStore interface. Only the
// messaging layer and its tests include this header; everyone else holds a PstStore.
#pragma once

#include <memory>
#include <optional>

#include "pst/messaging/store.h"
#include "pst/ndb/btree.h"

namespace pst {

// What read_store takes from node 0x21 and the node B-tree.
struct StoreParts {
  BTreePage node_btree_root;
  PropertyMap properties;
};

// Locks the file, reads both B-tree roots and node 0x21's properties, unlocks.
Result<StoreParts> read_store_parts(PstFile& file);

template <PstFormat F>
class StoreImpl final : public PstStore {
 public:
  // self_ref is set by read_store once the store is shared; a store that nobody shares
  // fails every operation that hands out an object, as a dropped store does.
  StoreImpl(std::shared_ptr<PstFile> file, StoreParts parts)
      : file_(std::move(file)),
        node_btree_root_(std::move(parts.node_btree_root)),
        properties_(std::move(parts.properties)) {}

  void set_self_ref(std::weak_ptr<PstStore> self) { self_ref_ = std::move(self); }

  const PropertyMap& properties() const override { return properties_; }
  Result<std::shared_ptr<TableContext>> root_hierarchy_table() override;
  std::uint32_t unique_value() const override { return file_->header().unique; }
  Result<std::shared_ptr<PstFolder>> open_folder(const EntryId& entry_id) override;
  Result<std::shared_ptr<PstMessage>> open_message(const EntryId& entry_id,
                                                   const PropertyIdList& keep) override;
  Result<std::shared_ptr<PstNamedPropertyMap>> named_property_map() override;
  Result<std::shared_ptr<PstSearchUpdateQueue>> search_update_queue() override;
  PstFormat format() const override { return F; }
  const std::shared_ptr<PstFile>& pst_file() const override { return file_; }

 private:
  Result<std::shared_ptr<TableContext>> load_root_hierarchy_table();

  std::shared_ptr<PstFile> file_;
  BTreePage node_btree_root_;
  std::weak_ptr<PstStore> self_ref_;
  PropertyMap properties_;
  // Empty until the first root_hierarchy_table call; then the table or that attempt's error.
  std::optional<Result<std::shared_ptr<TableContext>>> root_hierarchy_table_cell_;
};

}  // namespace pst
