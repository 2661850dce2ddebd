/*
 * Fills and empties the connection's statement cache: get compiles a text once and lends the same
 * handle on every later call with that text, and clear finalises every cached handle.
 */
#include "src/db/statement_cache.h"

namespace quillmarsh::db {

CachedStatement StatementCache::get(sqlite3* connection, std::string_view sql) {
  // The slot first, so that a failed allocation cannot strand a prepared statement.
  auto [slot, inserted] = statements_.try_emplace(std::string(sql), nullptr);
  if (!inserted) return CachedStatement(slot->second);
  sqlite3_stmt* statement = nullptr;
  const int rc = sqlite3_prepare_v3(connection, sql.data(), static_cast<int>(sql.size()),
                                    SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
  // The slot is erased on failure, so a later get compiles again instead of lending the stored
  // null.
  if (rc != SQLITE_OK || statement == nullptr) {
    sqlite3_finalize(statement);
    statements_.erase(slot);
    return CachedStatement();
  }
  slot->second = statement;
  return CachedStatement(statement);
}

void StatementCache::clear() {
  for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
  statements_.clear();
}

}  // namespace quillmarsh::db
