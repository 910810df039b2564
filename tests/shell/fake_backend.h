/*
 * Stands in for a windowing backend in tests. The thread that constructs it becomes the main
 * thread. post runs a task at once when called on that thread and queues it from any other, and
 * run_loop or pump_until drain that queue on the main thread. Window calls succeed at once and are
 * recorded in the public fields for tests to read afterwards. close reports its events to the
 * attached App, so attach must come first.
 */
#pragma once
// A backend without windows for the protocol tests: it records the windows opened, the scripts
// evaluated and the dialogs asked for, and runs what other threads post on the test's thread.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shell/app.h"
#include "shell/backend.h"

namespace ostrel::shell::testing {

class FakeBackend final : public Backend {
 public:
  struct Opened {
    WindowOptions options;
    std::vector<std::string> scripts;
  };

  void attach(App& app) override { app_ = &app; }
  Status open_window(const WindowOptions& options, const std::vector<std::string>& scripts) override {
    opened.push_back({options, scripts});
    return {};
  }
  Status show(std::string_view) override { return {}; }
  Status focus(std::string_view) override { return {}; }
  Status close(std::string_view label) override {
    std::string l(label);
    // Both events are sent in order before close returns, as if the window closed at once.
    app_->handle_window_event(l, WindowEvent::CloseRequested);
    app_->handle_window_event(l, WindowEvent::Destroyed);
    return {};
  }
  void evaluate(std::string_view label, const std::string& script) override {
    evaluated.emplace_back(std::string(label), script);
  }
  void run_loop() override {
    std::unique_lock lock(mutex_);
    while (!quit_) {
      // Wakes on quit or on queued work; a quit with work still queued runs that work once more
      // before the loop ends.
      wake_.wait(lock, [this] { return quit_ || !queue_.empty(); });
      run_queued(lock);
    }
  }
  void quit_loop() override {
    std::lock_guard lock(mutex_);
    quit_ = true;
    wake_.notify_all();
  }
  void destroy_all() override {}
  void post(std::function<void()> fn) override {
    if (on_main_thread()) {
      fn();
      return;
    }
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(fn));
    wake_.notify_all();
  }
  bool on_main_thread() const override { return std::this_thread::get_id() == main_; }

  // Runs what other threads posted until `done` holds or `limit` has passed; answers `done()`.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(mutex_);
    while (!done()) {
      // The predicate watches only the queue, so a timeout with nothing queued returns done() as
      // it then stands.
      if (!wake_.wait_until(lock, deadline, [this] { return !queue_.empty(); })) return done();
      run_queued(lock);
    }
    return true;
  }
  void pick_paths(std::string_view parent, const DialogRequest& request, DialogDone done) override {
    dialog_parent = parent;
    last_request = request;
    // Answers synchronously, before pick_paths returns, with whatever dialog_answer holds, an
    // unset one included.
    done(dialog_answer);
  }

  std::vector<Opened> opened;
  std::vector<std::pair<std::string, std::string>> evaluated;
  std::optional<std::vector<std::string>> dialog_answer;
  std::string dialog_parent;
  DialogRequest last_request;

 private:
  // Runs everything queued, without holding the lock while a task runs.
  void run_queued(std::unique_lock<std::mutex>& lock) {
    while (!queue_.empty()) {
      std::function<void()> fn = std::move(queue_.front());
      queue_.pop_front();
      // Released so that a task may call post or quit_loop, which lock mutex_, without
      // deadlocking.
      lock.unlock();
      fn();
      lock.lock();
    }
  }

  App* app_ = nullptr;
  std::thread::id main_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool quit_ = false;
};

}  // namespace ostrel::shell::testing
