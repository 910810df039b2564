#include "shell/app.h"

#include <sodium.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <iostream>
#include <thread>

#include "json/record.h"
#include "json/writer.h"
#include "shell/backend.h"
#include "shell/process.h"

namespace ostrel::shell {

namespace {

constexpr std::string_view kPluginPrefix = "plugin:";
// Told to a page whose call fails the key or sender check; it names nothing secret.
constexpr std::string_view kRefused = "call refused: not from one of the program's pages";
// Told when the page's arguments could not be turned into JSON; the page client says the same.
constexpr std::string_view kUnreadableArguments = "call refused: its arguments could not be read as JSON";
constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kWorkers = 4;

std::string ok_envelope(std::string_view json_text) {
  std::string out = "{\"ok\":true,\"value\":";
  out += json_text;
  out += '}';
  return out;
}

std::string error_envelope(const json::Value& error) {
  std::string out = "{\"ok\":false,\"error\":";
  out += json::write_compact(error);
  out += '}';
  return out;
}

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
              c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string event_name_error(std::string_view name) {
  return "invalid event name `" + std::string(name) + "`: only letters, digits, '-', '/', ':' and '_' are allowed";
}

std::string make_key() {
  unsigned char bytes[kKeyBytes];
  randombytes_buf(bytes, sizeof bytes);
  char hex[kKeyBytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  sodium_memzero(bytes, sizeof bytes);
  return std::string(hex, kKeyBytes * 2);
}

}  // namespace

namespace detail {

// The state behind every copy of one call's resolver.
struct ReplyState {
  std::string command;
  std::function<void(std::string)> send;  // delivers an envelope; any thread
  std::atomic<bool> done{false};

  bool deliver(std::string envelope) {
    bool expected = false;
    if (!done.compare_exchange_strong(expected, true)) return false;
    send(std::move(envelope));
    return true;
  }
  ~ReplyState() {
    if (!done.load()) send(error_envelope(json::Value("Command " + command + " was not answered")));
  }
};

}  // namespace detail

bool CommandResolver::answer(std::string json_text) const { return state_->deliver(ok_envelope(json_text)); }

bool CommandResolver::reject(const json::Value& error) const { return state_->deliver(error_envelope(error)); }

bool CommandResolver::answered() const { return state_->done.load(); }

Result<const json::Value*> CommandCall::arg(std::string_view key, bool optional) const {
  if (key.empty() && !optional) {
    return fail("command " + name_ + " has an argument with no name with a non-optional value");
  }
  if (std::holds_alternative<Bytes>(payload_)) {
    return fail("command " + name_ + " expected a value for key " + std::string(key) +
                " but the IPC call used a bytes payload");
  }
  const json::Value* v = std::get<json::Value>(payload_).find(key);
  if (v == nullptr && !optional) return fail("command " + name_ + " missing required key " + std::string(key));
  return v;
}

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view message) {
  std::string out = "invalid args `";
  out += key;
  out += "` for command `";
  out += command;
  out += "`: ";
  out += message;
  return out;
}

// A fixed set of threads that run tasks in order of submission; joined when the App ends.
class WorkerPool {
 public:
  explicit WorkerPool(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) threads_.emplace_back([this] { work(); });
  }
  ~WorkerPool() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  void submit(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      try {
        task();
      } catch (const std::exception& e) {
        std::cerr << "async task failed: " << e.what() << '\n';
      } catch (...) {
        std::cerr << "async task failed\n";
      }
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

AppBuilder& AppBuilder::plugin(std::unique_ptr<Plugin> plugin) {
  parts_.plugins.push_back(std::move(plugin));
  return *this;
}
AppBuilder& AppBuilder::invoke_handler(CommandHandler handler) {
  parts_.handler = std::move(handler);
  return *this;
}
AppBuilder& AppBuilder::setup(SetupHook hook) {
  parts_.setup = std::move(hook);
  return *this;
}
AppBuilder& AppBuilder::on_window_event(WindowEventHook hook) {
  parts_.window_hooks.push_back(std::move(hook));
  return *this;
}
AppBuilder& AppBuilder::on_menu_event(MenuEventHook hook) {
  parts_.menu_hook = std::move(hook);
  return *this;
}

Result<std::unique_ptr<App>> AppBuilder::build(ShellContext context) {
  Result<std::unique_ptr<Backend>> backend = make_platform_backend(context);
  if (!backend) return backend.failure();
  return build(std::move(context), std::move(backend.value()));
}

Result<std::unique_ptr<App>> AppBuilder::build(ShellContext context, std::unique_ptr<Backend> backend) {
  if (!context.assets || !context.access) return fail("the application needs an asset server and an access control");
  if (sodium_init() < 0) return fail("libsodium could not be initialised");
  std::unique_ptr<App> app(new App(std::move(context), std::move(backend), std::move(parts_)));
  parts_ = Parts{};
  app->backend_->attach(*app);
  return app;
}

App::App(ShellContext context, std::unique_ptr<Backend> backend, AppBuilder::Parts parts)
    : context_(std::move(context)),
      backend_(std::move(backend)),
      parts_(std::move(parts)),
      key_(make_key()),
      poster_(std::make_shared<Backend*>(backend_.get())) {}

App::~App() {
  // Workers may still hold resolvers; they end before the backend goes.
  pool_.reset();
  poster_.reset();
  sodium_memzero(key_.data(), key_.size());
}

std::string App::bridge_script() const { return "window.__OSTREL_IPC__ = { key: \"" + key_ + "\" };"; }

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
  if (run_hook_) run_hook_(*this, RunEvent{RunEvent::Kind::Exit, exit_code_});
  backend_->destroy_all();
  windows_.clear();
  if (!loop) return loop.failure();
  if (restart_requested_) {
    pool_.reset();
    Status started = exec_self();
    std::cerr << "restart failed: " << started.error() << '\n';
  }
  return exit_code_;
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

void App::spawn(std::function<void()> task) {
  // Started on first use, so a program without async work runs no extra threads.
  {
    std::lock_guard lock(pool_mutex_);
    if (!pool_) pool_ = std::make_unique<WorkerPool>(kWorkers);
  }
  pool_->submit(std::move(task));
}

void App::spawn_command(CommandResolver resolver, std::function<Result<std::string>()> task) {
  spawn([resolver = std::move(resolver), task = std::move(task)] {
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
  });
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

Status App::create_window(WindowOptions options) {
  return on_main([this, options = std::move(options)]() mutable { return create_window_on_main(std::move(options)); });
}

Status App::create_window_on_main(WindowOptions options) {
  const std::string& label = options.entry.label;
  if (windows_.count(label) != 0) return fail("a window with label `" + label + "` already exists");
  Status opened = backend_->open_window(options, bridge_script(), options.init_scripts);
  if (!opened) return opened;
  windows_.emplace(label, WindowState{});
  return {};
}

bool App::has_window(std::string_view label) {
  bool found = false;
  Status s = on_main([&] {
    found = windows_.count(label) != 0;
    return Status{};
  });
  return s && found;
}

Status App::show_window(std::string_view label) {
  return on_main([this, label = std::string(label)] { return backend_->show(label); });
}

Status App::focus_window(std::string_view label) {
  return on_main([this, label = std::string(label)] { return backend_->focus(label); });
}

Status App::close_window(std::string_view label) {
  return on_main([this, label = std::string(label)] { return backend_->close(label); });
}

Status App::emit(std::string_view event, std::string_view payload_json) {
  if (!valid_event_name(event)) return fail(event_name_error(event));
  run_on_main([this, event = std::string(event), payload = std::string(payload_json)] { emit_on_main(event, payload); });
  return {};
}

namespace {

// The script that hands an event to a page's listeners.
std::string dispatch_script(std::string_view event, std::string_view payload_json) {
  return "(function(i){if(i&&typeof i.dispatch==='function')i.dispatch(" + json::quote(event) + "," +
         json::quote(payload_json) + ");})(window.__OSTREL_IPC__);";
}

template <class Listeners>
bool listens(const Listeners& listeners, std::string_view event) {
  for (const auto& [id, name] : listeners) {
    if (name == event) return true;
  }
  return false;
}

}  // namespace

void App::emit_on_main(const std::string& event, const std::string& payload_json) {
  const std::string script = dispatch_script(event, payload_json);
  for (const auto& [label, window] : windows_) {
    // One dispatch per page; the page fans out to its own handlers.
    if (listens(window.listeners, event)) backend_->evaluate(label, script);
  }
}

std::function<void()> App::while_alive(std::function<void()> fn) {
  std::weak_ptr<Backend*> alive = poster_;
  return [alive, fn = std::move(fn)] {
    if (!alive.expired()) fn();
  };
}

bool App::handle_close_request(const std::string& window_label) {
  auto it = windows_.find(window_label);
  if (it != windows_.end() && !it->second.close_anyway && listens(it->second.listeners, kCloseRequestedEvent)) {
    WindowState& window = it->second;
    // A request the page has not run yet is not told twice; its wait is already under way.
    if (window.close_told != 0) return true;
    const std::uint64_t told = window.close_told = next_close_id_++;
    backend_->post_after(kCloseAnswerTime,
                         while_alive([this, window_label, told] { close_unanswered(window_label, told); }));
    backend_->evaluate(window_label, dispatch_script(kCloseRequestedEvent, "null"),
                       while_alive([this, window_label, told] { close_heard(window_label, told); }));
    return true;
  }
  handle_window_event(window_label, WindowEvent::CloseRequested);
  return false;
}

void App::close_heard(const std::string& window_label, std::uint64_t told) {
  auto it = windows_.find(window_label);
  if (it != windows_.end() && it->second.close_told == told) it->second.close_told = 0;
}

void App::close_unanswered(const std::string& window_label, std::uint64_t told) {
  auto it = windows_.find(window_label);
  if (it == windows_.end() || it->second.close_told != told || it->second.asking_to_close) return;
  it->second.asking_to_close = true;
  const std::vector<std::string> answers{std::string(kWaitAnswer), std::string(kCloseAnswer)};
  backend_->ask(window_label, std::string(kNotRespondingQuestion), answers,
                [this, alive = std::weak_ptr<Backend*>(poster_), window_label, told](std::size_t answer) {
                  if (alive.expired()) return;
                  auto window = windows_.find(window_label);
                  if (window == windows_.end()) return;
                  window->second.asking_to_close = false;
                  if (answer == 1) {
                    window->second.close_anyway = true;
                    (void)backend_->close(window_label);
                    return;
                  }
                  // Waiting: asked again when the page has still not taken the request up.
                  if (window->second.close_told == told) {
                    backend_->post_after(kCloseAnswerTime, while_alive([this, window_label, told] {
                                           close_unanswered(window_label, told);
                                         }));
                  }
                });
}

// What the window knew of its page goes with the page: its listeners, and a close request told
// to it (the next close goes to the page loaded anew, or closes the window when none listens).
void App::forget_page(WindowState& window) {
  window.listeners.clear();
  window.close_told = 0;
}

void App::handle_window_event(const std::string& window_label, WindowEvent event) {
  for (const WindowEventHook& hook : parts_.window_hooks) hook(*this, window_label, event);
  if (event != WindowEvent::Destroyed) return;
  windows_.erase(window_label);
  if (windows_.empty() && loop_running_) end_loop(0);
}

void App::handle_content_ended(const std::string& window_label, std::string_view cause) {
  auto it = windows_.find(window_label);
  if (it == windows_.end() || exit_requested_) return;
  // Until the page is loaded anew nothing listens: a close request closes the window.
  forget_page(it->second);
  handle_window_event(window_label, WindowEvent::ContentEnded);
  // A hook may have ended the loop or closed the window.
  it = windows_.find(window_label);
  if (it == windows_.end() || exit_requested_) return;
  const auto now = std::chrono::steady_clock::now();
  const bool again = it->second.content_ended_at && now - *it->second.content_ended_at < kPageReloadWindow;
  it->second.content_ended_at = now;
  if (!again) {
    std::cerr << "the page of window `" << window_label << "` ended (" << cause << "); loading it again\n";
    backend_->reload(window_label);
    return;
  }
  // Loading it again would most likely end the same way, in a loop the user cannot leave.
  std::cerr << "the page of window `" << window_label << "` ended again soon after it was loaded anew (" << cause
            << "); the program ends\n";
  backend_->show_message(window_label, context_.page_lost_message, [this] { end_loop(kPageLostExitCode); });
}

void App::handle_page_started(const std::string& window_label) {
  auto it = windows_.find(window_label);
  if (it != windows_.end()) forget_page(it->second);
}

void App::handle_call(const std::string& window_label, IncomingCall call, std::function<void(std::string)> reply) {
  auto state = std::make_shared<detail::ReplyState>();
  state->command = call.command.value_or("");
  // Answers may come from any thread; the platform delivers them on the main thread.
  std::weak_ptr<Backend*> poster = poster_;
  state->send = [poster, reply = std::move(reply)](std::string envelope) {
    if (std::shared_ptr<Backend*> backend = poster.lock()) {
      (*backend)->post([reply, envelope = std::move(envelope)] { reply(envelope); });
    }
  };
  CommandResolver resolver(state);

  bool key_ok = call.key.has_value() && call.key->size() == key_.size() &&
                sodium_memcmp(call.key->data(), key_.data(), key_.size()) == 0;
  if (!key_ok || !call.local_page || windows_.count(window_label) == 0) {
    resolver.reject(kRefused);
    return;
  }
  if (call.unreadable_command) {
    resolver.reject("call refused: its command name could not be read");
    return;
  }
  if (!call.command) {
    resolver.reject("call refused: no command name");
    return;
  }

  // Routed with an empty or null payload in their place, they would reach a command as
  // something the page never sent.
  if (std::holds_alternative<UnreadablePayload>(call.payload)) {
    resolver.reject(kUnreadableArguments);
    return;
  }
  std::variant<json::Value, Bytes> payload;
  if (std::holds_alternative<std::string>(call.payload)) {
    Result<json::Value> parsed = json::parse_payload(std::get<std::string>(call.payload));
    if (!parsed) {
      resolver.reject(parsed.error());
      return;
    }
    payload = std::move(parsed.value());
  } else if (std::holds_alternative<Bytes>(call.payload)) {
    payload = std::move(std::get<Bytes>(call.payload));
  } else {
    payload = json::Value::object();
  }

  const std::string name = *call.command;
  bool handled = false;
  try {
    handled = route(CommandCall(*this, name, window_label, std::move(payload), resolver));
  } catch (const std::exception& e) {
    resolver.reject(e.what());
    return;
  } catch (...) {
    resolver.reject("Command " + name + " failed");
    return;
  }
  if (!handled) resolver.reject("Command " + name + " not found");
}

bool App::route(CommandCall call) {
  std::string_view name = call.name();
  if (name.substr(0, kPluginPrefix.size()) != kPluginPrefix) return parts_.handler ? parts_.handler(std::move(call)) : false;

  std::string_view rest = name.substr(kPluginPrefix.size());
  std::string_view::size_type bar = rest.find('|');
  if (bar == std::string_view::npos) return false;
  std::string_view plugin = rest.substr(0, bar);
  std::string_view command = rest.substr(bar + 1);
  // The sender was checked to show one of our own pages before the call got here.
  Status allowed = context_.access->check(name, call.window_label(), true);
  if (!allowed) {
    call.resolver().reject(allowed.error());
    return true;
  }
  if (plugin == "app" || plugin == "event") return handle_core_plugin(plugin, command, call);
  for (const std::unique_ptr<Plugin>& p : parts_.plugins) {
    if (p->name() == plugin) return p->handle(command, std::move(call));
  }
  return false;
}

namespace {

// A string argument, or the rejection text of the call.
Result<std::string> string_arg(const CommandCall& call, std::string_view command, std::string_view key) {
  Result<const json::Value*> v = call.arg(key);
  if (!v) return fail(invalid_args_text(command, key, v.error()));
  if (!(*v)->is_string()) return fail(invalid_args_text(command, key, json::invalid_type(**v, "a string").message));
  return (*v)->as_string();
}

}  // namespace

bool App::handle_core_plugin(std::string_view plugin, std::string_view command, CommandCall& call) {
  const CommandResolver& resolver = call.resolver();
  if (plugin == "app") {
    if (command != "version") return false;
    resolver.answer(json::quote(context_.version));
    return true;
  }
  // plugin == "event"
  if (command == "listen") {
    Result<std::string> event = string_arg(call, call.name(), "event");
    if (!event) return resolver.reject(event.error()), true;
    if (!valid_event_name(*event)) return resolver.reject(event_name_error(*event)), true;
    std::uint64_t id = next_listener_id_++;
    windows_[call.window_label()].listeners[id] = *event;
    resolver.answer(std::to_string(id));
    return true;
  }
  if (command == "unlisten") {
    // With `eventId` one listener goes; without it, all of the page's listeners of `event`
    // (the page client asks once its own last handler is gone).
    Result<std::string> event = string_arg(call, call.name(), "event");
    if (!event) return resolver.reject(event.error()), true;
    Result<const json::Value*> id = call.arg("eventId", true);
    if (id && *id != nullptr && (*id)->type() != json::Type::Unsigned) {
      return resolver.reject(invalid_args_text(call.name(), "eventId", json::invalid_type(**id, "u64").message)), true;
    }
    auto window = windows_.find(call.window_label());
    if (window != windows_.end()) {
      std::map<std::uint64_t, std::string>& listeners = window->second.listeners;
      for (auto it = listeners.begin(); it != listeners.end();) {
        bool chosen = it->second == *event && (*id == nullptr || it->first == (*id)->as_unsigned());
        it = chosen ? listeners.erase(it) : std::next(it);
      }
    }
    resolver.answer("null");
    return true;
  }
  if (command == "emit") {
    Result<std::string> event = string_arg(call, call.name(), "event");
    if (!event) return resolver.reject(event.error()), true;
    if (!valid_event_name(*event)) return resolver.reject(event_name_error(*event)), true;
    Result<const json::Value*> payload = call.arg("payload", true);
    std::string text = (payload && *payload != nullptr) ? json::write_compact(**payload) : "null";
    emit_on_main(*event, text);
    resolver.answer("null");
    return true;
  }
  return false;
}

}  // namespace ostrel::shell
