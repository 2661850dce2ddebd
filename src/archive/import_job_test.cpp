/*
 * Tests the import_archive command end to end through a test app: the path checks, the summary
 * answer and its progress events, the one-import-at-a-time claim, cancelling, and recovery from a
 * job that throws. ControlledApp can park the walk inside its first event emission. This lets a
 * second command run while the first import still holds the claim, and lets the test check the
 * flags and the database at that moment.
 */
#include "src/archive/import_job.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <nlohmann/json.hpp>

#include "src/archive/archive_test_support.h"
#include "src/archive/import_texts.h"
#include "src/lib/test_app.h"

namespace quillmarsh::archive {
namespace {

using nlohmann::json;

// A test app whose event emission can hold the walk at its first event or throw.
class ControlledApp : public TestApp {
 public:
  void emit(std::string_view event, std::string payload) override {
    // The throw comes before any locking or counting, so the walk meets the exception right at its
    // emission call.
    if (throw_on_emit) throw std::runtime_error("emit");
    TestApp::emit(event, std::move(payload));
    std::unique_lock lock(mutex_);
    // The event is counted and wait_for_event is woken, then the emitting thread blocks while
    // hold_ is set, which keeps the import inside its job with the claim taken.
    ++emitted_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !hold_; });
  }
  // Tests call this before starting the import thread, which is why it writes hold_ without taking
  // the mutex.
  void hold() { hold_ = true; }
  void release() {
    std::lock_guard lock(mutex_);
    hold_ = false;
    changed_.notify_all();
  }
  // Returns once at least one event has been emitted; if hold() was called, the walk is then
  // parked inside emit.
  void wait_for_event() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return emitted_ > 0; });
  }
  bool throw_on_emit = false;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int emitted_ = 0;
  bool hold_ = false;
};

class ImportCommand : public testing::ArchiveFixture {
 protected:
  // Registers the fixture's database and control as managed state, so commands dispatched through
  // the app use the same database and flags that the test inspects.
  ImportCommand() {
    app_.states().manage(database_);
    app_.states().manage(control_);
  }

  // Writes a Unicode, permute-encrypted archive with `messages` messages in the mail root, whose
  // subjects are m0, m1 and so on.
  std::filesystem::path archive(const std::string& name = "a.pst", int messages = 3) {
    pst_test::StoreBuilder b(pst_test::Form::Unicode, pst_test::Crypt::Permute);
    for (int i = 0; i < messages; ++i) {
      pst_test::MessageSpec m;
      m.subject = "m" + std::to_string(i);
      b.add_message(b.mail_root(), m);
    }
    return write(b, name);
  }

  std::future<CommandAnswer> start(json args) {
    // Runs the command on its own thread so that the test can act while the import is held; each
    // test calls get() before it ends, so `this` outlives the task.
    return std::async(std::launch::async,
                      [this, args] { return *call_command(app_, "import_archive", args); });
  }

  CommandAnswer import(json args) { return *call_command(app_, "import_archive", args); }

  std::shared_ptr<ArchiveControl> control_ = std::make_shared<ArchiveControl>();
  ControlledApp app_;
};

TEST_F(ImportCommand, RefusesPathsThatAreNotOnePstFile) {
  // A directory named folder.pst fails the regular-file test, and the empty files fail on their
  // extension or on having nothing before the dot.
  std::filesystem::create_directory(dir_.file("folder.pst"));
  for (const char* name : {".pst", "a.pst.bak", "a", "a.ost"}) {
    std::FILE* f = std::fopen(dir_.file(name).c_str(), "wb");
    std::fclose(f);
  }
  for (const char* name : {"folder.pst", ".pst", "a.pst.bak", "a", "a.ost", "missing.pst"}) {
    const auto answer = import({{"caseId", testing::kCaseId}, {"path", dir_.file(name).string()}});
    EXPECT_FALSE(answer.ok) << name;
    EXPECT_EQ(answer.error, kChoosePstFileText) << name;
  }
  // The right extension in any case, but not an archive.
  std::FILE* f = std::fopen(dir_.file("text.PsT").c_str(), "wb");
  // This file passes the path test, so the walk itself runs and fails with the unreadable text,
  // emits no event and still releases the claim.
  std::fputs("not an archive", f);
  std::fclose(f);
  const auto answer =
      import({{"caseId", testing::kCaseId}, {"path", dir_.file("text.PsT").string()}});
  EXPECT_EQ(answer.error, kCannotReadPstText);
  EXPECT_TRUE(app_.events().empty());
  EXPECT_FALSE(control_->import_running.load());
}

TEST_F(ImportCommand, AnswersTheSummaryAfterItsEventsAndAcceptsCapitalExtensions) {
  // The capitalised extension passes the case-insensitive test, and the last progress event must
  // carry exactly the answered summary.
  const auto answer = import({{"caseId", testing::kCaseId}, {"path", archive("A.PST").string()}});
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(
      answer.body,
      R"({"imported":3,"duplicates":0,"failed":0,"skipped":0,"folder":"/Top of Personal Folders","cancelled":false,"errors":[]})");
  const auto events = app_.events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events.back().first, "archive-progress");
  EXPECT_EQ(events.back().second, answer.body);
  EXPECT_FALSE(control_->import_running.load());
}

TEST_F(ImportCommand, UsesTheChosenFileUnchecked) {
  // The file has no extension, which shows that a picked file skips the path test.
  const auto chosen = archive("no-extension");
  app_.set_picked(chosen);
  const auto answer = import({{"caseId", testing::kCaseId}});
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(json::parse(answer.body)["imported"], 3);
}

TEST_F(ImportCommand, ASecondImportWhileOneRunsIsRefusedAndQueriesRunBetweenMessages) {
  const auto path = archive();
  app_.hold();
  auto first = start({{"caseId", testing::kCaseId}, {"path", path.string()}});
  // From here on, the first import is parked in its first event and holds the claim.
  app_.wait_for_event();
  const auto refused = import({{"caseId", testing::kCaseId}, {"path", path.string()}});
  EXPECT_EQ(refused.error, kAlreadyImportingText);
  EXPECT_TRUE(control_->import_running.load());
  // db_query still answers while the import is parked and counts zero emails, so the first event
  // comes before any message is stored.
  const auto rows = *call_command(
      app_, "db_query",
      {{"statement", {{"sql", "SELECT count(*) AS n FROM emails"}, {"params", json::array()}}}});
  EXPECT_EQ(rows.body, R"([{"n":0}])");
  app_.release();
  const auto answer = first.get();
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(json::parse(answer.body)["imported"], 3);
  // Once the first has answered, the next one runs (all duplicates).
  const auto again = import({{"caseId", testing::kCaseId}, {"path", path.string()}});
  EXPECT_EQ(json::parse(again.body)["duplicates"], 3);
}

TEST_F(ImportCommand, ACancelBetweenImportsDoesNotStopTheNext) {
  // cancel_archive sets the flag even when no import runs; acquire clears it, so the following
  // import runs to the end.
  EXPECT_EQ(call_command(app_, "cancel_archive")->body, "null");
  EXPECT_TRUE(control_->cancel_requested->load());
  const auto answer = import({{"caseId", testing::kCaseId}, {"path", archive().string()}});
  EXPECT_EQ(json::parse(answer.body)["cancelled"], false);
  EXPECT_EQ(json::parse(answer.body)["imported"], 3);
}

TEST_F(ImportCommand, ACancelDuringTheImportStopsIt) {
  // Five messages leave room for the cancel to arrive before the walk finishes.
  const auto path = archive("a.pst", 5);
  app_.hold();
  auto running = start({{"caseId", testing::kCaseId}, {"path", path.string()}});
  app_.wait_for_event();
  EXPECT_EQ(call_command(app_, "cancel_archive")->body, "null");
  app_.release();
  const auto answer = running.get();
  const auto summary = json::parse(answer.body);
  EXPECT_EQ(summary["cancelled"], true);
  // The reported imported count must equal the rows actually stored, so a cancel keeps what was
  // already saved.
  EXPECT_EQ(summary["imported"], count("SELECT count(*) FROM emails"));
}

TEST_F(ImportCommand, AJobThatThrowsAnswersTheWorkerTextAndResetsBothFlags) {
  // Every emission throws, so the exception leaves the walk and reaches run_import_archive's
  // catch.
  app_.throw_on_emit = true;
  const auto path = archive();
  const auto answer = import({{"caseId", testing::kCaseId}, {"path", path.string()}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.error, kWorkerFailedText);
  EXPECT_FALSE(control_->import_running.load());
  EXPECT_FALSE(control_->cancel_requested.get()->load());
  // The exception came outside the lock: the database stays usable.
  EXPECT_FALSE(database_->broken());
  app_.throw_on_emit = false;
  // A normal import succeeds after the throw, which shows that the claim was released.
  EXPECT_TRUE(import({{"caseId", testing::kCaseId}, {"path", path.string()}}).ok);
}

TEST_F(ImportCommand, ArgumentFailuresChangeNoFlag) {
  // The cancel flag survives because argument reading fails before any claim is taken.
  control_->cancel_requested->store(true);
  const auto answer = import({{"caseId", 5}});
  EXPECT_EQ(answer.error,
            "invalid args `caseId` for command `import_archive`: invalid type: integer `5`, "
            "expected a string");
  EXPECT_TRUE(control_->cancel_requested->load());
  EXPECT_FALSE(control_->import_running.load());
}

}  // namespace
}  // namespace quillmarsh::archive
