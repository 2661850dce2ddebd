/*
 * Builds the app configuration on a dedicated thread with a fixed stack size. The configuration
 * and the setup and dispatch hooks then go to the shell, whose outcome becomes an exit code and,
 * on failure, a line on the error stream. setup_application makes the private data folder and
 * opens the database before it registers any shared state.
 */
#include "src/lib/startup.h"

#include <fmt/format.h>
#include <pthread.h>

#include <exception>
#include <memory>

#include "src/db/database.h"
#include "src/db/database_state.h"
#include "src/lib/archive_control.h"
#include "src/lib/data_folder.h"
#include "src/lib/dispatch.h"

namespace quillmarsh {
namespace {

// The holder lives on run_on_new_thread's stack, which outlasts the thread because that function
// joins the thread before returning.
struct ThreadBody {
  std::function<void()> body;
};

void* thread_entry(void* arg) {
  pthread_setname_np(pthread_self(), "config-builder");
  static_cast<ThreadBody*>(arg)->body();
  return nullptr;
}

}  // namespace

int run_on_new_thread(std::size_t stack_size, std::function<void()> body) {
  pthread_attr_t attr;
  // pthread calls return their error number instead of setting errno, and that number is passed
  // straight to the caller.
  if (int e = pthread_attr_init(&attr)) return e;
  // If the stack size is rejected, thread creation is skipped but the attribute object is still
  // destroyed.
  int error = pthread_attr_setstacksize(&attr, stack_size);
  ThreadBody holder{std::move(body)};
  pthread_t thread;
  if (!error) error = pthread_create(&thread, &attr, thread_entry, &holder);
  pthread_attr_destroy(&attr);
  if (error) return error;
  // The join makes the body finish before this returns, which the by-reference captures in
  // start_application depend on.
  pthread_join(thread, nullptr);
  return 0;
}

std::string setup_failure_text(const std::string& hook_error) {
  return fmt::format("Failed to setup app: error encountered during setup hook: {}", hook_error);
}

int start_application(const StartupEnvironment& env) {
  std::ostream& err = *env.error_stream;

  std::optional<config::AppConfig> configuration;
  bool config_failed = false;
  // The body catches its own exceptions and reports them through the flag, because it runs on
  // another thread.
  const int thread_error = env.run_on_thread(kConfigurationThreadStack, [&] {
    try {
      configuration.emplace(env.build_config());
    } catch (...) {
      config_failed = true;
    }
  });
  if (thread_error != 0) {
    err << "unable to create thread with 8MiB stack: " << os_error_text(thread_error) << '\n';
    err.flush();
    return kFailedStartExitCode;
  }
  // An empty optional also covers a run_on_thread that returned 0 without running the body.
  if (config_failed || !configuration) {
    err << config::kConfigurationFailedLine;
    err.flush();
    return kFailedStartExitCode;
  }

  ShellHooks hooks{
      .setup = [](AppHandle& app) { return setup_application(app); },
      .dispatch = [](AppHandle& app,
                     CommandCall&& call) { return dispatch_command(app, std::move(call)); },
  };
  const ShellOutcome outcome = env.run_shell(std::move(*configuration), std::move(hooks));
  switch (outcome.kind) {
    case ShellOutcome::Kind::closed:
      return outcome.exit_code;
    case ShellOutcome::Kind::build_failed:
      err << "Unable to start the local application database or desktop runtime: " << outcome.error
          << '\n';
      err.flush();
      return kFailedStartExitCode;
    case ShellOutcome::Kind::setup_failed:
      err << setup_failure_text(outcome.error) << '\n';
      err.flush();
      return kFailedStartExitCode;
  }
  // This is reached only for a kind value outside the listed cases.
  return kFailedStartExitCode;
}

std::optional<std::string> setup_application(AppHandle& app) {
  const std::optional<std::filesystem::path> home = app.data_home();
  // With no data home, setup fails with fixed text and registers no state.
  if (!home) return std::string(kUnknownPathText);
  const std::filesystem::path folder = *home / app.identifier();
  // Each failure returns its message, and the shell reports it as setup_failed.
  if (auto error = create_private_folder(folder)) return error;
  auto opened = db::open_database(folder / kDatabaseFileName);
  if (!opened.ok()) return opened.error().message;

  // Only now, with the database open and migrated, does any state appear.
  app.states().manage(std::make_shared<db::DatabaseState>(std::move(opened.value())));
  // This is registered only after the database state, and only when every earlier step succeeded.
  app.states().manage(std::make_shared<ArchiveControl>());
  return std::nullopt;
}

}  // namespace quillmarsh
