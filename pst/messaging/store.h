// The message store: the PST reader's entry object. open_store opens an archive of either
// form and hands back a PstStore, through which everything else in the file is reached:
// the store's own properties, the root hierarchy table, folders and messages by entry id,
// the named-property map and the search update queue.
//
// Ownership: the store holds the open PstFile. Every folder, message and named-property map
// it hands out holds the store; the store holds only a weak reference to itself. Tables hold
// the PstFile, not the store, so the root hierarchy table that the store keeps does not keep
// the store alive. The file closes when the last of these objects is released.
//
// Locking: each operation takes the file lock once and releases it before a table is read,
// because reading a table takes the lock itself. Objects are used on one thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "pst/ltp/prop_context.h"
#include "pst/ltp/table_context.h"
#include "pst/messaging/entry_id.h"
#include "pst/ndb/format.h"
#include "pst/ndb/read_write.h"
#include "pst/result.h"

namespace pst {

class PstFolder;
class PstMessage;
class PstNamedPropertyMap;
class PstSearchUpdateQueue;

// Property ids a message open keeps; none keeps every property.
using PropertyIdList = std::optional<std::vector<PropertyId>>;

class PstStore {
 public:
  PstStore() = default;
  PstStore(const PstStore&) = delete;
  PstStore& operator=(const PstStore&) = delete;
  virtual ~PstStore() = default;

  // The store's properties (node 0x21), read once when the store was opened.
  virtual const PropertyMap& properties() const = 0;
  // The root folder's hierarchy table, read on the first call and kept, like a failure of
  // that one attempt.
  virtual Result<std::shared_ptr<TableContext>> root_hierarchy_table() = 0;
  // The HEADER's dwUnique.
  virtual std::uint32_t unique_value() const = 0;
  virtual Result<std::shared_ptr<PstFolder>> open_folder(const EntryId& entry_id) = 0;
  // With a list, only the listed properties are read and decoded.
  virtual Result<std::shared_ptr<PstMessage>> open_message(const EntryId& entry_id,
                                                           const PropertyIdList& keep = {}) = 0;
  // Both are read anew on every call.
  virtual Result<std::shared_ptr<PstNamedPropertyMap>> named_property_map() = 0;
  virtual Result<std::shared_ptr<PstSearchUpdateQueue>> search_update_queue() = 0;

  virtual PstFormat format() const = 0;
  // The open file every object of this store reads through.
  virtual const std::shared_ptr<PstFile>& pst_file() const = 0;
};

// Opens the archive at path: the Unicode form first, then the ANSI form; once a header
// passes, the store is read from that file and its failure is the result.
Result<std::shared_ptr<PstStore>> open_store(const std::filesystem::path& path);

// The same over bytes in memory (tests and fuzzing).
Result<std::shared_ptr<PstStore>> open_store_bytes(std::vector<std::uint8_t> bytes);

// Reads node 0x21 of an open file into a store; the file is released on failure.
Result<std::shared_ptr<PstStore>> read_store(std::shared_ptr<PstFile> file);

// Fixed node ids.
inline constexpr NodeId kMessageStoreNode{0x21};
inline constexpr NodeId kNameToIdMapNode{0x61};
inline constexpr NodeId kRootFolderNode{0x122};
inline constexpr NodeId kRootHierarchyTableNode{0x12D};
inline constexpr NodeId kSearchManagementQueueNode{0x1E1};

}  // namespace pst
