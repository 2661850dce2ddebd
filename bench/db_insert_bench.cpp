// Storing e-mails the way the .eml/mbox import does: one db_transaction per message with the
// message's INSERT and one INSERT per recipient (3 here), run through the native transaction
// job, next to the same rows written by plain SQLite with statements prepared once, one
// transaction per message. Then the thread's list query over all of them. Each database is
// a fresh file opened by open_database, so pragmas and schema are the application's own.
//
// QUILLMARSH_BENCH_EMAILS overrides the number of e-mails (default 100000).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/db_bench_support.h"
#include "src/db/database.h"
#include "src/db/database_state.h"
#include "src/db/jobs.h"
#include "src/db/statement.h"

namespace {

using namespace quillmarsh::db;
using namespace quillmarsh::bench;
using Clock = std::chrono::steady_clock;

// Each message gets three recipient rows, so its transaction holds four statements;
// BM_NativeTransactionJob expects the answer "[1,1,1,1]", one entry per statement, so that string
// has to change with this number.
constexpr int kRecipientsPerEmail = 3;

// ON CONFLICT on (estate_id, import_hash) skips a row whose hash is already stored rather than
// failing; make_email gives each i its own hash, so every insert here writes a row.
constexpr const char* kInsertEmail =
    "INSERT INTO emails "
    "(id,estate_id,internet_message_id,in_reply_to,sender_email,sender_name,subject,"
    "normalized_subject,sent_at,body_text,body_html,original_filename,import_hash,imported_at,"
    "references_json)\n"
    "        VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?) ON CONFLICT(estate_id,import_hash) DO NOTHING";
// The SELECT with WHERE EXISTS writes the recipient only if its e-mail row exists, so a message
// skipped as a duplicate loses its recipients as well. The sixth parameter repeats the e-mail id
// for that check.
constexpr const char* kInsertRecipient =
    "INSERT INTO email_recipients (id,email_id,recipient_type,email_address,display_name) "
    "SELECT ?,?,?,?,? WHERE EXISTS (SELECT 1 FROM emails WHERE id = ?)";

// The values of one parsed message, the way the import builds them.
struct EmailRows {
  // Fifteen values in the column order of kInsertEmail; a JSON null binds as SQL NULL.
  std::vector<nlohmann::json> email;
  // Six values per recipient, in kInsertRecipient's parameter order.
  std::vector<std::vector<nlohmann::json>> recipients;
};

// Builds message i the same way on every call, so both benchmarks write identical rows. For i = 1:
// id "00000001-0000-4000-8000-000000001eef" (1 * 7919 = 0x1eef), subject "Re: Estate of the late
// J. Smith, letter 1", sent_at "2024-02-02T01:01:00.000Z".
EmailRows make_email(int i) {
  // Built once and shared, so every row stores a 1200-byte body without rebuilding it per message.
  static const std::string body(1200, 'x');
  std::string id = fmt::format("{:08x}-0000-4000-8000-{:012x}", i, i * 7919);
  std::string subject = fmt::format("Re: Estate of the late J. Smith, letter {}", i % 500);
  EmailRows rows;
  // substr(4) drops the "Re: " prefix to give normalized_subject. The sent_at parts wrap (month i
  // % 12, day i % 28), so many rows share a timestamp, and the list query's ORDER BY then falls
  // back to id.
  rows.email = {
      id,
      kEstateId,
      fmt::format("<{}@mail.example.org>", i),
      nullptr,
      fmt::format("sender{}@example.org", i % 40),
      fmt::format("Sender {}", i % 40),
      subject,
      subject.substr(4),
      fmt::format("2024-{:02}-{:02}T{:02}:{:02}:00.000Z", 1 + i % 12, 1 + i % 28, i % 24, i % 60),
      body,
      nullptr,
      fmt::format("message-{}.eml", i),
      fmt::format("{:064x}", static_cast<unsigned long long>(i) * 2654435761ULL),
      "2025-01-01T00:00:00.000Z",
      "[]"};
  static const char* const kTypes[] = {"TO", "CC", "CC"};
  for (int r = 0; r < kRecipientsPerEmail; ++r) {
    // Recipient ids add "-r0" to "-r2" to the e-mail id. Only the first recipient gets a display
    // name, and the last value is the e-mail id again for the EXISTS check.
    rows.recipients.push_back({fmt::format("{}-r{}", id, r), id, kTypes[r],
                               fmt::format("person{}@example.com", (i + r) % 97),
                               r == 0 ? nlohmann::json("Person") : nlohmann::json(nullptr), id});
  }
  return rows;
}

// A new database file in a temporary directory, opened through open_database, holding the estate
// row that every e-mail names. It is deleted when the object is destroyed.
class TempDatabase {
 public:
  explicit TempDatabase(const std::string& name) {
    // The random suffix gives every instance its own directory, so no earlier file is reused.
    std::random_device random;
    dir_ = std::filesystem::temp_directory_path() /
           fmt::format("quillmarsh-bench-{}-{}", name, random());
    std::filesystem::create_directories(dir_);
    auto opened = open_database(dir_ / "bench.sqlite3");
    if (!opened.ok()) throw std::runtime_error(opened.error().message);
    state_ = std::make_shared<DatabaseState>(std::move(opened.value()));
    auto guard = state_->lock();
    std::string sql = fmt::format(
        "INSERT INTO estates (id,name,created_at,updated_at) VALUES ('{}','Bench','t','t')",
        kEstateId);
    execute_plain(guard.connection(), sql.c_str());
  }
  // The shared state is released before the directory is removed. The error_code overload keeps a
  // failed removal from throwing out of the destructor.
  ~TempDatabase() {
    state_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  const std::shared_ptr<DatabaseState>& state() const { return state_; }

 private:
  std::filesystem::path dir_;
  std::shared_ptr<DatabaseState> state_;
};

// For example, 100000 e-mails in 20 s sets an iteration time of 20 s and an emails_per_s of 5000.
void report(benchmark::State& state, int emails, Clock::duration elapsed) {
  double seconds = std::chrono::duration<double>(elapsed).count();
  state.SetIterationTime(seconds);
  state.counters["emails"] = emails;
  state.counters["emails_per_s"] = emails / seconds;
}

// Each iteration times only the insert loop. The list query afterwards goes into counters and not
// into the iteration time.
void BM_NativeTransactionJob(benchmark::State& state) {
  const int emails = email_count();
  for (auto _ : state) {
    TempDatabase db("native");
    auto start = Clock::now();
    for (int i = 0; i < emails; ++i) {
      EmailRows rows = make_email(i);
      std::vector<Statement> statements;
      statements.reserve(1 + rows.recipients.size());
      statements.push_back({kInsertEmail, std::move(rows.email)});
      for (auto& recipient : rows.recipients) {
        statements.push_back({kInsertRecipient, std::move(recipient)});
      }
      // One job per message, so each message is one transaction, as in the import.
      auto answer = run_transaction_job(db.state(), std::move(statements));
      if (!answer.ok || answer.body != "[1,1,1,1]") {
        state.SkipWithError(answer.ok ? answer.body.c_str() : answer.error.c_str());
        return;
      }
    }
    // Reported before the list query runs, so the query's time stays out of the insert rate.
    report(state, emails, Clock::now() - start);

    Statement list{kListEmails, {kEstateId}};
    auto list_start = Clock::now();
    auto answer = run_query_job(db.state(), list);
    auto list_elapsed = Clock::now() - list_start;
    if (!answer.ok) {
      state.SkipWithError(answer.error.c_str());
      return;
    }
    state.counters["list_query_ms"] =
        std::chrono::duration<double, std::milli>(list_elapsed).count();
    state.counters["list_answer_MB"] = static_cast<double>(answer.body.size()) / 1e6;
  }
}

// Binds one parameter the way a hand-written importer would.
void bind_json(sqlite3_stmt* statement, int index, const nlohmann::json& value) {
  if (value.is_null()) {
    sqlite3_bind_null(statement, index);
  } else {
    // get_ref throws if the value is not a string; every value make_email builds is a string or
    // null. SQLITE_TRANSIENT makes SQLite copy the text.
    const auto& text = value.get_ref<const std::string&>();
    sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()),
                      SQLITE_TRANSIENT);
  }
}

// Binds from parameter 1 and steps once. It returns true only on SQLITE_DONE, and it resets the
// statement in every case so the same statement can run again. Every parameter is bound again on
// each call.
bool run_prepared(sqlite3_stmt* statement, const std::vector<nlohmann::json>& values) {
  for (std::size_t p = 0; p < values.size(); ++p) {
    bind_json(statement, static_cast<int>(p + 1), values[p]);
  }
  bool done = sqlite3_step(statement) == SQLITE_DONE;
  sqlite3_reset(statement);
  return done;
}

void BM_PlainSqlite(benchmark::State& state) {
  const int emails = email_count();
  for (auto _ : state) {
    TempDatabase db("plain");
    auto guard = db.state()->lock();
    sqlite3* connection = guard.connection();
    sqlite3_stmt* insert_email = nullptr;
    sqlite3_stmt* insert_recipient = nullptr;
    // Both statements are prepared once per iteration, outside the timed loop.
    sqlite3_prepare_v2(connection, kInsertEmail, -1, &insert_email, nullptr);
    sqlite3_prepare_v2(connection, kInsertRecipient, -1, &insert_recipient, nullptr);
    bool failed = false;
    auto start = Clock::now();
    for (int i = 0; i < emails && !failed; ++i) {
      EmailRows rows = make_email(i);
      // One BEGIN/COMMIT per message, matching the native job's one transaction per message.
      sqlite3_exec(connection, "BEGIN", nullptr, nullptr, nullptr);
      failed = !run_prepared(insert_email, rows.email);
      for (const auto& recipient : rows.recipients) {
        // Short-circuit: after a failure, the remaining recipients are not run.
        failed = failed || !run_prepared(insert_recipient, recipient);
      }
      failed = failed || sqlite3_exec(connection, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK;
    }
    auto elapsed = Clock::now() - start;
    // Finalized before the failure check, so the statements are freed on both paths.
    sqlite3_finalize(insert_email);
    sqlite3_finalize(insert_recipient);
    if (failed) {
      state.SkipWithError(sqlite3_errmsg(connection));
      return;
    }
    report(state, emails, elapsed);
  }
}

}  // namespace

// One iteration each, and the reported time is the one report() set, not the wall time of the loop
// body.
BENCHMARK(BM_NativeTransactionJob)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainSqlite)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
