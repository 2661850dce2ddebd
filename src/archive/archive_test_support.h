// Test-only helpers for the archive import's tests: a migrated database file in a temp
// folder holding one thread, archives written by the test PST writer, and a walk that
// records its progress events.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "src/archive/pst_walk.h"
#include "src/db/database.h"
#include "src/db/database_state.h"
#include "src/db/test_support.h"
#include "tests/support/pst_writer/store_writer.h"

namespace quillmarsh::archive::testing {

inline constexpr const char* kCaseId = "case-1";

class ArchiveFixture : public ::testing::Test {
 protected:
  ArchiveFixture() { use_new_database("orlenby.sqlite3"); }

  // Replaces the database with a new file of the temp folder holding the one thread, for
  // tables whose cases each need a database of their own.
  void use_new_database(const std::string& name) {
    auto opened = db::open_database(dir_.file(name));
    ASSERT_TRUE(opened.ok());
    database_ = std::make_shared<db::DatabaseState>(std::move(opened.value()));
    add_thread(kCaseId);
  }

  void add_thread(const std::string& id) {
    exec("INSERT INTO estates(id,name,created_at,updated_at) VALUES('" + id + "','T','t','t')");
  }

  void exec(const std::string& sql) {
    auto guard = database_->lock();
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(guard.connection(), sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << (error ? error : "");
    sqlite3_free(error);
  }

  std::int64_t count(const std::string& sql) {
    auto guard = database_->lock();
    return db::testing::scalar(guard.connection(), sql);
  }

  // Writes the archive to a file of the temp folder.
  std::filesystem::path write(pst_test::StoreBuilder& builder, const std::string& name = "a.pst") {
    const auto path = dir_.file(name);
    builder.write(path);
    return path;
  }

  struct Run {
    std::variant<ArchiveImportSummary, std::string> result;
    std::vector<std::string> events;

    const ArchiveImportSummary& summary() const {
      static const ArchiveImportSummary kNone;
      if (const auto* s = std::get_if<ArchiveImportSummary>(&result)) return *s;
      ADD_FAILURE() << "the walk failed: " << std::get<std::string>(result);
      return kNone;
    }
  };

  // Walks the archive; `on_event` may look at each event (and set the cancel flag).
  Run walk(const std::filesystem::path& path, const std::string& case_id = kCaseId,
           std::function<void(const std::string&)> on_event = {}, Clock clock = {}) {
    Run run;
    WalkOptions options;
    options.progress = [&](std::string json) {
      run.events.push_back(json);
      if (on_event) on_event(json);
    };
    options.clock = std::move(clock);
    run.result = import_pst_archive(path, case_id, *database_, cancel_, options);
    return run;
  }

  db::testing::TempDir dir_;
  std::shared_ptr<db::DatabaseState> database_;
  std::atomic<bool> cancel_{false};
};

}  // namespace quillmarsh::archive::testing
