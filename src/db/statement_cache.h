// Prepared statements kept on the connection for SQL that the native side runs over and over
// (the archive import's own statements), so that each text is compiled once per process
// instead of once per message. The cache belongs to the connection's DatabaseState: it is
// used only under that state's lock and finalises every statement before the connection
// closes.
#pragma once

#include <sqlite3.h>

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace quillmarsh::db {

// One cached statement lent out for one use: reset and cleared of its bindings when the
// loan ends, so a statement is never left running on the connection.
class CachedStatement {
 public:
  CachedStatement() = default;
  explicit CachedStatement(sqlite3_stmt* statement) : statement_(statement) {}
  CachedStatement(CachedStatement&& other) noexcept
      : statement_(std::exchange(other.statement_, nullptr)) {}
  CachedStatement& operator=(CachedStatement&&) = delete;
  CachedStatement(const CachedStatement&) = delete;
  CachedStatement& operator=(const CachedStatement&) = delete;
  ~CachedStatement() {
    if (statement_ != nullptr) {
      sqlite3_reset(statement_);
      sqlite3_clear_bindings(statement_);
    }
  }

  sqlite3_stmt* get() const { return statement_; }
  explicit operator bool() const { return statement_ != nullptr; }

 private:
  sqlite3_stmt* statement_ = nullptr;
};

class StatementCache {
 public:
  StatementCache() = default;
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;
  ~StatementCache() { clear(); }

  // The statement for `sql` on `connection`, prepared on first use with
  // SQLITE_PREPARE_PERSISTENT; an empty loan when it does not compile (nothing is cached
  // then). `sql` must be exactly one statement. One cache serves one connection.
  CachedStatement get(sqlite3* connection, std::string_view sql);

  // Finalises every cached statement.
  void clear();

  std::size_t size() const { return statements_.size(); }

 private:
  std::unordered_map<std::string, sqlite3_stmt*> statements_;
};

}  // namespace quillmarsh::db
