// The thread's e-mail list as the web UI asks for it (db_query of the list SQL of the e-mail
// repository) over one thread of 100,000 stored e-mails: the whole answer time of the query
// job, and its two halves, collecting the rows under the lock and writing them as JSON text.
// Once on a connection just opened (SQLite's page cache empty) and again on a connection
// that has run it before, as the application's one long-lived connection has.
//
// QUILLMARSH_BENCH_EMAILS overrides the number of e-mails (default 100000).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include "bench/db_bench_support.h"
#include "src/db/database.h"
#include "src/db/database_state.h"
#include "src/db/jobs.h"
#include "src/db/statement.h"
#include "src/lib/json_text.h"

namespace {

using namespace quillmarsh;
using namespace quillmarsh::db;
using namespace quillmarsh::bench;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// One database file of one thread, its e-mails written straight in with plain SQLite (the
// list query, not the import, is measured here). Removed at exit.
class ThreadFile {
 public:
  ThreadFile() {
    std::random_device random;
    dir_ = std::filesystem::temp_directory_path() / fmt::format("quillmarsh-list-{}", random());
    std::filesystem::create_directories(dir_);
    auto opened = open_database(file());
    if (!opened.ok()) throw std::runtime_error(opened.error().message);
    sqlite3* db = opened.value().get();
    exec(db, "BEGIN");
    exec(db, fmt::format("INSERT INTO estates VALUES ('{}', 'Bench', 't', 't')", kEstateId));
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO emails (id, estate_id, internet_message_id, sender_email, "
                       "sender_name, subject, normalized_subject, sent_at, body_text, "
                       "original_filename, import_hash, imported_at, references_json) "
                       "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, '2025-01-01T00:00:00.000Z', '[]')",
                       -1, &insert, nullptr);
    const std::string body(1200, 'x');
    for (int i = 0; i < email_count(); ++i) {
      // Subjects with a quote, a tab or a non-ASCII letter now and then, as real mail has.
      const char* const kFlavours[] = {"", " \"draft\"", "\tfwd", " Müller"};
      const std::string texts[] = {
          fmt::format("{:08x}-0000-4000-8000-{:012x}", i, i * 7919),
          kEstateId,
          fmt::format("<{}@mail.example.org>", i),
          fmt::format("sender{}@example.org", i % 40),
          fmt::format("Sender {}", i % 40),
          fmt::format("Re: Estate of the late J. Smith, letter {}{}", i % 500, kFlavours[i % 4]),
          fmt::format("estate of the late j. smith, letter {}", i % 500),
          fmt::format("2024-{:02}-{:02}T{:02}:{:02}:00.000Z", 1 + i % 12, 1 + i % 28, i % 24,
                      i % 60),
          body,
          fmt::format("message-{}.eml", i),
          fmt::format("{:064x}", static_cast<unsigned long long>(i) * 2654435761ULL),
      };
      for (int p = 0; p < 11; ++p) {
        sqlite3_bind_text(insert, p + 1, texts[p].data(), static_cast<int>(texts[p].size()),
                          SQLITE_TRANSIENT);
      }
      if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    exec(db, "COMMIT");
  }
  ~ThreadFile() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::filesystem::path file() const { return dir_ / "bench.sqlite3"; }

 private:
  static void exec(sqlite3* db, const std::string& sql) {
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      throw std::runtime_error(sqlite3_errmsg(db));
    }
  }
  std::filesystem::path dir_;
};

const ThreadFile& thread_file() {
  static const ThreadFile file;
  return file;
}

std::shared_ptr<DatabaseState> open_state() {
  auto opened = open_database(thread_file().file());
  if (!opened.ok()) throw std::runtime_error(opened.error().message);
  return std::make_shared<DatabaseState>(std::move(opened.value()));
}

// One measured answer: the whole job, then the same query again in its two halves.
void measure(benchmark::State& state, const std::shared_ptr<DatabaseState>& database,
             double* collect_ms, double* write_ms) {
  const Statement list{kListEmails, {kEstateId}};
  const auto start = Clock::now();
  CommandAnswer answer = run_query_job(database, list);
  const auto elapsed = Clock::now() - start;
  if (!answer.ok) {
    state.SkipWithError(answer.error.c_str());
    return;
  }
  state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
  state.counters["answer_MB"] = static_cast<double>(answer.body.size()) / 1e6;
  state.counters["rows"] = email_count();

  auto guard = database->lock();
  const auto collect_start = Clock::now();
  auto rows = run_read_query(guard.connection(), list);
  const auto collected = Clock::now();
  std::string error;
  auto text = to_json_text(rows.value(), &error);
  const auto written = Clock::now();
  if (!text || *text != answer.body) state.SkipWithError("the halves wrote another answer");
  *collect_ms += ms(collected - collect_start);
  *write_ms += ms(written - collected);
}

void BM_ListQueryOnNewConnection(benchmark::State& state) {
  double collect_ms = 0, write_ms = 0;
  for (auto _ : state) {
    // The second half runs warm; only the whole job's time is a first query's.
    auto database = open_state();
    measure(state, database, &collect_ms, &write_ms);
  }
  state.counters["warm_collect_ms"] = collect_ms / state.iterations();
  state.counters["write_ms"] = write_ms / state.iterations();
}

void BM_ListQueryOnLongLivedConnection(benchmark::State& state) {
  auto database = open_state();
  run_query_job(database, {kListEmails, {kEstateId}});
  double collect_ms = 0, write_ms = 0;
  for (auto _ : state) measure(state, database, &collect_ms, &write_ms);
  state.counters["collect_ms"] = collect_ms / state.iterations();
  state.counters["write_ms"] = write_ms / state.iterations();
}

}  // namespace

BENCHMARK(BM_ListQueryOnNewConnection)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListQueryOnLongLivedConnection)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
