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
// Run: build/bench/core/command_bench (makes its books with ffmpeg first, about half a minute;
// SDL's dummy driver unless SDL_AUDIODRIVER is set).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../metadata/long_books.h"
#include "core/app.h"
#include "core/app_state.h"
#include "core/commands.h"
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

  // One call as the main page sends it; every answer on this thread arrives before the return.
  shell::CallOutcome call(const std::string& command, const std::string& payload = "{}") {
    shell::CallOutcome outcome;
    backend->send_call("main", command, payload, [&](const std::string& e) { outcome = shell::read_envelope(e); });
    return outcome;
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

}  // namespace

int main() {
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  Bench b;
  if (!b.build()) b.finish(1);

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
