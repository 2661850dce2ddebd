/*
 * Tests the three job functions on a real migrated file per test, held in a DatabaseState. Each
 * answer is folded into one string, "ok body" or "error text". The tests cover the JSON shape of
 * answers, database errors that keep the lock usable, JSON writing failures, locks broken by
 * exceptions from a job or a direct guard, missing state, serialisation of parallel jobs on a
 * thread pool, and memory exhaustion inside a forked child whose address space is capped.
 */
#include "src/db/jobs.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio.hpp>
#include <fstream>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "src/db/test_support.h"

namespace quillmarsh::db {
namespace {

using nlohmann::json;
using testing::TempDir;

class JobsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_database(dir_.file("jobs.sqlite3"));
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    state_ = std::make_shared<DatabaseState>(std::move(opened.value()));
  }

  static Statement insert_thread(const std::string& id) {
    return {"INSERT INTO estates (id, name, created_at, updated_at) VALUES (?, 'n', 't', 't')",
            {id}};
  }

  static std::string outcome(const CommandAnswer& answer) {
    return answer.ok ? "ok " + answer.body : "error " + answer.error;
  }

  TempDir dir_;
  std::shared_ptr<DatabaseState> state_;
};

TEST_F(JobsTest, AnswersRowsAndCountsAsJsonText) {
  EXPECT_EQ(outcome(run_transaction_job(state_, {insert_thread("e1"), insert_thread("e2")})),
            "ok [1,1]");
  EXPECT_EQ(outcome(run_query_job(state_, {"SELECT id, 1.5 AS r FROM estates ORDER BY id", {}})),
            R"(ok [{"id":"e1","r":1.5},{"id":"e2","r":1.5}])");
}

TEST_F(JobsTest, DatabaseErrorsAnswerOneTextAndLeaveTheLockUsable) {
  const std::string failed = std::string("error ") + kDatabaseFailedText;
  // run_read_query refuses a write and the second query names no table. The duplicate id makes the
  // transaction fail and roll back, which is why the count afterwards is 0. Every one of these
  // answers the same kDatabaseFailedText.
  EXPECT_EQ(outcome(run_query_job(state_, {"DELETE FROM estates", {}})), failed);
  EXPECT_EQ(outcome(run_query_job(state_, {"SELECT nothing FROM nowhere", {}})), failed);
  EXPECT_EQ(outcome(run_transaction_job(state_, {insert_thread("e1"), insert_thread("e1")})),
            failed);
  EXPECT_FALSE(state_->broken());
  EXPECT_EQ(outcome(run_query_job(state_, {"SELECT count(*) AS n FROM estates", {}})),
            R"(ok [{"n":0}])");
}

TEST_F(JobsTest, TextThatCannotBeWrittenAsJsonAnswersTheWritingFailure) {
  // Column names come from the SQL text; one that is not UTF-8 cannot be written.
  auto answer = run_query_job(state_, {"SELECT 1 AS \"\xff\"", {}});
  ASSERT_FALSE(answer.ok);
  // A writing failure answers the writer's own message, not the generic database text.
  EXPECT_NE(answer.error, kDatabaseFailedText);
  EXPECT_NE(answer.error.find("UTF-8"), std::string::npos) << answer.error;
}

TEST_F(JobsTest, HolderThatEndsAbnormallyBreaksTheLockForGood) {
  // An exception other than bad_alloc unwinds the guard, which marks the lock broken, and from
  // then on every job answers unavailable.
  auto crashed = run_locked_job(
      state_, [](sqlite3*) -> std::optional<json> { throw std::runtime_error("internal fault"); });
  EXPECT_EQ(outcome(crashed), std::string("error ") + kDatabaseWorkerFailedText);
  EXPECT_TRUE(state_->broken());

  const std::string unavailable = std::string("error ") + kDatabaseUnavailableText;
  EXPECT_EQ(outcome(run_query_job(state_, {"SELECT 1 AS one", {}})), unavailable);
  EXPECT_EQ(outcome(run_transaction_job(state_, {insert_thread("e1")})), unavailable);
  EXPECT_EQ(outcome(run_query_job(state_, {"SELECT 1 AS one", {}})), unavailable);
}

TEST_F(JobsTest, ImportThatThrowsWhileHoldingTheLockBreaksItToo) {
  try {
    // The guard is taken directly, the way a non-job holder uses the lock.
    auto guard = state_->lock();
    throw std::runtime_error("import fault");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(outcome(run_query_job(state_, {"SELECT 1 AS one", {}})),
            std::string("error ") + kDatabaseUnavailableText);
}

TEST_F(JobsTest, MissingStateAnswersWorkerFailure) {
  EXPECT_EQ(outcome(run_query_job(nullptr, {"SELECT 1 AS one", {}})),
            std::string("error ") + kDatabaseWorkerFailedText);
}

TEST_F(JobsTest, TwentyParallelJobsOnThePoolAreSerialisedByTheLock) {
  // The ten even jobs each insert two rows and the ten odd jobs count them. Only serialised access
  // keeps every count even; ten transactions of two rows give 20.
  constexpr int kJobs = 20;
  asio::thread_pool pool(8);
  std::vector<std::future<CommandAnswer>> answers;
  for (int i = 0; i < kJobs; ++i) {
    auto promise = std::make_shared<std::promise<CommandAnswer>>();
    answers.push_back(promise->get_future());
    asio::post(pool, [this, i, promise] {
      if (i % 2 == 0) {
        // Two rows per transaction: a query that ever sees an odd count saw half of one.
        std::string id = std::to_string(i);
        promise->set_value(
            run_transaction_job(state_, {insert_thread(id + "a"), insert_thread(id + "b")}));
      } else {
        promise->set_value(run_query_job(state_, {"SELECT count(*) % 2 AS odd FROM estates", {}}));
      }
    });
  }
  pool.join();

  for (int i = 0; i < kJobs; ++i) {
    CommandAnswer answer = answers[i].get();
    ASSERT_TRUE(answer.ok) << i << ": " << answer.error;
    EXPECT_EQ(answer.body, i % 2 == 0 ? "[1,1]" : R"([{"odd":0}])") << i;
  }
  EXPECT_EQ(outcome(run_query_job(state_, {"SELECT count(*) AS n FROM estates", {}})),
            R"(ok [{"n":20}])");
}

// Runs `body` in a child process whose address space may grow only `headroom` bytes beyond
// what it holds when the child starts, and returns the child's exit code (or 128 + the
// signal that ended it). A bad_alloc that escaped would end the child with SIGABRT.
int in_process_with_memory_cap(std::size_t headroom, const std::function<int()>& body) {
  const pid_t child = fork();
  if (child == 0) {
    std::size_t pages = 0;
    // The first field of statm is the total program size in pages.
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t cap = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + headroom;
    const rlimit limit{cap, cap};
    // Exit code 90 marks a limit that could not be set, distinct from the body's own codes.
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(90);
    // _exit: the parent's objects (the temporary folder) are not the child's to end.
    _exit(body());
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(JobsTest, AnswerLargerThanMemoryEndsOnlyThatCallAndLeavesTheConnectionUsable) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory does not fit under an address-space cap";
#endif
  constexpr std::size_t kMiB = 1024 * 1024;
  struct Case {
    const char* why;
    int rows;  // of 1 MiB each
    bool fits;
  };
  // With 192 MiB to spare: 16 MiB of rows and their text fit; 128 MiB of rows are built but
  // their text is not; 1 GiB of rows cannot even be collected.
  const Case cases[] = {
      {"fits", 16, true},
      {"runs out while writing the text", 128, false},
      {"runs out while collecting the rows", 1024, false},
  };
  for (const Case& c : cases) {
    const int code = in_process_with_memory_cap(192 * kMiB, [&]() -> int {
      auto opened = open_database(dir_.file("memory.sqlite3"));
      if (!opened.ok()) return 10;
      auto state = std::make_shared<DatabaseState>(std::move(opened.value()));
      // The recursive CTE yields ? rows. hex of 524288 zero bytes is 1,048,576 characters, so each
      // row is 1 MiB of text.
      const std::string large =
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
          "SELECT hex(zeroblob(524288)) AS s FROM n";
      CommandAnswer answer = run_query_job(state, {large, {c.rows}});
      if (c.fits) {
        if (!answer.ok || answer.body.size() < c.rows * kMiB) return 11;
      } else if (answer.ok || answer.error != kDatabaseFailedText) {
        return 12;
      }
      // The large answer is released first, so later calls have the capped memory back.
      answer = CommandAnswer{};
      if (state->broken()) return 13;
      // After any outcome the lock must be unbroken, and a write and a read must both succeed. The
      // file is fresh, so "after" is its only row.
      if (outcome(run_transaction_job(state, {insert_thread("after")})) != "ok [1]") return 14;
      if (outcome(run_query_job(state, {"SELECT id FROM estates", {}})) !=
          R"(ok [{"id":"after"}])") {
        return 15;
      }
      return 0;
    });
    EXPECT_EQ(code, 0) << c.why;
    // Each case needs a new file. The child's _exit leaves the file and its WAL and shm files
    // behind, so they are removed here.
    std::filesystem::remove(dir_.file("memory.sqlite3"));
    std::filesystem::remove(dir_.file("memory.sqlite3-wal"));
    std::filesystem::remove(dir_.file("memory.sqlite3-shm"));
  }
}

}  // namespace
}  // namespace quillmarsh::db
