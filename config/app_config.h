// The application's configuration, fixed at build time: identity, the one window, the
// content security policies, where the web UI comes from, the window's capability, the
// window icon and the embedded web UI files. Built once per process by build_app_config.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "config/asset_provider.h"

namespace quillmarsh::config {

struct SemanticVersion {
  int major = 0;
  int minor = 0;
  int patch = 0;
};

struct WindowConfig {
  std::string label;
  std::string url;  // a page of the embedded assets, relative to the application's origin
  std::string title;
  int width = 0, height = 0;          // logical pixels
  int min_width = 0, min_height = 0;  // no maximum
  bool create_at_start = true;
  bool resizable = true;
  bool maximizable = true, minimizable = true, closable = true;
  bool decorations = true, shadow = true;
  bool visible = true, focus = true, focusable = true;
  bool file_drop = true;  // the shell reports drag enter / leave / drop with paths
  bool fullscreen = false, maximized = false, transparent = false;
  bool always_on_top = false, always_on_bottom = false, skip_taskbar = false;
  bool visible_on_all_workspaces = false, content_protected = false;
  bool zoom_hotkeys = false, browser_extensions = false, incognito = false;
};

// What a set of windows may use of the shell's own features.
struct Capability {
  std::string identifier;
  std::vector<std::string> windows;      // window-label patterns ("main", "*")
  std::vector<std::string> permissions;  // permission sets ("core:default")
  bool local = true;                     // applies to the application's own content only
};

struct WindowIcon {
  static constexpr int kSize = 32;
  std::vector<std::uint8_t> rgba;  // kSize * kSize * 4 bytes, rows top to bottom
};

struct AppConfig {
  std::string product_name;
  SemanticVersion version;
  std::string description;
  std::string identifier;
  std::string package_name;
  std::vector<std::string> authors;

  WindowConfig window;
  std::string csp;      // sent with every response of the embedded web UI
  std::string dev_csp;  // with the development server
  std::string dev_url;  // loaded instead of the embedded page in a development build
  std::string frontend_dist;
  std::vector<Capability> capabilities;
  WindowIcon icon;
  AssetProvider assets;

  // Whether a capability grants `permission` (or a set containing it, "core:default"
  // holding every "core:*:default") to the window labelled `label`.
  bool window_may(const std::string& label, const std::string& permission) const;
};

// The one line written when building the configuration fails (55 bytes with its line feed).
inline constexpr const char* kConfigurationFailedLine =
    "The generated application context failed to be created\n";

// Builds the configuration record over the given asset tables. Throws on failure (memory,
// or a constant text that does not parse), which start-up reports with the line above.
AppConfig build_app_config(AssetProvider assets);

}  // namespace quillmarsh::config
