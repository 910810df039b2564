// The command interface's own cost, with the real App on the window layer without a display
// (key check, payload parse, dispatcher, body, answer envelope), each beside a reference
// measured in the same run:
// - get_audio_status, 20,000 calls with the audio thread idle and 20,000 while a book plays:
//   p50 and p99 (goals: p50 under 20 us, p99 under 200 us) beside the bare AudioHandle::status
//   request on the same thread;
// - scan_track_metadata on the 20-hour M4B of the metadata benchmark (300 chapters): the first
//   call of the run (it also computes the book's fingerprint) and the median of later ones,
//   beside `ffprobe -v quiet -show_chapters -show_format` and beside read_track_metadata alone.
//
// - with --window-wait BOOK (a 10-hour VBR MP3): the window's longest wait while three copies
//   of it are scanned from a FUSE folder read at 30 MB/s, beside the same scans run on the
//   window's thread (see window_wait_figures).
//
// Run: build/bench/core/command_bench (makes its books with ffmpeg first, about half a minute;
// SDL's dummy driver unless SDL_AUDIODRIVER is set).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../metadata/long_books.h"
#include "support/fault_folder.h"
#include "core/app.h"
#include "core/app_state.h"
#include "core/commands.h"
#include "core/commands/bodies.h"
#include "shell/headless_backend.h"
#include "json/writer.h"
#include "metadata/track_info.h"

namespace {

using namespace ostrel;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kStatusCalls = 20000;

double us_since(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

struct Spread {
  double p50 = 0;
  double p99 = 0;
};

Spread spread(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return {samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
}

// Times `calls` runs of `fn`, each by itself, after a warm-up; microseconds.
Spread time_each(int calls, const std::function<void()>& fn) {
  for (int i = 0; i < calls / 10; ++i) fn();
  std::vector<double> samples;
  samples.reserve(static_cast<std::size_t>(calls));
  for (int i = 0; i < calls; ++i) {
    const Clock::time_point start = Clock::now();
    fn();
    samples.push_back(us_since(start));
  }
  return spread(std::move(samples));
}

struct Bench {
  fs::path dir;
  std::shared_ptr<core::AppState> state;
  shell::HeadlessBackend* backend = nullptr;
  std::unique_ptr<shell::App> app;

  bool build() {
    std::random_device rd;
    dir = fs::temp_directory_path() / ("ostrel_bench_commands_" + std::to_string(rd()));
    fs::create_directories(dir);
    Result<std::shared_ptr<core::AppState>> made = core::make_app_state(core::load_store(dir / "com.tarnhold.app"));
    if (!made) return std::fprintf(stderr, "%s\n", made.error().c_str()), false;
    state = std::move(made.value());
    app_context::AppContext context = app_context::build_app_context(app_context::embedded_asset_table());
    auto headless = std::make_unique<shell::HeadlessBackend>();
    backend = headless.get();
    shell::AppBuilder builder;
    builder.manage(state);
    builder.invoke_handler(&core::invoke_handler);
    Result<std::unique_ptr<shell::App>> built = builder.build(core::shell_context_from(context), std::move(headless));
    if (!built) return std::fprintf(stderr, "%s\n", built.error().c_str()), false;
    app = std::move(built.value());
    shell::WindowOptions page;
    page.entry.label = "main";
    page.entry.url = "index.html";
    return app->create_window(page).ok();
  }

  // One call as the main page sends it, and its answer: a body that runs on a worker answers
  // through this thread's queue, which runs until then.
  shell::CallOutcome call(const std::string& command, const std::string& payload = "{}") {
    std::optional<shell::CallOutcome> outcome;
    backend->send_call("main", command, payload, [&](const std::string& e) { outcome = shell::read_envelope(e); });
    if (!backend->pump_until([&] { return outcome.has_value(); }, std::chrono::minutes(10))) {
      return {false, command + " was not answered"};
    }
    return *outcome;
  }

  // The audio thread is never joined: the process ends without tearing its objects down.
  [[noreturn]] void finish(int code) {
    std::fflush(stdout);
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
    std::_Exit(code);
  }
};

void status_figures(Bench& b, const char* when) {
  const Spread command = time_each(kStatusCalls, [&] { (void)b.call("get_audio_status"); });
  const Spread bare = time_each(kStatusCalls, [&] { (void)b.state->audio.status(); });
  std::printf("get_audio_status, %s: p50 %.1f us (goal under 20), p99 %.1f us (goal under 200); "
              "bare status request p50 %.1f us, p99 %.1f us; command / bare at p50 %.2f\n",
              when, command.p50, command.p99, bare.p50, bare.p99, command.p50 / bare.p50);
}

// The window's longest wait while three 10-hour VBR books are scanned one after the other, as
// the page asks for them, from a folder read at 30 MB/s: through the dispatcher, and with the
// same scans on the window's thread, as every body ran before. The wait is the time between a
// task posted to the window's thread every 5 ms and its run; a status poll every 25 ms is timed
// from its post to its answer.
int window_wait_figures(Bench& b, const fs::path& book) {
  test_support::FaultFolder folder;
  if (!folder.mounted()) {
    std::printf("window's wait while books are scanned from a slow folder: skipped (%s)\n", folder.why_not().c_str());
    return 0;
  }
  constexpr double kRate = 30e6;  // bytes per second
  const std::vector<std::string> names = {"a.mp3", "b.mp3", "c.mp3", "d.mp3", "e.mp3", "f.mp3"};
  for (const std::string& name : names) {
    std::error_code ec;
    fs::create_hard_link(book, folder.backing() / name, ec);
    if (ec) fs::copy_file(book, folder.backing() / name, ec);
    if (ec) return std::fprintf(stderr, "cannot put the book into the slow folder: %s\n", ec.message().c_str()), 1;
  }
  folder.pace_reads(kRate);
  const double mb = static_cast<double>(fs::file_size(book)) / 1e6;

  struct Waits {
    double longest_ms = 0;
    double status_longest_ms = 0;
    double scans_s = 0;
  };
  // `scan(path, done)` starts one book's scan on the window's thread; `done` is called on it at the end.
  auto measure = [&](std::size_t first, const std::function<void(const std::string&, std::function<void()>)>& scan) {
    Waits w;
    std::mutex m;
    std::atomic<bool> over{false};
    std::thread prober([&] {
      for (int tick = 0; !over; ++tick) {
        const Clock::time_point posted = Clock::now();
        const bool poll = tick % 5 == 0;
        b.app->run_on_main([&, posted, poll] {
          {
            std::lock_guard lock(m);
            w.longest_ms = std::max(w.longest_ms, us_since(posted) / 1000);
          }
          if (!poll) return;
          b.backend->send_call("main", "get_audio_status", "{}", [&, posted](const std::string&) {
            std::lock_guard lock(m);
            w.status_longest_ms = std::max(w.status_longest_ms, us_since(posted) / 1000);
          });
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    bool done = false;
    const Clock::time_point start = Clock::now();
    std::function<void(std::size_t)> next = [&](std::size_t i) {
      if (i == first + 3) return void(done = true);
      scan((folder.path() / names[i]).string(), [&, i] { next(i + 1); });
    };
    b.app->run_on_main([&] { next(first); });
    b.backend->pump_until([&] { return done; }, std::chrono::minutes(30));
    w.scans_s = us_since(start) / 1e6;
    over = true;
    prober.join();
    b.backend->pump_until([] { return false; }, std::chrono::milliseconds(50));  // the prober's last tasks
    return w;
  };

  const Waits now = measure(0, [&](const std::string& path, std::function<void()> done) {
    b.backend->send_call("main", "scan_track_metadata", R"({"filePath":)" + json::quote(path) + "}",
                         [done](const std::string&) { done(); });
  });
  const Waits before = measure(3, [&](const std::string& path, std::function<void()> done) {
    (void)core::scan_track_metadata(*b.state, path);
    b.app->run_on_main(done);  // the page's next call comes after the answer's round trip
  });
  std::printf("window's longest wait while three 10-hour VBR books (%.0f MB each) are scanned from a folder read at "
              "%.0f MB/s: %.1f ms (goal under 100), a status poll answered within %.1f ms, the scans took %.1f s; "
              "the same scans on the window's thread: longest wait %.1f ms, status poll %.1f ms, %.1f s; "
              "longest wait now / then %.4f\n",
              mb, kRate / 1e6, now.longest_ms, now.status_longest_ms, now.scans_s, before.longest_ms,
              before.status_longest_ms, before.scans_s, now.longest_ms / before.longest_ms);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  Bench b;
  if (!b.build()) b.finish(1);
  if (argc == 3 && std::string(argv[1]) == "--window-wait") b.finish(window_wait_figures(b, argv[2]));

  if (!bench::ffmpeg_available()) {
    std::fprintf(stderr, "ffmpeg and ffprobe are needed to make the books\n");
    b.finish(1);
  }
  status_figures(b, "audio thread idle");
  // Ten minutes: it plays through the whole measurement.
  const fs::path wav = b.dir / "playing.wav";
  if (!bench::run_command("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=300:sample_rate=8000:duration=600 " +
                          wav.string())) {
    b.finish(1);
  }
  if (!b.call("load_track", R"({"filePath":)" + json::quote(wav.string()) + R"(,"startTime":0,"duration":600})").ok ||
      b.call("toggle_playback").text != "true") {
    std::fprintf(stderr, "the book did not start playing\n");
    b.finish(1);
  }
  status_figures(b, "while playing");
  (void)b.call("pause_audio");

  std::fprintf(stderr, "making a 20-hour book in %s ...\n", b.dir.c_str());
  if (!bench::make_long_books(b.dir, false)) b.finish(1);
  const std::string m4b = (b.dir / "book.m4b").string();
  const double ffprobe_ms = bench::ffprobe_median(m4b) * 1000;
  const std::string payload = R"({"filePath":)" + json::quote(m4b) + "}";

  Clock::time_point start = Clock::now();
  const shell::CallOutcome first = b.call("scan_track_metadata", payload);
  const double first_ms = us_since(start) / 1000;
  if (!first.ok || first.text.find("\"Chapter number 300\"") == std::string::npos) {
    std::fprintf(stderr, "scan_track_metadata failed: %s\n", first.text.substr(0, 200).c_str());
    b.finish(1);
  }
  std::vector<double> through, direct;
  for (int i = 0; i < 15; ++i) {
    start = Clock::now();
    (void)b.call("scan_track_metadata", payload);
    through.push_back(us_since(start) / 1000);
    start = Clock::now();
    (void)metadata::read_track_metadata(m4b);
    direct.push_back(us_since(start) / 1000);
  }
  const double through_ms = spread(through).p50;
  const double direct_ms = spread(direct).p50;
  std::printf("scan_track_metadata of the 20-hour M4B (%zu bytes answered): first call %.1f ms, later calls "
              "median %.1f ms; ffprobe %.1f ms (%.1fx ours); read_track_metadata alone %.1f ms (command / alone "
              "%.2f)\n",
              first.text.size(), first_ms, through_ms, ffprobe_ms, ffprobe_ms / through_ms, direct_ms,
              through_ms / direct_ms);
  b.finish(0);
}
