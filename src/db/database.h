// The case database file: the owned SQLite connection, the database layer's error value and
// `open_database`, which opens the file, sets its pragmas and migrates it to the current
// schema in one transaction.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <variant>

struct sqlite3;

namespace quillmarsh::db {

// Every way the database layer fails. The texts of the kinds other than kSqlite are fixed;
// kSqlite carries SQLite's own message and extended result code.
enum class DatabaseErrorKind {
  kSqlite,               // SQLite refused or failed: its message
  kInvalidQuery,         // "Query is not read-only": a write in a read-only call, a newer
                         // schema, a parameter or a result value that has no mapping
  kNoRows,               // "Query returned no rows"
  kMultipleStatements,   // "Multiple statements provided"
  kEmptyStatement,       // "The SQL text holds no statement"
  kParameterCount,       // "Wrong number of parameters passed to query. Got {}, needed {}"
  kReturnedRows,         // "Execute returned results - did you mean to call query?"
  kInvalidUtf8Text,      // "Invalid UTF-8 text in column {}"
  kInvalidPath,          // "Invalid database path: {}"
  kLeftTransactionOpen,  // "The statement left a transaction open"
  kNulInSql,             // "The SQL text holds a NUL character"
};

struct DatabaseError {
  DatabaseErrorKind kind = DatabaseErrorKind::kSqlite;
  int sqlite_code = 0;  // the extended result code for kSqlite, otherwise 0
  std::string message;

  static DatabaseError of(DatabaseErrorKind kind, std::string detail = {});
  // The last error of the connection, or of `code` when the connection has none.
  static DatabaseError from_sqlite(sqlite3* connection, int code);
};

// A value or the database error that stopped it.
template <typename T>
class DbResult {
 public:
  DbResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  DbResult(DatabaseError error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  T& value() { return std::get<0>(state_); }
  const T& value() const { return std::get<0>(state_); }
  const DatabaseError& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, DatabaseError> state_;
};

// Owns one open SQLite connection and closes it when destroyed. Move-only.
class Connection {
 public:
  Connection() = default;
  explicit Connection(sqlite3* handle) : handle_(handle) {}
  Connection(Connection&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  sqlite3* get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  sqlite3* handle_ = nullptr;
};

// Opens or creates the database file at `path` in SQLite's defensive mode, turns on foreign
// keys, WAL journaling, a 5 s busy timeout and a 64 MiB page cache, and migrates the schema to
// kCurrentSchemaVersion in one transaction. A file whose version is newer (or negative) is
// refused with "Query is not read-only" and left as it is; a failed migration leaves the
// schema and version the file had.
DbResult<Connection> open_database(const std::filesystem::path& path);

// Runs one statement without parameters and ignores any rows it returns.
DbResult<std::monostate> execute_plain(sqlite3* connection, const char* sql);

// Ends the connection's open transaction with ROLLBACK, if there is one; the outcome is
// ignored because the caller already holds the error that matters.
void rollback_if_open(sqlite3* connection);

// The file's user_version.
DbResult<std::int64_t> read_user_version(sqlite3* connection);

}  // namespace quillmarsh::db
