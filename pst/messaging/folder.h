// Folders: a folder's properties and its three tables (sub-folders, messages, associated
// messages). A folder holds its store; each table is read on first use and kept for the
// folder's lifetime, a missing or unreadable table as none.
#pragma once

#include <memory>
#include <string>

#include "pst/ltp/prop_context.h"
#include "pst/ltp/table_context.h"
#include "pst/messaging/entry_id.h"
#include "pst/messaging/store.h"
#include "pst/ndb/node_id.h"
#include "pst/result.h"

namespace pst {

// Properties read_folder adds to every folder, replacing stored ones of the same id.
inline constexpr PropertyId kPidTagEntryId = 0x0FFF;     // the 24-byte entry id it was opened by
inline constexpr PropertyId kPidTagFolderType = 0x3601;  // 0 root, 1 normal, 2 search folder
inline constexpr PropertyId kPidTagDisplayName = 0x3001;

class PstFolder {
 public:
  PstFolder() = default;
  PstFolder(const PstFolder&) = delete;
  PstFolder& operator=(const PstFolder&) = delete;
  virtual ~PstFolder() = default;

  virtual std::shared_ptr<PstStore> store() const = 0;
  virtual const PropertyMap& properties() const = 0;
  // None when the table's node is missing or cannot be read; never an error.
  virtual std::shared_ptr<TableContext> hierarchy_table() = 0;
  virtual std::shared_ptr<TableContext> contents_table() = 0;
  virtual std::shared_ptr<TableContext> associated_contents_table() = 0;

  virtual NodeId node_id() const = 0;
};

// Opens the folder named by entry_id in store (type NormalFolder or SearchFolder).
Result<std::shared_ptr<PstFolder>> read_folder(std::shared_ptr<PstStore> store,
                                               const EntryId& entry_id);

// The folder's table of the given type (HierarchyTable, ContentsTable or
// AssociatedContentsTable), none when its node does not exist.
Result<std::shared_ptr<TableContext>> read_folder_table(PstStore& store, NodeId folder,
                                                        NodeIdType table_type);

// PidTagDisplayName as text: String8 as ISO 8859-1, Unicode as UTF-16.
Result<std::string> folder_display_name(const PropertyMap& folder_properties);

}  // namespace pst
