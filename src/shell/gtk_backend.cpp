// The GTK 3 + WebKitGTK 4.1 backend: one GtkWindow with one WebKitWebView per label, their
// signals and the main loop. What a view is built with (our page scheme, the bridge's content,
// the remote-content filter) and the native dialogs each live in a gtk_* file of their own.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cmath>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "json/writer.h"  // format_double: CSS numbers must not follow the user's locale
#include "shell/backend.h"
#include "shell/gtk_automation.h"
#include "shell/gtk_bridge_content.h"
#include "shell/gtk_content_filter.h"
#include "shell/gtk_dialogs.h"
#include "shell/gtk_js_values.h"
#include "shell/gtk_page_scheme.h"

namespace ostrel::shell {

class GtkBackend final : public Backend {
 public:
  static Result<std::unique_ptr<Backend>> create(const ShellContext& shell) {
    std::unique_ptr<GtkBackend> backend(new GtkBackend(shell));
    backend->start_filter();
    return std::unique_ptr<Backend>(std::move(backend));
  }

  explicit GtkBackend(const ShellContext& shell) : main_thread_(std::this_thread::get_id()) {
    if (shell.webview_data_dir.empty()) {
      context_ = webkit_web_context_new_ephemeral();
    } else {
      std::string data = shell.webview_data_dir + "/data";
      std::string cache = shell.webview_data_dir + "/cache";
      WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
          "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
      context_ = webkit_web_context_new_with_website_data_manager(manager);
      g_object_unref(manager);
    }
    register_page_scheme(context_, [this](std::string_view path) { return app_->serve(path); });
    allow_automation(context_, [this]() -> WebKitWebView* {
      return windows_.empty() ? nullptr : windows_.begin()->second->view;
    });
    if (!shell.default_icon_png.empty()) set_default_icon(shell.default_icon_png);
  }

  ~GtkBackend() override {
    // A compile still under way answers into nothing.
    filter_.cancel();
    destroy_all();
    if (loop_ != nullptr) g_main_loop_unref(loop_);
    g_object_unref(context_);
  }

  void attach(App& app) override { app_ = &app; }

  Status open_window(const WindowOptions& options, const std::string& bridge_script,
                     const std::vector<std::string>& page_scripts) override {
    const WindowEntry& o = options.entry;
    auto w = std::make_unique<Window>();
    w->backend = this;
    w->label = o.label;
    w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* win = GTK_WINDOW(w->window);
    gtk_window_set_title(win, o.title.c_str());
    gtk_window_set_default_size(win, static_cast<int>(std::lround(o.width)), static_cast<int>(std::lround(o.height)));
    if (o.min_width || o.min_height) {
      GdkGeometry geometry{};
      geometry.min_width = static_cast<int>(std::lround(o.min_width.value_or(0)));
      geometry.min_height = static_cast<int>(std::lround(o.min_height.value_or(0)));
      gtk_window_set_geometry_hints(win, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    if (o.center) gtk_window_set_position(win, GTK_WIN_POS_CENTER);

    w->content = new_bridge_content(bridge_script, page_scripts);
    // The filter, when it is ready; otherwise it is added once it is, before the page loads.
    if (WebKitUserContentFilter* filter = filter_.filter()) webkit_user_content_manager_add_filter(w->content, filter);
    const std::string message_signal = std::string("script-message-with-reply-received::") + kBridgeHandler;
    g_signal_connect(w->content, message_signal.c_str(), G_CALLBACK(&GtkBackend::on_message), w.get());

    WebKitSettings* settings = webkit_settings_new();
    // Scripts never reach the clipboard on their own: copy and cut work from the user's key or
    // click, and reading goes through the clipboard permission request below.
    webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                           w->content, "settings", settings, "is-controlled-by-automation",
                                           automation_ ? TRUE : FALSE, nullptr));
    g_object_unref(settings);

    if (options.background) {
      const Rgba& c = *options.background;
      GdkRGBA rgba{c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0};
      webkit_web_view_set_background_color(w->view, &rgba);
      std::string css = "window { background-color: rgba(" + std::to_string(c.red) + "," + std::to_string(c.green) +
                        "," + std::to_string(c.blue) + "," + json::format_double(c.alpha / 255.0) + "); }";
      GtkCssProvider* provider = gtk_css_provider_new();
      gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
      gtk_style_context_add_provider(gtk_widget_get_style_context(w->window), GTK_STYLE_PROVIDER(provider),
                                     GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
      g_object_unref(provider);
    }

    g_signal_connect(w->view, "decide-policy", G_CALLBACK(&GtkBackend::on_decide_policy), w.get());
    g_signal_connect(w->view, "load-changed", G_CALLBACK(&GtkBackend::on_load_changed), w.get());
    g_signal_connect(w->view, "close", G_CALLBACK(&GtkBackend::on_view_close), w.get());
    g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(&GtkBackend::on_content_ended), w.get());
    g_signal_connect(w->view, "permission-request", G_CALLBACK(&GtkBackend::on_permission_request), w.get());
    // No page of ours prints; a script's window.print() would open a modal dialog unasked.
    g_signal_connect(w->view, "print", G_CALLBACK(+[](WebKitWebView*, WebKitPrintOperation*, gpointer) -> gboolean {
                       return TRUE;
                     }),
                     nullptr);
    g_signal_connect(w->window, "delete-event", G_CALLBACK(&GtkBackend::on_delete), w.get());
    g_signal_connect(w->window, "destroy", G_CALLBACK(&GtkBackend::on_destroy), w.get());
    g_signal_connect(w->window, "focus-in-event", G_CALLBACK(&GtkBackend::on_focus_in), w.get());
    g_signal_connect(w->window, "focus-out-event", G_CALLBACK(&GtkBackend::on_focus_out), w.get());

    gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
    // The window and its view exist at once (WebDriver asks for the view as soon as the loop
    // runs); the page loads only under the remote-content filter, so until the filter is ready
    // the window shows its background.
    w->page = page_uri(o.url);
    if (filter_.filter() != nullptr) load_page(*w);
    gtk_widget_show_all(w->window);
    windows_[o.label] = std::move(w);
    return {};
  }

  Status show(std::string_view label) override {
    Window* w = find(label);
    if (w == nullptr) return missing(label);
    gtk_widget_show(w->window);
    return {};
  }

  Status focus(std::string_view label) override {
    Window* w = find(label);
    if (w == nullptr) return missing(label);
    gtk_window_present(GTK_WINDOW(w->window));
    return {};
  }

  Status close(std::string_view label) override {
    Window* w = find(label);
    if (w == nullptr) return missing(label);
    gtk_window_close(GTK_WINDOW(w->window));
    return {};
  }

  void evaluate(std::string_view label, const std::string& script, std::function<void()> ran) override {
    Window* w = find(label);
    if (w == nullptr) return;
    // Finished once the page ran it, failed once it cannot: either way the page is not stuck on it.
    const GAsyncReadyCallback finished = [](GObject* view, GAsyncResult* result, gpointer data) {
      std::unique_ptr<std::function<void()>> ran(static_cast<std::function<void()>*>(data));
      JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
      if (value != nullptr) g_object_unref(value);
      (*ran)();
    };
    // Tested before it is moved: the two would be one call's arguments, in no fixed order.
    const GAsyncReadyCallback callback = ran ? finished : nullptr;
    void* data = ran ? new std::function<void()>(std::move(ran)) : nullptr;
    webkit_web_view_evaluate_javascript(w->view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, callback, data);
  }

  void reload(std::string_view label) override {
    Window* w = find(label);
    if (w == nullptr) return;
    // The page it showed or was loading, always one of ours (navigation elsewhere is refused),
    // loaded afresh; a view whose process ended starts a new one for its next load.
    const char* uri = webkit_web_view_get_uri(w->view);
    if (is_our_uri(uri)) webkit_web_view_load_uri(w->view, uri);
  }

  void show_message(std::string_view parent_label, const std::string& text, std::function<void()> done) override {
    dialogs_.show_message(parent_window(parent_label), text, std::move(done));
  }

  void ask(std::string_view parent_label, const std::string& text, const std::vector<std::string>& answers,
           std::function<void(std::size_t)> done) override {
    dialogs_.ask(parent_window(parent_label), text, answers, std::move(done));
  }

  void post_after(std::chrono::milliseconds delay, std::function<void()> fn) override {
    auto* task = new std::function<void()>(std::move(fn));
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  Status run_loop() override {
    if (!quit_requested_) {
      if (loop_ == nullptr) loop_ = g_main_loop_new(nullptr, FALSE);
      g_main_loop_run(loop_);
    }
    return filter_failure_;
  }

  void quit_loop() override {
    quit_requested_ = true;
    if (loop_ != nullptr) g_main_loop_quit(loop_);
  }

  void destroy_all() override {
    // No hook runs after the final exit event: the windows go without telling the App.
    tearing_down_ = true;
    // A message left open goes without running what its close would.
    dialogs_.close_messages();
    while (!windows_.empty()) {
      auto it = windows_.begin();
      gtk_widget_destroy(it->second->window);  // on_destroy erases the entry
    }
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  void post(std::function<void()> fn) override {
    auto* task = new std::function<void()>(std::move(fn));
    const GSourceFunc run = [](gpointer data) -> gboolean {
      (*static_cast<std::function<void()>*>(data))();
      return G_SOURCE_REMOVE;
    };
    const GDestroyNotify drop = [](gpointer data) { delete static_cast<std::function<void()>*>(data); };
    if (on_main_thread()) {
      g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run, task, drop);
      return;
    }
    // Always queued from other threads: g_main_context_invoke would run the task right there
    // whenever the loop is not running (before it starts, after it ends), off the main thread.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, run, task, drop);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
  }

  bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }

  void pick_paths(std::string_view parent_label, const DialogRequest& request, DialogDone done) override {
    dialogs_.pick_paths(parent_window(parent_label), request, std::move(done));
  }

 private:
  struct Window {
    GtkBackend* backend = nullptr;
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    std::string page;  // loaded once the remote-content filter is in place; then empty
    ~Window() {
      if (content != nullptr) {
        g_signal_handlers_disconnect_by_data(content, this);
        g_object_unref(content);
      }
    }
  };

  Window* find(std::string_view label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
  }

  static Status missing(std::string_view label) { return fail("window not found: " + std::string(label)); }

  // The window a dialog stands over; null when there is none of that label.
  GtkWindow* parent_window(std::string_view label) {
    Window* parent = find(label);
    return parent != nullptr ? GTK_WINDOW(parent->window) : nullptr;
  }

  // The filter is compiled while the windows are made; pages load once it is ready. Without it
  // no page may load: the run ends with its error, at once when there is not even a folder to
  // compile it in.
  void start_filter() {
    filter_failure_ = filter_.start([this](Status compiled) {
      if (!compiled) {
        filter_failure_ = std::move(compiled);
        return say_filter_failure();
      }
      for (auto& [label, w] : windows_) {
        webkit_user_content_manager_add_filter(w->content, filter_.filter());
        load_page(*w);
      }
    });
    // Said once the loop runs, over the window made by then.
    if (!filter_failure_) post_after(std::chrono::milliseconds(0), [this] { say_filter_failure(); });
  }

  // A program started from a menu has no standard error to read: the user is told, then the
  // run ends with the error.
  void say_filter_failure() {
    const std::string text = "The program cannot show its window (" + filter_failure_.error() + "), so it will now close.";
    GtkWindow* parent = windows_.empty() ? nullptr : GTK_WINDOW(windows_.begin()->second->window);
    dialogs_.show_message(parent, text, [this] { quit_loop(); });
  }

  static void load_page(Window& w) {
    if (w.page.empty()) return;
    webkit_web_view_load_uri(w.view, w.page.c_str());
    w.page.clear();
  }

  void set_default_icon(const std::string& png) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_default_icon(icon);
    } else {
      gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
  }

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data) {
    auto* w = static_cast<Window*>(data);
    App::IncomingCall call = read_call(value);
    // The carrier runs only in the main frame of our pages; the view must still show one.
    call.local_page = is_our_uri(webkit_web_view_get_uri(w->view));
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    w->backend->app_->handle_call(w->label, std::move(call),
                                  [pending](std::string envelope) { pending->answer(envelope); });
    return TRUE;  // answered through the reply, now or later
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // Our own pages only: no other origin, no file:// (a file dropped on the window).
        if (!is_our_uri(uri)) {
          webkit_policy_decision_ignore(decision);
          return TRUE;
        }
        return FALSE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(decision);
        return TRUE;
      default:
        return FALSE;
    }
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (event == WEBKIT_LOAD_COMMITTED && !w->backend->tearing_down_) w->backend->app_->handle_page_started(w->label);
  }

  // Reading the clipboard (the Edit menu's Paste) is allowed to our own pages only. WebKit asks
  // only while the page handles a key or click of the user (a script on its own is refused
  // before any request); every other kind of request keeps WebKit's default answer, a denial.
  static gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
    if (!WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return FALSE;
    if (is_our_uri(webkit_web_view_get_uri(view))) {
      webkit_permission_request_allow(request);
    } else {
      webkit_permission_request_deny(request);
    }
    return TRUE;
  }

  // The web view asks to go (WebDriver ending its session, for one): close its window as its
  // close button would.
  static void on_view_close(WebKitWebView*, gpointer data) {
    gtk_window_close(GTK_WINDOW(static_cast<Window*>(data)->window));
  }

  // The process behind the page ended; the view keeps its last frame until its next load.
  static void on_content_ended(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (w->backend->tearing_down_) return;
    const char* cause = reason == WEBKIT_WEB_PROCESS_CRASHED              ? "its process crashed"
                        : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "its process ran out of memory"
                                                                            : "its process was ended";
    w->backend->app_->handle_content_ended(w->label, cause);
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    // TRUE keeps the window: its page was told of the request and decides.
    return !w->backend->tearing_down_ && w->backend->app_->handle_close_request(w->label) ? TRUE : FALSE;
  }

  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (!w->backend->tearing_down_) w->backend->app_->handle_window_event(w->label, WindowEvent::Focused);
    return FALSE;
  }

  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (!w->backend->tearing_down_) w->backend->app_->handle_window_event(w->label, WindowEvent::Unfocused);
    return FALSE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    GtkBackend* self = w->backend;
    std::string label = w->label;
    g_signal_handlers_disconnect_by_data(w->window, w);
    g_signal_handlers_disconnect_by_data(w->view, w);
    self->windows_.erase(label);  // deletes w
    if (!self->tearing_down_) self->app_->handle_window_event(label, WindowEvent::Destroyed);
  }

  App* app_ = nullptr;
  std::thread::id main_thread_;
  RemoteContentFilter filter_;
  Status filter_failure_;
  WebKitWebContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  bool quit_requested_ = false;
  bool tearing_down_ = false;
  const bool automation_ = started_by_webdriver();
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
  NativeDialogs dialogs_;
};

Result<std::unique_ptr<Backend>> make_platform_backend(const ShellContext& context) {
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open a display for the application's windows");
  return GtkBackend::create(context);
}

}  // namespace ostrel::shell
