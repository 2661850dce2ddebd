#include "src/db/jobs.h"

#include <new>

#include "src/lib/json_text.h"

namespace quillmarsh::db {

CommandAnswer run_locked_job(const std::shared_ptr<DatabaseState>& state,
                             const std::function<std::optional<nlohmann::json>(sqlite3*)>& work) {
  if (!state) return CommandAnswer::failure(kDatabaseWorkerFailedText);
  try {
    std::optional<nlohmann::json> value;
    {
      auto guard = state->lock();
      if (guard.broken()) return CommandAnswer::failure(kDatabaseUnavailableText);
      try {
        value = work(guard.connection());
      } catch (const std::bad_alloc&) {
        // Memory ran out collecting a large answer. That is the call's failure, not a fault
        // of the connection: its statements were finished on the way out, and what the call
        // began is rolled back here, so the lock stays usable for the next call.
        rollback_if_open(guard.connection());
        return CommandAnswer::failure(kDatabaseFailedText);
      }
    }
    // Written after the lock is released: other calls need not wait for the text.
    if (!value) return CommandAnswer::failure(kDatabaseFailedText);
    std::string writing_error;
    std::optional<std::string> text;
    try {
      text = to_json_text(*value, &writing_error);
    } catch (const std::bad_alloc&) {
      return CommandAnswer::failure(kDatabaseFailedText);
    }
    if (!text) return CommandAnswer::failure(writing_error);
    return CommandAnswer::success(std::move(*text));
  } catch (...) {
    // A guard that was unwound has marked the lock broken on its way out.
    return CommandAnswer::failure(kDatabaseWorkerFailedText);
  }
}

CommandAnswer run_query_job(std::shared_ptr<DatabaseState> state, Statement statement) {
  return run_locked_job(state, [&statement](sqlite3* connection) -> std::optional<nlohmann::json> {
    auto rows = run_read_query(connection, statement);
    if (!rows.ok()) return std::nullopt;
    return std::move(rows.value());
  });
}

CommandAnswer run_transaction_job(std::shared_ptr<DatabaseState> state,
                                  std::vector<Statement> statements) {
  return run_locked_job(state, [&statements](sqlite3* connection) -> std::optional<nlohmann::json> {
    auto counts = run_statements_in_transaction(connection, statements);
    if (!counts.ok()) return std::nullopt;
    return nlohmann::json(counts.value());
  });
}

}  // namespace quillmarsh::db
