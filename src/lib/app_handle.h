// What the window shell hands to the start-up hook and to the command handlers: the
// application's identity, the per-user folder resolution, the state registry, the shared
// asynchronous runtime, event emission and the open-file dialog. The GTK shell implements
// it; tests implement it without a display.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/lib/local_model_endpoint.h"
#include "src/lib/state_registry.h"

namespace quillmarsh {

class Runtime;

// One filter of the open-file dialog: a name shown to the user and file extensions
// without the dot ("pst").
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // The application identifier that names the data folder.
  virtual std::string identifier() const = 0;
  // The per-user data home, or nullopt when the environment names none.
  virtual std::optional<std::filesystem::path> data_home() const = 0;
  virtual StateRegistry& states() = 0;
  // The shared runtime, created on first use; it lives as long as the handle.
  virtual Runtime& runtime() = 0;
  // Sends `event` with a JSON payload to every web view of the application. Callable from
  // any thread; delivery happens on the main thread, in call order. Failures are ignored.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
  // Shows the open-file dialog on the main thread and waits for the user. Must not be
  // called on the main thread's behalf of the event loop (it blocks the caller). nullopt
  // when the user dismissed it.
  virtual std::optional<std::filesystem::path> pick_file(const FileFilter& filter) = 0;
  // Where the local model command finds the model server. The application keeps the
  // default; only tests point it at a stand-in.
  virtual LocalModelEndpoint local_model_endpoint() const { return {}; }
};

}  // namespace quillmarsh
