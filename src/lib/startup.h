// The native process from its entry to the running window: start_application builds the
// configuration on a thread of its own, hands it to the window shell together with the
// start-up hook and the dispatcher, and turns every failed start into its text on the
// standard error stream and exit code 101. Each collaborator is passed in, so every
// failure of the start can be exercised without a display.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "config/app_config.h"
#include "src/lib/app_handle.h"
#include "src/lib/command_call.h"

namespace quillmarsh {

inline constexpr int kFailedStartExitCode = 101;
inline constexpr std::size_t kConfigurationThreadStack = 8 * 1024 * 1024;

// What the shell is given to install: the start-up hook, run on the main thread after the
// window is created and before any command is served, and the dispatcher of command calls.
struct ShellHooks {
  // nullopt on success, else the failing step's error text.
  std::function<std::optional<std::string>(AppHandle&)> setup = nullptr;
  // Whether the call's name was one the dispatcher serves; unhandled calls are left intact.
  std::function<bool(AppHandle&, CommandCall&&)> dispatch = nullptr;
};

// How the shell's run ended.
struct ShellOutcome {
  enum class Kind {
    closed,        // the window was closed; exit_code says how the loop ended
    build_failed,  // the shell could not be built (no display, ...); error holds its text
    setup_failed,  // the start-up hook failed; error holds the hook's text
  };
  Kind kind = Kind::closed;
  std::string error;
  int exit_code = 0;
};

struct StartupEnvironment {
  // Runs `body` on a new thread with the given stack size and waits for it to end. Returns
  // 0, or the errno of a thread that could not be started.
  std::function<int(std::size_t stack_size, std::function<void()> body)> run_on_thread = nullptr;
  std::function<config::AppConfig()> build_config = nullptr;
  std::function<ShellOutcome(config::AppConfig, ShellHooks)> run_shell = nullptr;
  std::ostream* error_stream = nullptr;
};

// Runs the application and returns the process's exit code.
int start_application(const StartupEnvironment& environment);

// The thread starter used by the application: a POSIX thread with exactly that stack size.
int run_on_new_thread(std::size_t stack_size, std::function<void()> body);

// The shell's text for a failed start-up hook.
std::string setup_failure_text(const std::string& hook_error);

// The start-up hook: resolves and creates the data folder, opens the database and
// registers the shared states. Registers nothing when a step fails.
std::optional<std::string> setup_application(AppHandle& app);

// The shell's error text for a folder it cannot name.
inline constexpr const char* kUnknownPathText = "unknown path";

}  // namespace quillmarsh
