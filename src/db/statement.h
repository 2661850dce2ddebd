// Statements that the web UI sends: reading them from the command arguments, mapping their
// JSON parameters to SQL values and result rows back to JSON, and running one read-only
// query or one all-or-nothing list of writes on a connection the caller holds.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

#include "src/db/database.h"

struct sqlite3_stmt;

namespace quillmarsh::db {

// Exactly one SQL statement (white space and comments may follow it) and the values of its
// positional parameters; the first value binds parameter 1. Parameter types are only tested
// when the statement runs.
struct Statement {
  std::string sql;
  std::vector<nlohmann::json> params;
};

// A statement that cannot be read from the arguments: the reader's text, which the
// dispatcher puts at the end of its "invalid args" text.
struct StatementReadError {
  std::string text;
};

// Reads a Statement given as {"sql": ..., "params": [...]} (other members ignored) or as
// ["sql", [...]].
std::variant<Statement, StatementReadError> read_statement(const nlohmann::json& value);

// Reads a JSON array of statements; the first element that cannot be read decides.
std::variant<std::vector<Statement>, StatementReadError> read_statement_list(
    const nlohmann::json& value);

// The SQL value of one parameter or result column.
using SqlValue = std::variant<std::monostate, std::int64_t, double, std::string>;

// null, strings, integers and reals map; booleans, arrays and objects fail with the
// invalid-query error. Integers above INT64_MAX become the nearest REAL.
DbResult<SqlValue> json_param_to_sql(const nlohmann::json& value);

// The current row of `statement` as one object keyed by `column_names` (members in bytewise
// key order; of two columns with one name the later wins). A BLOB or a TEXT value that is
// not UTF-8 fails.
DbResult<nlohmann::json> row_to_json_object(sqlite3_stmt* statement,
                                            const std::vector<std::string>& column_names);

// Runs one statement that SQLite reports as read-only and returns its rows as a JSON array.
// Transaction control and ATTACH/DETACH are refused, and the connection is never left inside
// a transaction.
DbResult<nlohmann::json> run_read_query(sqlite3* connection, const Statement& statement);

// Runs the statements in order inside one transaction and returns each one's changed-row
// count. The first failure (including a statement that returns a row) rolls back all of
// them. Transaction control inside the list is refused.
DbResult<std::vector<std::int64_t>> run_statements_in_transaction(
    sqlite3* connection, const std::vector<Statement>& statements);

}  // namespace quillmarsh::db
