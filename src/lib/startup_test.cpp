/*
 * Tests start-up in two layers. start_application runs with stubbed thread, configuration and
 * shell collaborators, and each failure's exact stderr text and exit code 101 are checked.
 * setup_application runs against a TestApp whose data home is a fresh temporary folder, and the
 * database file is read through a separate SQLite connection, so the checks see what reached disk.
 */
#include "src/lib/startup.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "src/db/database_state.h"
#include "src/lib/archive_control.h"
#include "src/lib/test_app.h"

namespace quillmarsh {
namespace {

namespace fs = std::filesystem;

// Runs one SQL text on a file outside the application and returns the first column of
// the first row as text.
std::string sql_on_file(const fs::path& file, const std::string& sql) {
  // sqlite3_open creates the file when it is missing, which lets a test make a database before the
  // application sees it. Return codes are not checked, so a failed open or statement gives an
  // empty result.
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  std::string out;
  sqlite3_exec(
      db, sql.c_str(),
      [](void* o, int n, char** v, char**) {
        // Only the first non-null value is kept, so later rows or statements in a multi-statement
        // text do not overwrite it.
        if (n > 0 && v[0] && static_cast<std::string*>(o)->empty())
          *static_cast<std::string*>(o) = v[0];
        return 0;
      },
      &out, nullptr);
  sqlite3_close(db);
  return out;
}

config::AppConfig test_config() { return config::build_app_config(config::embedded_assets()); }

struct StartRun {
  int exit_code;
  std::string error_output;
  bool shell_ran;
};

// Fills in each collaborator the case left null: the real thread starter, the embedded
// configuration, and a shell that closes with code 0. It also wraps the shell to record whether
// start-up reached it. The lambda captures locals by reference, which holds because
// start_application returns before this frame ends.
StartRun start(StartupEnvironment env) {
  std::ostringstream err;
  bool shell_ran = false;
  env.error_stream = &err;
  if (!env.run_on_thread) env.run_on_thread = run_on_new_thread;
  if (!env.build_config) env.build_config = test_config;
  auto shell = env.run_shell;
  env.run_shell = [&](config::AppConfig c, ShellHooks h) {
    shell_ran = true;
    return shell ? shell(std::move(c), std::move(h)) : ShellOutcome{};
  };
  const int code = start_application(env);
  return {code, err.str(), shell_ran};
}

TEST(StartApplication, EachFailedStartWritesItsTextAndEndsWith101) {
  struct Case {
    const char* what;
    StartupEnvironment env;
    std::string expected_output;
  };
  std::vector<Case> cases;
  // The stub returns EAGAIN without running the body, so neither the configuration nor the shell
  // ever runs.
  cases.push_back({"thread cannot start",
                   {.run_on_thread = [](std::size_t, std::function<void()>) { return EAGAIN; }},
                   "unable to create thread with 8MiB stack: Resource temporarily unavailable (os "
                   "error 11)\n"});
  cases.push_back({"configuration fails",
                   {.build_config = []() -> config::AppConfig { throw std::bad_alloc(); }},
                   "The generated application context failed to be created\n"});
  cases.push_back(
      {"shell cannot be built",
       {.run_shell =
            [](config::AppConfig, ShellHooks) {
              return ShellOutcome{ShellOutcome::Kind::build_failed, "cannot open display: :99", 0};
            }},
       "Unable to start the local application database or desktop runtime: cannot open display: "
       ":99\n"});
  cases.push_back(
      {"start-up hook fails",
       {.run_shell =
            [](config::AppConfig, ShellHooks) {
              return ShellOutcome{ShellOutcome::Kind::setup_failed, "Query is not read-only", 0};
            }},
       "Failed to setup app: error encountered during setup hook: Query is not read-only\n"});
  // Each case sets one collaborator and start supplies the rest, so the failure can only come from
  // that step.
  for (auto& c : cases) {
    const StartRun run = start(std::move(c.env));
    EXPECT_EQ(run.exit_code, 101) << c.what;
    EXPECT_EQ(run.error_output, c.expected_output) << c.what;
  }
}

TEST(StartApplication, ConfigurationFailureLineIs55Bytes) {
  const StartRun run =
      start({.build_config = []() -> config::AppConfig { throw std::runtime_error("x"); }});
  // "The generated application context failed to be created" has 47 letters and 7 spaces, 54
  // bytes, plus the newline makes 55. Any extra text, such as the exception's own message, would
  // change the count.
  EXPECT_EQ(run.error_output.size(), 55u);
  EXPECT_FALSE(run.shell_ran);
}

TEST(StartApplication, BuildsTheConfigurationOnAThreadWithAn8MiBStackBeforeTheShell) {
  std::size_t stack_seen = 0;
  bool built_off_main = false;
  const pthread_t main_thread = pthread_self();
  const StartRun run = start({
      .build_config =
          [&] {
            pthread_attr_t attr;
            // pthread_getattr_np reports the attributes of the thread running the configuration
            // build, so the size read is the stack that thread was created with.
            pthread_getattr_np(pthread_self(), &attr);
            pthread_attr_getstacksize(&attr, &stack_seen);
            pthread_attr_destroy(&attr);
            built_off_main = !pthread_equal(pthread_self(), main_thread);
            return test_config();
          },
      .run_shell =
          [](config::AppConfig c, ShellHooks h) {
            EXPECT_EQ(c.window.title, "Quillmarsh");
            EXPECT_TRUE(h.setup && h.dispatch);
            return ShellOutcome{ShellOutcome::Kind::closed, "", 0};
          },
  });
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.error_output, "");
  EXPECT_TRUE(built_off_main);
  EXPECT_EQ(stack_seen, 8u * 1024 * 1024);
}

class SetupApplication : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep concurrent runs and separate tests out of each other's
    // folders. remove_all clears anything an earlier run left behind.
    root_ = fs::temp_directory_path() /
            ("quillmarsh-setup-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override {
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(root_);
  }
  fs::path root_;
};

TEST_F(SetupApplication, FirstStartCreatesThePrivateDataFolderAndItsParents) {
  TestApp app(root_ / "deep" / "share");
  ASSERT_EQ(setup_application(app), std::nullopt);
  const fs::path folder = root_ / "deep" / "share" / "local.orlenby.desktop";
  ASSERT_TRUE(fs::is_directory(folder));
  // Every folder that setup creates, parents included, must be mode 0700. root_ itself comes from
  // SetUp and is not checked.
  for (const fs::path& p : {root_ / "deep", root_ / "deep" / "share", folder}) {
    struct stat info {};
    ASSERT_EQ(::stat(p.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << p;
  }
  // A fresh database ends at user_version 2. The newer-schema test below uses 3.
  EXPECT_EQ(sql_on_file(folder / "orlenby.sqlite3", "pragma user_version"), "2");
  EXPECT_TRUE(app.states().try_get<db::DatabaseState>());
  auto control = app.states().try_get<ArchiveControl>();
  ASSERT_TRUE(control);
  EXPECT_FALSE(control->cancel_requested->load());
  EXPECT_FALSE(control->import_running.load());
}

TEST_F(SetupApplication, ASecondStartKeepsTheStoredData) {
  {
    TestApp first(root_);
    ASSERT_EQ(setup_application(first), std::nullopt);
  }
  const fs::path file = root_ / "local.orlenby.desktop" / "orlenby.sqlite3";
  // Adds a table outside the application, so the second start shows the file was kept and not
  // recreated.
  sql_on_file(file, "create table kept(x); insert into kept values (42)");
  TestApp second(root_);
  EXPECT_EQ(setup_application(second), std::nullopt);
  EXPECT_EQ(sql_on_file(file, "select x from kept"), "42");
  EXPECT_EQ(sql_on_file(file, "pragma user_version"), "2");
}

TEST_F(SetupApplication, ANewerSchemaFailsTheHookAndLeavesTheFileAsItWas) {
  const fs::path folder = root_ / "local.orlenby.desktop";
  fs::create_directories(folder);
  const fs::path file = folder / "orlenby.sqlite3";
  // Creates the file before the hook runs and marks it with a schema version above 2.
  sql_on_file(file,
              "create table future(x); insert into future values (7); pragma user_version = 3");
  TestApp app(root_);
  EXPECT_EQ(setup_application(app), "Query is not read-only");
  EXPECT_FALSE(app.states().try_get<db::DatabaseState>());
  EXPECT_FALSE(app.states().try_get<ArchiveControl>());
  EXPECT_EQ(sql_on_file(file, "pragma user_version"), "3");
  EXPECT_EQ(sql_on_file(file, "select x from future"), "7");
  // Only the table written here may remain, so the refused file gained no tables, indexes or other
  // schema objects.
  EXPECT_EQ(sql_on_file(file, "select count(*) from sqlite_master where name <> 'future'"), "0");
}

TEST_F(SetupApplication, EachFailingStepGivesItsTextAndRegistersNothing) {
  // A regular file where a folder is expected, and a folder without write permission, make folder
  // creation fail in two different ways.
  std::ofstream(root_ / "a-file") << "not a folder";
  fs::create_directories(root_ / "locked");
  fs::permissions(root_ / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  struct Case {
    std::optional<fs::path> home;
    std::string expected;
  };
  std::vector<Case> cases = {
      {std::nullopt, "unknown path"},
      {root_ / "a-file", "Not a directory (os error 20)"},
  };
  // A process running as root passes permission checks, so the locked case would succeed there and
  // is left out.
  if (::geteuid() != 0) cases.push_back({root_ / "locked", "Permission denied (os error 13)"});
  for (const auto& c : cases) {
    TestApp app(c.home);
    EXPECT_EQ(setup_application(app), c.expected) << (c.home ? c.home->string() : "no home");
    EXPECT_FALSE(app.states().try_get<ArchiveControl>());
  }
}

}  // namespace
}  // namespace quillmarsh
