#pragma once
// The desktop web-view application layer, as the program's core sees it: an application
// builder, windows by label, the command bridge between pages and native code, events, exit
// and restart, and an async worker pool. The platform sits behind shell/backend.h.
//
// Threads: run() and every hook run on the main thread. The App methods may be called from
// any thread; window work from another thread is carried to the main thread and waited for.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <variant>
#include <vector>

#include "base/result.h"
#include "json/value.h"
#include "shell/app_config.h"
#include "shell/page_reload_policy.h"

namespace ostrel::shell {

class App;
class Backend;
class WorkerPool;

// The URL scheme our pages are served on ("ostrel://localhost/index.html").
inline constexpr std::string_view kScheme = "ostrel";


// What a window is built from: its entry (label, page, title, sizes, centring; `create` is
// not read here) and what the program adds at run time.
struct WindowOptions {
  WindowEntry entry;
  std::optional<Rgba> background;  // on the window and on its web view
  // Run before the page's own scripts, in the main frame only, on our own pages only.
  std::vector<std::string> init_scripts;
};

// ContentEnded: the process behind the window's page ended (it crashed, say); the window keeps
// its last frame and answers nothing until its page is loaded again, which the layer does after
// the window hooks have run (a second end soon after ends the program, after a native message).
enum class WindowEvent { CloseRequested, Destroyed, Focused, Unfocused, ContentEnded };

// The exit code when a window's page ended twice in a short time (kPageReloadWindow).
inline constexpr int kPageLostExitCode = 1;

// What a window's close request (its close button, the window manager's close key) becomes while
// the window's page listens for this event: the page hears it (payload null) and the window
// stays, so a page holding unsaved work can ask first and end the program itself.
inline constexpr std::string_view kCloseRequestedEvent = "close_requested";
// A page whose script is busy never hears the close request; once it has not taken it up within
// this time, the window layer asks the user itself, and "Close" closes the window as though no
// page had listened.
inline constexpr std::chrono::seconds kCloseAnswerTime{5};
inline constexpr std::string_view kNotRespondingQuestion = "The window is not responding. Close it anyway?";
inline constexpr std::string_view kWaitAnswer = "Wait";
inline constexpr std::string_view kCloseAnswer = "Close";

struct RunEvent {
  enum class Kind { Ready, ExitRequested, Exit };
  Kind kind = Kind::Ready;
  int exit_code = 0;  // ExitRequested and Exit
};

namespace detail {
struct ReplyState;
}

// The one-shot channel back to the calling page. Copies share one state: whichever use comes
// first answers the call, later uses do nothing and return false. A call whose last copy is
// dropped unanswered is rejected, so a page's promise never waits forever.
class CommandResolver {
 public:
  // `json_text` is compact JSON; the page's promise resolves to that value.
  bool answer(std::string json_text) const;
  // The page's promise rejects with this value (a JSON string here: pass the text).
  bool reject(const json::Value& error) const;
  bool answered() const;

 private:
  friend class App;
  explicit CommandResolver(std::shared_ptr<detail::ReplyState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::ReplyState> state_;
};

// Raw bytes a page sent instead of a JSON payload (a typed array or ArrayBuffer).
using Bytes = std::vector<std::uint8_t>;

// One call from a page, handed to the command handler or a plug-in.
class CommandCall {
 public:
  const std::string& name() const { return name_; }
  const std::string& window_label() const { return window_label_; }
  // The argument object as a payload tree (an empty object when the page sent none), or bytes.
  const std::variant<json::Value, Bytes>& payload() const { return payload_; }

  // The argument `key` of the payload: nullptr when absent and `optional`. Fails with
  // "command {} expected a value for key {} but the IPC call used a bytes payload" or
  // "command {} missing required key {}" (command name, then key).
  Result<const json::Value*> arg(std::string_view key, bool optional = false) const;

  template <class T>
  T* state() const;
  App& app() const { return *app_; }
  const CommandResolver& resolver() const { return resolver_; }

 private:
  friend class App;
  CommandCall(App& app, std::string name, std::string window_label, std::variant<json::Value, Bytes> payload,
              CommandResolver resolver)
      : app_(&app),
        name_(std::move(name)),
        window_label_(std::move(window_label)),
        payload_(std::move(payload)),
        resolver_(std::move(resolver)) {}
  App* app_;
  std::string name_;
  std::string window_label_;
  std::variant<json::Value, Bytes> payload_;
  CommandResolver resolver_;
};

// "invalid args `{key}` for command `{command}`: {message}": how a command wrapper reports an
// argument it could not read.
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view message);

// A plug-in serves the calls named "plugin:{name}|{command}" that the access check let through.
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  // False when the plug-in has no such command: the call is then rejected as not found.
  // Otherwise the plug-in answers the call through its resolver, now or later.
  virtual bool handle(std::string_view command, CommandCall call) = 0;
};

// Everything the layer needs from the program's configuration.
struct ShellContext {
  std::shared_ptr<const AssetServer> assets;
  std::shared_ptr<AccessControl> access;
  std::vector<WindowEntry> windows;  // entries with `create` set are built before the setup hook
  std::string version;               // answered by "plugin:app|version"
  // The folder that holds the web view's own data (its storage and cache); the access grant
  // denies it to the pages. Empty keeps that data in memory (tests).
  std::string webview_data_dir;
  std::string default_icon_png;  // the windows' default icon; empty for none
  // The native message before the program ends because a window's page ended twice in a short
  // time (the program says there what it kept).
  std::string page_lost_message = "The window's page stopped working twice in a short time, so the program will now close.";
};

using CommandHandler = std::function<bool(CommandCall)>;
using SetupHook = std::function<Status(App&)>;
using WindowEventHook = std::function<void(App&, const std::string& label, WindowEvent)>;
using MenuEventHook = std::function<void(App&, const std::string& id)>;
using RunEventHook = std::function<void(App&, const RunEvent&)>;

class AppBuilder {
 public:
  // Plug-ins are kept in the order registered.
  AppBuilder& plugin(std::unique_ptr<Plugin> plugin);
  // The managed state, looked up by its type; it lives as long as the App.
  template <class T>
  AppBuilder& manage(std::shared_ptr<T> state) {
    parts_.states[std::type_index(typeid(T))] = std::move(state);
    return *this;
  }
  // Receives every call whose name does not begin with "plugin:"; returns false when the
  // name selects nothing (the layer then rejects it with "Command {} not found").
  AppBuilder& invoke_handler(CommandHandler handler);
  AppBuilder& setup(SetupHook hook);
  AppBuilder& on_window_event(WindowEventHook hook);
  AppBuilder& on_menu_event(MenuEventHook hook);

  // The App on the platform's own backend (GTK and WebKit here).
  Result<std::unique_ptr<App>> build(ShellContext context);
  // The App on a given backend (tests).
  Result<std::unique_ptr<App>> build(ShellContext context, std::unique_ptr<Backend> backend);

  // What the builder collects and the App keeps.
  struct Parts {
    std::vector<std::unique_ptr<Plugin>> plugins;
    std::map<std::type_index, std::shared_ptr<void>> states;
    CommandHandler handler;
    SetupHook setup;
    std::vector<WindowEventHook> window_hooks;
    MenuEventHook menu_hook;
  };

 private:
  Parts parts_;
};

class App {
 public:
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Runs the event loop on the calling (main) thread: builds the windows marked for creation,
  // runs the setup hook, then serves until exit() or the last window closed. Answers the exit
  // code after the final Exit run event; the caller ends the process with it. Fails with
  // "Failed to setup app: error encountered during setup hook: {}" when the setup hook fails, and
  // with the window layer's error when it ended the loop because it can serve no page.
  Result<int> run(RunEventHook on_run_event = {});

  // Windows by label. Building fails with "a window with label `{}` already exists".
  Status create_window(WindowOptions options);
  bool has_window(std::string_view label);
  Status show_window(std::string_view label);
  Status focus_window(std::string_view label);
  // Asks the window to close, as its close button does (a CloseRequested event follows).
  Status close_window(std::string_view label);

  // Sends an event to every page listening for it; `payload_json` is compact JSON text.
  // Fails on a name with characters other than letters, digits, '-', '/', ':' and '_'.
  Status emit(std::string_view event, std::string_view payload_json);

  // Ends the loop with `code`: ExitRequested, then, when the loop has ended, the final Exit.
  void exit(int code);
  // Ends the loop like exit(0), then starts the running executable anew in this process.
  void restart();
  void set_menu_event_handler(MenuEventHook hook);
  // For a native menu's activations (none is built on this platform).
  void dispatch_menu_event(const std::string& id);

  // The folder beside the executable that holds the program's installed files.
  Result<std::filesystem::path> resource_dir() const;
  Result<std::filesystem::path> executable_path() const;

  // The async runtime: `task` runs on a worker thread. With an empty `lane` on any worker; the
  // tasks of one named lane run one at a time on a thread of their own, in the order given,
  // beside every other lane.
  void spawn(std::function<void()> task, std::string_view lane = {});
  // `task` runs as spawn() runs it; its outcome (compact JSON text or an error text) answers the call.
  void spawn_command(CommandResolver resolver, std::function<Result<std::string>()> task,
                     std::string_view lane = {});
  // Runs `fn` on the main thread (at once when called there).
  void run_on_main(std::function<void()> fn);

  template <class T>
  T* state() const {
    auto it = parts_.states.find(std::type_index(typeid(T)));
    return it == parts_.states.end() ? nullptr : static_cast<T*>(it->second.get());
  }
  const ShellContext& context() const { return context_; }
  AccessControl& access() { return *context_.access; }
  Backend& backend() { return *backend_; }

  // The bridge, as the backend reaches it (main thread). `message` is the page's call object.
  struct UnreadablePayload {};
  struct IncomingCall {
    std::optional<std::string> key;
    std::optional<std::string> command;
    bool unreadable_command = false;  // a name that is not text (an unpaired surrogate), refused
    // None (the page passed no arguments), JSON text, bytes, or arguments that did not come as
    // JSON text (a function, a DOM node, a BigInt posted in their place), refused before routing.
    std::variant<std::monostate, std::string, Bytes, UnreadablePayload> payload;
    bool local_page = false;  // the sending view shows one of our own pages
  };
  void handle_call(const std::string& window_label, IncomingCall call, std::function<void(std::string)> reply);
  void handle_window_event(const std::string& window_label, WindowEvent event);
  // A close request of the window: true when its page was told instead (see
  // kCloseRequestedEvent) and the window must stay; otherwise the CloseRequested event has run.
  bool handle_close_request(const std::string& window_label);
  void handle_page_started(const std::string& window_label);
  // The window's page process ended; `cause` says how, for the log line.
  void handle_content_ended(const std::string& window_label, std::string_view cause);
  Result<ServedAsset> serve(std::string_view path) const;

  // The script that hands the bridge the per-launch key; never logged or shown, and never
  // seen by the page's own scripts.
  std::string bridge_script() const;

 private:
  friend class AppBuilder;
  App(ShellContext context, std::unique_ptr<Backend> backend, AppBuilder::Parts parts);

  bool route(CommandCall call);
  bool handle_core_plugin(std::string_view plugin, std::string_view command, CommandCall& call);
  Status create_window_on_main(WindowOptions options);
  // Runs `fn` on the main thread and waits for its status.
  Status on_main(std::function<Status()> fn);
  void end_loop(int code);
  void emit_on_main(const std::string& event, const std::string& payload_json);

  ShellContext context_;
  std::unique_ptr<Backend> backend_;
  AppBuilder::Parts parts_;
  RunEventHook run_hook_;
  std::string key_;  // per launch; hex

  // Main thread only.
  struct WindowState {
    std::map<std::uint64_t, std::string> listeners;  // listener id -> event name
    PageReloadPolicy reload_policy;  // whether its page is loaded anew when its process ends
    // The close request told to the page and not yet run by it (0: none), by its number.
    std::uint64_t close_told = 0;
    bool asking_to_close = false;  // the not-responding question is shown
    bool close_anyway = false;     // the user chose to close without the page
  };
  void forget_page(WindowState& window);
  void close_heard(const std::string& window_label, std::uint64_t told);
  void close_unanswered(const std::string& window_label, std::uint64_t told);
  // `fn` as a backend callback: dropped when it comes after this App ended.
  std::function<void()> while_alive(std::function<void()> fn);
  std::map<std::string, WindowState, std::less<>> windows_;
  std::uint64_t next_listener_id_ = 1;
  std::uint64_t next_close_id_ = 1;
  int exit_code_ = 0;
  bool exit_requested_ = false;
  bool restart_requested_ = false;
  std::atomic<bool> loop_running_{false};

  std::mutex pool_mutex_;
  std::unique_ptr<WorkerPool> pool_;
  std::map<std::string, std::unique_ptr<WorkerPool>, std::less<>> lanes_;  // each of one thread
  // Answers hold this weakly, so one delivered after the App ended is dropped.
  std::shared_ptr<Backend*> poster_;
};

template <class T>
T* CommandCall::state() const {
  return app_->state<T>();
}

}  // namespace ostrel::shell
