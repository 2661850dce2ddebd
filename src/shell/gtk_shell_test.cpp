// The real window under a display (the test run starts Xvfb): start-up order, the command
// channel, event delivery order and the failure outcomes of the shell.
#include "src/shell/gtk_shell.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "src/lib/command_texts.h"
#include "src/shell/context_menu.h"

namespace quillmarsh::shell {
namespace {

namespace fs = std::filesystem;

config::AppConfig test_config() { return config::build_app_config(config::embedded_assets()); }

// Each test gets a data home of its own: the shell's data_home() reads XDG_DATA_HOME, so the
// webview storage that create_context sets up lands under this folder. A test run with no display
// is skipped, not failed.
class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!g_getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    // The process id in the name keeps test binaries that run at the same time out of each other's
    // folders.
    home_ = fs::temp_directory_path() / ("quillmarsh-shell-test-" + std::to_string(::getpid()));
    fs::create_directories(home_);
    // The final 1 overwrites any value already in the environment, so the shell never writes into
    // the user's real data folder.
    setenv("XDG_DATA_HOME", home_.c_str(), 1);
  }
  // Removes the whole tree, including the webview folder the shell created inside it.
  void TearDown() override { fs::remove_all(home_); }
  fs::path home_;
};

// The text a finished page script answered, or "error: " and the failure's message.
std::string page_script_answer(GObject* source, GAsyncResult* res) {
  // The finish call returns null exactly when it sets the error; callers tell a failure apart only
  // by the "error: " prefix.
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
  if (!value) {
    std::string text = std::string("error: ") + error->message;
    g_error_free(error);
    return text;
  }
  // jsc_value_to_string returns a newly allocated string, which is copied into the std::string and
  // then freed.
  gchar* text = jsc_value_to_string(value);
  std::string answer = text;
  g_free(text);
  g_object_unref(value);
  return answer;
}

// Runs `script` (an async function body) in the page once it has loaded, stores its JSON
// result in *result and closes the window.
ShellOptions run_in_page(std::string script, std::string* result) {
  // Job sits on the heap because both the load-changed handler and the script's completion
  // callback run after this function has returned; each receives the same pointer as its user
  // data.
  struct Job {
    std::string script;
    std::string* result;
  };
  auto* job = new Job{std::move(script), result};
  ShellOptions options;
  options.on_window_created = [job](void* view) {
    g_signal_connect(WEBKIT_WEB_VIEW(view), "load-changed",
                     G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer data) {
                       // Only a finished load runs the script; the earlier load events would call
                       // into a page that has not loaded yet.
                       if (e != WEBKIT_LOAD_FINISHED) return;
                       auto* job = static_cast<Job*>(data);
                       // The page script's value becomes JSON text: for a script of "return 1" the
                       // body is "return JSON.stringify(await (async () => {return 1})());" and
                       // the stored answer is "1".
                       const std::string body =
                           "return JSON.stringify(await (async () => {" + job->script + "})());";
                       webkit_web_view_call_async_javascript_function(
                           v, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                           +[](GObject* source, GAsyncResult* res, gpointer data) {
                             auto* job = static_cast<Job*>(data);
                             *job->result = page_script_answer(source, res);
                             // Destroying the toplevel reaches on_window_destroyed, which quits
                             // the main loop because running_ is set, so run_gtk_shell returns
                             // Kind::closed.
                             gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(source)));
                           },
                           job);
                     }),
                     job);
  };
  return options;
}

// The hook sleeps 200 ms while the page may already be sending calls. emit_then_answer sends 200
// events and then its answer from another thread; emit and the responder post to the main loop
// through the same queue, so the page must have seen all 200 events by the time its invoke
// resolves.
TEST_F(ShellTest, EventsEmittedBeforeAnAnswerArriveBeforeItAndCommandsWaitForTheHook) {
  std::atomic<bool> setup_done{false};
  std::atomic<bool> dispatched_before_setup{false};
  ShellHooks hooks;
  hooks.setup = [&](AppHandle&) -> std::optional<std::string> {
    // A slow hook: the page's first command must still wait for it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    setup_done = true;
    return std::nullopt;
  };
  hooks.dispatch = [&](AppHandle& app, CommandCall&& call) {
    // dispatched_before_setup stays false only if every dispatch came after the hook had returned.
    if (!setup_done) dispatched_before_setup = true;
    // Returning false makes the shell answer command_not_found_text(name), which is the rejection
    // the page's "nope" call catches.
    if (call.name != "emit_then_answer") return false;
    // The answer is sent from a thread other than the main one, as a long-running command would
    // send it.
    std::thread([&app, responder = call.responder] {
      for (int i = 0; i < 200; ++i)
        app.emit("test-progress", nlohmann::json{{"n", i}, {"text", "a\"b</script>"}}.dump());
      // The body is JSON text that reply_envelope places raw after "value":, so the page's invoke
      // resolves to the string "done".
      responder->respond(CommandAnswer::success("\"done\""));
    }).detach();
    return true;
  };
  std::string result;
  const ShellOutcome outcome = run_gtk_shell(test_config(), hooks,
                                             run_in_page(R"js(
    const bridge = window.__QUILLMARSH__;
    const seen = [];
    const unlisten = await bridge.listen("test-progress", (e) => seen.push(e.payload.n));
    const answer = await bridge.invoke("emit_then_answer", {});
    const atAnswer = seen.length;
    unlisten();
    let unknown;
    try { await bridge.invoke("nope"); } catch (e) { unknown = e; }
    return { answer, atAnswer, ordered: seen.every((n, i) => n === i), unknown };
  )js",
                                                         &result));
  EXPECT_EQ(outcome.kind, ShellOutcome::Kind::closed);
  ASSERT_FALSE(result.empty());
  // rfind with position 0 tests for a prefix: 0 means the page script failed, and the failure text
  // is printed.
  ASSERT_NE(result.rfind("error:", 0), 0u) << result;
  const auto json = nlohmann::json::parse(result);
  EXPECT_EQ(json["answer"], "done");
  // 200 means that every event emitted before the answer had been delivered when the answer
  // arrived.
  EXPECT_EQ(json["atAnswer"], 200);
  EXPECT_EQ(json["ordered"], true);
  EXPECT_EQ(json["unknown"], command_not_found_text("nope"));
  EXPECT_FALSE(dispatched_before_setup);
}

// When the hook fails, run() destroys the window before gtk_main ever starts and hands the hook's
// text back unchanged; afterwards no toplevel may still be visible.
TEST_F(ShellTest, AFailedHookEndsTheShellWithItsTextAndClosesTheWindow) {
  ShellHooks hooks;
  hooks.setup = [](AppHandle&) -> std::optional<std::string> { return "Query is not read-only"; };
  hooks.dispatch = [](AppHandle&, CommandCall&&) { return false; };
  const ShellOutcome outcome = run_gtk_shell(test_config(), hooks, {});
  EXPECT_EQ(outcome.kind, ShellOutcome::Kind::setup_failed);
  EXPECT_EQ(outcome.error, "Query is not read-only");
  // The list holds no references of its own, so only the list itself is freed.
  GList* windows = gtk_window_list_toplevels();
  int visible = 0;
  for (GList* w = windows; w; w = w->next)
    visible += gtk_widget_get_visible(GTK_WIDGET(w->data)) ? 1 : 0;
  g_list_free(windows);
  EXPECT_EQ(visible, 0);
}

// The threadsafe style runs the test body in a freshly started copy of the binary, so unsetting
// the display variables affects that child alone. The exit code carries the result: 0 only for
// build_failed with text that starts with "cannot open display".
TEST(ShellWithoutDisplay, ReportsThatItCannotBeBuilt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        const ShellOutcome outcome = run_gtk_shell(test_config(), {}, {});
        std::exit(outcome.kind == ShellOutcome::Kind::build_failed &&
                          outcome.error.rfind("cannot open display", 0) == 0
                      ? 0
                      : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Ends the page's web process each time the page has loaded and answered through the bridge;
// a call of the ended page is answered, and an event emitted, once the next page is there.
struct EndingPages {
  // The view is recorded so that the completion callback can end its web process.
  WebKitWebView* view = nullptr;
  AppHandle* app = nullptr;
  // Counts finished loads, the first one included; the fourth load is the last that the test
  // expects.
  int loads = 0;
  // One entry per page, recording what its echo call returned.
  std::vector<std::string> answers;
  std::shared_ptr<Responder> held;  // a call that the ended page left unanswered
};

// Each page sends a 'hold' call that is left pending and an 'echo' call, and its process is ended
// once echo has answered. The next page to load answers the held call and gets an event. Four
// loads are expected, meaning the reload limit allows three reloads after the first page and then
// leaves the window as it is.
TEST_F(ShellTest, APageWhoseProcessEndsLoadsAgainWithAWorkingBridgeAFewTimesOnly) {
  EndingPages pages;
  ShellHooks hooks;
  hooks.setup = [&](AppHandle& app) -> std::optional<std::string> {
    pages.app = &app;
    return std::nullopt;
  };
  hooks.dispatch = [&](AppHandle&, CommandCall&& call) {
    if (call.name == "hold") {
      // Keeping the responder keeps the page's reply referenced until the call is answered on a
      // later load.
      pages.held = call.responder;
    } else if (call.name == "echo") {
      // The page sends {load: N}, so the answer recorded for each page is {"load":N}.
      call.responder->respond(CommandAnswer::success(call.args.dump()));
    } else {
      return false;
    }
    return true;
  };
  ShellOptions options;
  options.on_window_created = [&pages](void* view) {
    pages.view = WEBKIT_WEB_VIEW(view);
    g_signal_connect(pages.view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer data) {
                       if (e != WEBKIT_LOAD_FINISHED) return;
                       auto* pages = static_cast<EndingPages*>(data);
                       ++pages->loads;
                       if (pages->held) {
                         // This answer goes to the reply of a page whose process has ended; the
                         // new page must still load and answer normally afterwards.
                         pages->held->respond(CommandAnswer::success("\"late\""));
                         pages->held.reset();
                         pages->app->emit("test-progress", "{}");
                       }
                       const std::string body =
                           "window.__QUILLMARSH__.invoke('hold');"
                           "return JSON.stringify(await window.__QUILLMARSH__.invoke("
                           "'echo', {load: " +
                           std::to_string(pages->loads) + "}));";
                       webkit_web_view_call_async_javascript_function(
                           v, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                           +[](GObject* source, GAsyncResult* res, gpointer data) {
                             auto* pages = static_cast<EndingPages*>(data);
                             pages->answers.push_back(page_script_answer(source, res));
                             // Ending the process fires web-process-terminated, and
                             // on_web_process_terminated reloads the start page while ReloadLimit
                             // still allows it.
                             webkit_web_view_terminate_web_process(pages->view);
                             // After the last allowed reload the window stays as it is; close it a
                             // while later, time enough for a reload that should not come.
                             if (pages->loads == 1 + 3) {
                               g_timeout_add(
                                   3000,
                                   +[](gpointer view) -> gboolean {
                                     gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(view)));
                                     return G_SOURCE_REMOVE;
                                   },
                                   pages->view);
                             }
                           },
                           pages);
                     }),
                     &pages);
  };
  EXPECT_EQ(run_gtk_shell(test_config(), hooks, options).kind, ShellOutcome::Kind::closed);
  EXPECT_EQ(pages.loads, 4);
  EXPECT_EQ(pages.answers, (std::vector<std::string>{R"({"load":1})", R"({"load":2})",
                                                     R"({"load":3})", R"({"load":4})"}));
}

// is_app_uri needs the exact origin followed by '/'. With the bare origin the next character is
// the terminating NUL, with "localhost.evil" it is '.', and strncmp compares case-sensitively,
// which rejects the upper-case scheme.
TEST(AppUri, OnlyTheApplicationsOwnOriginCounts) {
  EXPECT_TRUE(is_app_uri("quillmarsh://localhost/index.html"));
  EXPECT_TRUE(is_app_uri("quillmarsh://localhost/"));
  for (const char* uri :
       {"quillmarsh://localhost", "quillmarsh://localhost.evil/", "quillmarsh://other/",
        "file:///etc/passwd", "https://localhost/", "QUILLMARSH://localhost/", "about:blank", ""}) {
    EXPECT_FALSE(is_app_uri(uri)) << uri;
  }
  EXPECT_FALSE(is_app_uri(nullptr));
}

}  // namespace
}  // namespace quillmarsh::shell

namespace quillmarsh::shell {
namespace {

// Answers the file chooser that appears: picks `file`, or cancels when it is empty. The
// chooser refuses an accept until it has taken in the file name, so this keeps answering
// until the chooser is gone.
struct ChooserAnswer {
  std::string file;
  // Set once a chooser has been found and answered; from then on, no visible chooser means that it
  // has closed.
  bool answered = false;
  // Atomic because the worker thread polls it while this callback sets it on the main loop.
  std::atomic<bool> finished{false};  // the chooser it answered is gone
};

// A timeout callback on the main loop. It looks for a visible GtkFileChooserDialog among the
// toplevels, which is the form the test expects the native chooser to take under this display.
gboolean answer_file_chooser(gpointer data) {
  auto* answer = static_cast<ChooserAnswer*>(data);
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* chooser = nullptr;
  for (GList* w = windows; w; w = w->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
      chooser = GTK_WIDGET(w->data);
  }
  g_list_free(windows);
  if (!chooser) {
    // Before answering, no chooser only means that the dialog has not appeared yet, so polling
    // goes on.
    if (!answer->answered) return G_SOURCE_CONTINUE;
    answer->finished = true;
    return G_SOURCE_REMOVE;
  }
  answer->answered = true;
  if (answer->file.empty()) {
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  } else {
    gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(chooser), answer->file.c_str());
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  }
  // Staying scheduled lets a refused accept be sent again on the next tick, and lets the chooser's
  // closing be noticed.
  return G_SOURCE_CONTINUE;
}

// pick_file called off the main thread posts run_file_dialog to the main loop and blocks on a
// future. The first call accepts the file and the second cancels, which must yield nullopt. An
// idle callback then destroys the toplevels, which ends the loop.
TEST_F(ShellTest, TheOpenFileDialogRunsOnTheMainThreadForABlockingCaller) {
  const std::string chosen = (home_ / "archive.pst").string();
  // The file is created so that the chooser has a real file to select inside the test's data home.
  std::ofstream(chosen) << "x";
  ChooserAnswer pick, dismiss;
  pick.file = chosen;
  std::optional<std::filesystem::path> first, second;
  bool first_set = false;
  ShellHooks hooks;
  hooks.setup = [&](AppHandle& app) -> std::optional<std::string> {
    // The way the import's blocking task will call it: off the main thread, waiting.
    std::thread([&] {
      g_timeout_add(100, answer_file_chooser, &pick);
      first = app.pick_file({"Outlook archive", {"pst"}});
      first_set = true;
      while (!pick.finished) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      g_timeout_add(100, answer_file_chooser, &dismiss);
      second = app.pick_file({"Outlook archive", {"pst"}});
      g_idle_add(
          +[](gpointer) -> gboolean {
            // Destroying the shell's window runs on_window_destroyed, which quits gtk_main.
            for (GList* w = gtk_window_list_toplevels(); w; w = w->next)
              gtk_widget_destroy(GTK_WIDGET(w->data));
            return G_SOURCE_REMOVE;
          },
          nullptr);
    }).detach();
    return std::nullopt;
  };
  hooks.dispatch = [](AppHandle&, CommandCall&&) { return false; };
  run_gtk_shell(test_config(), hooks, {});
  // first_set shows that the worker got past the first pick before the loop ended.
  ASSERT_TRUE(first_set);
  EXPECT_EQ(first, std::filesystem::path(chosen));
  EXPECT_EQ(second, std::nullopt);
}

}  // namespace
}  // namespace quillmarsh::shell

namespace quillmarsh::shell {
namespace {

// Asset tables of a small test site, compressed as the build step does.
class TestSite {
 public:
  // Each text is compressed with Brotli into a buffer of the largest possible size, which is then
  // cut down to the size actually written.
  TestSite(std::vector<std::pair<std::string, std::string>> files) {
    for (auto& [path, text] : files) {
      std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()));
      std::size_t size = out.size();
      BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                            text.size(), reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                            out.data());
      out.resize(size);
      paths_.push_back(std::move(path));
      bytes_.push_back(std::move(out));
    }
    // The asset entries point into bytes_, and they are built only after every push, so the
    // pointers stay valid for as long as the TestSite lives.
    for (std::size_t i = 0; i < paths_.size(); ++i) {
      assets_.push_back({paths_[i], bytes_[i].data(), bytes_[i].size()});
    }
    // A seed that separates the paths, as embed_assets finds it.
    slots_.assign(assets_.size() * 2, config::kEmptySlot);
    for (;; ++seed_) {
      std::fill(slots_.begin(), slots_.end(), config::kEmptySlot);
      bool clash = false;
      for (std::size_t i = 0; i < assets_.size() && !clash; ++i) {
        auto& slot = slots_[config::asset_path_hash(seed_, paths_[i]) % slots_.size()];
        clash = slot != config::kEmptySlot;
        slot = static_cast<std::uint32_t>(i);
      }
      if (!clash) break;
    }
  }
  // The tests keep the TestSite in scope for the whole shell run.
  config::AssetProvider provider() const { return config::AssetProvider(assets_, slots_, seed_); }

 private:
  std::vector<std::string> paths_;
  std::vector<std::vector<std::uint8_t>> bytes_;
  std::vector<config::EmbeddedAsset> assets_;
  std::vector<std::uint32_t> slots_;
  std::uint32_t seed_ = 0;
};

// Checks what the served site may do under the shell's policy. The module script, the stylesheet
// and both kinds of worker are expected to work, while the inline script is expected not to run.
// Both workers report a secure context, and the scheme is registered as secure in create_context.
TEST_F(ShellTest, ServedFilesRunAsScriptsStylesAndWorkersUnderThePolicy) {
  const TestSite site({
      {"/index.html",
       "<!doctype html><html><head><link rel=stylesheet href=/style.css>"
       "<script type=module src=/main.js></script>"
       "<script>window.inlineRan = true</script></head><body><p id=p>x</p></body></html>"},
      {"/main.js", "window.moduleRan = true;"},
      {"/style.css", "#p { color: rgb(4, 5, 6); }"},
      {"/worker.js",
       "self.onmessage = (e) => self.postMessage({ echo: e.data, secure: self.isSecureContext });"},
  });
  config::AppConfig config = test_config();
  config.assets = site.provider();
  ShellHooks hooks;
  hooks.setup = [](AppHandle&) -> std::optional<std::string> { return std::nullopt; };
  hooks.dispatch = [](AppHandle&, CommandCall&&) { return false; };
  std::string result;
  run_gtk_shell(std::move(config), hooks,
                run_in_page(R"js(
    const worker = (type) => new Promise((resolve) => {
      const w = new Worker("/worker.js", { type });
      w.onmessage = (e) => resolve(e.data);
      w.onerror = () => resolve("failed");
      w.postMessage(type);
    });
    // The load can finish before a busy machine has run the module script; give it a
    // bounded while, so a script that never runs still fails.
    const started = Date.now();
    while (window.moduleRan !== true && Date.now() - started < 5000) {
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    return {
      module: window.moduleRan === true,
      inline: window.inlineRan === true,
      color: getComputedStyle(document.getElementById("p")).color,
      classic: await worker("classic"),
      moduleWorker: await worker("module"),
    };
  )js",
                            &result));
  ASSERT_NE(result.rfind("error:", 0), 0u) << result;
  EXPECT_EQ(nlohmann::json::parse(result),
            nlohmann::json::parse(R"json({"module":true,"inline":false,"color":"rgb(4, 5, 6)",
              "classic":{"echo":"classic","secure":true},
              "moduleWorker":{"echo":"module","secure":true}})json"));
}

}  // namespace
}  // namespace quillmarsh::shell

namespace quillmarsh::shell {
namespace {

// Opens the page's context menu twice through the keyboard's menu signal, first on a
// selection in a text box, then with nothing selected, and records the stock actions of
// every menu that reaches the signal after the shell's own handler.
struct MenuProbe {
  WebKitWebView* view = nullptr;
  // Selects which list in seen collects the actions of the menu that arrives.
  int phase = 0;
  // Id of the pending fallback timeout, or 0. A menu that arrives in the first phase cancels it.
  guint timeout = 0;
  std::vector<std::vector<WebKitContextMenuAction>> seen{2};
};

void run_script(MenuProbe* probe, const char* script, GAsyncReadyCallback done) {
  webkit_web_view_call_async_javascript_function(probe->view, script, -1, nullptr, nullptr, nullptr,
                                                 nullptr, done, probe);
}

// popup-menu stands in for the keyboard's menu key. The timeout moves on even when no menu reaches
// the handler, so the test cannot hang.
void open_menu(MenuProbe* probe, guint wait_ms, GSourceFunc after) {
  gboolean handled = FALSE;
  g_signal_emit_by_name(probe->view, "popup-menu", &handled);
  probe->timeout = g_timeout_add(wait_ms, after, probe);
}

// Closing the window ends the main loop, and with it run_gtk_shell.
gboolean finish_probe(gpointer data) {
  auto* probe = static_cast<MenuProbe*>(data);
  probe->timeout = 0;
  gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(probe->view)));
  return G_SOURCE_REMOVE;
}

// Clears focus and selection and then focuses the plain paragraph, so that the second menu has
// nothing to edit. This menu gets 1500 ms to appear before the probe finishes.
gboolean second_phase(gpointer data) {
  auto* probe = static_cast<MenuProbe*>(data);
  probe->timeout = 0;
  probe->phase = 1;
  run_script(
      probe,
      "document.activeElement.blur(); getSelection().removeAllRanges(); "
      "document.getElementById('p').focus(); return true;",
      +[](GObject*, GAsyncResult*, gpointer data) {
        open_menu(static_cast<MenuProbe*>(data), 1500, finish_probe);
      });
  return G_SOURCE_REMOVE;
}

// The probe's handler is connected after create_window has connected the shell's own, so it
// records only the menus for which the shell's handler returned FALSE. A menu the shell suppresses
// never reaches it.
TEST_F(ShellTest, TheContextMenuOffersOnlyEditingEntries) {
  const TestSite site(std::vector<std::pair<std::string, std::string>>{
      {"/index.html",
       "<!doctype html><html><body><textarea id=t>some words</textarea>"
       "<p id=p tabindex=0>plain text</p></body></html>"},
  });
  config::AppConfig config = test_config();
  config.assets = site.provider();
  ShellHooks hooks;
  hooks.setup = [](AppHandle&) -> std::optional<std::string> { return std::nullopt; };
  hooks.dispatch = [](AppHandle&, CommandCall&&) { return false; };
  MenuProbe probe;
  ShellOptions options;
  options.on_window_created = [&probe](void* view) {
    probe.view = WEBKIT_WEB_VIEW(view);
    g_signal_connect(
        probe.view, "context-menu",
        G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                       gpointer data) -> gboolean {
          auto* probe = static_cast<MenuProbe*>(data);
          for (GList* i = webkit_context_menu_get_items(menu); i; i = i->next) {
            probe->seen[probe->phase].push_back(
                webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(i->data)));
          }
          // The first menu has arrived: its 5000 ms fallback is dropped and the second phase
          // starts right away.
          if (probe->phase == 0 && probe->timeout) {
            g_source_remove(probe->timeout);
            probe->timeout = g_idle_add(second_phase, probe);
          }
          return TRUE;  // never shown: nothing may wait on a menu
        }),
        &probe);
    g_signal_connect(probe.view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                       if (event != WEBKIT_LOAD_FINISHED) return;
                       run_script(
                           static_cast<MenuProbe*>(data),
                           "const t = document.getElementById('t'); t.focus(); "
                           "t.select(); return true;",
                           +[](GObject*, GAsyncResult*, gpointer data) {
                             // The first menu gets up to 5000 ms, after which the second phase
                             // starts anyway.
                             open_menu(static_cast<MenuProbe*>(data), 5000, second_phase);
                           });
                     }),
                     &probe);
  };
  run_gtk_shell(std::move(config), hooks, options);

  // A selection in a text box: the editing entries, and nothing else.
  const auto& editing = probe.seen[0];
  ASSERT_FALSE(editing.empty()) << "no context menu reached the page's handler";
  for (auto action : {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY,
                      WEBKIT_CONTEXT_MENU_ACTION_PASTE, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL}) {
    EXPECT_NE(std::find(editing.begin(), editing.end(), action), editing.end()) << action;
  }
  // With nothing to edit, WebKit's menu holds only navigation: no menu is shown at all.
  for (const auto& menu : probe.seen) {
    for (auto action : menu) {
      // Items without a stock action report NO_ACTION and are let through; every other entry must
      // be an editing action.
      EXPECT_TRUE(action == WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION || is_editing_action(action))
          << action;
    }
  }
  // Empty because the shell's handler returned TRUE for a menu with nothing to edit, which ended
  // the signal's emission before the probe's handler ran.
  EXPECT_TRUE(probe.seen[1].empty());
}

}  // namespace
}  // namespace quillmarsh::shell
