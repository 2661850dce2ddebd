/*
 * Tests the statement layer end to end: the JSON readers against their exact error texts, and the
 * runners against a database file opened with open_database in a temporary directory. Helpers
 * reduce each outcome to one string, either the rows or counts as JSON text or "error: " plus the
 * message, so most tests are tables of input and expected text. The fixture's query and transact
 * wrappers also assert after every call that the connection is back in autocommit mode, so each
 * case also proves that no transaction was left open. The count of estates rows, read through
 * threads(), shows whether writes survived.
 */
#include "src/db/statement.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "src/db/test_support.h"
#include "src/lib/json_text.h"

namespace quillmarsh::db {
namespace {

using nlohmann::json;
using testing::scalar;
using testing::TempDir;

// When the value cannot be written, it still yields a string to compare, one that carries the
// writer's error.
std::string text_of(const json& value) {
  std::string error;
  auto text = to_json_text(value, &error);
  return text ? *text : "unwritable: " + error;
}

// The default empty list suits SQL without placeholders.
Statement sql(std::string text, std::vector<json> params = {}) {
  return Statement{std::move(text), std::move(params)};
}

// The reader's outcome: "ok <sql> <params>" or the error text.
std::string read_outcome(const std::string& input) {
  auto read = read_statement(json::parse(input));
  if (auto* error = std::get_if<StatementReadError>(&read)) return error->text;
  const auto& statement = std::get<Statement>(read);
  return "ok " + statement.sql + " " + json(statement.params).dump();
}

TEST(ReadStatement, AcceptsBothFormsAndNamesEveryFault) {
  struct Case {
    const char* input;
    const char* expected;
  };
  // The cases pin the order of checks. Presence of both fields comes before any type check, so
  // {"params":5} reports the missing sql. params is type-checked before sql, so
  // {"sql":5,"params":5} reports the sequence. In the array form, a third element is reported only
  // after both leading elements pass.
  const Case cases[] = {
      {R"({"sql":"S","params":[1,"a"]})", R"(ok S [1,"a"])"},
      {R"({"sql":"S","params":[],"other":true})", "ok S []"},
      {R"(["S",[null,2.5]])", "ok S [null,2.5]"},
      {"5", "invalid type: integer `5`, expected struct Statement"},
      {R"("S")", R"(invalid type: string "S", expected struct Statement)"},
      {"null", "invalid type: null, expected struct Statement"},
      {"{}", "missing field `sql`"},
      {R"({"params":5})", "missing field `sql`"},
      {R"({"sql":"S"})", "missing field `params`"},
      {R"({"sql":5,"params":5})", "invalid type: integer `5`, expected a sequence"},
      {R"({"sql":5,"params":[]})", "invalid type: integer `5`, expected a string"},
      {R"({"sql":"S","params":{}})", "invalid type: map, expected a sequence"},
      {"[]", "invalid length 0, expected struct Statement with 2 elements"},
      {R"(["S"])", "invalid length 1, expected struct Statement with 2 elements"},
      {R"([5,[]])", "invalid type: integer `5`, expected a string"},
      {R"(["S",true])", "invalid type: boolean `true`, expected a sequence"},
      {R"(["S",[],1])", "invalid length 3, expected fewer elements in array"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_outcome(c.input), c.expected) << c.input;
  }
}

TEST(ReadStatementList, NeedsAnArrayAndStopsAtTheFirstBadElement) {
  auto not_array = read_statement_list(json::parse(R"({"sql":"S","params":[]})"));
  ASSERT_TRUE(std::holds_alternative<StatementReadError>(not_array));
  EXPECT_EQ(std::get<StatementReadError>(not_array).text, "invalid type: map, expected a sequence");

  // The second element lacks params, so reading stops there and the 7 at index 2 is never
  // examined.
  auto bad_element = read_statement_list(json::parse(R"([["S",[]], {"sql":"T"}, 7])"));
  ASSERT_TRUE(std::holds_alternative<StatementReadError>(bad_element));
  EXPECT_EQ(std::get<StatementReadError>(bad_element).text, "missing field `params`");

  auto good = read_statement_list(json::parse(R"([["S",[]], {"sql":"T","params":[1]}])"));
  ASSERT_TRUE(std::holds_alternative<std::vector<Statement>>(good));
  EXPECT_EQ(std::get<std::vector<Statement>>(good).size(), 2u);
}

class StatementTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so open_database runs again per test; cases within
  // one test do see each other's rows.
  void SetUp() override {
    auto opened = open_database(dir_.file("statements.sqlite3"));
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    connection_ = std::move(opened.value());
    db_ = connection_.get();
  }

  // The rows as JSON text, or "error: <message>".
  std::string query(const Statement& statement) {
    auto rows = run_read_query(db_, statement);
    EXPECT_TRUE(sqlite3_get_autocommit(db_)) << "left inside a transaction";
    return rows.ok() ? text_of(rows.value()) : "error: " + rows.error().message;
  }

  // The counts as JSON text, or "error: <message>".
  std::string transact(const std::vector<Statement>& statements) {
    auto counts = run_statements_in_transaction(db_, statements);
    EXPECT_TRUE(sqlite3_get_autocommit(db_)) << "left inside a transaction";
    return counts.ok() ? text_of(json(counts.value())) : "error: " + counts.error().message;
  }

  std::int64_t threads() { return scalar(db_, "SELECT count(*) FROM estates"); }

  static Statement insert_thread(const std::string& id) {
    return sql("INSERT INTO estates (id, name, created_at, updated_at) VALUES (?, ?, 't', 't')",
               {id, "Thread " + id});
  }

  TempDir dir_;
  Connection connection_;
  sqlite3* db_ = nullptr;
};

TEST_F(StatementTest, ParametersMapToSqlValues) {
  struct Case {
    const char* param;     // JSON text of the one parameter
    const char* expected;  // the row for "SELECT ?1 AS v, typeof(?1) AS t", or an error
  };
  // Integers stay int64 up to INT64_MAX, so 9007199254740993 (2^53 + 1) keeps its last digit.
  // 9223372036854775808, one above INT64_MAX, arrives as unsigned and becomes the nearest REAL,
  // 9.223372036854776e+18. Booleans, arrays and objects fail with the invalid-query kind, whose
  // message reads "Query is not read-only".
  const Case cases[] = {
      {"null", R"([{"t":"null","v":null}])"},
      {R"("text")", R"([{"t":"text","v":"text"}])"},
      {"42", R"([{"t":"integer","v":42}])"},
      {"-5", R"([{"t":"integer","v":-5}])"},
      {"9007199254740993", R"([{"t":"integer","v":9007199254740993}])"},
      {"9223372036854775807", R"([{"t":"integer","v":9223372036854775807}])"},
      {"-9223372036854775808", R"([{"t":"integer","v":-9223372036854775808}])"},
      {"9223372036854775808", R"([{"t":"real","v":9.223372036854776e+18}])"},
      {"18446744073709551615", R"([{"t":"real","v":1.8446744073709552e+19}])"},
      {"2.5", R"([{"t":"real","v":2.5}])"},
      {"1.0", R"([{"t":"real","v":1.0}])"},
      {"1e2", R"([{"t":"real","v":100.0}])"},
      {"true", "error: Query is not read-only"},
      {"false", "error: Query is not read-only"},
      {"[1]", "error: Query is not read-only"},
      {R"({"a":1})", "error: Query is not read-only"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(query(sql("SELECT ?1 AS v, typeof(?1) AS t", {json::parse(c.param)})), c.expected)
        << c.param;
  }
}

TEST_F(StatementTest, RowsMapToJsonObjects) {
  struct Case {
    const char* sql;
    const char* expected;
  };
  // Keys come out in bytewise order: "B" (0x42) precedes "_" (0x5F) and "a" (0x61), and "é", whose
  // UTF-8 bytes start above 0x7F, follows "z". A repeated column name keeps the later value, and
  // infinities become null. A BLOB anywhere fails the whole query, even in the second row of a
  // UNION after a good first row.
  const Case cases[] = {
      {"SELECT 1 AS a, 2.5 AS b, NULL AS c, 'x' AS d", R"([{"a":1,"b":2.5,"c":null,"d":"x"}])"},
      {"SELECT 2 AS z, 1 AS a", R"([{"a":1,"z":2}])"},
      {"SELECT 1 AS a, 2 AS a", R"([{"a":2}])"},
      {"SELECT -7 AS n, 1.0 AS r, '12' AS s", R"([{"n":-7,"r":1.0,"s":"12"}])"},
      {"SELECT 1e999 AS p, -1e999 AS m", R"([{"m":null,"p":null}])"},
      {"SELECT 'é\"\\' AS s", R"([{"s":"é\"\\"}])"},
      {"SELECT 1 AS B, 2 AS a, 3 AS _", R"([{"B":1,"_":3,"a":2}])"},
      {"SELECT 1 AS \"é\", 2 AS z", R"([{"z":2,"é":1}])"},
      {"SELECT 1 AS n WHERE 0", "[]"},
      {"SELECT value AS v FROM json_each('[3,1,2]') ORDER BY v DESC",
       R"([{"v":3},{"v":2},{"v":1}])"},
      {"SELECT x'00' AS b", "error: Query is not read-only"},
      {"SELECT 1 AS a UNION ALL SELECT x'00'", "error: Query is not read-only"},
      {"SELECT CAST(x'ff' AS TEXT) AS t", "error: Invalid UTF-8 text in column t"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(query(sql(c.sql)), c.expected) << c.sql;
  }
}

TEST_F(StatementTest, QueryTakesExactlyOneReadOnlyStatementWithMatchingParameters) {
  ASSERT_EQ(transact({insert_thread("e1")}), "[1]");
  struct Case {
    Statement statement;
    bool succeeds;
  };
  // The NUL case is given a length of 19, so the NUL and the second statement are part of the SQL.
  // "SELECT ?2" needs two values, because the parameter count is the highest index, so one value
  // fails. "?2 OR ?1" binds "a" to ?1 and "b" to ?2 by position.
  const Case cases[] = {
      {sql("SELECT 1 AS one;"), true},
      {sql("SELECT 1 AS one; -- trailing comment\n"), true},
      {sql("SELECT 1 AS one; /* block */ ;  \n"), true},
      {sql("PRAGMA user_version"), true},
      {sql("WITH t(x) AS (SELECT 1) SELECT x FROM t"), true},
      {sql("SELECT id FROM estates WHERE id = ?2 OR id = ?1", {"a", "b"}), true},
      {sql(""), false},
      {sql("  -- only a comment"), false},
      {sql("SELECT 1; SELECT 2"), false},
      {sql(std::string("SELECT 1\0; SELECT 2", 19)), false},
      {sql("SELECT 1; not sql"), false},
      {sql("SELEC 1"), false},
      {sql("SELECT ?"), false},
      {sql("SELECT ?", {1, 2}), false},
      {sql("SELECT ?2", {1}), false},
      {sql("INSERT INTO estates VALUES ('e2', 'n', 't', 't')"), false},
      {sql("UPDATE estates SET name = 'x'"), false},
      {sql("DELETE FROM estates"), false},
      {sql("CREATE TABLE extra (x)"), false},
      {sql("PRAGMA user_version = 9"), false},
      {sql("INSERT INTO estates VALUES ('e3', 'n', 't', 't') RETURNING id"), false},
  };
  for (const Case& c : cases) {
    std::string outcome = query(c.statement);
    EXPECT_EQ(outcome.rfind("error: ", 0) != 0, c.succeeds) << c.statement.sql << " -> " << outcome;
  }
  // Only e1 from the setup remains and the schema is untouched, so none of the refused writes took
  // effect.
  EXPECT_EQ(threads(), 1);
  EXPECT_EQ(scalar(db_, "PRAGMA user_version"), 2);
  EXPECT_EQ(scalar(db_, "SELECT count(*) FROM sqlite_master WHERE name = 'extra'"), 0);
}

TEST_F(StatementTest, QueryCannotControlTransactionsOrAttachFiles) {
  std::string other = dir_.file("other.sqlite3").string();
  const char* const refused[] = {"BEGIN",        "BEGIN IMMEDIATE", "BEGIN EXCLUSIVE", "COMMIT",
                                 "END",          "ROLLBACK",        "SAVEPOINT s",     "RELEASE s",
                                 "ROLLBACK TO s"};
  // The authorizer denies these while the statement is prepared, so the message is SQLite's "not
  // authorized" rather than the read-only check's.
  for (const char* text : refused) {
    EXPECT_EQ(query(sql(text)), "error: not authorized") << text;
  }
  EXPECT_EQ(query(sql("ATTACH ? AS other", {other})), "error: not authorized");
  EXPECT_EQ(query(sql("DETACH other")), "error: not authorized");
  // ATTACH is denied before it opens anything, so the other file never appears.
  EXPECT_FALSE(std::filesystem::exists(other));
  // The connection still commits what a later call writes.
  ASSERT_EQ(transact({insert_thread("e1")}), "[1]");
  EXPECT_EQ(threads(), 1);
}

TEST_F(StatementTest, QueryNeverLeavesATransactionOpen) {
  // However a transaction came to be open around a query, the query ends it.
  ASSERT_EQ(sqlite3_exec(db_, "BEGIN; INSERT INTO estates VALUES ('e9', 'n', 't', 't');", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  EXPECT_EQ(query(sql("SELECT 1 AS one")), "error: The statement left a transaction open");
  EXPECT_EQ(threads(), 0);
}

TEST_F(StatementTest, TransactionAnswersChangedRowCounts) {
  const std::string upsert =
      "INSERT INTO estates (id, name, created_at, updated_at) VALUES (?, 'n', 't', 't') "
      "ON CONFLICT(id) DO NOTHING";
  // An empty list still runs BEGIN and COMMIT and answers []. The UPDATE matches e1 and e2, hence
  // 2. The upsert skips the existing e1 (0) and inserts e3 (1), so the DELETE then removes three
  // rows.
  EXPECT_EQ(transact({}), "[]");
  EXPECT_EQ(transact({insert_thread("e1"), insert_thread("e2"),
                      sql("UPDATE estates SET name = ? WHERE id IN ('e1', 'e2')", {"x"})}),
            "[1,1,2]");
  EXPECT_EQ(transact({sql(upsert, {"e1"}), sql(upsert, {"e3"})}), "[0,1]");
  EXPECT_EQ(transact({sql("DELETE FROM estates")}), "[3]");
  // DDL changes no rows itself: the count of the last change stands.
  EXPECT_EQ(transact({insert_thread("e4"), sql("CREATE TABLE scratch (x)")}), "[1,1]");
}

TEST_F(StatementTest, ArrayAndObjectFormsRunTheSame) {
  auto object_form = read_statement(json::parse(
      R"j({"sql":"INSERT INTO estates VALUES (?, 'n', 't', 't')","params":["a"],"x":1})j"));
  auto array_form =
      read_statement(json::parse(R"j(["INSERT INTO estates VALUES (?, 'n', 't', 't')",["b"]])j"));
  // The object form's extra member "x" is ignored, so each form inserts one row.
  EXPECT_EQ(transact({std::get<Statement>(object_form), std::get<Statement>(array_form)}), "[1,1]");
  EXPECT_EQ(query(sql("SELECT id FROM estates ORDER BY id")), R"([{"id":"a"},{"id":"b"}])");
}

TEST_F(StatementTest, FailingStatementRollsBackTheWholeList) {
  const Statement not_null =
      sql("INSERT INTO estates (id, name, created_at, updated_at) "
          "VALUES ('bad', NULL, 't', 't')");
  struct Case {
    const char* why;
    std::vector<Statement> statements;
  };
  // Every case first inserts "a", so threads() staying 0 shows that each failure rolled back the
  // earlier success. The select and RETURNING cases fail because a step produced a row. The
  // boolean fails while its parameters are mapped, before any prepare. The foreign-key case names
  // an estate that does not exist.
  const Case cases[] = {
      {"constraint", {insert_thread("a"), not_null, insert_thread("c")}},
      {"select", {insert_thread("a"), sql("SELECT 1")}},
      {"returning", {insert_thread("a"), sql("DELETE FROM estates RETURNING id")}},
      {"boolean parameter", {insert_thread("a"), sql("SELECT ?", {true})}},
      {"parameter count", {insert_thread("a"), sql("DELETE FROM estates WHERE id = ?")}},
      {"two statements", {insert_thread("a"), sql("DELETE FROM estates; DELETE FROM emails")}},
      {"syntax", {insert_thread("a"), sql("INSERT INTO nowhere VALUES (1)")}},
      {"foreign key",
       {insert_thread("a"),
        sql("INSERT INTO emails (id, estate_id, sender_email, import_hash, imported_at) "
            "VALUES ('m', 'none', 's', 'h', 't')")}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(transact(c.statements).rfind("error: ", 0), 0u) << c.why;
    EXPECT_EQ(threads(), 0) << c.why;
  }
  // The connection stays usable.
  EXPECT_EQ(transact({insert_thread("a")}), "[1]");
}

TEST_F(StatementTest, TransactionControlInsideTheListIsRefused) {
  const char* const refused[] = {"COMMIT", "END", "ROLLBACK", "BEGIN", "SAVEPOINT s", "RELEASE s"};
  // The authorizer stops the middle statement at prepare, so the first insert is rolled back and
  // the second never runs.
  for (const char* text : refused) {
    EXPECT_EQ(transact({insert_thread("a"), sql(text), insert_thread("b")}),
              "error: not authorized")
        << text;
    EXPECT_EQ(threads(), 0) << text;
  }
}

TEST_F(StatementTest, PragmasThatSetAValueOrOptimizeAreRefusedInBothCommands) {
  ASSERT_EQ(transact({insert_thread("e1")}), "[1]");
  const auto settings = [this] {
    std::string seen;
    for (const char* pragma :
         {"foreign_keys", "ignore_check_constraints", "synchronous", "query_only", "trusted_schema",
          "writable_schema", "cache_size", "user_version", "schema_version", "recursive_triggers",
          "defer_foreign_keys", "busy_timeout", "automatic_index", "secure_delete",
          "cell_size_check", "case_sensitive_like", "reverse_unordered_selects"}) {
      seen += std::string(pragma) + "=" +
              std::to_string(scalar(db_, std::string("PRAGMA ") + pragma)) + " ";
    }
    return seen + "heap=" + std::to_string(sqlite3_hard_heap_limit64(-1)) +
           " soft=" + std::to_string(sqlite3_soft_heap_limit64(-1));
  };
  const std::string before = settings();
  const char* const refused[] = {
      "PRAGMA foreign_keys=OFF",
      "PRAGMA foreign_keys(0)",
      "pragma Main.Foreign_Keys = false",
      "PRAGMA ignore_check_constraints=ON",
      "PRAGMA synchronous=OFF",
      "PRAGMA query_only=ON",
      "PRAGMA hard_heap_limit=1000000",
      "PRAGMA soft_heap_limit=1000000",
      "PRAGMA trusted_schema=ON",
      "PRAGMA temp_store_directory='/tmp'",
      "PRAGMA writable_schema=ON",
      "PRAGMA schema_version=1",
      "PRAGMA user_version=9",
      "PRAGMA journal_mode=DELETE",
      "PRAGMA cache_size=10",
      "PRAGMA case_sensitive_like=ON",
      "PRAGMA recursive_triggers=ON",
      "PRAGMA defer_foreign_keys=ON",
      "PRAGMA busy_timeout=0",
      "PRAGMA wal_checkpoint(TRUNCATE)",
      "PRAGMA locking_mode=EXCLUSIVE",
      "PRAGMA max_page_count=1",
      "PRAGMA optimize",
      "PRAGMA optimize=0x10002",
      "PRAGMA OPTIMIZE(-1)",
      "SELECT * FROM pragma_optimize",
      "SELECT * FROM pragma_optimize(0x10002)",
  };
  // Each text is tried as a read query, after a successful insert in a list, and alone in a list;
  // the x insert must roll back every time.
  for (const char* text : refused) {
    EXPECT_EQ(query(sql(text)), "error: not authorized") << text;
    EXPECT_EQ(transact({insert_thread("x"), sql(text)}).rfind("error: ", 0), 0u) << text;
    EXPECT_EQ(transact({sql(text)}).rfind("error: ", 0), 0u) << text;
  }
  // The issue's two-step schema edit, and the other direct edits of the file's own records.
  EXPECT_EQ(transact({sql("UPDATE sqlite_schema SET sql = 'garbage' WHERE name = 'estates'")})
                .rfind("error: ", 0),
            0u);
  // Direct writes to the raw page table must fail as well; the integrity check and the reopen
  // below then show that the file is intact.
  EXPECT_EQ(transact({sql("UPDATE sqlite_dbpage SET data = zeroblob(4096) WHERE pgno = 1")})
                .rfind("error: ", 0),
            0u);

  EXPECT_EQ(settings(), before);
  EXPECT_EQ(threads(), 1);
  // No sqlite_stat1 table appeared, so no refused optimize wrote statistics.
  EXPECT_EQ(scalar(db_, "SELECT count(*) FROM sqlite_schema WHERE name = 'sqlite_stat1'"), 0);
  EXPECT_EQ(query(sql("PRAGMA integrity_check")), R"([{"integrity_check":"ok"}])");
  EXPECT_EQ(query(sql("PRAGMA foreign_key_check")), "[]");
  // The file opens again as the application opens it at start.
  connection_ = Connection();
  auto reopened = open_database(dir_.file("statements.sqlite3"));
  ASSERT_TRUE(reopened.ok()) << reopened.error().message;
  EXPECT_EQ(scalar(reopened.value().get(), "SELECT count(*) FROM estates"), 1);
}

TEST_F(StatementTest, PragmasThatOnlyReadStayAllowed) {
  struct Case {
    const char* sql;
    const char* expected;  // the rows, or "" for any rows
  };
  const Case cases[] = {
      {"PRAGMA foreign_keys", R"([{"foreign_keys":1}])"},
      {"PRAGMA main.foreign_keys", R"([{"foreign_keys":1}])"},
      {"SELECT * FROM pragma_foreign_keys", R"([{"foreign_keys":1}])"},
      {"PRAGMA user_version", R"([{"user_version":2}])"},
      {"PRAGMA integrity_check", R"([{"integrity_check":"ok"}])"},
      {"PRAGMA integrity_check(5)", R"([{"integrity_check":"ok"}])"},
      {"PRAGMA quick_check(estates)", R"([{"quick_check":"ok"}])"},
      {"PRAGMA foreign_key_check", "[]"},
      {"PRAGMA foreign_key_check(emails)", "[]"},
      {"SELECT name FROM pragma_table_info('estates') WHERE pk = 1", R"([{"name":"id"}])"},
      {"PRAGMA table_info(estates)", ""},
      {"PRAGMA table_xinfo = estates", ""},
      {"PRAGMA table_list(estates)", ""},
      {"PRAGMA index_list(emails)", ""},
      {"PRAGMA foreign_key_list(emails)", ""},
  };
  for (const Case& c : cases) {
    const std::string rows = query(sql(c.sql));
    // An empty expected text accepts any result that starts as an array of objects, meaning at
    // least one row came back.
    if (*c.expected) {
      EXPECT_EQ(rows, c.expected) << c.sql;
    } else {
      EXPECT_EQ(rows.rfind("[{", 0), 0u) << c.sql << " -> " << rows;
    }
  }
}

}  // namespace
}  // namespace quillmarsh::db
