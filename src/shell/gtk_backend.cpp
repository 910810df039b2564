// The GTK 3 + WebKitGTK 4.1 backend: one GtkWindow with one WebKitWebView per label.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "json/writer.h"  // format_double: CSS numbers must not follow the user's locale
#include "shell/backend.h"

namespace ostrel::shell {

namespace {

// Every page of ours lives under this origin.
std::string origin_prefix() { return std::string(kScheme) + "://localhost/"; }

bool is_our_uri(const char* uri) {
  if (uri == nullptr) return false;
  std::string_view u(uri);
  std::string prefix = origin_prefix();
  return u.substr(0, prefix.size()) == prefix || u == std::string_view(prefix).substr(0, prefix.size() - 1);
}

std::string page_uri(std::string_view page) {
  while (!page.empty() && page.front() == '/') page.remove_prefix(1);
  return origin_prefix() + std::string(page);
}

// The message handler and the script that holds the key live in a script world of their own:
// the page's scripts, and every frame, see neither. A page reaches the bridge only through the
// main-world function of kPagePost, in the main frame of one of our pages.
constexpr const char* kBridgeWorld = "ostrel-bridge";

// Main world. `window.__OSTREL_IPC__.post(cmd, argsJson)` sends a call whose arguments are JSON
// text and resolves with the answer envelope's JSON text. The call and its answer cross between
// the two worlds as DOM events on the window, whose details are copied, so only texts and
// numbers travel; arguments of any other kind are sent as unreadable and refused natively.
// One listener settles every answer by its call's id, so a burst of calls costs each the same.
constexpr const char* kPagePost = R"((() => {
  let last = 0;
  const pending = new Map();
  window.addEventListener('ostrel-answer', (e) => {
    const answer = e.detail;
    if (!Array.isArray(answer)) return;
    const resolve = pending.get(answer[0]);
    if (resolve === undefined) return;
    pending.delete(answer[0]);
    resolve(answer[1]);
  });
  const sendable = (v) => v === undefined || typeof v === 'string';
  const post = (cmd, args) => new Promise((resolve) => {
    const id = ++last;
    pending.set(id, resolve);
    const readable = sendable(args);
    window.dispatchEvent(new CustomEvent('ostrel-call',
      { detail: [id, typeof cmd === 'string' ? cmd : null, readable ? args : undefined, readable] }));
  });
  window.__OSTREL_IPC__ = { post };
})();)";

// The bridge's world, after the key script: carries each call to the message handler and its
// answer back. A call always gets an envelope, also when the handler itself fails.
constexpr const char* kBridgeCarrier = R"((() => {
  const key = window.__OSTREL_IPC__.key;
  delete window.__OSTREL_IPC__;
  const handler = window.webkit.messageHandlers.ostrel;
  window.addEventListener('ostrel-call', (event) => {
    const call = event.detail;
    if (!Array.isArray(call) || typeof call[0] !== 'number') return;
    const [id, cmd, args, readable] = call;
    const answer = (text) => window.dispatchEvent(new CustomEvent('ostrel-answer', { detail: [id, text] }));
    const failed = (e) => answer(JSON.stringify({ ok: false, error: String(e) }));
    try {
      handler.postMessage(readable === true ? { key, cmd, args } : { key, cmd, unreadable: true }).then(
        (text) => (typeof text === 'string' ? answer(text) : failed('Malformed answer to command ' + cmd)), failed);
    } catch (e) {
      failed(e);
    }
  });
})();)";

// Nothing from outside is ever loaded: every request for another network or file URL is
// blocked, whatever a page asks for (data: and blob: URLs stay usable).
constexpr const char* kNoRemoteContent = R"([
  {"trigger": {"url-filter": "^https?:"}, "action": {"type": "block"}},
  {"trigger": {"url-filter": "^wss?:"}, "action": {"type": "block"}},
  {"trigger": {"url-filter": "^ftps?:"}, "action": {"type": "block"}},
  {"trigger": {"url-filter": "^file:"}, "action": {"type": "block"}}
])";

constexpr const char* kFilterFailure = "cannot compile the remote-content filter: ";

// Holds one pending reply of the reply-capable message handler.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
};

std::string take_string(char* s) {
  std::string out = s != nullptr ? s : "";
  g_free(s);
  return out;
}

// The UTF-16 code units that UTF-8 text stands for: one per character, two above U+FFFF.
std::size_t utf16_units(std::string_view utf8) {
  std::size_t units = 0;
  for (unsigned char c : utf8) {
    if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
  }
  return units;
}

// A string's whole UTF-8 text, a NUL inside it included; nullopt when it is not valid UTF-16
// (an unpaired surrogate), where the engine's conversion stops and would cut the text short.
std::optional<std::string> string_bytes(JSCValue* string) {
  GBytes* bytes = jsc_value_to_string_as_bytes(string);
  gsize size = 0;
  const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string out(data != nullptr ? data : "", size);
  g_bytes_unref(bytes);
  JSCValue* length = jsc_value_object_get_property(string, "length");
  const bool whole = length != nullptr && jsc_value_is_number(length) &&
                     static_cast<double>(utf16_units(out)) == jsc_value_to_double(length);
  if (length != nullptr) g_object_unref(length);
  if (!whole) return std::nullopt;
  return out;
}

// A string member: absent when it is missing or not a string; `unreadable` when it is not text.
std::optional<std::string> string_property(JSCValue* object, const char* name, bool& unreadable) {
  JSCValue* v = jsc_value_object_get_property(object, name);
  std::optional<std::string> out;
  if (v != nullptr && jsc_value_is_string(v)) {
    out = string_bytes(v);
    unreadable = !out;
  }
  if (v != nullptr) g_object_unref(v);
  return out;
}

// The arguments of a message from the bridge's carrier: none, JSON text, or unreadable.
void read_arguments(JSCValue* message, App::IncomingCall& call) {
  JSCValue* unreadable = jsc_value_object_get_property(message, "unreadable");
  const bool refused = unreadable != nullptr && jsc_value_is_boolean(unreadable) && jsc_value_to_boolean(unreadable);
  if (unreadable != nullptr) g_object_unref(unreadable);
  JSCValue* args = jsc_value_object_get_property(message, "args");
  if (refused) {
    call.payload = App::UnreadablePayload{};
  } else if (args == nullptr || jsc_value_is_undefined(args)) {
    call.payload = std::monostate{};
  } else if (std::optional<std::string> text = jsc_value_is_string(args) ? string_bytes(args) : std::nullopt) {
    call.payload = std::move(*text);
  } else {
    call.payload = App::UnreadablePayload{};
  }
  if (args != nullptr) g_object_unref(args);
}

}  // namespace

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
    std::string scheme(kScheme);
    webkit_web_context_register_uri_scheme(context_, scheme.c_str(), &GtkBackend::on_scheme_request, this, nullptr);
    // Secure: module scripts, crypto.randomUUID and the clipboard need a secure context.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
#ifdef OSTREL_AUTOMATION
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(&GtkBackend::on_automation_started), this);
#endif
    if (!shell.default_icon_png.empty()) set_default_icon(shell.default_icon_png);
  }

  ~GtkBackend() override {
    // A lookup or compile still under way answers into nothing.
    g_cancellable_cancel(filter_cancel_);
    destroy_all();
    g_object_unref(filter_cancel_);
    if (filter_store_ != nullptr) g_object_unref(filter_store_);
    if (filter_ != nullptr) webkit_user_content_filter_unref(filter_);
    if (loop_ != nullptr) g_main_loop_unref(loop_);
    g_object_unref(context_);
    remove_filter_dir();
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

    w->content = webkit_user_content_manager_new();
    if (filter_ != nullptr) webkit_user_content_manager_add_filter(w->content, filter_);
    webkit_user_content_manager_register_script_message_handler_with_reply(w->content, "ostrel", kBridgeWorld);
    g_signal_connect(w->content, "script-message-with-reply-received::ostrel", G_CALLBACK(&GtkBackend::on_message),
                     w.get());
    std::string allow = origin_prefix() + "*";
    const char* allow_list[] = {allow.c_str(), nullptr};
    auto add_script = [&](const std::string& source, const char* world) {
      WebKitUserScript* script =
          world != nullptr
              ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, allow_list, nullptr)
              : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
      webkit_user_content_manager_add_script(w->content, script);
      webkit_user_script_unref(script);
    };
    add_script(bridge_script, kBridgeWorld);
    add_script(kBridgeCarrier, kBridgeWorld);
    add_script(kPagePost, nullptr);
    for (const std::string& source : page_scripts) add_script(source, nullptr);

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
    if (filter_ != nullptr) load_page(*w);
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
    webkit_web_view_evaluate_javascript(w->view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, ran ? finished : nullptr,
                                        ran ? new std::function<void()>(std::move(ran)) : nullptr);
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
    GtkWidget* dialog = native_message(parent_label, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, text);
    present_message(dialog, [done = std::move(done)](gint) { done(); });
  }

  void ask(std::string_view parent_label, const std::string& text, const std::vector<std::string>& answers,
           std::function<void(std::size_t)> done) override {
    GtkWidget* dialog = native_message(parent_label, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, text);
    for (std::size_t i = 0; i < answers.size(); ++i) {
      gtk_dialog_add_button(GTK_DIALOG(dialog), answers[i].c_str(), static_cast<gint>(i));
    }
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
    present_message(dialog, [done = std::move(done), count = answers.size()](gint response) {
      // Escape or the window manager's close give a negative response: the default answer.
      done(response >= 0 && static_cast<std::size_t>(response) < count ? static_cast<std::size_t>(response) : 0);
    });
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
    while (!messages_.empty()) {
      GtkWidget* dialog = messages_.back();
      messages_.pop_back();
      g_signal_handlers_disconnect_matched(dialog, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                           reinterpret_cast<gpointer>(&GtkBackend::on_message_response), nullptr);
      gtk_widget_destroy(dialog);
    }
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
    Window* parent = find(parent_label);
    bool save = request.kind == DialogRequest::Kind::Save;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        request.title.empty() ? nullptr : request.title.c_str(), parent ? GTK_WINDOW(parent->window) : nullptr,
        save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, request.multiple && !save);
    for (const FileFilter& f : request.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const std::string& ext : f.extensions) gtk_file_filter_add_pattern(filter, extension_pattern(ext).c_str());
      gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
    if (save) {
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      if (!request.proposed_name.empty()) gtk_file_chooser_set_current_name(chooser, request.proposed_name.c_str());
    }
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(&GtkBackend::on_dialog_response), new DialogDone(std::move(done)),
        [](gpointer data, GClosure*) { delete static_cast<DialogDone*>(data); }, GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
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

  // The remote-content filter is compiled from its rules at every start, into a private
  // temporary folder that goes as soon as the filter is in memory: a compiled filter taken from
  // disk could be one that anybody able to write the user's folders put there. It is compiled
  // while the windows are made; pages load once it is ready. Without a folder to compile in no
  // page may load either: the run ends with the error as soon as it starts.
  void start_filter() {
    GError* error = nullptr;
    char* tmp = g_dir_make_tmp("ostrel-filter-XXXXXX", &error);
    if (tmp == nullptr) {
      filter_failure_ = fail(kFilterFailure + std::string(error->message));
      g_error_free(error);
      quit_requested_ = true;
      return;
    }
    filter_dir_ = take_string(tmp);
    filter_store_ = webkit_user_content_filter_store_new(filter_dir_.c_str());
    GBytes* source = g_bytes_new_static(kNoRemoteContent, std::char_traits<char>::length(kNoRemoteContent));
    webkit_user_content_filter_store_save(filter_store_, "no-remote-content", source, filter_cancel_,
                                          &GtkBackend::on_filter_compiled, this);
    g_bytes_unref(source);
  }

  // An answer cancelled because the backend went touches nothing.
  static void on_filter_compiled(GObject* store, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    WebKitUserContentFilter* filter =
        webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error);
    const std::string text = error != nullptr ? error->message : "unknown error";
    const bool cancelled = error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    if (error != nullptr) g_error_free(error);
    if (cancelled) return;
    auto* self = static_cast<GtkBackend*>(data);
    if (filter != nullptr) return self->filter_ready(filter);
    self->remove_filter_dir();
    self->filter_failure_ = fail(kFilterFailure + text);
    self->quit_loop();
  }

  void filter_ready(WebKitUserContentFilter* filter) {
    filter_ = filter;
    // The filter is held in memory now; a temporary copy on disk has done its work.
    remove_filter_dir();
    for (auto& [label, w] : windows_) {
      webkit_user_content_manager_add_filter(w->content, filter_);
      load_page(*w);
    }
  }

  static void load_page(Window& w) {
    if (w.page.empty()) return;
    webkit_web_view_load_uri(w.view, w.page.c_str());
    w.page.clear();
  }

  void remove_filter_dir() {
    if (filter_dir_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(filter_dir_, ignored);
    filter_dir_.clear();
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

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    Result<ServedAsset> asset = self->app_->serve(path != nullptr ? path : "/");
    if (!asset) {
      GError* error = g_error_new_literal(g_quark_from_static_string("ostrel-asset"), 404, asset.error().c_str());
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    std::string* bytes = new std::string(std::move(asset->bytes));
    GBytes* body = g_bytes_new_with_free_func(bytes->data(), bytes->size(),
                                              [](gpointer p) { delete static_cast<std::string*>(p); }, bytes);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
    webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(body);
  }

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data) {
    auto* w = static_cast<Window*>(data);
    App::IncomingCall call;
    if (jsc_value_is_object(value)) {
      bool ignored = false;  // a key that is not text is no key
      call.key = string_property(value, "key", ignored);
      call.command = string_property(value, "cmd", call.unreadable_command);
      read_arguments(value, call);
    }
    // The carrier runs only in the main frame of our pages; the view must still show one.
    call.local_page = is_our_uri(webkit_web_view_get_uri(w->view));
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    w->backend->app_->handle_call(w->label, std::move(call), [pending](std::string envelope) {
      // Always the envelope's text: the page reads it as JSON.parse would, whatever its length
      // (a value built here would reach the page with its keys reordered and `__proto__` taken
      // as the prototype).
      GBytes* text = g_bytes_new_static(envelope.data(), envelope.size());
      JSCValue* answer = jsc_value_new_string_from_bytes(pending->context, text);
      g_bytes_unref(text);
      webkit_script_message_reply_return_value(pending->reply, answer);
      g_object_unref(answer);
    });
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

  // A native message over the window `parent_label` (alone when there is none), titled as it.
  GtkWidget* native_message(std::string_view parent_label, GtkMessageType type, GtkButtonsType buttons,
                            const std::string& text) {
    Window* parent = find(parent_label);
    GtkWidget* dialog = gtk_message_dialog_new(parent != nullptr ? GTK_WINDOW(parent->window) : nullptr,
                                               GTK_DIALOG_MODAL, type, buttons, "%s", text.c_str());
    if (parent != nullptr) gtk_window_set_title(GTK_WINDOW(dialog), gtk_window_get_title(GTK_WINDOW(parent->window)));
    return dialog;
  }

  struct MessageDone {
    GtkBackend* backend;
    std::function<void(gint)> done;
  };

  // Shows the message with the keyboard's focus on it; `done` gets its response once it is closed.
  void present_message(GtkWidget* dialog, std::function<void(gint)> done) {
    messages_.push_back(dialog);
    // Closed by a button, Escape or the window manager: each is a response.
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(&GtkBackend::on_message_response), new MessageDone{this, std::move(done)},
        [](gpointer data, GClosure*) { delete static_cast<MessageDone*>(data); }, GConnectFlags(0));
    gtk_widget_show(dialog);
    gtk_window_present(GTK_WINDOW(dialog));
  }

  static void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* message = static_cast<MessageDone*>(data);
    std::vector<GtkWidget*>& open = message->backend->messages_;
    open.erase(std::remove(open.begin(), open.end(), GTK_WIDGET(dialog)), open.end());
    std::function<void(gint)> done = std::move(message->done);
    gtk_widget_destroy(GTK_WIDGET(dialog));  // frees `message`
    done(response);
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

  static void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* done = static_cast<DialogDone*>(data);
    std::optional<std::vector<std::string>> paths;
    if (response == GTK_RESPONSE_ACCEPT) {
      paths.emplace();
      GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
      for (GSList* f = files; f != nullptr; f = f->next) {
        paths->push_back(static_cast<char*>(f->data));
        g_free(f->data);
      }
      g_slist_free(files);
    }
    (*done)(std::move(paths));
    g_object_unref(dialog);
  }

#ifdef OSTREL_AUTOMATION
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "ostrel");
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkBackend::on_create_web_view), self);
  }

  // WebDriver's new browsing context is the program's first window. The windows of start-up are
  // made before the loop first runs, and the loop is what serves the session's request, so it
  // always finds one.
  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    if (self->windows_.empty()) return nullptr;
    return self->windows_.begin()->second->view;
  }
#endif

  App* app_ = nullptr;
  std::thread::id main_thread_;
  WebKitUserContentFilterStore* filter_store_ = nullptr;
  GCancellable* filter_cancel_ = g_cancellable_new();
  WebKitUserContentFilter* filter_ = nullptr;
  Status filter_failure_;
  std::string filter_dir_;  // the private folder the filter is compiled in, until it is in memory
  WebKitWebContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  bool quit_requested_ = false;
  bool tearing_down_ = false;
#ifdef OSTREL_AUTOMATION
  // Set by WebKitWebDriver when it starts the program.
  bool automation_ = g_getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
#else
  bool automation_ = false;
#endif
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
  std::vector<GtkWidget*> messages_;  // native messages shown and not yet closed
};

Result<std::unique_ptr<Backend>> make_platform_backend(const ShellContext& context) {
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open a display for the application's windows");
  return GtkBackend::create(context);
}

}  // namespace ostrel::shell
