#include "src/db/statement.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <climits>
#include <cmath>
#include <limits>
#include <memory>

#include "src/db/utf8.h"
#include "src/lib/json_type_text.h"

namespace quillmarsh::db {
namespace {

using Json = nlohmann::json;

StatementReadError missing_field(const char* name) {
  return {fmt::format("missing field `{}`", name)};
}

StatementReadError wrong_type(const Json& found, const char* expected) {
  return {invalid_type_text(found, expected)};
}

std::variant<Statement, StatementReadError> read_object_form(const Json& object) {
  auto sql = object.find("sql");
  if (sql == object.end()) return missing_field("sql");
  auto params = object.find("params");
  if (params == object.end()) return missing_field("params");
  // Members are examined in ascending key order: "params" before "sql".
  if (!params->is_array()) return wrong_type(*params, "a sequence");
  if (!sql->is_string()) return wrong_type(*sql, "a string");
  return Statement{sql->get<std::string>(), params->get<std::vector<Json>>()};
}

std::variant<Statement, StatementReadError> read_array_form(const Json& array) {
  if (array.size() < 2) {
    return StatementReadError{
        fmt::format("invalid length {}, expected struct Statement with 2 elements", array.size())};
  }
  if (!array[0].is_string()) return wrong_type(array[0], "a string");
  if (!array[1].is_array()) return wrong_type(array[1], "a sequence");
  if (array.size() > 2) {
    return StatementReadError{
        fmt::format("invalid length {}, expected fewer elements in array", array.size())};
  }
  return Statement{array[0].get<std::string>(), array[1].get<std::vector<Json>>()};
}

struct FinalizeStatement {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using PreparedStatement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

// Pragmas that take an argument only to name what they read (a table, an index, a limit on
// the errors reported); every other argument sets a value.
constexpr const char* kReadingPragmasWithArgument[] = {
    "foreign_key_check", "foreign_key_list", "index_info", "index_list", "index_xinfo",
    "integrity_check",   "quick_check",      "table_info", "table_list", "table_xinfo",
};

// Settings of the one shared connection (foreign keys, check constraints, synchronous
// writes, a heap limit for the whole process) would stay changed for every later call, and
// the web UI sets none. Optimize writes statistics and the schema version even when asked
// as a read.
bool pragma_allowed(const char* name, const char* argument) {
  if (name == nullptr || sqlite3_stricmp(name, "optimize") == 0) return false;
  if (argument == nullptr) return true;
  for (const char* reading : kReadingPragmasWithArgument) {
    if (sqlite3_stricmp(name, reading) == 0) return true;
  }
  return false;
}

// The web UI's statements run on the one shared connection, where the native side owns
// transactions: a BEGIN, COMMIT or SAVEPOINT sent as a read-only query would leave every
// later call inside (or outside) a transaction it did not open, and one inside a statement
// list would break the list's all-or-nothing promise. ATTACH and DETACH would reach other
// files. SQLite consults this while it prepares a statement, and again for the statement
// that a table-valued pragma function such as pragma_optimize() prepares when it runs.
int authorize(void*, int action, const char* first, const char* second, const char*, const char*) {
  switch (action) {
    case SQLITE_TRANSACTION:
    case SQLITE_SAVEPOINT:
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
      return SQLITE_DENY;
    case SQLITE_PRAGMA:
      return pragma_allowed(first, second) ? SQLITE_OK : SQLITE_DENY;
    default:
      return SQLITE_OK;
  }
}

// Installs the authorizer for as long as one of the web UI's statements is prepared and
// run; the native side's own BEGIN, COMMIT and ROLLBACK run outside it. Installed before
// the statement is prepared: installing it expires every statement prepared already.
class ScopedAuthorizer {
 public:
  explicit ScopedAuthorizer(sqlite3* connection) : connection_(connection) {
    sqlite3_set_authorizer(connection_, authorize, nullptr);
  }
  ScopedAuthorizer(const ScopedAuthorizer&) = delete;
  ScopedAuthorizer& operator=(const ScopedAuthorizer&) = delete;
  ~ScopedAuthorizer() { sqlite3_set_authorizer(connection_, nullptr, nullptr); }

 private:
  sqlite3* connection_;
};

// Prepares exactly one statement: a rest of white space and comments is accepted, a rest
// that compiles to a further statement is refused, and a rest that does not compile fails
// with its own error.
DbResult<PreparedStatement> prepare_one(sqlite3* connection, const std::string& sql) {
  if (sql.size() > static_cast<std::size_t>(INT_MAX)) {
    return DatabaseError{DatabaseErrorKind::kSqlite, SQLITE_TOOBIG, sqlite3_errstr(SQLITE_TOOBIG)};
  }
  // SQLite stops reading at a NUL, so whatever follows one would pass unseen.
  if (sql.find('\0') != std::string::npos) return DatabaseError::of(DatabaseErrorKind::kNulInSql);
  const char* end = sql.data() + sql.size();
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(connection, sql.data(), static_cast<int>(sql.size()), &raw, &tail);
  PreparedStatement statement(raw);
  if (rc != SQLITE_OK) return DatabaseError::from_sqlite(connection, rc);
  if (!statement) return DatabaseError::of(DatabaseErrorKind::kEmptyStatement);
  while (tail < end) {
    sqlite3_stmt* further_raw = nullptr;
    const char* next = nullptr;
    rc = sqlite3_prepare_v2(connection, tail, static_cast<int>(end - tail), &further_raw, &next);
    PreparedStatement further(further_raw);
    if (rc != SQLITE_OK) return DatabaseError::from_sqlite(connection, rc);
    if (further) return DatabaseError::of(DatabaseErrorKind::kMultipleStatements);
    if (next == tail) break;
    tail = next;
  }
  return statement;
}

DbResult<std::vector<SqlValue>> map_params(const std::vector<Json>& params) {
  std::vector<SqlValue> values;
  values.reserve(params.size());
  for (const Json& param : params) {
    auto value = json_param_to_sql(param);
    if (!value.ok()) return value.error();
    values.push_back(std::move(value.value()));
  }
  return values;
}

// Binds by position. `values` must stay alive until the statement is finished: texts are
// bound without a copy.
DbResult<std::monostate> bind_params(sqlite3* connection, sqlite3_stmt* statement,
                                     const std::vector<SqlValue>& values) {
  auto needed = static_cast<std::size_t>(sqlite3_bind_parameter_count(statement));
  if (values.size() != needed) {
    return DatabaseError::of(DatabaseErrorKind::kParameterCount,
                             fmt::format("Got {}, needed {}", values.size(), needed));
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    int index = static_cast<int>(i + 1);
    const SqlValue& value = values[i];
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::monostate>(value)) {
      rc = sqlite3_bind_null(statement, index);
    } else if (const auto* integer = std::get_if<std::int64_t>(&value)) {
      rc = sqlite3_bind_int64(statement, index, *integer);
    } else if (const auto* real = std::get_if<double>(&value)) {
      rc = sqlite3_bind_double(statement, index, *real);
    } else {
      const auto& text = std::get<std::string>(value);
      rc = sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_STATIC,
                               SQLITE_UTF8);
    }
    if (rc != SQLITE_OK) return DatabaseError::from_sqlite(connection, rc);
  }
  return std::monostate{};
}

DbResult<nlohmann::json> collect_rows(sqlite3* connection, const Statement& statement) {
  ScopedAuthorizer authorizer(connection);
  auto prepared = prepare_one(connection, statement.sql);
  if (!prepared.ok()) return prepared.error();
  sqlite3_stmt* handle = prepared.value().get();
  if (!sqlite3_stmt_readonly(handle)) return DatabaseError::of(DatabaseErrorKind::kInvalidQuery);

  int column_count = sqlite3_column_count(handle);
  std::vector<std::string> names;
  names.reserve(static_cast<std::size_t>(column_count));
  for (int i = 0; i < column_count; ++i) {
    const char* name = sqlite3_column_name(handle, i);
    if (name == nullptr) return DatabaseError::from_sqlite(connection, SQLITE_NOMEM);
    names.emplace_back(name);
  }

  auto values = map_params(statement.params);
  if (!values.ok()) return values.error();
  if (auto bound = bind_params(connection, handle, values.value()); !bound.ok()) {
    return bound.error();
  }

  Json rows = Json::array();
  while (true) {
    int rc = sqlite3_step(handle);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return DatabaseError::from_sqlite(connection, rc);
    auto row = row_to_json_object(handle, names);
    if (!row.ok()) return row.error();
    rows.push_back(std::move(row.value()));
  }
  return rows;
}

DbResult<std::int64_t> execute_one(sqlite3* connection, const Statement& statement) {
  auto values = map_params(statement.params);
  if (!values.ok()) return values.error();
  ScopedAuthorizer authorizer(connection);
  auto prepared = prepare_one(connection, statement.sql);
  if (!prepared.ok()) return prepared.error();
  sqlite3_stmt* handle = prepared.value().get();
  if (auto bound = bind_params(connection, handle, values.value()); !bound.ok()) {
    return bound.error();
  }
  int rc = sqlite3_step(handle);
  if (rc == SQLITE_ROW) return DatabaseError::of(DatabaseErrorKind::kReturnedRows);
  if (rc != SQLITE_DONE) return DatabaseError::from_sqlite(connection, rc);
  return static_cast<std::int64_t>(sqlite3_changes64(connection));
}

}  // namespace

std::variant<Statement, StatementReadError> read_statement(const nlohmann::json& value) {
  if (value.is_object()) return read_object_form(value);
  if (value.is_array()) return read_array_form(value);
  return wrong_type(value, "struct Statement");
}

std::variant<std::vector<Statement>, StatementReadError> read_statement_list(
    const nlohmann::json& value) {
  if (!value.is_array()) return wrong_type(value, "a sequence");
  std::vector<Statement> statements;
  statements.reserve(value.size());
  for (const Json& element : value) {
    auto statement = read_statement(element);
    if (auto* error = std::get_if<StatementReadError>(&statement)) return std::move(*error);
    statements.push_back(std::move(std::get<Statement>(statement)));
  }
  return statements;
}

DbResult<SqlValue> json_param_to_sql(const nlohmann::json& value) {
  using Type = Json::value_t;
  switch (value.type()) {
    case Type::null:
      return SqlValue{};
    case Type::string:
      return SqlValue{value.get<std::string>()};
    case Type::number_integer:
      return SqlValue{value.get<std::int64_t>()};
    case Type::number_unsigned: {
      auto unsigned_value = value.get<std::uint64_t>();
      if (unsigned_value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return SqlValue{static_cast<std::int64_t>(unsigned_value)};
      }
      return SqlValue{static_cast<double>(unsigned_value)};
    }
    case Type::number_float:
      return SqlValue{value.get<double>()};
    default:
      return DatabaseError::of(DatabaseErrorKind::kInvalidQuery);
  }
}

DbResult<nlohmann::json> row_to_json_object(sqlite3_stmt* statement,
                                            const std::vector<std::string>& column_names) {
  Json object = Json::object();
  for (std::size_t i = 0; i < column_names.size(); ++i) {
    int column = static_cast<int>(i);
    // The type first: reading the value in another type would convert it in place.
    Json value;
    switch (sqlite3_column_type(statement, column)) {
      case SQLITE_NULL:
        break;
      case SQLITE_INTEGER:
        value = static_cast<std::int64_t>(sqlite3_column_int64(statement, column));
        break;
      case SQLITE_FLOAT: {
        double real = sqlite3_column_double(statement, column);
        if (std::isfinite(real)) value = real;
        break;
      }
      case SQLITE_TEXT: {
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
        auto length = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
        if (bytes == nullptr && sqlite3_errcode(sqlite3_db_handle(statement)) == SQLITE_NOMEM) {
          return DatabaseError::from_sqlite(sqlite3_db_handle(statement), SQLITE_NOMEM);
        }
        std::string_view text = bytes ? std::string_view(bytes, length) : std::string_view();
        if (!is_valid_utf8(text)) {
          return DatabaseError::of(DatabaseErrorKind::kInvalidUtf8Text, column_names[i]);
        }
        value = std::string(text);
        break;
      }
      default:  // BLOB
        return DatabaseError::of(DatabaseErrorKind::kInvalidQuery);
    }
    object[column_names[i]] = std::move(value);
  }
  return object;
}

DbResult<nlohmann::json> run_read_query(sqlite3* connection, const Statement& statement) {
  auto rows = collect_rows(connection, statement);
  // The authorizer keeps transaction control out; this catches anything that still slips
  // through, because a transaction left open here would swallow every later write.
  if (!sqlite3_get_autocommit(connection)) {
    rollback_if_open(connection);
    if (rows.ok()) return DatabaseError::of(DatabaseErrorKind::kLeftTransactionOpen);
  }
  return rows;
}

DbResult<std::vector<std::int64_t>> run_statements_in_transaction(
    sqlite3* connection, const std::vector<Statement>& statements) {
  if (auto begun = execute_plain(connection, "BEGIN DEFERRED"); !begun.ok()) {
    return begun.error();
  }
  std::vector<std::int64_t> counts;
  counts.reserve(statements.size());
  for (const Statement& statement : statements) {
    auto count = execute_one(connection, statement);
    if (!count.ok()) {
      rollback_if_open(connection);
      return count.error();
    }
    counts.push_back(count.value());
  }
  if (auto committed = execute_plain(connection, "COMMIT"); !committed.ok()) {
    rollback_if_open(connection);
    return committed.error();
  }
  return counts;
}

}  // namespace quillmarsh::db
