// The real main page, served from the embedded asset table into a real window under Xvfb:
// - start to first paint: from before the App is built to the second animation frame after
//   the page's load event (the page's own first-contentful-paint entry is printed beside it);
// - the bridge round trip: page -> a native command that does nothing -> page, 10,000 calls.
//   The page awaits each call before sending the next, so the time between two arrivals at
//   the native side is one full round trip (the page's own clock is coarsened to 1 ms);
// - the same round trip for the real get_audio_status through the program's command handler
//   (the audio thread on SDL's dummy driver, nothing loaded), 10,000 calls, beside the first.
// - with --cover-book FILE (a book with a cover, such as the 3000 x 3000 one scripts/bench.sh
//   makes): the round trip of that book's TrackInfo answer, read once, 100 calls, taken as the
//   page client takes it (the answer read into the page's value), beside the empty command and
//   beside the page's own JSON.parse of the same text, its floor.
// - with --bursts: 1,000, 10,000, 30,000 and 100,000 calls of the empty command sent at once, from
//   the first send to the last settled promise on the page's clock; each is printed per call,
//   beside the 1,000-call burst's and beside as many single round trips (p50) one after another.
// The goals (first paint under 600 ms, p50 under 0.5 ms, p99 under 2 ms; get_audio_status p50
// under 0.5 ms) are printed beside the numbers. The measuring script is added as a window script, so the page stays as built.
//
// - with --webview-data DIR: the web view keeps its data in DIR, as the program does (a second
//   run with the same DIR is a later start of the program).
//
// Run: xvfb-run -a -s "-screen 0 1280x1024x24" build/bench/shell/shell_bridge_bench [--bursts] [--cover-book FILE]
//      [--webview-data DIR]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app_context/app_context.h"
#include "core/app.h"
#include "core/app_state.h"
#include "core/commands.h"
#include "json/value.h"
#include "json/writer.h"
#include "metadata/track_info.h"
#include "shell/app.h"
#include "shell/plugins.h"

namespace {

using namespace ostrel;
using namespace ostrel::shell;
using Clock = std::chrono::steady_clock;

constexpr int kCalls = 10000;

constexpr const char* kMeasure = R"(window.addEventListener('load', () => requestAnimationFrame(() =>
  requestAnimationFrame(async () => {
    const ipc = window.__OSTREL_IPC__;
    const call = (cmd, payload) => ipc.post(cmd, JSON.stringify(payload));
    // What the page client makes of an answer: its value.
    const value = (reply) => JSON.parse(reply).value;
    const fcp = performance.getEntriesByName('first-contentful-paint')[0];
    await call('painted', { fcp: fcp ? fcp.startTime : -1 });
    for (let i = 0; i < 200; i++) await call('warm', {});
    for (let i = 0; i <= 10000; i++) await call('noop', {});
    for (let i = 0; i <= 10000; i++) await call('get_audio_status', {});
    for (const n of value(await call('burst_sizes', {}))) {
      const t0 = performance.now();
      await Promise.all(Array.from({ length: n }, () => call('burst', {})));
      await call('burst_done', { n, ms: performance.now() - t0 });
    }
    const text = value(await call('track_info_text', {}));
    if (typeof text === 'string' && text.length > 0) {
      let parseMs = [];
      for (let i = 0; i < 20; i++) {
        const t0 = performance.now();
        const parsed = JSON.parse(text);
        parseMs.push(performance.now() - t0 + (parsed.artwork_data_url.length > 0 ? 0 : 1));
      }
      parseMs.sort((a, b) => a - b);
      for (let i = 0; i <= 100; i++) {
        if (value(await call('track_info', {})).artwork_data_url.length === 0) throw new Error('no cover');
      }
      await call('parsed', { ms: parseMs[10] });
    }
    await call('done', {});
  })));)";

double ms_between(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

}  // namespace

int main(int argc, char** argv) {
  const Clock::time_point start = Clock::now();
  std::string cover_answer;  // the TrackInfo answer of --cover-book, empty without one
  bool bursts_asked = false;
  std::string webview_data;  // --webview-data: the web view keeps its data there, as the program does
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--bursts") {
      bursts_asked = true;
    } else if (arg == "--cover-book" && i + 1 < argc && cover_answer.empty()) {
      const char* book = argv[++i];
      Result<metadata::TrackInfo> info = metadata::read_track_metadata(book);
      if (!info || !info->artwork_data_url) {
        std::fprintf(stderr, "%s: no track information with a cover\n", book);
        return 1;
      }
      json::Writer out;
      metadata::write_track_info(*info, out);
      cover_answer = out.take();
    } else if (arg == "--webview-data" && i + 1 < argc) {
      webview_data = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--bursts] [--cover-book FILE] [--webview-data DIR]\n", argv[0]);
      return 2;
    }
  }
  std::vector<double> cover_trips_ms;
  double page_parse_ms = -1;
  Clock::time_point last_cover{};
  double first_paint_ms = 0, built_ms = 0, window_ms = 0, fcp_ms = -1;
  std::vector<double> round_trips_ms, status_trips_ms;
  std::vector<std::pair<double, double>> bursts;  // calls, ms
  round_trips_ms.reserve(kCalls);
  status_trips_ms.reserve(kCalls);
  Clock::time_point last{}, last_status{};

  setenv("SDL_AUDIODRIVER", "dummy", 0);
  const std::filesystem::path data =
      std::filesystem::temp_directory_path() / ("ostrel_bridge_bench_" + std::to_string(::getpid()));
  Result<std::shared_ptr<core::AppState>> state = core::make_app_state(core::load_store(data));
  if (!state) return 1;

  app_context::AppContext app_context = app_context::build_app_context(app_context::embedded_asset_table());
  ShellContext context = core::shell_context_from(app_context);
  context.webview_data_dir = webview_data;
  const WindowEntry* main_entry = app_context::find_window(app_context.config, "main");
  if (main_entry == nullptr) return 1;

  AppBuilder builder;
  builder.plugin(dialog_plugin()).plugin(process_plugin()).plugin(fs_plugin());
  builder.manage(*state);
  builder.invoke_handler([&](CommandCall call) {
    const std::string& name = call.name();
    if (name == "get_audio_status") {
      const Clock::time_point now = Clock::now();
      if (last_status != Clock::time_point{}) status_trips_ms.push_back(ms_between(last_status, now));
      last_status = now;
      return core::invoke_handler(std::move(call));
    }
    if (name == "warm" || name == "burst") return call.resolver().answer("null");
    if (name == "burst_sizes") return call.resolver().answer(bursts_asked ? "[1000,10000,30000,100000]" : "[]");
    if (name == "burst_done") {
      const json::Value& p = std::get<json::Value>(call.payload());
      const json::Value* n = p.find("n");
      const json::Value* ms = p.find("ms");
      if (n && ms && n->is_number() && ms->is_number()) bursts.emplace_back(n->as_double(), ms->as_double());
      return call.resolver().answer("null");
    }
    if (name == "track_info_text") return call.resolver().answer(cover_answer.empty() ? "null" : json::quote(cover_answer));
    if (name == "track_info") {
      const Clock::time_point now = Clock::now();
      if (last_cover != Clock::time_point{}) cover_trips_ms.push_back(ms_between(last_cover, now));
      last_cover = now;
      return call.resolver().answer(cover_answer);
    }
    if (name == "parsed") {
      if (const json::Value* ms = std::get<json::Value>(call.payload()).find("ms"); ms && ms->is_number()) {
        page_parse_ms = ms->as_double();
      }
      return call.resolver().answer("null");
    }
    if (name == "noop") {
      const Clock::time_point now = Clock::now();
      if (last != Clock::time_point{}) round_trips_ms.push_back(ms_between(last, now));
      last = now;
      return call.resolver().answer("null");
    }
    if (name == "painted") {
      first_paint_ms = ms_between(start, Clock::now());
      if (const json::Value* fcp = std::get<json::Value>(call.payload()).find("fcp"); fcp && fcp->is_number()) {
        fcp_ms = fcp->as_double();
      }
      return call.resolver().answer("null");
    }
    if (name == "done") {
      call.resolver().answer("null");
      call.app().exit(0);
      return true;
    }
    return false;
  });
  builder.setup([&](App& app) {
    built_ms = ms_between(start, Clock::now());
    WindowOptions o{*main_entry, Rgba{0xFF, 0xFA, 0xF0, 0xFF}, {}};
    o.init_scripts.push_back(
        "window.__INITIAL_THEME__ = 'qm';if (document.documentElement) "
        "document.documentElement.setAttribute('data-theme', 'qm');");
    o.init_scripts.push_back(kMeasure);
    Status made = app.create_window(o);
    window_ms = ms_between(start, Clock::now());
    return made;
  });
  Result<std::unique_ptr<App>> app = builder.build(std::move(context));
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().c_str());
    return 1;
  }
  Result<int> code = (*app)->run();
  std::error_code ignored;
  std::filesystem::remove_all(data, ignored);
  if (!code || *code != 0 || round_trips_ms.empty() || status_trips_ms.empty()) return 1;

  std::sort(round_trips_ms.begin(), round_trips_ms.end());
  const std::size_t n = round_trips_ms.size();
  std::printf("start to first paint: %.1f ms (goal under 600 ms); toolkit and web context ready at %.1f ms, "
              "window built at %.1f ms, page's first-contentful-paint %.0f ms after its navigation start\n",
              first_paint_ms, built_ms, window_ms, fcp_ms);
  std::printf("bridge round trip over %zu calls: p50 %.3f ms (goal under 0.5), p99 %.3f ms (goal under 2), "
              "max %.3f ms\n",
              n, round_trips_ms[n / 2], round_trips_ms[n * 99 / 100], round_trips_ms[n - 1]);
  std::sort(status_trips_ms.begin(), status_trips_ms.end());
  const std::size_t s = status_trips_ms.size();
  std::printf("get_audio_status round trip over %zu calls: p50 %.3f ms (goal under 0.5), p99 %.3f ms, max %.3f ms; "
              "%.2fx the empty command's p50\n",
              s, status_trips_ms[s / 2], status_trips_ms[s * 99 / 100], status_trips_ms[s - 1],
              status_trips_ms[s / 2] / round_trips_ms[n / 2]);
  if (bursts_asked && bursts.empty()) return 1;
  const double first_per_call_ms = bursts.empty() ? 0 : bursts.front().second / bursts.front().first;
  for (const auto& [calls, ms] : bursts) {
    std::printf("%.0f calls at once settled in %.1f ms: %.1f us per call, %.2fx the %.0f-call burst's per call, "
                "%.2fx as many single round trips (p50)\n",
                calls, ms, ms * 1000 / calls, ms / calls / first_per_call_ms, bursts.front().first,
                ms / (calls * round_trips_ms[n / 2]));
  }
  if (!cover_answer.empty()) {
    if (cover_trips_ms.empty()) return 1;
    std::sort(cover_trips_ms.begin(), cover_trips_ms.end());
    const std::size_t c = cover_trips_ms.size();
    std::printf("TrackInfo answer with a cover (%.2f MB) round trip over %zu calls: p50 %.2f ms, p99 %.2f ms, "
                "max %.2f ms; %.0fx the empty command's p50; the page's JSON.parse of the same text alone %.2f ms\n",
                static_cast<double>(cover_answer.size()) / 1e6, c, cover_trips_ms[c / 2], cover_trips_ms[c * 99 / 100],
                cover_trips_ms[c - 1], cover_trips_ms[c / 2] / round_trips_ms[n / 2], page_parse_ms);
  }
  std::fflush(stdout);
  // The audio thread is never joined.
  std::_Exit(0);
}
