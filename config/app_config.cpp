/*
 * Builds the application's fixed configuration record and answers permission questions against it.
 * build_app_config sets the constants and composes the production and development security
 * policies from a shared head and tail. It also parses the one capability from embedded JSON and
 * paints the icon. window_may scans that capability list, expanding "core:default" into the group
 * sets of kCoreGroups. Parse failures throw out of build_app_config.
 */
#include "config/app_config.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "config/capability_json.h"

namespace quillmarsh::config {
namespace {

// The nine feature groups whose default sets make up "core:default".
constexpr const char* kCoreGroups[] = {"path",  "event",     "window", "webview", "app",
                                       "image", "resources", "menu",   "tray"};

// Accepts exactly three dot-separated integers. The %c is filled only when text follows the patch
// number, which raises the count to 4, so "0.1.0" passes while "0.1.0-rc" and "0.1" throw.
SemanticVersion parse_version(const std::string& text) {
  SemanticVersion v;
  char tail = 0;
  if (std::sscanf(text.c_str(), "%d.%d.%d%c", &v.major, &v.minor, &v.patch, &tail) != 3) {
    throw std::runtime_error("invalid version " + text);
  }
  return v;
}

// parse() and at() throw on malformed text or on a missing or mistyped key. An absent "local"
// keeps the default of true.
Capability parse_capability(const char* json_text) {
  const auto json = nlohmann::json::parse(json_text);
  Capability c;
  c.identifier = json.at("identifier").get<std::string>();
  c.windows = json.at("windows").get<std::vector<std::string>>();
  c.permissions = json.at("permissions").get<std::vector<std::string>>();
  c.local = json.value("local", true);
  return c;
}

// Only a bare "*" is a wildcard; any other pattern must equal the label.
bool label_matches(const std::string& pattern, const std::string& label) {
  return pattern == "*" || pattern == label;
}

// Two overlapping speech bubbles: a grey one behind, a pale one outlined in blue in front,
// its tail at the lower right.
WindowIcon draw_icon() {
  constexpr int n = WindowIcon::kSize;
  WindowIcon icon;
  icon.rgba.assign(n * n * 4, 0);
  auto put = [&](int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::uint8_t* p = &icon.rgba[(y * n + x) * 4];
    p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
  };
  // Inside a rounded rectangle [x0,x1]x[y0,y1] with corner radius r.
  auto inside = [](double x, double y, double x0, double y0, double x1, double y1, double r) {
    // Finds the nearest point of the core shrunk by r, then tests the radius. Example: pixel (1.5,
    // 2.5) in the back bubble clamps to (5, 6); the distance squared is 24.5, which exceeds 16, so
    // it stays transparent.
    const double cx = std::clamp(x, x0 + r, x1 - r), cy = std::clamp(y, y0 + r, y1 - r);
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
  };
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      const double px = x + 0.5, py = y + 0.5;
      // Paint order layers the shapes: grey back first, then blue front, then pale inner. Only the
      // band between front and front_inner stays blue, as the outline.
      if (inside(px, py, 1, 2, 20, 16, 4)) put(x, y, 0xA0, 0xA4, 0xAB);
      const bool front = inside(px, py, 9, 10, 31, 26, 5) ||
                         (py >= 24 && py <= 31 && px >= 22 && px <= 28 && (py - 24) <= (28 - px));
      const bool front_inner =
          inside(px, py, 11, 12, 29, 24, 3.5) ||
          (py >= 23 && py <= 29 && px >= 23.5 && px <= 26.5 && (py - 23) <= (26.5 - px) * 1.5);
      if (front) put(x, y, 0x1E, 0x6F, 0xD9);
      if (front_inner) put(x, y, 0xEE, 0xF5, 0xFF);
    }
  }
  return icon;
}

}  // namespace

// Any capability whose patterns match the label may grant. An exact string match covers every
// permission, and "core:default" also grants each "core:<group>:default" set but nothing finer.
bool AppConfig::window_may(const std::string& label, const std::string& permission) const {
  for (const auto& capability : capabilities) {
    if (!std::any_of(capability.windows.begin(), capability.windows.end(),
                     [&](const std::string& p) { return label_matches(p, label); })) {
      continue;
    }
    for (const auto& granted : capability.permissions) {
      if (granted == permission) return true;
      if (granted == "core:default") {
        for (const char* group : kCoreGroups) {
          if (permission == std::string("core:") + group + ":default") return true;
        }
      }
    }
  }
  return false;
}

AppConfig build_app_config(AssetProvider assets) {
  AppConfig c;
  c.assets = assets;
  c.product_name = "Quillmarsh";
  c.version = parse_version("0.1.0");
  c.description =
      "Keeps the correspondence of cases in one local database and drafts replies "
      "with a language model on the same machine";
  c.identifier = "local.orlenby.desktop";
  c.package_name = "orlenby";

  c.window.label = "main";
  c.window.url = "index.html";
  c.window.title = "Quillmarsh";
  c.window.width = 1180;
  c.window.height = 800;
  c.window.min_width = 760;
  c.window.min_height = 560;

  // The page talks to the native side only through the shell's script message channel,
  // which no policy governs; "ipc:" admits nothing on this shell, so the page can connect
  // nowhere.
  const std::string common_head = "default-src 'self'; connect-src ipc:";
  const std::string common_tail =
      "; object-src 'none'; frame-src 'none'; base-uri 'none'; form-action 'none'";
  c.csp = common_head +
          "; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
          "script-src 'self'" +
          common_tail;
  c.dev_url = "http://127.0.0.1:1420";
  // connect-src gains the development server's HTTP and WebSocket origins after "ipc:", and
  // script-src admits inline script. The head and tail are otherwise shared.
  c.dev_csp = common_head + " " + c.dev_url + " ws://127.0.0.1:1420" +
              "; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
              "script-src 'self' 'unsafe-inline'" +
              common_tail;
  c.frontend_dist = "../dist";
  c.capabilities.push_back(parse_capability(kDefaultCapabilityJson));
  c.icon = draw_icon();
  return c;
}

}  // namespace quillmarsh::config
