#pragma once
// The desktop web-view application layer, as the program's core sees it: windows by label, the
// command bridge between pages and native code, events, exit and restart, and an async worker
// pool. The platform sits behind shell/backend.h. Beside it, a header per piece the program
// meets: app_builder.h (what it gives before the run), shell_context.h, plugin.h,
// command_call.h, command_resolver.h, window_options.h, run_event.h and close_question.h.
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
#include "shell/app_builder.h"
#include "shell/app_config.h"
#include "shell/command_call.h"
#include "shell/command_resolver.h"
#include "shell/page_reload_policy.h"
#include "shell/run_event.h"
#include "shell/shell_context.h"
#include "shell/window_options.h"

namespace ostrel::shell {

class Backend;
class WorkerPool;

// How long the end of the run waits for the ordered work still under way (see App::spawn).
inline constexpr std::chrono::seconds kLaneFinishTime{5};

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
    return static_cast<T*>(detail::managed_state(*this, std::type_index(typeid(T))));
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
  friend void* detail::managed_state(const App& app, std::type_index type);
  App(ShellContext context, std::unique_ptr<Backend> backend, AppBuilder::Parts parts);

  bool route(CommandCall call);
  bool handle_core_plugin(std::string_view plugin, std::string_view command, CommandCall& call);
  Status create_window_on_main(WindowOptions options);
  // Runs `fn` on the main thread and waits for its status.
  Status on_main(std::function<Status()> fn);
  void end_loop(int code);
  // Once the loop has ended: waits for the lanes' tasks, at most kLaneFinishTime in all.
  void finish_lanes();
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

}  // namespace ostrel::shell
