// A small program on the real layer for WebDriver to drive (OSTREL_AUTOMATION builds): one
// window with a page that can call commands, "ping" answering "pong", and the dialog plug-in.

#include <cstdio>
#include <memory>

#include "fakes.h"
#include "shell/app.h"
#include "shell/plugins.h"

// Exits with the app's own run code, or with 101 when building or running fails; only a build
// failure prints its error text to stderr.
int main() {
  using namespace ostrel::shell;
  auto assets = std::make_shared<testing::MemoryAssets>();
  // The page's invoke parses each IPC reply as JSON, resolving with its value when ok is set and
  // rejecting with its error otherwise; data-theme is set only if an init script defined
  // __INITIAL_THEME__ first.
  assets->add("/index.html", R"(<!doctype html><html><head><meta charset="utf-8"><title>Ostrel</title><script>
function invoke(cmd, payload) {
  return window.__OSTREL_IPC__.post(cmd, JSON.stringify(payload))
    .then((r) => { const e = JSON.parse(r); if (e.ok) return e.value; throw e.error; });
}
if (window.__INITIAL_THEME__) document.documentElement.setAttribute('data-theme', window.__INITIAL_THEME__);
</script><style>
html[data-theme=mocha] body { background: #1E1E2E; color: #CDD6F4; font: 18px sans-serif; margin: 2em; }
</style></head><body><h1>Ostrel</h1><p id="state">served from memory on our own scheme</p><script>
invoke('ping', {}).then((v) => { document.getElementById('state').textContent += ' - ping answered ' + v; });
</script></body></html>)");
  ShellContext context;
  context.assets = assets;
  context.access = std::make_shared<testing::ListAccess>(testing::page_commands());
  context.version = "0.0.8";
  AppBuilder builder;
  builder.plugin(dialog_plugin());
  // The answer is JSON text, hence the quoted string; the && skips the resolver for any other name
  // and returns false.
  builder.invoke_handler([](CommandCall call) { return call.name() == "ping" && call.resolver().answer("\"pong\""); });
  builder.setup([](App& app) {
    WindowOptions o;
    o.entry.label = "main";
    o.entry.url = "index.html";
    o.entry.title = "Ostrel";
    // Same color as the page's mocha background, #1E1E2E.
    o.background = Rgba{0x1E, 0x1E, 0x2E, 0xFF};
    // Defines the global that the page's first script reads to pick its theme.
    o.init_scripts.push_back("window.__INITIAL_THEME__ = 'mocha';");
    return app.create_window(o);
  });
  ostrel::Result<std::unique_ptr<App>> app = builder.build(std::move(context));
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().c_str());
    return 101;
  }
  ostrel::Result<int> code = (*app)->run();
  return code ? *code : 101;
}
