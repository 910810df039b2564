// Under Xvfb, in a real window:
// - start to first paint: from before the App is built to the page's second animation frame;
// - the bridge round trip: page -> a native command that does nothing -> page, 10,000 calls.
//   The page awaits each call before sending the next, so the time between two arrivals at
//   the native side is one full round trip (the page's own clock is coarsened to 1 ms).
// The goals (p50 under 0.5 ms, p99 under 2 ms, first paint under 600 ms) are printed beside them.
//
// Run: xvfb-run -a -s "-screen 0 1280x1024x24" build/bench/shell/shell_bridge_bench

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "shell/app.h"

namespace {

using namespace ostrel;
using namespace ostrel::shell;
using Clock = std::chrono::steady_clock;

class Assets final : public AssetServer {
 public:
  Result<ServedAsset> serve(std::string_view path) const override {
    if (path != "/index.html") return fail("asset not found: " + std::string(path));
    return ServedAsset{kPage, "text/html"};
  }
  static constexpr const char* kPage = R"(<!doctype html><html><head><meta charset="utf-8"><title>bench</title>
<style>body { background: #FFFAF0; font: 16px sans-serif; }</style></head>
<body><h1>Ostrel</h1><p>Bridge benchmark page.</p><script>
const ipc = window.webkit.messageHandlers.ostrel;
function invoke(cmd, payload) {
  return ipc.postMessage({ key: window.__OSTREL_IPC__.key, cmd, payload })
    .then((t) => { const e = JSON.parse(t); if (e.ok) return e.value; throw e.error; });
}
requestAnimationFrame(() => requestAnimationFrame(async () => {
  await invoke('painted', {});
  for (let i = 0; i < 200; i++) await invoke('warm', {});
  for (let i = 0; i <= 10000; i++) await invoke('noop', {});
  await invoke('done', {});
}));
</script></body></html>)";
};

class Allow final : public AccessControl {
 public:
  Status check(std::string_view, std::string_view, bool) const override { return {}; }
  bool path_allowed(std::string_view, bool) const override { return false; }
  void allow_picked_path(std::string_view, bool) override {}
};

}  // namespace

int main() {
  const Clock::time_point start = Clock::now();
  double first_paint_ms = 0, built_ms = 0, window_ms = 0;
  auto since_start = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); };
  std::vector<double> round_trips_ms;
  round_trips_ms.reserve(10000);
  Clock::time_point last{};

  ShellContext context;
  context.assets = std::make_shared<Assets>();
  context.access = std::make_shared<Allow>();
  AppBuilder builder;
  builder.invoke_handler([&](CommandCall call) {
    if (call.name() == "warm") return call.resolver().answer("null");
    if (call.name() == "noop") {
      const Clock::time_point now = Clock::now();
      if (last != Clock::time_point{}) round_trips_ms.push_back(std::chrono::duration<double, std::milli>(now - last).count());
      last = now;
      return call.resolver().answer("null");
    }
    if (call.name() == "painted") {
      first_paint_ms = since_start();
      return call.resolver().answer("null");
    }
    if (call.name() == "done") {
      call.resolver().answer("null");
      call.app().exit(0);
      return true;
    }
    return false;
  });
  builder.setup([&](App& app) {
    built_ms = since_start();
    WindowOptions o;
    o.entry.label = "main";
    o.entry.url = "index.html";
    o.entry.title = "Ostrel bench";
    o.entry.width = 800;
    o.entry.height = 600;
    Status made = app.create_window(o);
    window_ms = since_start();
    return made;
  });
  Result<std::unique_ptr<App>> app = builder.build(std::move(context));
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().c_str());
    return 1;
  }
  Result<int> code = (*app)->run();
  if (!code || *code != 0) return 1;
  std::sort(round_trips_ms.begin(), round_trips_ms.end());
  const std::size_t n = round_trips_ms.size();
  if (n == 0) return 1;
  const double p50 = round_trips_ms[n / 2], p99 = round_trips_ms[n * 99 / 100], max = round_trips_ms[n - 1];
  std::printf("start to first paint: %.1f ms (goal under 600 ms); toolkit and web context ready at %.1f ms, window built at %.1f ms\n",
              first_paint_ms, built_ms, window_ms);
  std::printf("bridge round trip over %zu calls: p50 %.3f ms (goal under 0.5), p99 %.3f ms (goal under 2), max %.3f ms\n",
              n, p50, p99, max);
  return 0;
}
