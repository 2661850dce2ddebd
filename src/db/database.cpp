#include "src/db/database.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <array>
#include <string_view>

#include "src/db/migrations.h"
#include "src/db/utf8.h"

namespace quillmarsh::db {
namespace {

constexpr int kBusyTimeoutMs = 5000;

struct KindText {
  DatabaseErrorKind kind;
  std::string_view text;
};

// The fixed texts, one per kind; {} takes the detail.
constexpr std::array<KindText, 11> kKindTexts = {{
    {DatabaseErrorKind::kSqlite, "{}"},
    {DatabaseErrorKind::kInvalidQuery, "Query is not read-only"},
    {DatabaseErrorKind::kNoRows, "Query returned no rows"},
    {DatabaseErrorKind::kMultipleStatements, "Multiple statements provided"},
    {DatabaseErrorKind::kEmptyStatement, "The SQL text holds no statement"},
    {DatabaseErrorKind::kParameterCount, "Wrong number of parameters passed to query. {}"},
    {DatabaseErrorKind::kReturnedRows, "Execute returned results - did you mean to call query?"},
    {DatabaseErrorKind::kInvalidUtf8Text, "Invalid UTF-8 text in column {}"},
    {DatabaseErrorKind::kInvalidPath, "Invalid database path: {}"},
    {DatabaseErrorKind::kLeftTransactionOpen, "The statement left a transaction open"},
    {DatabaseErrorKind::kNulInSql, "The SQL text holds a NUL character"},
}};

// Runs each statement of `script` in turn: prepare, step once, finish. A row is ignored;
// any other outcome than a row or completion fails the script.
DbResult<std::monostate> execute_batch(sqlite3* connection, std::string_view script) {
  const char* rest = script.data();
  const char* end = script.data() + script.size();
  while (rest < end) {
    sqlite3_stmt* statement = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(connection, rest, static_cast<int>(end - rest), &statement, &tail);
    if (rc != SQLITE_OK) return DatabaseError::from_sqlite(connection, rc);
    rest = tail;
    if (statement == nullptr) continue;  // white space or a comment
    rc = sqlite3_step(statement);
    sqlite3_finalize(statement);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return DatabaseError::from_sqlite(connection, rc);
  }
  return std::monostate{};
}

DbResult<std::monostate> migrate(sqlite3* connection) {
  if (auto begun = execute_plain(connection, "BEGIN DEFERRED"); !begun.ok()) return begun;
  auto fail = [connection](DatabaseError error) -> DbResult<std::monostate> {
    rollback_if_open(connection);
    return error;
  };

  auto version = read_user_version(connection);
  if (!version.ok()) return fail(version.error());
  // Unsigned, so that a negative version counts as newer than any this build knows.
  auto stored = static_cast<std::uint64_t>(version.value());
  if (stored > static_cast<std::uint64_t>(kCurrentSchemaVersion)) {
    return fail(DatabaseError::of(DatabaseErrorKind::kInvalidQuery));
  }
  for (std::size_t i = stored; i < MIGRATIONS.size(); ++i) {
    if (auto applied = execute_batch(connection, MIGRATIONS[i]); !applied.ok()) {
      return fail(applied.error());
    }
    std::string set_version = fmt::format("PRAGMA user_version={}", i + 1);
    if (auto set = execute_plain(connection, set_version.c_str()); !set.ok()) {
      return fail(set.error());
    }
  }
  if (auto committed = execute_plain(connection, "COMMIT"); !committed.ok()) {
    return fail(committed.error());
  }
  return std::monostate{};
}

}  // namespace

DatabaseError DatabaseError::of(DatabaseErrorKind kind, std::string detail) {
  for (const auto& entry : kKindTexts) {
    if (entry.kind == kind) {
      return {kind, 0, fmt::format(fmt::runtime(entry.text), detail)};
    }
  }
  return {kind, 0, std::move(detail)};
}

DatabaseError DatabaseError::from_sqlite(sqlite3* connection, int code) {
  int extended = connection ? sqlite3_extended_errcode(connection) : code;
  if (extended == SQLITE_OK) extended = code;
  const char* text = connection && sqlite3_errcode(connection) != SQLITE_OK
                         ? sqlite3_errmsg(connection)
                         : sqlite3_errstr(code);
  return {DatabaseErrorKind::kSqlite, extended, text ? text : "unknown SQLite error"};
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    if (handle_) sqlite3_close_v2(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

Connection::~Connection() {
  if (handle_) sqlite3_close_v2(handle_);
}

void rollback_if_open(sqlite3* connection) {
  if (!sqlite3_get_autocommit(connection)) {
    sqlite3_exec(connection, "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

DbResult<std::monostate> execute_plain(sqlite3* connection, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  int rc = sqlite3_prepare_v2(connection, sql, -1, &statement, nullptr);
  if (rc != SQLITE_OK) return DatabaseError::from_sqlite(connection, rc);
  if (statement == nullptr) return DatabaseError::of(DatabaseErrorKind::kEmptyStatement);
  do {
    rc = sqlite3_step(statement);
  } while (rc == SQLITE_ROW);
  sqlite3_finalize(statement);
  if (rc != SQLITE_DONE) return DatabaseError::from_sqlite(connection, rc);
  return std::monostate{};
}

DbResult<std::int64_t> read_user_version(sqlite3* connection) {
  sqlite3_stmt* statement = nullptr;
  int rc = sqlite3_prepare_v2(connection, "PRAGMA user_version", -1, &statement, nullptr);
  if (rc != SQLITE_OK) return DatabaseError::from_sqlite(connection, rc);
  rc = sqlite3_step(statement);
  if (rc == SQLITE_ROW) {
    std::int64_t version = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return version;
  }
  sqlite3_finalize(statement);
  if (rc == SQLITE_DONE) return DatabaseError::of(DatabaseErrorKind::kNoRows);
  return DatabaseError::from_sqlite(connection, rc);
}

DbResult<Connection> open_database(const std::filesystem::path& path) {
  const std::string& native = path.native();
  if (native.find('\0') != std::string::npos || !is_valid_utf8(native)) {
    return DatabaseError::of(DatabaseErrorKind::kInvalidPath, lossy_utf8(native));
  }

  // No per-connection mutex: DatabaseState's lock already serialises every use.
  constexpr int kFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                         SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  sqlite3* handle = nullptr;
  int rc = sqlite3_open_v2(native.c_str(), &handle, kFlags, nullptr);
  Connection connection(handle);
  if (rc != SQLITE_OK) return DatabaseError::from_sqlite(handle, rc);
  sqlite3_extended_result_codes(handle, 1);
  sqlite3_busy_timeout(handle, kBusyTimeoutMs);
  // The page's statements run on this connection: defensive mode refuses what would edit
  // the schema's own records directly (writable_schema, schema_version, sqlite_dbpage,
  // shadow tables) and leave a file that no later start can open.
  if (int set = sqlite3_db_config(handle, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
      set != SQLITE_OK) {
    return DatabaseError::from_sqlite(handle, set);
  }

  // A file from a newer release is refused before the journal mode is touched, so that it
  // stays byte for byte as that release left it. The version is read again inside the
  // migration transaction, which is what decides.
  auto peeked = read_user_version(handle);
  if (!peeked.ok()) return peeked.error();
  if (static_cast<std::uint64_t>(peeked.value()) >
      static_cast<std::uint64_t>(kCurrentSchemaVersion)) {
    return DatabaseError::of(DatabaseErrorKind::kInvalidQuery);
  }

  // 64 MiB of page cache instead of SQLite's 2 MB: a thread's list reads every e-mail's row,
  // and with the small cache each query fetches the same pages from the file again, one
  // read call per page. The file is also read through a memory map (up to the 2 GiB this
  // SQLite allows): a search reads every body of a thread, and copying each page out of
  // the file with its own read call cost it more than the matching itself.
  for (const char* pragma : {"PRAGMA foreign_keys='ON'", "PRAGMA journal_mode='WAL'",
                             "PRAGMA cache_size=-65536", "PRAGMA mmap_size=2147418112"}) {
    if (auto set = execute_plain(handle, pragma); !set.ok()) return set.error();
  }
  if (auto migrated = migrate(handle); !migrated.ok()) return migrated.error();
  return connection;
}

}  // namespace quillmarsh::db
