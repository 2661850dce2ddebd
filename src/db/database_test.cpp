#include "src/db/database.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "src/db/migrations.h"
#include "src/db/test_support.h"

namespace quillmarsh::db {
namespace {

using ::testing::ElementsAre;
using testing::file_bytes;
using testing::raw_exec;
using testing::scalar;
using testing::TempDir;

// Names of all schema objects of one type, sorted by name, leaving out SQLite's internal sqlite_
// objects such as automatic indexes, so a comparison with a sorted list fails on any extra or
// missing object.
std::vector<std::string> names_of(sqlite3* connection, const std::string& type) {
  std::vector<std::string> names;
  sqlite3_stmt* statement = nullptr;
  std::string sql = "SELECT name FROM sqlite_master WHERE type = '" + type +
                    "' AND name NOT LIKE 'sqlite_%' ORDER BY name";
  EXPECT_EQ(sqlite3_prepare_v2(connection, sql.c_str(), -1, &statement, nullptr), SQLITE_OK);
  while (sqlite3_step(statement) == SQLITE_ROW) {
    names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
  }
  sqlite3_finalize(statement);
  return names;
}

// The column with the highest cid is the one added last, because ALTER TABLE ADD COLUMN appends.
// This shows whether a migration's new column arrived. The result is empty when the table has no
// columns or does not exist.
std::string last_column(sqlite3* connection, const std::string& table) {
  std::string name;
  sqlite3_stmt* statement = nullptr;
  std::string sql = "SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid DESC LIMIT 1";
  EXPECT_EQ(sqlite3_prepare_v2(connection, sql.c_str(), -1, &statement, nullptr), SQLITE_OK);
  if (sqlite3_step(statement) == SQLITE_ROW) {
    name = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
  }
  sqlite3_finalize(statement);
  return name;
}

// Raw sqlite3_exec returns SQLite's own result code and runs every statement of a multi-statement
// string, which execute_plain would not.
int exec(sqlite3* connection, const std::string& sql) {
  return sqlite3_exec(connection, sql.c_str(), nullptr, nullptr, nullptr);
}

// Every user table the migrations create, listed in the sorted order that names_of returns.
const std::vector<std::string> kTables = {
    "actions",  "analyses",        "attachments",    "contact_email_addresses",
    "contacts", "draft_responses", "email_contacts", "email_recipients",
    "emails",   "estates",         "facts",          "threads"};

TEST(OpenDatabase, NewFileEndsAtVersionTwoWithTheWholeSchema) {
  TempDir dir;
  auto opened = open_database(dir.file("new.sqlite3"));
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  sqlite3* connection = opened.value().get();

  // migrate writes user_version = i + 1 after script i, so a new file that ran both scripts reads
  // 2.
  EXPECT_EQ(read_user_version(connection).value(), 2);
  EXPECT_EQ(names_of(connection, "table"), kTables);
  EXPECT_THAT(names_of(connection, "index"),
              ElementsAre("idx_actions_estate_status", "idx_contact_email", "idx_contacts_estate",
                          "idx_emails_estate_date", "idx_emails_mid", "idx_emails_thread",
                          "idx_facts_estate_type"));
  EXPECT_EQ(last_column(connection, "emails"), "references_json");
  // foreign_keys is a per-connection setting, so it must be checked on the connection
  // open_database returned.
  EXPECT_EQ(scalar(connection, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(scalar(connection, "SELECT journal_mode = 'wal' FROM pragma_journal_mode"), 1);
}

TEST(OpenDatabase, VersionOneGainsReferencesAndKeepsItsRows) {
  TempDir dir;
  auto file = dir.file("v1.sqlite3");
  // Builds a version-1 file by hand from the first script alone, with rows. On open, migrate
  // starts its loop at i = 1, so only the second script runs. It must add references_json as NULL
  // to the existing email and keep every row.
  raw_exec(file, std::string(MIGRATIONS[0]) +
                     "PRAGMA user_version=1;"
                     "INSERT INTO estates VALUES ('e1', 'Case', 't', 't');"
                     "INSERT INTO emails (id, estate_id, sender_email, import_hash, imported_at) "
                     "VALUES ('m1', 'e1', 'a@b', 'h', 't');");

  auto opened = open_database(file);
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  sqlite3* connection = opened.value().get();
  EXPECT_EQ(read_user_version(connection).value(), 2);
  EXPECT_EQ(last_column(connection, "emails"), "references_json");
  EXPECT_EQ(scalar(connection, "SELECT count(*) FROM emails WHERE references_json IS NULL"), 1);
  EXPECT_EQ(scalar(connection, "SELECT count(*) FROM estates"), 1);
}

// schema_version rises with every schema change. If the second or third open ran any DDL, the
// cookie read after the second open would differ from the one read after the third.
TEST(OpenDatabase, CurrentFileIsOpenedWithoutSchemaChange) {
  TempDir dir;
  auto file = dir.file("v2.sqlite3");
  { ASSERT_TRUE(open_database(file).ok()); }
  raw_exec(file, "INSERT INTO estates VALUES ('e1', 'Case', 't', 't');");
  std::int64_t schema_cookie = 0;
  {
    auto opened = open_database(file);
    ASSERT_TRUE(opened.ok());
    schema_cookie = scalar(opened.value().get(), "PRAGMA schema_version");
  }
  auto again = open_database(file);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(scalar(again.value().get(), "PRAGMA schema_version"), schema_cookie);
  EXPECT_EQ(scalar(again.value().get(), "SELECT count(*) FROM estates"), 1);
}

TEST(OpenDatabase, NewerOrNegativeVersionIsRefusedAndTheFileLeftAsItWas) {
  // "3" is newer than the current version. "-1" becomes 2^64 - 1 after the cast to uint64_t in
  // open_database. Both hit the check that runs before the journal mode is set.
  for (const char* version : {"3", "-1"}) {
    SCOPED_TRACE(version);
    TempDir dir;
    auto file = dir.file("newer.sqlite3");
    raw_exec(file, std::string("CREATE TABLE future (x); INSERT INTO future VALUES (1);"
                               "PRAGMA user_version=") +
                       version + ";");
    std::string before = file_bytes(file);

    auto opened = open_database(file);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().kind, DatabaseErrorKind::kInvalidQuery);
    EXPECT_EQ(opened.error().message, "Query is not read-only");
    EXPECT_EQ(file_bytes(file), before);
    EXPECT_FALSE(std::filesystem::exists(dir.file("newer.sqlite3-wal")));
  }
}

TEST(OpenDatabase, FailedMigrationLeavesTheOldSchemaAndVersion) {
  TempDir dir;
  auto file = dir.file("clash.sqlite3");
  // A table that the first script creates halfway through: every table before it must go.
  raw_exec(file, "CREATE TABLE attachments (x); INSERT INTO attachments VALUES (7);");

  auto opened = open_database(file);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().kind, DatabaseErrorKind::kSqlite);
  EXPECT_THAT(opened.error().message, ::testing::HasSubstr("already exists"));

  sqlite3* connection = nullptr;
  // The file is reopened with plain sqlite3_open, because open_database would attempt the
  // migration again.
  ASSERT_EQ(sqlite3_open(file.c_str(), &connection), SQLITE_OK);
  EXPECT_THAT(names_of(connection, "table"), ElementsAre("attachments"));
  EXPECT_EQ(scalar(connection, "PRAGMA user_version"), 0);
  EXPECT_EQ(scalar(connection, "SELECT x FROM attachments"), 7);
  sqlite3_close(connection);
}

TEST(OpenDatabase, PathThatIsNotUtf8OrHoldsNulIsRefused) {
  TempDir dir;
  // The first name is not valid UTF-8. The second is five bytes with a NUL at index 3, which c_str
  // would cut short. open_database must refuse both before it calls sqlite3_open_v2.
  for (std::string name : {std::string("bad\xff.sqlite3"), std::string("nul\0x", 5)}) {
    auto opened = open_database(dir.file("x").parent_path() / name);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().kind, DatabaseErrorKind::kInvalidPath);
  }
}

TEST(OpenDatabase, UnopenableFileFailsWithSqliteError) {
  TempDir dir;
  // SQLITE_OPEN_CREATE creates the file but not missing folders, so the open fails.
  auto opened = open_database(dir.file("missing-folder") / "x.sqlite3");
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().kind, DatabaseErrorKind::kSqlite);
  // With SQLITE_OPEN_EXRESCODE the code is an extended one; its low byte is the primary code.
  EXPECT_EQ(opened.error().sqlite_code & 0xff, SQLITE_CANTOPEN);
}

class SchemaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_database(dir_.file("schema.sqlite3"));
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    connection_ = std::move(opened.value());
    db_ = connection_.get();
    // Estate e1 owns m1 along with a recipient, an attachment, an analysis and a draft. Estate e2
    // owns only m2, so deleting e1 can be checked to leave e2 untouched.
    ASSERT_EQ(exec(db_,
                   "INSERT INTO estates VALUES ('e1', 'One', 't', 't'), ('e2', 'Two', 't', 't');"
                   "INSERT INTO emails (id, estate_id, sender_email, import_hash, imported_at) "
                   "VALUES ('m1', 'e1', 'a@b', 'h', 't'), ('m2', 'e2', 'a@b', 'h', 't');"
                   "INSERT INTO email_recipients VALUES ('r1', 'm1', 'TO', 'c@d', NULL);"
                   "INSERT INTO attachments (id, email_id, filename) VALUES ('a1', 'm1', 'f');"
                   "INSERT INTO analyses VALUES ('n1', 'e1', 'estate', 'e1', 'briefing', NULL, "
                   "NULL, NULL, '{}', 't');"
                   "INSERT INTO draft_responses (id, estate_id, content, created_at, updated_at) "
                   "VALUES ('d1', 'e1', 'text', 't', 't');"),
              SQLITE_OK)
        << sqlite3_errmsg(db_);
  }

  TempDir dir_;
  Connection connection_;
  sqlite3* db_ = nullptr;
};

TEST_F(SchemaTest, DeletingAThreadCascadesToEverythingItOwns) {
  ASSERT_EQ(exec(db_, "DELETE FROM estates WHERE id = 'e1'"), SQLITE_OK);
  for (const char* table :
       {"emails", "email_recipients", "attachments", "analyses", "draft_responses"}) {
    SCOPED_TRACE(table);
    // Only emails holds rows of e2, so every other listed table must be empty once e1 is deleted.
    std::string where = std::string(table) == "emails" ? " WHERE estate_id = 'e1'" : "";
    EXPECT_EQ(scalar(db_, std::string("SELECT count(*) FROM ") + table + where), 0);
  }
  EXPECT_EQ(scalar(db_, "SELECT count(*) FROM emails WHERE estate_id = 'e2'"), 1);
}

TEST_F(SchemaTest, ActionStatusIsCheckedAndDefaulted) {
  // The CHECK constraint rejects 'DONE'. The second insert omits status and created_by, so both
  // take their column defaults.
  EXPECT_NE(exec(db_,
                 "INSERT INTO actions (id, estate_id, description, status, created_at, updated_at) "
                 "VALUES ('x1', 'e1', 'd', 'DONE', 't', 't')"),
            SQLITE_OK);
  ASSERT_EQ(exec(db_,
                 "INSERT INTO actions (id, estate_id, description, created_at, updated_at) "
                 "VALUES ('x2', 'e1', 'd', 't', 't')"),
            SQLITE_OK);
  EXPECT_EQ(scalar(db_, "SELECT status = 'OUTSTANDING' AND created_by = 'AI' FROM actions"), 1);
}

TEST_F(SchemaTest, ImportHashIsUniquePerThreadOnly) {
  // m1 already holds hash 'h' in e1, so this insert fails. m2 holds 'h' in e2 without conflict,
  // which makes the count 2.
  EXPECT_NE(exec(db_,
                 "INSERT INTO emails (id, estate_id, sender_email, import_hash, imported_at) "
                 "VALUES ('m3', 'e1', 'a@b', 'h', 't')"),
            SQLITE_OK);
  EXPECT_EQ(scalar(db_, "SELECT count(*) FROM emails WHERE import_hash = 'h'"), 2);
}

TEST_F(SchemaTest, ForeignKeysAreEnforcedOnTheReturnedConnection) {
  // 'nowhere' matches no estate id, so the foreign key refuses the row.
  EXPECT_NE(exec(db_,
                 "INSERT INTO emails (id, estate_id, sender_email, import_hash, imported_at) "
                 "VALUES ('m9', 'nowhere', 'a@b', 'h9', 't')"),
            SQLITE_OK);
}

TEST_F(SchemaTest, DirectEditsOfTheSchemaRecordsAreRefusedEvenOutsideTheCommands) {
  int defensive = 0;
  // Passing -1 reads the defensive flag without changing it.
  ASSERT_EQ(sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, -1, &defensive), SQLITE_OK);
  EXPECT_EQ(defensive, 1);
  const std::int64_t schema_version = scalar(db_, "PRAGMA schema_version");
  // Straight on the connection, without the commands' authorizer.
  exec(db_, "PRAGMA writable_schema=ON");
  EXPECT_NE(exec(db_, "UPDATE sqlite_schema SET sql = 'garbage' WHERE name = 'estates'"),
            SQLITE_OK);
  exec(db_, "PRAGMA schema_version=1");
  EXPECT_NE(exec(db_, "UPDATE sqlite_dbpage SET data = zeroblob(4096) WHERE pgno = 1"), SQLITE_OK);
  EXPECT_EQ(scalar(db_, "PRAGMA schema_version"), schema_version);

  // Assigning an empty Connection closes the handle through move assignment, so the reopen below
  // sees the file as a fresh start would.
  connection_ = Connection();
  auto reopened = open_database(dir_.file("schema.sqlite3"));
  ASSERT_TRUE(reopened.ok()) << reopened.error().message;
  EXPECT_EQ(scalar(reopened.value().get(), "SELECT count(*) FROM estates"), 2);
  EXPECT_EQ(
      scalar(reopened.value().get(), "SELECT integrity_check = 'ok' FROM pragma_integrity_check"),
      1);
}

}  // namespace
}  // namespace quillmarsh::db
