// Messages: a message's properties (all, or a chosen few) and its recipient and attachment
// tables, all read when it is opened. A message holds its store; its tables hold the open
// file and may outlive it.
#pragma once

#include <memory>
#include <string>

#include "pst/ltp/prop_context.h"
#include "pst/ltp/table_context.h"
#include "pst/messaging/entry_id.h"
#include "pst/messaging/store.h"
#include "pst/ndb/btree.h"
#include "pst/result.h"

namespace pst {

inline constexpr PropertyId kPidTagMessageClass = 0x001A;

class PstMessage {
 public:
  PstMessage() = default;
  PstMessage(const PstMessage&) = delete;
  PstMessage& operator=(const PstMessage&) = delete;
  virtual ~PstMessage() = default;

  virtual std::shared_ptr<PstStore> store() const = 0;
  virtual const PropertyMap& properties() const = 0;
  // None when the message has no such table.
  virtual std::shared_ptr<TableContext> recipient_table() const = 0;
  virtual std::shared_ptr<TableContext> attachment_table() const = 0;
};

// Opens a message (NormalMessage, Attachment or AssociatedMessage node) of store.
Result<std::shared_ptr<PstMessage>> open_message_by_entry_id(std::shared_ptr<PstStore> store,
                                                             const EntryId& entry_id,
                                                             const PropertyIdList& keep);

// PidTagMessageClass as text: String8 as ISO 8859-1, Unicode as UTF-16.
Result<std::string> message_class(const PropertyMap& message_properties);

}  // namespace pst
