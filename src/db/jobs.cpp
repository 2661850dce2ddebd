#include "src/db/jobs.h"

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
      value = work(guard.connection());
    }
    // Written after the lock is released: other calls need not wait for the text.
    if (!value) return CommandAnswer::failure(kDatabaseFailedText);
    std::string writing_error;
    auto text = to_json_text(*value, &writing_error);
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
