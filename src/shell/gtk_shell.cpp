#include "src/shell/gtk_shell.h"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <nlohmann/json.hpp>
#include <string_view>
#include <thread>

#include "src/lib/command_message.h"
#include "src/lib/command_texts.h"
#include "src/lib/data_folder.h"
#include "src/lib/runtime.h"
#include "src/shell/bridge_script.h"
#include "src/shell/context_menu.h"
#include "src/shell/drop_events.h"
#include "src/shell/mime_type.h"
#include "src/shell/reload_limit.h"

namespace quillmarsh::shell {
namespace {

// Every answer and every event reaches the page through this one queue on the main loop:
// idle sources of one priority run in the order they were added, so an event a command
// emits before answering is delivered before its answer.
void post_to_main(std::function<void()> work) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(work)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

std::string reply_envelope(const CommandAnswer& answer) {
  if (answer.ok) {
    // Sized once: a large body is copied exactly once more here.
    static constexpr std::string_view kHead = "{\"ok\":true,\"value\":";
    const std::string_view body = answer.body.empty() ? std::string_view("null") : answer.body;
    std::string envelope;
    envelope.reserve(kHead.size() + body.size() + 1);
    envelope += kHead;
    envelope += body;
    envelope += '}';
    return envelope;
  }
  return nlohmann::json{{"ok", false}, {"error", answer.error}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A case-insensitive glob for one extension: "pst" -> "*.[pP][sS][tT]".
std::string extension_pattern(const std::string& extension) {
  std::string pattern = "*.";
  for (char c : extension) {
    if (g_ascii_isalpha(c)) {
      pattern += '[';
      pattern += g_ascii_tolower(c);
      pattern += g_ascii_toupper(c);
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

bool has_uri_list_target(GdkDragContext* context) {
  const GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
  }
  return false;
}

// A drag of files from another application; drags that start inside the page (selected
// text, images) stay WebKit's own.
bool is_external_file_drag(GdkDragContext* context) {
  return gtk_drag_get_source_widget(context) == nullptr && has_uri_list_target(context);
}

class GtkShell final : public AppHandle {
 public:
  GtkShell(config::AppConfig config, ShellHooks hooks, ShellOptions options)
      : config_(std::move(config)),
        hooks_(std::move(hooks)),
        options_(options),
        main_thread_(std::this_thread::get_id()),
        drops_([this](std::string_view event, std::string payload) {
          emit(event, std::move(payload));
        }) {}

  // AppHandle
  std::string identifier() const override { return config_.identifier; }
  std::optional<std::filesystem::path> data_home() const override {
    return xdg_data_home(g_getenv("XDG_DATA_HOME"), g_getenv("HOME"));
  }
  StateRegistry& states() override { return states_; }
  Runtime& runtime() override {
    std::call_once(runtime_once_, [this] { runtime_ = std::make_unique<Runtime>(); });
    return *runtime_;
  }
  void emit(std::string_view event, std::string payload_json) override {
    post_to_main([this, event = std::string(event), payload = std::move(payload_json)] {
      deliver_event(event, payload);
    });
  }
  std::optional<std::filesystem::path> pick_file(const FileFilter& filter) override {
    if (std::this_thread::get_id() == main_thread_) return run_file_dialog(filter);
    std::promise<std::optional<std::filesystem::path>> chosen;
    auto result = chosen.get_future();
    post_to_main([&] { chosen.set_value(run_file_dialog(filter)); });
    return result.get();
  }

  ShellOutcome run() {
    // Once per process: GLib refuses a second application name.
    static const bool named = [this] {
      g_set_prgname(config_.identifier.c_str());
      g_set_application_name(config_.product_name.c_str());
      return true;
    }();
    (void)named;
    if (!gtk_init_check(nullptr, nullptr)) {
      const char* display = g_getenv("DISPLAY");
      return {ShellOutcome::Kind::build_failed,
              fmt::format("cannot open display: {}", display ? display : ""), 0};
    }
    create_window();
    if (options_.on_window_created) options_.on_window_created(view_);
    // The hook runs before the loop serves anything, so every command call the page sends
    // meanwhile waits and then finds the states registered.
    if (auto error = hooks_.setup ? hooks_.setup(*this) : std::nullopt) {
      gtk_widget_destroy(window_);
      return {ShellOutcome::Kind::setup_failed, *error, 0};
    }
    running_ = true;
    gtk_main();
    return {ShellOutcome::Kind::closed, "", 0};
  }

 private:
  WebKitWebContext* create_context() {
    WebKitWebsiteDataManager* manager = nullptr;
    if (auto home = data_home()) {
      // Local storage lives beside the database, so it survives restarts with it.
      const auto folder = *home / config_.identifier;
      // WebKit would create the folder with its own mode before the start-up hook does;
      // a failure here is the hook's to report.
      create_private_folder(folder);
      const auto cache = std::filesystem::path(g_get_user_cache_dir()) / config_.identifier;
      manager = webkit_website_data_manager_new("base-data-directory", (folder / "webview").c_str(),
                                                "base-cache-directory", (cache / "webview").c_str(),
                                                nullptr);
    } else {
      manager = webkit_website_data_manager_new_ephemeral();
    }
    auto* context = WEBKIT_WEB_CONTEXT(
        g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager, nullptr));
    g_object_unref(manager);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Secure: randomUUID, crypto.subtle and local storage; CORS-enabled: module scripts and
    // module workers load from it.
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
    // The page has nothing to download; a download would write outside the data folder.
    g_signal_connect(context, "download-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) {
                       webkit_download_cancel(download);
                     }),
                     nullptr);
    webkit_web_context_register_uri_scheme(context, kScheme, &GtkShell::on_scheme_request, this,
                                           nullptr);

    if (options_.automation) {
      webkit_web_context_set_automation_allowed(context, TRUE);
      g_signal_connect(context, "automation-started", G_CALLBACK(&GtkShell::on_automation_started),
                       this);
    }
    return context;
  }

  void create_window() {
    WebKitWebContext* context = create_context();

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* script =
        webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    g_signal_connect(
        content, (std::string("script-message-with-reply-received::") + kBridgeHandlerName).c_str(),
        G_CALLBACK(&GtkShell::on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content, kBridgeHandlerName, nullptr);

#ifdef NDEBUG
    const gboolean developer_tools = FALSE;
#else
    const gboolean developer_tools = TRUE;
#endif
    WebKitSettings* settings = webkit_settings_new_with_settings(
        "enable-developer-extras", developer_tools, "javascript-can-open-windows-automatically",
        FALSE, "allow-file-access-from-file-urls", FALSE, "allow-universal-access-from-file-urls",
        FALSE, "allow-modal-dialogs", FALSE, "enable-back-forward-navigation-gestures", FALSE,
        "enable-html5-local-storage", TRUE, "enable-write-console-messages-to-stdout",
        options_.automation ? TRUE : FALSE, nullptr);

    view_ = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, "settings",
        settings, "is-controlled-by-automation", options_.automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    g_object_unref(context);

    g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkShell::on_decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(&GtkShell::on_create), this);
    // The page (or the automation driver) asked to close: closing the one window ends the app.
    g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                       auto* shell = static_cast<GtkShell*>(self);
                       if (shell->window_) gtk_widget_destroy(shell->window_);
                     }),
                     this);
    g_signal_connect(view_, "web-process-terminated",
                     G_CALLBACK(&GtkShell::on_web_process_terminated), this);
    g_signal_connect(view_, "permission-request", G_CALLBACK(&GtkShell::on_permission_request),
                     this);
    g_signal_connect(view_, "context-menu", G_CALLBACK(&GtkShell::on_context_menu), this);
    // "script-dialog" keeps WebKit's own handler: the workspace asks through confirm() and
    // prompt(), and the automation driver answers those same dialogs.
    if (config_.window.file_drop) {
      g_signal_connect(view_, "drag-motion", G_CALLBACK(&GtkShell::on_drag_motion), this);
      g_signal_connect(view_, "drag-leave", G_CALLBACK(&GtkShell::on_drag_leave), this);
      g_signal_connect(view_, "drag-drop", G_CALLBACK(&GtkShell::on_drag_drop), this);
      g_signal_connect(view_, "drag-data-received", G_CALLBACK(&GtkShell::on_drag_data_received),
                       this);
    }

    const auto& w = config_.window;
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_window_set_title(window, w.title.c_str());
    gtk_window_set_default_size(window, w.width, w.height);
    GdkGeometry geometry{};
    geometry.min_width = w.min_width;
    geometry.min_height = w.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(window, w.resizable);
    gtk_window_set_decorated(window, w.decorations);
    gtk_window_set_deletable(window, w.closable);
    gtk_window_set_accept_focus(window, w.focusable);
    gtk_window_set_skip_taskbar_hint(window, w.skip_taskbar);
    gtk_window_set_keep_above(window, w.always_on_top);
    gtk_window_set_keep_below(window, w.always_on_bottom);
    if (config_.icon.rgba.size() == config::WindowIcon::kSize * config::WindowIcon::kSize * 4u) {
      GdkPixbuf* icon = gdk_pixbuf_new_from_data(
          config_.icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, config::WindowIcon::kSize,
          config::WindowIcon::kSize, config::WindowIcon::kSize * 4, nullptr, nullptr);
      gtk_window_set_icon(window, icon);
      g_object_unref(icon);
    }
    g_signal_connect(window_, "destroy", G_CALLBACK(&GtkShell::on_window_destroyed), this);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

    load_start_page();
    if (w.visible) {
      gtk_widget_show_all(window_);
      if (w.focus) gtk_window_present(window);
    }
  }

  void load_start_page() {
    const std::string start = std::string(kAppOrigin) + "/" + config_.window.url;
    webkit_web_view_load_uri(view_, start.c_str());
  }

  bool page_is_ours() const { return view_ && is_app_uri(webkit_web_view_get_uri(view_)); }

  void deliver_event(const std::string& event, const std::string& payload) {
    if (!view_ || !page_is_ours() ||
        !config_.window_may(config_.window.label, "core:event:default"))
      return;
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert(&arguments, "name", "s", event.c_str());
    g_variant_dict_insert(&arguments, "payload", "s", payload.c_str());
    const std::string body = std::string("window.") + kEventEntryName + "(name, payload);";
    webkit_web_view_call_async_javascript_function(view_, body.c_str(), -1,
                                                   g_variant_dict_end(&arguments), nullptr, nullptr,
                                                   nullptr, nullptr, nullptr);
  }

  std::optional<std::filesystem::path> run_file_dialog(const FileFilter& filter) {
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new("Open", window_ ? GTK_WINDOW(window_) : nullptr,
                                    GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
    GtkFileFilter* file_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(file_filter, filter.name.c_str());
    for (const auto& extension : filter.extensions) {
      gtk_file_filter_add_pattern(file_filter, extension_pattern(extension).c_str());
    }
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), file_filter);  // takes the filter
    std::optional<std::filesystem::path> chosen;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
      if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
        chosen = std::filesystem::path(name);
        g_free(name);
      }
    }
    g_object_unref(dialog);
    return chosen;
  }

  // --- signal handlers -----------------------------------------------------------------

  static void on_window_destroyed(GtkWidget*, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    shell->view_ = nullptr;
    shell->window_ = nullptr;
    if (shell->running_) gtk_main_quit();
  }

  static void respond_to_scheme(WebKitURISchemeRequest* request, const std::string& csp,
                                guint status, const char* reason, const std::string& content_type,
                                GBytes* body) {
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, g_bytes_get_size(body));
    webkit_uri_scheme_response_set_status(response, status, reason);
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    // With nosniff WebKit judges worker scripts by this header alone, not by the response's
    // content type; without it no worker would start.
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(body);
  }

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::optional<std::vector<std::uint8_t>> bytes;
    std::string path;
    if (is_app_uri(uri)) {
      // Paths are compared decoded; an encoded slash could name nothing in the table.
      if (gchar* decoded =
              g_uri_unescape_string(webkit_uri_scheme_request_get_path(request), "/")) {
        path = decoded;
        g_free(decoded);
        bytes = shell->config_.assets.get(path);
      }
    }
    if (!bytes) {
      static constexpr char kNotFound[] = "Not found";
      respond_to_scheme(request, shell->config_.csp, 404, "Not Found", "text/plain; charset=utf-8",
                        g_bytes_new_static(kNotFound, sizeof kNotFound - 1));
      return;
    }
    auto* owned = new std::vector<std::uint8_t>(std::move(*bytes));
    GBytes* body = g_bytes_new_with_free_func(
        owned->data(), owned->size(),
        [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, owned);
    respond_to_scheme(request, shell->config_.csp, 200, "OK", mime_type_for(path), body);
  }

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    JSCContext* context = jsc_value_get_context(value);
    auto answer_now = [&](const CommandAnswer& answer) {
      JSCValue* text = jsc_value_new_string(context, reply_envelope(answer).c_str());
      webkit_script_message_reply_return_value(reply, text);
      g_object_unref(text);
    };
    if (!shell->page_is_ours()) {
      answer_now(
          CommandAnswer::failure("Commands are accepted only from the application's own pages."));
      return TRUE;
    }
    std::optional<CommandCall> read;
    if (jsc_value_is_string(value)) {
      // As bytes with their length: a NUL inside the text must reach the reader, which
      // refuses it, rather than end the text early.
      GBytes* bytes = jsc_value_to_string_as_bytes(value);
      gsize size = 0;
      const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
      try {
        read = read_command_message(std::string_view(data ? data : "", size));
      } catch (const std::bad_alloc&) {
        // A message too large to build is one that cannot be read.
      }
      g_bytes_unref(bytes);
    }
    if (!read) {
      answer_now(CommandAnswer::failure(kUnreadableCallText));
      return TRUE;
    }
    CommandCall call = std::move(*read);

    webkit_script_message_reply_ref(reply);
    g_object_ref(context);
    // Runs on whichever thread answers. Running out of memory while the envelope is built
    // throws out of here, and the responder answers the call's failure text instead.
    call.responder = std::make_shared<Responder>([reply, context](CommandAnswer answer) {
      std::string envelope = reply_envelope(answer);
      answer = CommandAnswer{};
      post_to_main([reply, context, envelope = std::move(envelope)] {
        JSCValue* text = jsc_value_new_string(context, envelope.c_str());
        webkit_script_message_reply_return_value(reply, text);
        g_object_unref(text);
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
      });
    });
    auto responder = call.responder;
    const std::string name = call.name;
    if (!shell->hooks_.dispatch || !shell->hooks_.dispatch(*shell, std::move(call))) {
      responder->respond(CommandAnswer::failure(command_not_found_text(name)));
    }
    return TRUE;
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer) {
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(decision);
        return TRUE;
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // A dropped file, a link or a script must never take the window away from the
        // application, where the page would keep nothing of its own.
        if (is_app_uri(uri)) {
          webkit_policy_decision_use(decision);
        } else {
          webkit_policy_decision_ignore(decision);
        }
        return TRUE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
        // Something the view cannot show would become a download into the user's folders.
        if (webkit_response_policy_decision_is_mime_type_supported(
                WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
          webkit_policy_decision_use(decision);
        } else {
          webkit_policy_decision_ignore(decision);
        }
        return TRUE;
      default:
        return FALSE;
    }
  }

  // The page's process ended (a crash, the out-of-memory killer): a new one loads the page
  // again, which reads everything back from the database. Native work goes on meanwhile;
  // its answers and events for the ended page are dropped on the way.
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                        gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    if (!shell->reloads_.allow(ReloadLimit::Clock::now())) return;
    // Not inside the signal: WebKit is still taking the ended process down.
    post_to_main([shell] {
      if (shell->view_) shell->load_start_page();
    });
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request,
                                        gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
  }

  // Returning TRUE shows no menu: one with nothing left to edit would be an empty box.
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                  WebKitHitTestResult*, gpointer) {
    return keep_editing_entries(menu) ? FALSE : TRUE;
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, shell->config_.product_name.c_str());
    webkit_application_info_set_version(info, shell->config_.version.major,
                                        shell->config_.version.minor, shell->config_.version.patch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(+[](WebKitAutomationSession*, gpointer s) -> WebKitWebView* {
                       return static_cast<GtkShell*>(s)->view_;
                     }),
                     self);
  }

  static gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time,
                                 gpointer self) {
    if (!is_external_file_drag(context)) return FALSE;
    static_cast<GtkShell*>(self)->drops_.motion();
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
  }

  static void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer self) {
    if (!is_external_file_drag(context)) return;
    auto* shell = static_cast<GtkShell*>(self);
    g_signal_stop_emission_by_name(widget, "drag-leave");
    shell->drops_.leave();
    // GTK sends a leave right before a drop; only a leave that no drop follows is one.
    post_to_main([shell] { shell->drops_.settle_leave(); });
  }

  static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                               gpointer self) {
    if (!is_external_file_drag(context)) return FALSE;
    static_cast<GtkShell*>(self)->drops_.drop_started();
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
    return TRUE;
  }

  static void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint,
                                    GtkSelectionData* data, guint, guint time, gpointer self) {
    if (!is_external_file_drag(context)) return;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    std::vector<std::string> uris;
    if (gchar** list = gtk_selection_data_get_uris(data)) {
      for (gchar** u = list; *u; ++u) uris.emplace_back(*u);
      g_strfreev(list);
    }
    static_cast<GtkShell*>(self)->drops_.dropped(paths_from_uri_list(uris));
    gtk_drag_finish(context, TRUE, FALSE, time);
  }

  config::AppConfig config_;
  ShellHooks hooks_;
  ShellOptions options_;
  std::thread::id main_thread_;
  StateRegistry states_;
  std::once_flag runtime_once_;
  std::unique_ptr<Runtime> runtime_;
  DropTracker drops_;
  ReloadLimit reloads_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool running_ = false;
};

}  // namespace

bool is_app_uri(const char* uri) {
  if (!uri) return false;
  const std::size_t n = std::strlen(kAppOrigin);
  return std::strncmp(uri, kAppOrigin, n) == 0 && uri[n] == '/';
}

ShellOutcome run_gtk_shell(config::AppConfig config, ShellHooks hooks, ShellOptions options) {
  // Never deleted: the process ends right after the loop, and tasks still running on the
  // blocking pool (an import, a dialog) must not hold up that end.
  auto* shell = new GtkShell(std::move(config), std::move(hooks), options);
  return shell->run();
}

}  // namespace quillmarsh::shell
