#pragma once
// The window layer without a display, for the command tool, the tests and the benchmarks: the
// real App on a backend that keeps its windows in memory, records what it was asked, answers
// file dialogs as told and runs its loop on a plain queue. Nothing here is part of the program.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/app.h"
#include "shell/backend.h"

namespace ostrel::shell {

// One call's outcome as a page sees it: the answer as compact JSON, or the rejection text.
struct CallOutcome {
  bool ok = false;
  std::string text;
  bool operator==(const CallOutcome&) const = default;
};

// The outcome carried by an answer envelope of the window layer.
CallOutcome read_envelope(const std::string& envelope);

class HeadlessBackend final : public Backend {
 public:
  struct Window {
    WindowOptions options;
    std::vector<std::string> scripts;
  };

  // The thread that builds the backend is its main thread.
  HeadlessBackend() = default;

  // Sends a call as a page of the window `label` would, with the key that window was given;
  // `reply` receives the answer envelope. Main thread.
  void send_call(const std::string& label, std::string command, std::optional<std::string> payload_json,
                 std::function<void(std::string)> reply);

  // What the App asked of the backend, one line each ("open main", "show users_guide", ...).
  std::vector<std::string> requests() const;
  // The windows open now, by label.
  std::map<std::string, Window> windows() const;
  // Every window opened, in order, closed ones too.
  std::vector<Window> opened() const;
  // Scripts evaluated in pages: (label, script), since the last clear_evaluated().
  std::vector<std::pair<std::string, std::string>> evaluated() const;
  void clear_evaluated();

  // While held, pages run no evaluated script, as a page whose script is busy; releasing runs
  // what was held, in order. Main thread.
  void hold_scripts(bool held);
  // The delays of the timers waiting now, in order of posting.
  std::vector<std::chrono::milliseconds> timers() const;
  // Runs every timer waiting now, as though its time had passed (fake time); answers how many.
  std::size_t run_timers();
  // Answers the oldest question still open with the answer at `index`; false when none is open.
  bool answer_question(std::size_t index);

  // As when the process behind the window's page ends. Main thread.
  void end_content(const std::string& label) { app_->handle_content_ended(label, "ended by the test"); }

  // What file dialogs answer from now on; until set, every dialog is cancelled.
  void answer_dialogs(std::optional<std::vector<std::string>> picked);
  // The last dialog asked for: the parent window's label and the request.
  struct Dialog {
    std::string parent;
    DialogRequest request;
  };
  std::optional<Dialog> last_dialog() const;

  // Runs what other threads posted until `done` holds or `limit` has passed; answers `done()`.
  // Main thread, outside run_loop(); `done` runs with the queue locked, so it must not call the backend.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

  // Failures to give, by request ("open", "show", "focus", "close"); unset requests succeed.
  // "open" is refused only after `windows_before_refusal` windows have been opened.
  void fail(const std::string& request, std::string text, std::size_t windows_before_refusal = 0);
  void clear_failure(const std::string& request);

  void attach(App& app) override { app_ = &app; }
  // Records the bridge script first, then the page's.
  Status open_window(const WindowOptions& options, const std::string& bridge_script,
                     const std::vector<std::string>& page_scripts) override;
  Status show(std::string_view label) override;
  Status focus(std::string_view label) override;
  Status close(std::string_view label) override;
  void evaluate(std::string_view label, const std::string& script, std::function<void()> ran = {}) override;
  void reload(std::string_view label) override;
  // Recorded as "message {parent}: {text}"; closed by the user at once.
  void show_message(std::string_view parent_label, const std::string& text, std::function<void()> done) override;
  // Recorded as "ask {parent}: {text} [{answer}|{answer}]"; open until answer_question().
  void ask(std::string_view parent_label, const std::string& text, const std::vector<std::string>& answers,
           std::function<void(std::size_t)> done) override;
  void post_after(std::chrono::milliseconds delay, std::function<void()> fn) override;
  Status run_loop() override;
  void quit_loop() override;
  void destroy_all() override;
  void post(std::function<void()> fn) override;
  bool on_main_thread() const override { return std::this_thread::get_id() == main_; }
  void pick_paths(std::string_view parent_label, const DialogRequest& request, DialogDone done) override;

 private:
  Status request(const std::string& what, std::string_view label);
  // Runs everything queued, without holding the lock while a task runs.
  void run_queued(std::unique_lock<std::mutex>& lock);

  App* app_ = nullptr;
  const std::thread::id main_ = std::this_thread::get_id();
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool quit_ = false;
  std::map<std::string, Window> windows_;
  std::vector<Window> opened_;
  std::optional<std::vector<std::string>> dialog_answer_;
  std::optional<Dialog> last_dialog_;
  std::vector<std::string> requests_;
  std::vector<std::pair<std::string, std::string>> evaluated_;
  struct Refusal {
    std::string text;
    std::size_t after = 0;
  };
  std::map<std::string, Refusal> failures_;
  // Main thread only.
  bool scripts_held_ = false;
  std::vector<std::function<void()>> held_scripts_;
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> timers_;
  std::deque<std::function<void(std::size_t)>> questions_;
};

}  // namespace ostrel::shell
