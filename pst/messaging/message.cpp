/*
 * Opens a message by entry id and reads everything it exposes in one pass.
 * open_message_by_entry_id checks the id's type bits and record key without touching the file,
 * finds the node under the file lock, then picks the Unicode or Ansi read_message.
 * read_message_node takes the lock again to read the properties, filtered by keep, and to collect
 * the sub-node tree into a map. read_sub_node_table then turns the recipient-table and
 * attachment-table sub-nodes into tables. MessageImpl only hands out what was read, so its getters
 * never touch the file.
 */
#include "pst/messaging/message.h"

#include <map>
#include <utility>

#include "pst/messaging/messaging_error.h"
#include "pst/messaging/node_reader.h"
#include "pst/ndb/sub_node.h"

namespace pst {
namespace {

template <PstFormat F>
class MessageImpl final : public PstMessage {
 public:
  // Either table may be null when the message has none; being shared pointers, they can be kept
  // after the message is gone.
  MessageImpl(std::shared_ptr<PstStore> store, PropertyMap properties,
              std::shared_ptr<TableContext> recipients, std::shared_ptr<TableContext> attachments)
      : store_(std::move(store)),
        properties_(std::move(properties)),
        recipient_table_(std::move(recipients)),
        attachment_table_(std::move(attachments)) {}

  std::shared_ptr<PstStore> store() const override { return store_; }
  const PropertyMap& properties() const override { return properties_; }
  std::shared_ptr<TableContext> recipient_table() const override { return recipient_table_; }
  std::shared_ptr<TableContext> attachment_table() const override { return attachment_table_; }

 private:
  std::shared_ptr<PstStore> store_;
  PropertyMap properties_;
  std::shared_ptr<TableContext> recipient_table_;
  std::shared_ptr<TableContext> attachment_table_;
};

using SubNodeMap = std::map<NodeId, SubNodeEntry>;

// Carries the results out of read_message_node, whose lock ends when it returns, to the table
// reads that follow.
struct MessageContent {
  PropertyMap properties;
  SubNodeMap sub_nodes;
};

// Under one hold of the file lock: the message's properties and every entry of its
// sub-node tree.
Result<MessageContent> read_message_node(PstFile& file, PstFormat format,
                                         const NodeBTreeEntry& node, const PropertyIdList& keep) {
  PST_TRY(FileGuard guard, lock_file(file));
  PST_TRY(BTreePage block_root, guard.read_block_btree_root());
  // A message without a sub-node tree fails before its property data is decoded, so even data that
  // would not decode yields this error.
  if (!node.sub_node) return wrap_messaging_error(MessagingError::MessageSubNodeTreeNotFound());
  // keep is passed through unchanged; the tests show an empty list keeps no properties and an
  // absent id is simply left out.
  PST_TRY(PropertyMap properties, read_node_properties(guard, block_root, node, keep));
  BlockAccess access = guard.block_access(block_root);
  // The sub-node tree is itself a block, found in the block B-tree by the id held in the node
  // entry.
  PST_TRY(BlockBTreeEntry tree_entry, access.find(*node.sub_node));
  PST_TRY(SubNodeBlock tree, read_sub_node_block(format, guard.reader(), tree_entry));
  PST_TRY(std::vector<SubNodeEntry> entries, sub_node_entries(tree, access));
  SubNodeMap sub_nodes;
  // Of two entries with the same id the later one wins, as in every map the reader builds.
  for (SubNodeEntry& entry : entries) sub_nodes.insert_or_assign(entry.node, entry);
  return MessageContent{std::move(properties), std::move(sub_nodes)};
}

// The one sub-node of `type`, read as a table; none without one; two is an error.
Result<std::shared_ptr<TableContext>> read_sub_node_table(const std::shared_ptr<PstFile>& file,
                                                          const SubNodeMap& sub_nodes,
                                                          std::uint8_t type,
                                                          MessagingError (*multiple)()) {
  // The map is ordered by node id, so the match kept is the lowest id of that type; a second match
  // returns the multiple() error before either table is read.
  const SubNodeEntry* found = nullptr;
  for (const auto& [id, entry] : sub_nodes) {
    if (id.type_bits() != type) continue;
    if (found != nullptr) return wrap_messaging_error(multiple());
    found = &entry;
  }
  // No sub-node of this type is not an error and yields a null table.
  if (found == nullptr) return std::shared_ptr<TableContext>();
  return read_table_context(file, found->data, found->sub_node);
}

template <PstFormat F>
Result<std::shared_ptr<PstMessage>> read_message(std::shared_ptr<PstStore> store,
                                                 const NodeBTreeEntry& node,
                                                 const PropertyIdList& keep) {
  const std::shared_ptr<PstFile>& file = store->pst_file();
  PST_TRY(MessageContent content, read_message_node(*file, F, node, keep));
  // The recipient table is read first, so a message with both faults reports the recipient error.
  PST_TRY(std::shared_ptr<TableContext> recipients,
          read_sub_node_table(file, content.sub_nodes,
                              static_cast<std::uint8_t>(NodeIdType::RecipientTable),
                              &MessagingError::MultipleMessageRecipientTables));
  PST_TRY(std::shared_ptr<TableContext> attachments,
          read_sub_node_table(file, content.sub_nodes,
                              static_cast<std::uint8_t>(NodeIdType::AttachmentTable),
                              &MessagingError::MultipleMessageAttachmentTables));
  return std::shared_ptr<PstMessage>(
      std::make_shared<MessageImpl<F>>(std::move(store), std::move(content.properties),
                                       std::move(recipients), std::move(attachments)));
}

}  // namespace

Result<std::shared_ptr<PstMessage>> open_message_by_entry_id(std::shared_ptr<PstStore> store,
                                                             const EntryId& entry_id,
                                                             const PropertyIdList& keep) {
  auto type = node_id_type_from_bits(entry_id.node.type_bits());
  if (!type.ok()) return wrap_ndb_error(type.error());
  // Attachment node ids pass this check and are looked up like messages, so an id with no node
  // fails at the B-tree lookup.
  if (type.value() != NodeIdType::NormalMessage && type.value() != NodeIdType::Attachment &&
      type.value() != NodeIdType::AssociatedMessage) {
    return wrap_messaging_error(MessagingError::InvalidMessageEntryIdType(type.value()));
  }
  // A store without a record key fails here, before any file access.
  PST_TRY(RecordKey key, store_record_key(store->properties()));
  if (key != entry_id.record_key) {
    return wrap_messaging_error(MessagingError::EntryIdWrongStore());
  }
  NodeBTreeEntry node;
  {
    PST_TRY(FileGuard guard, lock_file(*store->pst_file()));
    PST_TRY(BTreePage node_root, guard.read_node_btree_root());
    PST_TRY(node, find_node_btree_entry(store->format(), node_root, guard.reader(), entry_id.node,
                                        guard.node_page_cache()));
  }
  if (store->format() == PstFormat::Unicode) {
    return read_message<PstFormat::Unicode>(std::move(store), node, keep);
  }
  return read_message<PstFormat::Ansi>(std::move(store), node, keep);
}

Result<std::string> message_class(const PropertyMap& message_properties) {
  // The invalid-type error is passed as a function so read_text_property can call it when the
  // stored class has another type.
  return read_text_property(message_properties, kPidTagMessageClass, MessagingError::MessageClassNotFound(),
                            &MessagingError::InvalidMessageClass);
}

}  // namespace pst
