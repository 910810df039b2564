// The App's life and threads: its start and end, the event loop's run, exit and restart, the
// work it hands to its workers and to the main thread. Its windows, the calls from their pages
// and the builder each have a file of their own beside this one.

#include "shell/app.h"

#include <sodium.h>

#include <chrono>
#include <exception>
#include <future>
#include <iostream>

#include "shell/backend.h"
#include "shell/bridge/scripts.h"
#include "shell/bridge_protocol.h"
#include "shell/process.h"
#include "shell/worker_pool.h"

namespace ostrel::shell {

namespace {
constexpr std::size_t kWorkers = 4;
}  // namespace

void* detail::managed_state(const App& app, std::type_index type) {
  auto it = app.parts_.states.find(type);
  return it == app.parts_.states.end() ? nullptr : it->second.get();
}

App::App(ShellContext context, std::unique_ptr<Backend> backend, AppBuilder::Parts parts)
    : context_(std::move(context)),
      backend_(std::move(backend)),
      parts_(std::move(parts)),
      key_(detail::make_key()),
      poster_(std::make_shared<Backend*>(backend_.get())) {}

App::~App() {
  // Workers may still hold resolvers; they end before the backend goes.
  lanes_.clear();
  pool_.reset();
  poster_.reset();
  sodium_memzero(key_.data(), key_.size());
}

std::string App::bridge_script() const { return fill_script(kBridgeKeyScript, {{"key", key_}}); }

Result<ServedAsset> App::serve(std::string_view path) const { return context_.assets->serve(path); }

Result<int> App::run(RunEventHook on_run_event) {
  run_hook_ = std::move(on_run_event);
  loop_running_ = true;
  Status setup_status;
  for (const WindowEntry& entry : context_.windows) {
    if (!entry.create) continue;
    setup_status = create_window_on_main(WindowOptions{entry, std::nullopt, {}});
    if (!setup_status) break;
  }
  if (setup_status && parts_.setup) {
    try {
      setup_status = parts_.setup(*this);
    } catch (const std::exception& e) {
      setup_status = fail(e.what());
    }
  }
  if (!setup_status) {
    loop_running_ = false;
    backend_->destroy_all();
    return fail("Failed to setup app: error encountered during setup hook: " + setup_status.error());
  }
  if (run_hook_) run_hook_(*this, RunEvent{RunEvent::Kind::Ready, 0});
  const Status loop = exit_requested_ ? Status{} : backend_->run_loop();
  loop_running_ = false;
  // The windows go at once; the final event comes after the ordered work, so that what it
  // records (the place in the book) is the last word.
  backend_->destroy_all();
  windows_.clear();
  finish_lanes();
  if (run_hook_) run_hook_(*this, RunEvent{RunEvent::Kind::Exit, exit_code_});
  if (!loop) return loop.failure();
  if (restart_requested_) {
    // What the workers still change (a notes file, the history) is finished first.
    lanes_.clear();
    pool_.reset();
    Status started = exec_self();
    std::cerr << "restart failed: " << started.error() << '\n';
  }
  return exit_code_;
}

void App::finish_lanes() {
  // The lanes hold the calls that change files in the order sent (a note saved just before the
  // quit); the process ends once the loop has, so they run first. A folder that does not answer
  // holds the end no longer than kLaneFinishTime.
  const auto deadline = std::chrono::steady_clock::now() + kLaneFinishTime;
  std::vector<std::pair<std::string, WorkerPool*>> lanes;
  {
    // Not held while waiting: a lane's task may hand work to another lane.
    std::lock_guard lock(pool_mutex_);
    for (const auto& [name, lane] : lanes_) lanes.emplace_back(name, lane.get());
  }
  for (const auto& [name, lane] : lanes) {
    if (!lane->finish_by(deadline)) std::cerr << "the " << name << " work was not finished at the exit\n";
  }
}

void App::end_loop(int code) {
  if (exit_requested_) return;
  exit_requested_ = true;
  exit_code_ = code;
  if (run_hook_) run_hook_(*this, RunEvent{RunEvent::Kind::ExitRequested, code});
  backend_->quit_loop();
}

void App::exit(int code) {
  run_on_main([this, code] { end_loop(code); });
}

void App::restart() {
  run_on_main([this] {
    restart_requested_ = true;
    end_loop(0);
  });
}

void App::set_menu_event_handler(MenuEventHook hook) {
  run_on_main([this, hook = std::move(hook)]() mutable { parts_.menu_hook = std::move(hook); });
}

void App::dispatch_menu_event(const std::string& id) {
  run_on_main([this, id] {
    if (parts_.menu_hook) parts_.menu_hook(*this, id);
  });
}

Result<std::filesystem::path> App::resource_dir() const {
  Result<std::filesystem::path> exe = current_executable();
  if (!exe) return exe.failure();
  return exe->parent_path();
}

Result<std::filesystem::path> App::executable_path() const { return current_executable(); }

void App::spawn(std::function<void()> task, std::string_view lane) {
  WorkerPool* runner = nullptr;
  {
    std::lock_guard lock(pool_mutex_);
    if (lane.empty()) {
      // Started on first use, so a program without async work runs no extra threads.
      if (!pool_) pool_ = std::make_unique<WorkerPool>(kWorkers);
      runner = pool_.get();
    } else {
      auto it = lanes_.find(lane);
      if (it == lanes_.end()) it = lanes_.emplace(std::string(lane), std::make_unique<WorkerPool>(1)).first;
      runner = it->second.get();
    }
  }
  runner->submit(std::move(task));
}

void App::spawn_command(CommandResolver resolver, std::function<Result<std::string>()> task, std::string_view lane) {
  spawn(
      [resolver = std::move(resolver), task = std::move(task)] {
        try {
          Result<std::string> outcome = task();
          if (outcome) {
            resolver.answer(std::move(outcome.value()));
          } else {
            resolver.reject(outcome.error());
          }
        } catch (const std::exception& e) {
          resolver.reject(e.what());
        }
      },
      lane);
}

void App::run_on_main(std::function<void()> fn) {
  // A task that reaches the main loop after this App ended is dropped.
  std::weak_ptr<Backend*> alive = poster_;
  backend_->post([alive, fn = std::move(fn)] {
    if (!alive.expired()) fn();
  });
}

Status App::on_main(std::function<Status()> fn) {
  if (backend_->on_main_thread()) return fn();
  if (!loop_running_) return fail("the event loop is not running");
  struct Shared {
    std::mutex mutex;
    bool abandoned = false;
  };
  auto promise = std::make_shared<std::promise<Status>>();
  auto shared = std::make_shared<Shared>();
  std::future<Status> done = promise->get_future();
  run_on_main([promise, shared, fn = std::move(fn)] {
    // A caller that gave up may be gone with everything `fn` refers to; while `fn` runs, the
    // caller cannot give up.
    std::lock_guard lock(shared->mutex);
    promise->set_value(shared->abandoned ? fail("the event loop is not running") : fn());
  });
  // A loop that ends first never runs the task: give up rather than wait forever.
  while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    if (!loop_running_) {
      std::lock_guard lock(shared->mutex);
      if (done.wait_for(std::chrono::seconds(0)) == std::future_status::ready) break;
      shared->abandoned = true;
      return fail("the event loop is not running");
    }
  }
  return done.get();
}

std::function<void()> App::while_alive(std::function<void()> fn) {
  std::weak_ptr<Backend*> alive = poster_;
  return [alive, fn = std::move(fn)] {
    if (!alive.expired()) fn();
  };
}

}  // namespace ostrel::shell
