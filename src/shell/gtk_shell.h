// The window shell over GTK 3 and WebKitGTK: one window whose web view shows the embedded
// web UI from the quillmarsh://localhost origin, the command channel to the dispatcher,
// event delivery, file drag-and-drop and the open-file dialog. The only part of the
// native side that touches GTK or WebKit.
#pragma once

#include <functional>

#include "config/app_config.h"
#include "src/lib/startup.h"

namespace quillmarsh::shell {

struct ShellOptions {
  // Lets WebKitWebDriver drive the window; only ever set by the --automation flag.
  bool automation = false;
  // Called once the window and its web view exist (the view as an opaque WebKitWebView*),
  // before the start-up hook; lets tests drive the real page.
  std::function<void(void* web_view)> on_window_created;
};

inline constexpr const char* kScheme = "quillmarsh";
inline constexpr const char* kAppOrigin = "quillmarsh://localhost";

// Builds the shell, creates the window, runs hooks.setup, then serves the main loop until
// the window is closed. Runs on the main thread; returns once. How the page paints has been
// chosen before, as the program's first step (choose_page_rendering_at_start).
ShellOutcome run_gtk_shell(config::AppConfig config, ShellHooks hooks, ShellOptions options);

// Whether `uri` belongs to the application's own origin (scheme and host exactly).
bool is_app_uri(const char* uri);

}  // namespace quillmarsh::shell
