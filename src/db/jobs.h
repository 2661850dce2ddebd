// The blocking jobs behind db_query and db_transaction, one per command call. Each takes
// its own reference to the shared state, holds the connection's lock for its whole call and
// turns the outcome into the command's answer. They block, so the dispatcher runs each on
// the blocking pool and never on the asynchronous runtime's workers.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "src/db/database_state.h"
#include "src/db/statement.h"
#include "src/lib/command_answer.h"

namespace quillmarsh::db {

// The commands' own texts. The database's detail is never shown.
inline constexpr const char* kDatabaseUnavailableText = "Database is unavailable. Restart the app.";
inline constexpr const char* kDatabaseFailedText =
    "Local database operation failed. Check available disk space and restart the app; your "
    "source data has not been overwritten.";
// Also the answer when the dispatcher could not start a job or lost it.
inline constexpr const char* kDatabaseWorkerFailedText = "Database worker failed. Restart the app.";

// db_query: answers the rows as a JSON array.
CommandAnswer run_query_job(std::shared_ptr<DatabaseState> state, Statement statement);

// db_transaction: answers the changed-row counts as a JSON array.
CommandAnswer run_transaction_job(std::shared_ptr<DatabaseState> state,
                                  std::vector<Statement> statements);

// The frame both jobs share: lock, refuse a broken lock, run `work` on the connection, and
// answer its value as JSON text written after the lock is released. `work` returns nullopt
// for a database error. Memory exhaustion while `work` builds the value or while the text is
// written answers kDatabaseFailedText and leaves the lock usable (an open transaction is
// rolled back); any other exception escaping `work` breaks the lock and answers
// kDatabaseWorkerFailedText.
CommandAnswer run_locked_job(const std::shared_ptr<DatabaseState>& state,
                             const std::function<std::optional<nlohmann::json>(sqlite3*)>& work);

}  // namespace quillmarsh::db
