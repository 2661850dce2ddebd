// Storing one PST e-mail message: its `emails` row, one `email_recipients` row per recipient
// and one `attachments` row per attachment, in one transaction on a connection the caller
// has locked. A message whose import hash the thread already holds is a duplicate: nothing
// is written for it.
#pragma once

#include <sqlite3.h>

#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "pst/messaging/open_store.h"
#include "src/archive/pst_message_record.h"
#include "src/db/statement_cache.h"

namespace quillmarsh::archive {

// true: stored; false: a duplicate; a text: the failure, with nothing of the message left in
// the database.
using SaveOutcome = std::variant<bool, std::string>;

// Gives `imported_at`; read once per message after the transaction has begun.
using Clock = std::function<std::string()>;

// Maps `message` and stores it into the thread `case_id`. `statements` is the connection's
// cache; `original_filename` names the archive file and the folder.
SaveOutcome save_pst_message(sqlite3* connection, db::StatementCache& statements,
                             const pst::PstMessage& message, std::string_view case_id,
                             std::string_view original_filename, const Clock& clock = {});

// The storage half of save_pst_message, for a record already read.
SaveOutcome store_pst_message_record(sqlite3* connection, db::StatementCache& statements,
                                     const PstMessageRecord& record, std::string_view case_id,
                                     std::string_view original_filename, const Clock& clock = {});

}  // namespace quillmarsh::archive
