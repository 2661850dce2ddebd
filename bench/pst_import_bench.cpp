// The archive import end to end: a generated archive (Unicode, permute-encoded, 100 folders,
// each message with 3 recipients, 1 attachment and a 4 KB body) imported into a fresh
// database through the real walk and save_pst_message, next to the same number of rows of
// the same sizes written by plain SQLite with statements prepared once and one transaction
// per message. The plain rows get keys of the import's shape (an import hash of SHA-256 hex
// and the e-mail id derived from it, as the import computes them), so that both land at
// random places in the primary-key and import-hash indexes. Then the same archive imported
// again (all duplicates). Each phase runs in a child process of its own, so its peak memory
// (getrusage) is its own; the archive is built in a child too, because the test writer holds
// the whole file in memory.
//
// QUILLMARSH_BENCH_MESSAGES overrides the number of messages (default 100000).
#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "src/archive/pst_message_record.h"
#include "src/archive/pst_walk.h"
#include "src/db/database.h"
#include "src/db/database_state.h"
#include "tests/support/pst_writer/store_writer.h"

namespace {

using namespace quillmarsh;
using SteadyClock = std::chrono::steady_clock;

// Message n goes into folder n % 100.
constexpr int kFolders = 100;
constexpr int kRecipients = 3;
constexpr std::size_t kBodySize = 4096;
constexpr const char* kCaseId = "3f1c2a9e-5b7d-4c1e-9a2f-6d8e0b4c7a15";

// The variable's value goes through atoi as it is; when unset, 100,000 messages are used.
int message_count() {
  if (const char* text = std::getenv("QUILLMARSH_BENCH_MESSAGES")) return std::atoi(text);
  return 100'000;
}

// Starts with "Message n body. " and repeats a 45-character sentence until the text reaches 4096
// characters, then cuts it there. For n = 7, the 16-character prefix plus 91 sentences gives 4111
// characters, trimmed to 4096.
std::string body_of(int n) {
  std::string body = fmt::format("Message {} body. ", n);
  while (body.size() < kBodySize) body += "The quick brown fox jumps over the lazy dog. ";
  body.resize(kBodySize);
  return body;
}

// ru_maxrss is the highest resident size of the calling process so far, read as kilobytes and
// divided by 1024 to give MB.
double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Runs `phase` in a child process and returns the line it printed to the pipe.
template <typename Phase>
std::string in_child(Phase phase) {
  // fds[1] is the child's write end and fds[0] the parent's read end.
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  const pid_t pid = fork();
  // In the child: run the phase, send its line, and leave with _exit, which skips atexit handlers,
  // static destructors and stdio flushing in the copied process.
  if (pid == 0) {
    close(fds[0]);
    const std::string line = phase();
    // A failed write gives exit status 2, which the parent treats as a failed phase.
    if (write(fds[1], line.data(), line.size()) < 0) _exit(2);
    _exit(0);
  }
  // The parent must close its own write end; otherwise read would never see end-of-file and the
  // loop below would block.
  close(fds[1]);
  std::string out;
  char buffer[512];
  // Reads until end-of-file (0) or an error (negative).
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // An abort, a signal or any nonzero exit in the child ends the whole program with status 1.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "benchmark phase failed\n");
    std::exit(1);
  }
  return out;
}

// Removes the database together with its -wal and -shm files, so nothing from an earlier run
// carries over. Removing a file that is not there is not an error.
std::shared_ptr<db::DatabaseState> fresh_database(const std::filesystem::path& path) {
  std::filesystem::remove(path);
  std::filesystem::remove(path.string() + "-wal");
  std::filesystem::remove(path.string() + "-shm");
  auto opened = db::open_database(path);
  if (!opened.ok()) std::abort();
  auto state = std::make_shared<db::DatabaseState>(std::move(opened.value()));
  auto guard = state->lock();
  const std::string sql = fmt::format(
      "INSERT INTO estates(id,name,created_at,updated_at) VALUES('{}','Bench','t','t')", kCaseId);
  if (sqlite3_exec(guard.connection(), sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    std::abort();
  }
  return state;
}

// Adds 100 folders under the mail root, then the messages round-robin. Each message gets three
// recipients and one 64-byte attachment, and each delivery time is 10,000,000 above the previous
// one.
void build_archive(const std::filesystem::path& path, int messages) {
  pst_test::StoreBuilder b(pst_test::Form::Unicode, pst_test::Crypt::Permute);
  std::vector<std::uint32_t> folders;
  for (int i = 0; i < kFolders; ++i) {
    folders.push_back(b.add_folder(b.mail_root(), fmt::format("Folder {}", i)));
  }
  for (int n = 0; n < messages; ++n) {
    pst_test::MessageSpec m;
    m.subject = fmt::format("Message number {}", n);
    m.body = body_of(n);
    m.sender_name = "Sender";
    m.sender_email = "Sender@Example.com";
    m.delivery_time = 133'000'000'000'000'000ull + n * 10'000'000ull;
    for (int r = 0; r < kRecipients; ++r) {
      m.recipients.push_back({fmt::format("Person {}", r), fmt::format("person{}@example.com", r),
                              r + 1});
    }
    m.attachments.push_back({"notes.txt", pst_test::Bytes(64, 'a')});
    b.add_message(folders[n % kFolders], m);
  }
  // The whole file is written at the end, which is why this runs in its own child.
  b.write(path);
}

// seconds, events, imported, duplicates, failed, peak MB
std::string import_phase(const std::filesystem::path& archive,
                         const std::shared_ptr<db::DatabaseState>& database) {
  // Nothing sets cancel, so the import always runs to the end.
  std::atomic<bool> cancel{false};
  std::size_t events = 0;
  archive::WalkOptions options;
  // Counts only progress callbacks that carry non-empty text.
  options.progress = [&](std::string json) { events += json.empty() ? 0 : 1; };
  const auto start = SteadyClock::now();
  auto result = archive::import_pst_archive(archive, kCaseId, *database, cancel, options);
  const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
  const auto* summary = std::get_if<archive::ArchiveImportSummary>(&result);
  // Any result other than a summary aborts the child, which main reports as a failed phase.
  if (!summary) std::abort();
  // Six space-separated fields in the order of the comment above, parsed back by sscanf in main.
  return fmt::format("{} {} {} {} {} {:.1f}", seconds, events, summary->imported,
                     summary->duplicates, summary->failed, peak_rss_mb());
}

// The same rows as the import writes, of the same sizes, by plain SQLite.
std::string plain_phase(const std::filesystem::path& path, int messages) {
  auto state = fresh_database(path);
  auto guard = state->lock();
  sqlite3* db = guard.connection();
  auto prepare = [&](const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) std::abort();
    return s;
  };
  // BEGIN and COMMIT are prepared too, so no SQL is parsed inside the timed loop.
  sqlite3_stmt* begin = prepare("BEGIN DEFERRED");
  sqlite3_stmt* commit = prepare("COMMIT");
  sqlite3_stmt* email = prepare(
      "INSERT INTO emails(id,estate_id,sender_email,sender_name,subject,sent_at,body_text,"
      "body_html,internet_message_id,in_reply_to,references_json,import_hash,imported_at,"
      "original_filename) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?) ON CONFLICT(estate_id,import_hash) "
      "DO NOTHING");
  sqlite3_stmt* recipient = prepare(
      "INSERT INTO email_recipients(id,email_id,recipient_type,email_address,display_name) "
      "VALUES(?,?,?,?,?)");
  sqlite3_stmt* attachment =
      prepare("INSERT INTO attachments(id,email_id,filename,size_bytes) VALUES(?,?,?,?)");
  auto text = [](sqlite3_stmt* s, int i, const std::string& v) {
    sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  };
  auto run = [](sqlite3_stmt* s) {
    if (sqlite3_step(s) != SQLITE_DONE) std::abort();
    sqlite3_reset(s);
  };
  const auto start = SteadyClock::now();
  for (int n = 0; n < messages; ++n) {
    // Each n gives a different input string, and the import's own functions turn it into the hash
    // and the id.
    const std::string hash = archive::import_hash(fmt::format("message {}", n));
    const std::string id = archive::email_row_id(kCaseId, hash);
    run(begin);
    text(email, 1, id);
    text(email, 2, kCaseId);
    text(email, 3, "sender@example.com");
    text(email, 4, "Sender");
    text(email, 5, fmt::format("Message number {}", n));
    text(email, 6, "2022-06-13T08:26:40+00:00");
    text(email, 7, body_of(n));
    // Parameters 8 to 10 are body_html, internet_message_id and in_reply_to, all left NULL.
    sqlite3_bind_null(email, 8);
    sqlite3_bind_null(email, 9);
    sqlite3_bind_null(email, 10);
    text(email, 11, "[]");
    text(email, 12, hash);
    text(email, 13, "2024-01-02T03:04:05.123456700+00:00");
    text(email, 14, fmt::format("bench.pst/Top of Personal Folders/Folder {}", n % kFolders));
    run(email);
    for (int r = 0; r < kRecipients; ++r) {
      text(recipient, 1, fmt::format("{}-r{}", id, r));
      text(recipient, 2, id);
      // The three recipients are r = 0 TO, r = 1 CC and r = 2 BCC.
      text(recipient, 3, r == 0 ? "TO" : r == 1 ? "CC" : "BCC");
      text(recipient, 4, fmt::format("person{}@example.com", r));
      text(recipient, 5, fmt::format("Person {}", r));
      run(recipient);
    }
    text(attachment, 1, id + "-a0");
    text(attachment, 2, id);
    text(attachment, 3, "notes.txt");
    // size_bytes is 64, the size of the attachment build_archive puts in each message.
    sqlite3_bind_int(attachment, 4, 64);
    run(attachment);
    // The commit follows five inserts: the e-mail, three recipients and one attachment.
    run(commit);
  }
  const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
  for (sqlite3_stmt* s : {begin, commit, email, recipient, attachment}) sqlite3_finalize(s);
  return fmt::format("{} {:.1f}", seconds, peak_rss_mb());
}

}  // namespace

int main() {
  const int messages = message_count();
  // mkdtemp replaces the XXXXXX in this writable array in place.
  char name[] = "/var/tmp/pst-import-bench-XXXXXX";
  if (!mkdtemp(name)) return 1;
  const std::filesystem::path dir = name;
  const auto archive = dir / "bench.pst";

  auto t0 = SteadyClock::now();
  in_child([&] {
    build_archive(archive, messages);
    return std::string("built");
  });
  // build_s includes the fork and the wait as well as the build.
  const double build_s = std::chrono::duration<double>(SteadyClock::now() - t0).count();
  std::printf("archive: %d messages, %.0f MB, built in %.1f s\n", messages,
              std::filesystem::file_size(archive) / 1e6, build_s);

  double import_s = 0, reimport_s = 0, import_mb = 0, reimport_mb = 0;
  std::size_t events = 0, imported = 0, duplicates = 0, failed = 0, dup2 = 0;
  // Both imports run in one child against one database, so the second finds only duplicates.
  // Because ru_maxrss is a running peak, reimport_mb is at least import_mb.
  const std::string both = in_child([&] {
    auto database = fresh_database(dir / "import.sqlite3");
    const std::string first = import_phase(archive, database);
    const std::string second = import_phase(archive, database);
    return first + " " + second;
  });
  std::size_t e2 = 0, i2 = 0, f2 = 0;
  // Twelve fields: six from the first import, then six from the second.
  std::sscanf(both.c_str(), "%lf %zu %zu %zu %zu %lf %lf %zu %zu %zu %zu %lf", &import_s, &events,
              &imported, &duplicates, &failed, &import_mb, &reimport_s, &e2, &i2, &dup2, &f2,
              &reimport_mb);

  double plain_s = 0, plain_mb = 0;
  // Its own child and its own database file, so its peak memory and its rows are separate from the
  // import's.
  const std::string plain = in_child([&] { return plain_phase(dir / "plain.sqlite3", messages); });
  std::sscanf(plain.c_str(), "%lf %lf", &plain_s, &plain_mb);

  std::printf("import (walk + mapping + storage): %.2f s, %.0f messages/s, %zu events, "
              "imported %zu, duplicates %zu, failed %zu, peak memory %.1f MB\n",
              import_s, imported / import_s, events, imported, duplicates, failed, import_mb);
  std::printf("plain SQLite, same rows, prepared once: %.2f s, %.0f messages/s, peak memory %.1f MB\n",
              plain_s, messages / plain_s, plain_mb);
  // For example, an import at 2000 messages/s against plain SQLite at 8000 messages/s prints
  // 0.250.
  std::printf("ratio import/plain (messages/s): %.3f\n", (imported / import_s) / (messages / plain_s));
  std::printf("re-import (all duplicates): %.2f s, %.0f messages/s, duplicates %zu, imported %zu, "
              "peak memory %.1f MB\n",
              reimport_s, dup2 / reimport_s, dup2, i2, reimport_mb);
  std::filesystem::remove_all(dir);
  return 0;
}
