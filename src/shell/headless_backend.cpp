/*
 * Implements the display-less backend that tests and tools drive. A mutex guards the records:
 * requests, windows, evaluated scripts, dialog answers and refusals. Getters copy these records
 * out, and a condition variable wakes run_loop or pump_until when another thread posts work. Each
 * window request from the App goes through request(), which logs it and applies any refusal set by
 * fail() before anything changes. Questions, timers and held scripts sit in main-thread-only
 * fields until the test answers, runs or releases them. send_call and read_envelope let a test act
 * as a page: it sends a call under the window's key and reads back the outcome.
 */
#include "shell/headless_backend.h"

#include "json/value.h"

namespace ostrel::shell {
namespace {

// The key in a window's bridge script: window.__OSTREL_IPC__ = { key: "..." };
std::optional<std::string> key_of(const std::vector<std::string>& scripts) {
  // Scans the scripts in order and takes the text between the marker and the next quote, so `key:
  // "abc"` gives "abc". A marker with no closing quote moves on to the next script.
  constexpr std::string_view kMarker = "key: \"";
  for (const std::string& s : scripts) {
    const std::size_t at = s.find(kMarker);
    if (at == std::string::npos) continue;
    const std::size_t begin = at + kMarker.size();
    const std::size_t end = s.find('"', begin);
    if (end != std::string::npos) return s.substr(begin, end - begin);
  }
  return std::nullopt;
}

}  // namespace

CallOutcome read_envelope(const std::string& envelope) {
  // {"ok":true,"value":V}: V is taken as written, so the answer keeps its own text.
  constexpr std::string_view kOk = "{\"ok\":true,\"value\":";
  const std::string_view text = envelope;
  // The fast path needs text beyond the prefix and drops the last character, the envelope's
  // closing brace. So {"ok":true,"value":[1,2]} gives "[1,2]" with its spacing kept.
  if (text.size() > kOk.size() && text.starts_with(kOk)) {
    return {true, std::string(text.substr(kOk.size(), text.size() - kOk.size() - 1))};
  }
  // Any other envelope is parsed. A string `error` member becomes the rejection text; anything
  // else, unparsable text included, is rejected with the whole envelope as its text.
  Result<json::Value> parsed = json::parse_text(envelope);
  const json::Value* error = parsed ? parsed->find("error") : nullptr;
  if (error != nullptr && error->is_string()) return {false, error->as_string()};
  return {false, envelope};
}

void HeadlessBackend::send_call(const std::string& label, std::string command, std::optional<std::string> payload_json,
                                std::function<void(std::string)> reply) {
  App::IncomingCall call;
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    // An unknown label leaves the key unset, so the App receives a call with no key.
    if (it != windows_.end()) call.key = key_of(it->second.scripts);
  }
  call.command = std::move(command);
  if (payload_json) call.payload = std::move(*payload_json);
  call.local_page = true;
  app_->handle_call(label, std::move(call), std::move(reply));
}

std::vector<std::string> HeadlessBackend::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::map<std::string, HeadlessBackend::Window> HeadlessBackend::windows() const {
  std::lock_guard lock(mutex_);
  return windows_;
}

std::vector<HeadlessBackend::Window> HeadlessBackend::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

std::vector<std::pair<std::string, std::string>> HeadlessBackend::evaluated() const {
  std::lock_guard lock(mutex_);
  return evaluated_;
}

void HeadlessBackend::clear_evaluated() {
  std::lock_guard lock(mutex_);
  evaluated_.clear();
}

void HeadlessBackend::answer_dialogs(std::optional<std::vector<std::string>> picked) {
  std::lock_guard lock(mutex_);
  dialog_answer_ = std::move(picked);
}

std::optional<HeadlessBackend::Dialog> HeadlessBackend::last_dialog() const {
  std::lock_guard lock(mutex_);
  return last_dialog_;
}

void HeadlessBackend::pick_paths(std::string_view parent_label, const DialogRequest& request, DialogDone done) {
  std::optional<std::vector<std::string>> answer;
  {
    std::lock_guard lock(mutex_);
    // The request is recorded and the answer copied under the lock, but `done` runs after the lock
    // is released. That lets `done` call the backend again without locking the non-recursive mutex
    // twice.
    last_dialog_ = Dialog{std::string(parent_label), request};
    answer = dialog_answer_;
  }
  done(std::move(answer));
}

bool HeadlessBackend::pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock lock(mutex_);
  while (!done()) {
    // With its predicate, wait_until returns false only when the deadline passes with the queue
    // still empty. `done()` is then checked one last time.
    if (!wake_.wait_until(lock, deadline, [this] { return !queue_.empty(); })) return done();
    run_queued(lock);
  }
  return true;
}

void HeadlessBackend::fail(const std::string& what, std::string text, std::size_t windows_before_refusal) {
  std::lock_guard lock(mutex_);
  failures_[what] = Refusal{std::move(text), windows_before_refusal};
}

void HeadlessBackend::clear_failure(const std::string& what) {
  std::lock_guard lock(mutex_);
  failures_.erase(what);
}

Status HeadlessBackend::request(const std::string& what, std::string_view label) {
  std::lock_guard lock(mutex_);
  requests_.push_back(what + " " + std::string(label));
  auto refusal = failures_.find(what);
  // "open" is refused only once the open windows number at least `after`. After fail("open", "x",
  // 2), two opens succeed and the third is refused. Other requests are refused whenever a refusal
  // is set for them.
  if (refusal != failures_.end() && (what != "open" || windows_.size() >= refusal->second.after)) {
    return ostrel::fail(refusal->second.text);
  }
  // Every request but "open" needs the window to exist.
  if (what != "open" && windows_.count(std::string(label)) == 0) {
    return ostrel::fail("no window labelled `" + std::string(label) + "`");
  }
  return {};
}

Status HeadlessBackend::open_window(const WindowOptions& options, const std::string& bridge_script,
                                    const std::vector<std::string>& page_scripts) {
  // request() takes the lock itself, so it runs before the lock here is taken.
  if (Status s = request("open", options.entry.label); !s) return s;
  std::vector<std::string> scripts{bridge_script};
  scripts.insert(scripts.end(), page_scripts.begin(), page_scripts.end());
  std::lock_guard lock(mutex_);
  windows_[options.entry.label] = Window{options, scripts};
  // Reopening a label replaces its entry in windows_, while opened_ keeps every copy.
  opened_.push_back(Window{options, scripts});
  return {};
}

Status HeadlessBackend::show(std::string_view label) { return request("show", label); }

Status HeadlessBackend::focus(std::string_view label) { return request("focus", label); }

Status HeadlessBackend::close(std::string_view label) {
  if (Status s = request("close", label); !s) return s;
  // As a window's close button does: the request, then the window goes, unless its page holds it.
  const std::string l(label);
  // If the App keeps the window, nothing is erased and no Destroyed event is sent.
  if (app_->handle_close_request(l)) return {};
  {
    std::lock_guard lock(mutex_);
    windows_.erase(l);
  }
  // The event goes out after the window is erased and the lock released, so the App's handler
  // already sees the window gone.
  app_->handle_window_event(l, WindowEvent::Destroyed);
  return {};
}

void HeadlessBackend::evaluate(std::string_view label, const std::string& script, std::function<void()> ran) {
  {
    std::lock_guard lock(mutex_);
    evaluated_.emplace_back(std::string(label), script);
  }
  // The script is recorded even while scripts are held; only its callback waits.
  if (!ran) return;
  if (scripts_held_) {
    held_scripts_.push_back(std::move(ran));
  } else {
    ran();
  }
}

void HeadlessBackend::hold_scripts(bool held) {
  scripts_held_ = held;
  if (held) return;
  // The held callbacks are moved out before any of them runs, and scripts_held_ is already false.
  // A script evaluated by one of these callbacks therefore runs at once, not in the list being
  // walked.
  std::vector<std::function<void()>> ran = std::move(held_scripts_);
  held_scripts_.clear();
  for (std::function<void()>& fn : ran) fn();
}

std::vector<std::chrono::milliseconds> HeadlessBackend::timers() const {
  std::vector<std::chrono::milliseconds> delays;
  for (const auto& timer : timers_) delays.push_back(timer.first);
  return delays;
}

std::size_t HeadlessBackend::run_timers() {
  // Timers posted by a running timer wait for the next call and are not counted in this one.
  auto due = std::move(timers_);
  timers_.clear();
  for (auto& timer : due) timer.second();
  return due.size();
}

void HeadlessBackend::post_after(std::chrono::milliseconds delay, std::function<void()> fn) {
  timers_.emplace_back(delay, std::move(fn));
}

void HeadlessBackend::ask(std::string_view parent_label, const std::string& text,
                          const std::vector<std::string>& answers, std::function<void(std::size_t)> done) {
  std::string line = "ask " + std::string(parent_label) + ": " + text + " [";
  // Answers {"Yes", "No"} are recorded as "[Yes|No]".
  for (std::size_t i = 0; i < answers.size(); ++i) line += (i == 0 ? "" : "|") + answers[i];
  line += "]";
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(line));
  }
  questions_.push_back(std::move(done));
}

bool HeadlessBackend::answer_question(std::size_t index) {
  if (questions_.empty()) return false;
  // Questions are answered oldest first. Each is removed before its callback runs, so that
  // callback may ask again.
  std::function<void(std::size_t)> done = std::move(questions_.front());
  questions_.pop_front();
  done(index);
  return true;
}

// The request's status is dropped; a reload is only recorded.
void HeadlessBackend::reload(std::string_view label) { (void)request("reload", label); }

void HeadlessBackend::show_message(std::string_view parent_label, const std::string& text, std::function<void()> done) {
  {
    std::lock_guard lock(mutex_);
    requests_.push_back("message " + std::string(parent_label) + ": " + text);
  }
  done();  // as though the user closed it at once
}

Status HeadlessBackend::run_loop() {
  std::unique_lock lock(mutex_);
  while (!quit_) {
    // Tasks already queued when quit_ is set still run in this pass before the loop ends.
    wake_.wait(lock, [this] { return quit_ || !queue_.empty(); });
    run_queued(lock);
  }
  return {};
}

void HeadlessBackend::run_queued(std::unique_lock<std::mutex>& lock) {
  while (!queue_.empty()) {
    std::function<void()> fn = std::move(queue_.front());
    queue_.pop_front();
    // The lock is released while a task runs, so the task may post work or call the backend.
    lock.unlock();
    fn();
    lock.lock();
  }
}

void HeadlessBackend::quit_loop() {
  std::lock_guard lock(mutex_);
  quit_ = true;
  wake_.notify_all();
}

void HeadlessBackend::destroy_all() {
  std::lock_guard lock(mutex_);
  // Windows are dropped without close requests or Destroyed events.
  windows_.clear();
}

void HeadlessBackend::post(std::function<void()> fn) {
  // Work posted from the main thread runs at once, ahead of anything queued.
  if (on_main_thread()) {
    fn();
    return;
  }
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(fn));
  wake_.notify_all();
}

}  // namespace ostrel::shell
