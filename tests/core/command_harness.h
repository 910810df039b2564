#pragma once
// The command interface in a real App on the window layer without a display: the real setup
// hook, the real grant, a real AppState on a temporary data folder with the audio thread on
// SDL's dummy driver. The App's loop runs on a thread of its own, the program's main thread;
// every call is sent from there as a page of "main" would, and its every answer is counted.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app_context/app_context.h"
#include "audio/audio_output.h"
#include "app_context/build_info.h"
#include "core/app.h"
#include "core/app_state.h"
#include "core/commands.h"
#include "shell/headless_backend.h"
#include "shell/plugins.h"
#include "support/wav.h"

namespace ostrel::shell {
inline void PrintTo(const CallOutcome& o, std::ostream* os) { *os << (o.ok ? "answer " : "reject ") << o.text; }
}  // namespace ostrel::shell

// The command tests live in this namespace too, so they use these names as they stand.
namespace ostrel::core::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using shell::CallOutcome;
using shell::HeadlessBackend;
using shell::read_envelope;

// Whether this build was configured with an update host and key.
inline bool configured_updates() {
  return *app_context::build_info::kUpdateEndpoint != '\0' && *app_context::build_info::kUpdatePublicKey != '\0';
}

inline CallOutcome answer(std::string json) { return {true, std::move(json)}; }
inline CallOutcome reject(std::string text) { return {false, std::move(text)}; }

// Forwards one call's answer to its resolver and counts the uses: a second use fails the test.
class CountingResponder final : public Responder, public std::enable_shared_from_this<CountingResponder> {
 public:
  CountingResponder(shell::CommandResolver resolver, std::string command)
      : resolver_(std::move(resolver)), command_(std::move(command)) {}
  void answer(std::string json) override {
    if (count()) resolver_.answer(std::move(json));
  }
  void reject(std::string text) override {
    if (count()) resolver_.reject(json::Value(std::move(text)));
  }
  void spawn(shell::App& app, std::string_view lane, std::function<Result<std::string>()> task) override {
    app.spawn(
        [self = shared_from_this(), task = std::move(task)] {
          Result<std::string> outcome = task();
          if (outcome) {
            self->answer(std::move(outcome.value()));
          } else {
            self->reject(outcome.error());
          }
        },
        lane);
  }
  int uses() const { return uses_.load(); }

 private:
  bool count() {
    if (++uses_ == 1) return true;
    ADD_FAILURE() << command_ << " answered " << uses_.load() << " times";
    return false;
  }
  shell::CommandResolver resolver_;
  std::string command_;
  std::atomic<int> uses_{0};
};

// 16-bit mono PCM at 8 kHz: a quiet square tone of `seconds`.
inline void write_wav(const fs::path& path, double seconds) {
  constexpr std::uint32_t kRate = 8000;
  constexpr double kLevel = 2000.0 / 32768.0;
  fs::create_directories(path.parent_path());
  test_support::write_wav(path, static_cast<std::size_t>(seconds * kRate), 1, kRate,
                          [](std::size_t frame, std::uint16_t) { return frame % 40 < 20 ? kLevel : -kLevel; });
}

// The real output device, reporting when the audio thread has closed it. That thread is never
// joined and SDL's dummy driver opens one device at a time, so a harness waits for this before
// the next one (in the same process) opens its own.
class ReportingOutput final : public audio::AudioOutput {
 public:
  ReportingOutput(std::unique_ptr<audio::AudioOutput> device, std::shared_ptr<std::promise<void>> closed)
      : device_(std::move(device)), closed_(std::move(closed)) {}
  ~ReportingOutput() override {
    device_.reset();
    closed_->set_value();
  }
  Result<std::shared_ptr<audio::PlaybackSink>> create_sink() override { return device_->create_sink(); }
  void release_sink(const std::shared_ptr<audio::PlaybackSink>& sink) override { device_->release_sink(sink); }

 private:
  std::unique_ptr<audio::AudioOutput> device_;
  std::shared_ptr<std::promise<void>> closed_;
};

struct HarnessOptions {
  bool manage_state = true;
  // The program's dialog and file-writing plug-ins (their dialogs answered by the backend).
  bool file_plugins = false;
};

class CommandHarness {
 public:
  using Options = HarnessOptions;

  explicit CommandHarness(Options options = {}) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    std::random_device entropy;
    root = fs::temp_directory_path() / ("ostrel-commands-" + std::to_string(entropy()) + std::to_string(entropy()));
    fs::create_directories(root);
    data = root / "com.tarnhold.app";

    std::promise<void> ready;
    loop_ = std::thread([this, options, &ready] {
      build(options);
      ready.set_value();
      Result<int> code = app->run(&handle_run_event);
      exit_code_.set_value(code ? *code : -1);
    });
    ready.get_future().wait();
  }

  ~CommandHarness() {
    if (app) app->exit(0);
    if (loop_.joinable()) loop_.join();
    // The last holders of the state: its audio thread then ends and closes the device.
    app.reset();
    state.reset();
    if (device_closed_.wait_for(10s) != std::future_status::ready) ADD_FAILURE() << "the audio device stayed open";
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  // Sends `command` as the main page would and waits for its one answer. `payload_json`
  // nullopt: the page passed no arguments.
  CallOutcome call(const std::string& command, std::optional<std::string> payload_json = std::string("{}")) {
    Sent sent = send(command, std::move(payload_json));
    // The handler has returned (and counted) before its answer is looked at.
    if (sent.returned.wait_for(20s) != std::future_status::ready ||
        sent.answer.wait_for(20s) != std::future_status::ready) {
      ADD_FAILURE() << command << " was not answered";
      return reject("(no answer)");
    }
    return sent.answer.get();
  }

  // A call sent without waiting: `returned` once its handler returned, `answer` once answered.
  struct Sent {
    std::future<void> returned;
    std::future<CallOutcome> answer;
  };
  Sent send(const std::string& command, std::optional<std::string> payload_json = std::string("{}")) {
    auto outcome = std::make_shared<std::promise<CallOutcome>>();
    auto handled = std::make_shared<std::promise<void>>();
    Sent sent{handled->get_future(), outcome->get_future()};
    app->run_on_main([this, command, payload_json, outcome, handled] {
      backend->send_call("main", command, payload_json,
                         [outcome](const std::string& envelope) { outcome->set_value(read_envelope(envelope)); });
      handled->set_value();
    });
    return sent;
  }

  // The uses of the last handled call's answer (0 when its name selected nothing).
  int last_uses() const {
    std::lock_guard lock(mutex_);
    return last_ ? last_->uses() : 0;
  }
  bool last_handled() const {
    std::lock_guard lock(mutex_);
    return last_handled_;
  }

  // The loop's exit code, once it has ended.
  std::optional<int> exit_code(std::chrono::milliseconds wait = 10s) {
    if (exit_code_future_.wait_for(wait) != std::future_status::ready) return std::nullopt;
    return exit_code_future_.get();
  }

  std::string book(const std::string& name, double seconds = 10) {
    const fs::path p = root / "books" / name;
    write_wav(p, seconds);
    return p.string();
  }

  fs::path root;
  fs::path data;
  std::shared_ptr<AppState> state;
  HeadlessBackend* backend = nullptr;
  std::unique_ptr<shell::App> app;

 private:
  void build(const Options& options) {
    auto indexes = std::make_shared<media::FrameIndexCache>();
    audio::EngineDeps deps = audio::EngineDeps::defaults(indexes);
    deps.open_output = [closed = device_closed_promise_]() -> Result<std::unique_ptr<audio::AudioOutput>> {
      Result<std::unique_ptr<audio::AudioOutput>> device = audio::open_default_output();
      if (!device) {
        closed->set_value();  // nothing to wait for
        return device;
      }
      return std::unique_ptr<audio::AudioOutput>(std::make_unique<ReportingOutput>(std::move(device.value()), closed));
    };
    Result<audio::AudioHandle> audio = audio::AudioHandle::spawn(std::move(deps));
    ASSERT_TRUE(audio.ok()) << audio.error();
    state = std::make_shared<AppState>(AppState{std::move(audio).value(), load_store(data), std::move(indexes)});

    app_context::AppContext context = app_context::build_app_context(app_context::embedded_asset_table());
    shell::ShellContext shell_context = shell_context_from(context);

    auto headless = std::make_unique<HeadlessBackend>();
    backend = headless.get();
    shell::AppBuilder builder;
    if (options.manage_state) builder.manage(state);
    if (options.file_plugins) {
      builder.plugin(shell::dialog_plugin());
      builder.plugin(shell::fs_plugin());
    }
    builder.invoke_handler([this](shell::CommandCall call) {
      auto responder = std::make_shared<CountingResponder>(call.resolver(), call.name());
      const bool handled = dispatch(std::move(call), *responder);
      std::lock_guard lock(mutex_);
      last_ = responder;
      last_handled_ = handled;
      return handled;
    });
    builder.setup(&setup_main_window);
    builder.on_window_event(&close_guide_with_main);
    Result<std::unique_ptr<shell::App>> built = builder.build(std::move(shell_context), std::move(headless));
    ASSERT_TRUE(built.ok()) << built.error();
    app = std::move(built.value());
  }

  std::shared_ptr<std::promise<void>> device_closed_promise_ = std::make_shared<std::promise<void>>();
  std::future<void> device_closed_ = device_closed_promise_->get_future();
  std::thread loop_;
  std::promise<int> exit_code_;
  std::future<int> exit_code_future_ = exit_code_.get_future();
  mutable std::mutex mutex_;
  std::shared_ptr<CountingResponder> last_;
  bool last_handled_ = false;
};

}  // namespace ostrel::core::testing
