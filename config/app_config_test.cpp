/*
 * Checks that the record built over the embedded assets carries the expected identity, window,
 * policies, permissions, icon size and failure line. The policies are compared as whole strings,
 * so any change to a directive fails a test.
 */
#include "config/app_config.h"

#include <gtest/gtest.h>

namespace quillmarsh::config {
namespace {

// Each test builds its own record; if build_app_config throws, the test fails.
AppConfig config() { return build_app_config(embedded_assets()); }

TEST(AppConfig, IdentityAndWindowAreTheApplications) {
  const AppConfig c = config();
  EXPECT_EQ(c.product_name, "Quillmarsh");
  EXPECT_EQ(c.identifier, "local.orlenby.desktop");
  EXPECT_EQ(c.package_name, "orlenby");
  EXPECT_EQ(c.version.major, 0);
  EXPECT_EQ(c.version.minor, 1);
  EXPECT_EQ(c.version.patch, 0);
  EXPECT_TRUE(c.authors.empty());
  EXPECT_EQ(c.window.label, "main");
  EXPECT_EQ(c.window.url, "index.html");
  EXPECT_EQ(c.window.title, "Quillmarsh");
  EXPECT_EQ(c.window.width, 1180);
  EXPECT_EQ(c.window.height, 800);
  EXPECT_EQ(c.window.min_width, 760);
  EXPECT_EQ(c.window.min_height, 560);
  EXPECT_TRUE(c.window.resizable && c.window.maximizable && c.window.decorations);
  EXPECT_FALSE(c.window.fullscreen || c.window.maximized || c.window.always_on_top);
  EXPECT_FALSE(c.window.zoom_hotkeys || c.window.incognito);
}

TEST(AppConfig, PoliciesAllowNoInlineScriptAndNoConnectionInProduction) {
  const AppConfig c = config();
  EXPECT_EQ(c.csp,
            "default-src 'self'; connect-src ipc:; img-src 'self' data:; "
            "style-src 'self' 'unsafe-inline'; script-src 'self'; object-src 'none'; "
            "frame-src 'none'; base-uri 'none'; form-action 'none'");
  EXPECT_EQ(c.dev_csp,
            "default-src 'self'; connect-src ipc: http://127.0.0.1:1420 ws://127.0.0.1:1420; "
            "img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
            "script-src 'self' 'unsafe-inline'; object-src 'none'; frame-src 'none'; "
            "base-uri 'none'; form-action 'none'");
}

TEST(AppConfig, TheMainWindowMayUseTheCoreDefaultSetsOnly) {
  const AppConfig c = config();
  // Passes by direct string match; the next line passes only through the "core:default" expansion.
  EXPECT_TRUE(c.window_may("main", "core:default"));
  EXPECT_TRUE(c.window_may("main", "core:event:default"));
  // A specific allow permission is not covered by "core:default".
  EXPECT_FALSE(c.window_may("main", "core:webview:allow-create-webview-window"));
  // A label that no pattern matches gets nothing, not even a core default set.
  EXPECT_FALSE(c.window_may("other", "core:event:default"));
}

TEST(AppConfig, IconIsA32By32RgbaImage) {
  const AppConfig c = config();
  // 32 × 32 pixels × 4 bytes = 4096.
  EXPECT_EQ(c.icon.rgba.size(), 4096u);
}

TEST(AppConfig, FailureLineIs55Bytes) {
  // The count includes the trailing line feed.
  EXPECT_EQ(std::string(kConfigurationFailedLine).size(), 55u);
  EXPECT_EQ(std::string(kConfigurationFailedLine).back(), '\n');
}

}  // namespace
}  // namespace quillmarsh::config
