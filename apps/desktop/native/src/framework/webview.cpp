#include "framework/webview.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "common/log.hpp"
#include "framework/bridge_script.hpp"
#include "framework/main_thread.hpp"
#include "framework/router.hpp"

namespace plimo::framework {
namespace {

using nlohmann::json;

constexpr const char* kScheme = "app";
constexpr const char* kOrigin = "app://main";

// JSON as text that is safe inside a script and never throws on bad UTF-8.
std::string to_text(const json& value) { return value.dump(-1, ' ', true, json::error_handler_t::replace); }
std::string to_text(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
}

bool is_app_uri(const char* uri) {
  if (!uri) return false;
  std::string_view text(uri);
  return text.starts_with(std::string(kOrigin) + "/") || text == kOrigin;
}

struct Window;
// Declared ahead because `PendingAnswer` queues scripts for a `Window` before that type is
// defined.
void run_script(Window& window, const std::string& script);

// A call from the page, answered by a script run in the page, the way events are
// delivered: both are queued to the main thread and run there in the order the core
// gave them, so the page sees answers and events in that order.
class PendingAnswer {
 public:
  // The owner is the `AppCore` as a type-erased shared pointer. The window is one of its windows.
  PendingAnswer(std::shared_ptr<void> owner, Window* window, std::string id)
      : owner_(std::move(owner)), window_(window), id_(std::move(id)) {}
  // This runs when the last copy held by the resolve and reject lambdas goes away, which may
  // happen on any thread.
  ~PendingAnswer() {
    // A handler that dropped the call without answering must not leave the page waiting.
    if (!answered_.exchange(true))
      queue(nlohmann::ordered_json{{"ok", false}, {"error", "the command ended without an answer"}});
  }
  PendingAnswer(const PendingAnswer&) = delete;
  PendingAnswer& operator=(const PendingAnswer&) = delete;

  // Any thread; the router lets each call answer once.
  void answer(const nlohmann::ordered_json& envelope) {
    // A plain store suffices because the router's wrappers already allow one answer. It only stops
    // the destructor's fallback.
    answered_ = true;
    queue(envelope);
  }

 private:
  void queue(const nlohmann::ordered_json& envelope) {
    // For id "7" and {"ok":true,"value":3}, this builds
    // window.__PLIMO__&&window.__PLIMO__.__answer("7",{"ok":true,"value":3}); and the guard makes
    // it a no-op when the bridge object is absent.
    std::string script =
        "window.__PLIMO__&&window.__PLIMO__.__answer(" + to_text(json(id_)) + "," + to_text(envelope) + ");";
    // The owner copy keeps the `AppCore`, and with it the `Window` in its `windows_`, alive until
    // the job has run on the main thread.
    run_on_main([owner = owner_, window = window_, script = std::move(script)] { run_script(*window, script); });
  }

  std::shared_ptr<void> owner_;  // keeps the window's owner alive until the script has run
  Window* window_;
  std::string id_;
  std::atomic<bool> answered_{false};
};

// Answers a message that carries no usable call id on WebKit's own reply.
void refuse_on_reply(WebKitScriptMessageReply* reply, JSCValue* message, const std::string& text) {
  // The refusal uses the same `{ok, error}` envelope as a normal answer but travels back as a JS
  // string on WebKit's reply.
  std::string envelope = to_text(nlohmann::ordered_json{{"ok", false}, {"error", text}});
  JSCValue* value = jsc_value_new_string(jsc_value_get_context(message), envelope.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

class AppCore;

// Each `Window` is held by `unique_ptr` in `AppCore::windows_`, so its address stays fixed as the
// vector grows. Signal handlers and `PendingAnswer` keep that address.
struct Window {
  WindowConfig config;
  GtkWidget* gtk_window = nullptr;
  WebKitWebView* view = nullptr;  // null once the view is destroyed
  AppCore* app = nullptr;
};

// Main thread only. Scripts run in the page in the order they are given here.
void run_script(Window& window, const std::string& script) {
  // Scripts queued after the view was destroyed are dropped here.
  if (window.view)
    webkit_web_view_evaluate_javascript(window.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

class AppCore : public AppHandle, public WindowOps, public std::enable_shared_from_this<AppCore> {
 public:
  // The script is built on the calling thread and run on the main thread in every window. For
  // event "saved" with payload {"n":1}, the page gets __dispatch("saved",{"n":1}).
  void emit(const std::string& event, const json& payload) override {
    std::string script =
        "window.__PLIMO__&&window.__PLIMO__.__dispatch(" + to_text(json(event)) + "," + to_text(payload) + ");";
    // A weak pointer lets a queued event lapse if the app is gone, unlike `PendingAnswer`, which
    // holds its owner.
    std::weak_ptr<AppCore> weak = weak_from_this();
    run_on_main([weak, script = std::move(script)] {
      auto self = weak.lock();
      if (!self) return;
      for (auto& window : self->windows_) run_script(*window, script);
    });
  }
  ManagedState& state() override { return state_; }

  // The app_* operations are answered from the context. Note that the version comes from the
  // config, not the package. Window operations need a window with this label and a GTK window,
  // otherwise nullopt makes the router report the operation as not available.
  std::optional<Result<json>> call(std::string_view operation, const json&, const std::string& label) override {
    if (operation == "plugin:app|app_name") return json(context_->package.name);
    if (operation == "plugin:app|app_version") return json(context_->config.version);
    if (operation == "plugin:app|app_identifier") return json(context_->config.identifier);
    Window* window = find(label);
    if (!window || !window->gtk_window) return std::nullopt;
    auto* gtk = GTK_WINDOW(window->gtk_window);
    if (operation == "plugin:window|title") return json(gtk_window_get_title(gtk) ? gtk_window_get_title(gtk) : "");
    if (operation == "plugin:window|is_maximized") return json(bool(gtk_window_is_maximized(gtk)));
    if (operation == "plugin:window|is_resizable") return json(bool(gtk_window_get_resizable(gtk)));
    if (operation == "plugin:window|is_decorated") return json(bool(gtk_window_get_decorated(gtk)));
    if (operation == "plugin:window|is_focused") return json(bool(gtk_window_is_active(gtk)));
    if (operation == "plugin:window|is_visible") return json(bool(gtk_widget_get_visible(window->gtk_window)));
    if (operation == "plugin:window|scale_factor") return json(gtk_widget_get_scale_factor(window->gtk_window));
    if (operation == "plugin:window|inner_size") {
      int scale = gtk_widget_get_scale_factor(window->gtk_window);
      // The view's allocation is in logical pixels and is scaled by the integer factor, so 800×600
      // at scale 2 reports 1600×1200.
      return json{{"width", gtk_widget_get_allocated_width(GTK_WIDGET(window->view)) * scale},
                  {"height", gtk_widget_get_allocated_height(GTK_WIDGET(window->view)) * scale}};
    }
    if (operation == "plugin:window|internal_toggle_maximize") {
      if (gtk_window_is_maximized(gtk)) {
        gtk_window_unmaximize(gtk);
      } else {
        gtk_window_maximize(gtk);
      }
      return json(nullptr);
    }
    return std::nullopt;
  }

  // Linear search that returns the first window with an equal label.
  Window* find(const std::string& label) {
    for (auto& window : windows_)
      if (window->config.label == label) return window.get();
    return nullptr;
  }

  // Set by `run_webview_app` to a heap `Context` that is never freed, so it stays valid until the
  // process ends.
  const Context* context_ = nullptr;
  std::unique_ptr<Router> router_;
  std::vector<std::unique_ptr<Window>> windows_;
  WebKitWebContext* web_context_ = nullptr;
  RunOptions options_;
  SetupHook setup_;
  // Guards `start_app` so the windows and the setup hook run once, whichever of `on_ready` or
  // automation comes first.
  bool started_ = false;  // main thread only

 private:
  ManagedState state_;
};

// --- app:// scheme ---------------------------------------------------------------

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  // `data` is the `AppCore` given when the scheme was registered.
  auto* app = static_cast<AppCore*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (!is_app_uri(uri) || !path) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "unknown app address %s", uri ? uri : "");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // An empty path and "/" both become "/index.html", matching the table's keys, which start with a
  // slash.
  std::string key = *path ? path : "/";
  if (key == "/") key = "/index.html";
  // The file is decompressed afresh for every request.
  auto bytes = app->context_->assets.get(key);
  if (!bytes) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s is not among the page files", key.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The decoded vector moves to the heap, and `GBytes` deletes it when its last reference drops,
  // so the bytes are never copied.
  auto* owned = new std::vector<std::uint8_t>(std::move(*bytes));
  GBytes* body = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  // The type is chosen from the resolved key, so a request for "/" is served as text/html.
  webkit_uri_scheme_response_set_content_type(response, std::string(mime_type(key)).c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The response and stream hold their own references, so these local references are released once
  // the request is finished.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

// --- the bridge -----------------------------------------------------------------

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  // `data` is the `Window` passed when the signal was connected in `create_window`.
  auto* window = static_cast<Window*>(data);
  // The bridge sends its envelope as a JSON string, so any other JS value is refused directly.
  if (!jsc_value_is_string(value)) {
    refuse_on_reply(reply, value, "malformed message from the page");
    return TRUE;
  }
  char* raw = jsc_value_to_string(value);
  // A null conversion becomes "", which fails parsing and is refused as malformed.
  auto message = parse_page_message(raw ? raw : "");
  g_free(raw);
  if (!message || !message->id) {
    // A message that parsed but has no id gets the malformed text. A parse failure gets
    // `parse_page_message`'s own text, such as the nesting refusal.
    refuse_on_reply(reply, value, message ? "malformed message from the page" : message.error().display());
    return TRUE;
  }
  // The answer comes later, by id; the reply only tells the page the message arrived.
  JSCValue* receipt = jsc_value_new_null(jsc_value_get_context(value));
  // The reply is used only to acknowledge the message, so it is always answered here.
  webkit_script_message_reply_return_value(reply, receipt);
  g_object_unref(receipt);

  // `shared_from_this` needs the `AppCore` to be owned by a `shared_ptr`, which `make_app_handle`
  // provides.
  auto app = window->app->shared_from_this();
  // Shared by both lambdas. Once the router and handler drop every copy unanswered, the destructor
  // sends the "ended without an answer" error.
  auto pending = std::make_shared<PendingAnswer>(app, window, std::move(*message->id));
  Invocation invocation;
  invocation.command = std::move(message->command);
  invocation.args = std::move(message->args);
  invocation.window_label = window->config.label;
  invocation.app = app;
  invocation.resolve = [pending](nlohmann::ordered_json value) {
    pending->answer(nlohmann::ordered_json{{"ok", true}, {"value", std::move(value)}});
  };
  invocation.reject = [pending](std::string text) {
    pending->answer(nlohmann::ordered_json{{"ok", false}, {"error", std::move(text)}});
  };
  // The view only ever shows app:// pages (navigation elsewhere is refused), so its
  // address tells whether the app's own page sent this.
  bool from_app_page = window->view && is_app_uri(webkit_web_view_get_uri(window->view));
  // The router runs on the main thread here, but handlers may answer later from other threads,
  // since `PendingAnswer` queues back to the main thread.
  window->app->router_->invoke(std::move(invocation), from_app_page);
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // Response decisions are left to WebKit's default handling by returning FALSE.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // Frames may load about:blank; nothing may leave the app's own origin.
  bool allowed = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
                 (is_app_uri(uri) || (uri && std::string_view(uri) == "about:blank"));
  if (allowed) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  // TRUE tells WebKit the decision has been made here.
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }  // no second window

// --- windows --------------------------------------------------------------------

void create_window(AppCore& app, const WindowConfig& config) {
  auto window = std::make_unique<Window>();
  window->config = config;
  window->app = &app;

  // Each window gets its own content manager carrying the bridge script and the message handler.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The bridge is injected into the top frame at document start, so it exists before any page
  // script runs.
  WebKitUserScript* script = webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  // The detailed signal name, for example "script-message-with-reply-received::plimo", limits the
  // handler to the bridge's channel.
  std::string signal = std::string("script-message-with-reply-received::") + kBridgeMessageHandler;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), window.get());
  // A null world name registers the handler in the page's default script world, where the bridge
  // script runs.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeMessageHandler, nullptr);

  window->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.web_context_,
                                              "user-content-manager", content, "is-controlled-by-automation",
                                              app.options_.automation ? TRUE : FALSE, nullptr));
  // The view holds its own reference to the content manager.
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(window->view);
  webkit_settings_set_enable_javascript(settings, TRUE);
  // An unset devtools setting means developer extras stay off.
  webkit_settings_set_enable_developer_extras(settings, config.devtools.value_or(false));
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // The page is a plain form: software rendering paints sooner and costs less memory.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(window->view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(window->view, "create", G_CALLBACK(on_create), nullptr);
  // Clearing the pointer on destroy makes `run_script` and the `from_app_page` test see a null
  // view.
  g_signal_connect(window->view, "destroy",
                   G_CALLBACK(+[](GtkWidget*, gpointer data) { static_cast<Window*>(data)->view = nullptr; }),
                   window.get());

  GtkWidget* gtk = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(gtk), config.title.c_str());
  // The configured double sizes are truncated, so 800.7 becomes 800.
  gtk_window_set_default_size(GTK_WINDOW(gtk), static_cast<int>(config.width), static_cast<int>(config.height));
  gtk_window_set_resizable(GTK_WINDOW(gtk), config.resizable);
  gtk_window_set_decorated(GTK_WINDOW(gtk), config.decorations);
  gtk_window_set_deletable(GTK_WINDOW(gtk), config.closable);
  gtk_window_set_keep_above(GTK_WINDOW(gtk), config.always_on_top);
  gtk_window_set_accept_focus(GTK_WINDOW(gtk), TRUE);
  gtk_window_set_focus_on_map(GTK_WINDOW(gtk), config.focus);
  auto icon = app.context_->assets.window_icon();
  // The pixbuf wraps the embedded RGBA bytes without copying or freeing them. Each 32-pixel row is
  // 128 bytes.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, kWindowIconSide,
                                               kWindowIconSide, kWindowIconSide * 4, nullptr, nullptr);
  gtk_window_set_icon(GTK_WINDOW(gtk), pixbuf);
  g_object_unref(pixbuf);
  gtk_container_add(GTK_CONTAINER(gtk), GTK_WIDGET(window->view));
  // Closing the window ends the event loop, and with it the process.
  g_signal_connect(gtk, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);
  // A page's window.close() destroys the GTK window, which then ends the loop through the handler
  // above.
  g_signal_connect_swapped(window->view, "close", G_CALLBACK(gtk_widget_destroy), gtk);
  window->gtk_window = gtk;

  std::string url = std::string(kOrigin) + "/" + config.url;
  webkit_web_view_load_uri(window->view, url.c_str());
  if (config.maximized) gtk_window_maximize(GTK_WINDOW(gtk));
  if (config.fullscreen) gtk_window_fullscreen(GTK_WINDOW(gtk));
  // A window configured as invisible is created but never shown here.
  if (config.visible) gtk_widget_show_all(gtk);
  app.windows_.push_back(std::move(window));
}

// The windows, then the setup hook; once, from whichever comes first: the start of
// the event loop, or a driver asking for the window before the loop has got round
// to it (as on a loaded machine).
void start_app(AppCore& app) {
  // Set before any work so a re-entrant call from automation during setup returns at once.
  if (app.started_) return;
  app.started_ = true;
  for (const auto& config : app.context_->config.windows) create_window(app, config);
  if (app.setup_) {
    // A setup failure exits with code 101 without running the exit hook. `fflush(nullptr)` is
    // needed because `_Exit` does not flush C streams.
    if (auto done = app.setup_(app.shared_from_this()); !done) {
      std::fprintf(stderr, "error while running Plimo Desktop application: setup failed: %s\n",
                   done.error().display().c_str());
      std::fflush(nullptr);
      std::_Exit(101);
    }
  }
}

// WebDriver asks for a browsing context: it gets the app's own window.
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  auto* app = static_cast<AppCore*>(data);
  start_app(*app);
  // WebDriver gets the first configured window's view, or null when none is configured.
  return app->windows_.empty() ? nullptr : app->windows_.front()->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* app = static_cast<AppCore*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, app->context_->package.name.c_str());
  const auto& v = app->context_->package.version;
  // The automation session reports the package name and the three version numbers.
  webkit_application_info_set_version(info, v.major, v.minor, v.patch);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), app);
}

gboolean on_ready(gpointer data) {
  // Queued as an idle source, so it runs once `gtk_main` has started.
  start_app(*static_cast<AppCore*>(data));
  return G_SOURCE_REMOVE;
}

gboolean quit_main_loop(gpointer) {
  gtk_main_quit();
  // CONTINUE keeps the signal source installed, so a repeated signal calls `gtk_main_quit` again.
  return G_SOURCE_CONTINUE;
}

}  // namespace

// Runs before `gtk_init`, so it only allocates. GTK objects are created later in
// `run_webview_app`.
AppHandlePtr make_app_handle() { return std::make_shared<AppCore>(); }

RunOptions options_from_command_line() {
  RunOptions options;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all(std::istreambuf_iterator<char>(in), {});
  // The arguments are NUL-separated. For "plimo-desktop\0--automation\0", `start` is 13 and the
  // next argument runs from 14 up to the NUL at 26.
  std::size_t start = all.find('\0');  // skip the program name
  // The loop stops at the trailing NUL (`start + 1` equals the size) or when no NUL follows. Only
  // the exact "--automation" is recognised.
  while (start != std::string::npos && start + 1 < all.size()) {
    std::size_t end = all.find('\0', start + 1);
    std::string_view argument(all.data() + start + 1, (end == std::string::npos ? all.size() : end) - start - 1);
    if (argument == "--automation") options.automation = true;
    start = end;
  }
  return options;
}

Error run_webview_app(AppHandlePtr handle, std::vector<std::unique_ptr<Plugin>> plugins, SetupHook setup,
                      InvokeHandler handler, Context context, RunOptions options, ExitHook on_exit) {
  // The cast relies on the handle having been made by `make_app_handle`.
  auto app = std::static_pointer_cast<AppCore>(handle);
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // An empty variable counts as unset, and both empty gives an error before GTK is touched.
  if ((!x11 || !*x11) && (!wayland || !*wayland))
    return Error("Plimo Desktop needs a graphical display (DISPLAY or WAYLAND_DISPLAY is not set)");
  if (!gtk_init_check(nullptr, nullptr))
    return Error(std::string("Plimo Desktop cannot open the graphical display ") + (x11 && *x11 ? x11 : wayland));

  // Lives until the process ends: the framework consults it while the loop runs.
  auto* kept = new Context(std::move(context));
  app->context_ = kept;
  app->options_ = options;
  app->setup_ = std::move(setup);
  // The `AppCore` serves as the router's `WindowOps`.
  app->router_ = std::make_unique<Router>(std::move(handler), app.get());

  PathResolver paths(kept->config.identifier);
  // Plug-ins start in registration order, before any window. The first failure returns, and the
  // later plug-ins are never initialised.
  for (auto& plugin : plugins) {
    if (auto ready = plugin->initialize({paths, kept->package.crate_name}); !ready)
      return Error("plug-in " + std::string(plugin->name()) + " failed to start: " + ready.error().display());
  }

  app->web_context_ = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(app->web_context_, kScheme, serve_asset, app.get(), nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(app->web_context_),
                                                        kScheme);
  // Automation is allowed only when the process was started with --automation.
  if (options.automation) {
    webkit_web_context_set_automation_allowed(app->web_context_, TRUE);
    g_signal_connect(app->web_context_, "automation-started", G_CALLBACK(on_automation_started), app.get());
  }

  // Whichever runs first, this or automation's `create-web-view`, creates the windows. `started_`
  // makes the other a no-op.
  g_idle_add(on_ready, app.get());
  // A termination request ends the loop like closing the window, so the program
  // can finish what it has open (a recording's header) before the process ends.
  for (int signal : {SIGTERM, SIGINT}) g_unix_signal_add(signal, quit_main_loop, nullptr);
  gtk_main();
  if (on_exit) on_exit();
  std::fflush(nullptr);
  // `_Exit` skips static destructors and atexit handlers, so this function never returns after the
  // loop. Only the early checks return an Error.
  std::_Exit(0);
}

}  // namespace plimo::framework
