// Real windows on GTK and WebKit (run under xvfb-run): pages served from memory, the command
// bridge, events between windows, navigation refusal and the end of the loop.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <regex>
#include <thread>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "fakes.h"
#include "loopback.h"
#include "json/value.h"
#include "json/writer.h"
#include "shell/app.h"
#include "shell/plugins.h"
#include "support/page_process.h"
#include "support/fault_folder.h"
#include "support/temp_dir.h"

namespace ostrel::shell {
namespace {

using testing::ListAccess;
using testing::MemoryAssets;

// The page side of the bridge as a test page needs it: a call by name, answered from the envelope.
const std::string kClient = R"(<script>
function invoke(cmd, payload) {
  return window.__OSTREL_IPC__.post(cmd, JSON.stringify(payload === undefined ? {} : payload))
    .then((r) => { const e = JSON.parse(r); if (e.ok) return e.value; throw e.error; });
}
</script>)";

std::string page(const std::string& head, const std::string& body_script) {
  return "<!doctype html><html><head><meta charset=\"utf-8\">" + kClient + head + "</head><body><script>" +
         body_script + "</script></body></html>";
}

// Ends a run that would otherwise hang, with a code no test expects.
class Watchdog {
 public:
  explicit Watchdog(App& app) {
    thread_ = std::thread([this, &app] {
      std::unique_lock lock(mutex_);
      if (!wake_.wait_for(lock, std::chrono::seconds(30), [this] { return done_; })) app.exit(99);
    });
  }
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;
};

class ShellWindow : public ::testing::Test {
 public:
  // Builds the App; `on_call` gets every program command the pages send.
  // With `webview_data_dir`, the web view keeps its data there, as the program does.
  void build(std::function<bool(CommandCall)> on_call, std::function<Status(App&)> setup,
             const std::string& webview_data_dir = {}) {
    ShellContext context;
    context.webview_data_dir = webview_data_dir;
    context.assets = assets;
    context.access = std::make_shared<ListAccess>(testing::page_commands());
    context.version = "0.0.8";
    AppBuilder builder;
    builder.plugin(dialog_plugin()).plugin(process_plugin()).plugin(fs_plugin());
    builder.invoke_handler([this, on_call](CommandCall call) {
      seen.push_back(call.name());
      return on_call(std::move(call));
    });
    builder.setup(std::move(setup));
    builder.on_window_event(
        [this](App&, const std::string& label, WindowEvent e) { window_events.emplace_back(label, e); });
    Result<std::unique_ptr<App>> built = builder.build(std::move(context));
    ASSERT_TRUE(built) << built.error();
    app = std::move(built.value());
  }

  int run() {
    Result<int> code = [&] {
      Watchdog watchdog(*app);
      return app->run([&](App&, const RunEvent& e) { run_events.push_back(e.kind); });
    }();
    EXPECT_TRUE(code) << (code ? "" : code.error());
    return code ? *code : -1;
  }

  static WindowOptions window(std::string label, std::string page_path) {
    WindowOptions o;
    o.entry.label = std::move(label);
    o.entry.url = std::move(page_path);
    o.entry.title = "Ostrel test";
    o.entry.width = 480;
    o.entry.height = 320;
    return o;
  }

  // The usual shape: one window "main" on /index.html whose page ends the run with a report.
  void build_reporting_main(const std::string& webview_data_dir = {}) {
    build([this](CommandCall call) { return call.name() == "report" && report_and_exit(call); },
          [](App& a) { return a.create_window(window("main", "index.html")); }, webview_data_dir);
  }

  // A "report" call: keeps its payload and ends the run.
  bool report_and_exit(CommandCall& call) {
    reports.push_back(json::write_compact(std::get<json::Value>(call.payload())));
    call.resolver().answer("null");
    call.app().exit(0);
    return true;
  }

  std::shared_ptr<MemoryAssets> assets = std::make_shared<MemoryAssets>();
  std::unique_ptr<App> app;
  std::vector<std::string> seen;
  std::vector<std::string> reports;
  std::vector<RunEvent::Kind> run_events;
  std::vector<std::pair<std::string, WindowEvent>> window_events;
};

// Every answer, short or long (a cover's data URL makes a TrackInfo answer megabytes long),
// reaches the page as text and reads as JSON.parse reads it: keys in their order, `__proto__` a
// plain member, numbers as written.
TEST_F(ShellWindow, EveryAnswerReadsAsJsonParseOfItsText) {
  const std::string record = R"({"z":1,"__proto__":{"polluted":true},"a":-0.0,"big":12345678901234567890,"pad":")";
  assets->add("/index.html",
              page("", "(async () => {"
                       "  const read = async (cmd) => {"
                       "    const raw = await window.__OSTREL_IPC__.post(cmd, '{}');"
                       "    const v = typeof raw === 'string' ? JSON.parse(raw).value : raw.value;"
                       "    return { cameAs: typeof raw, keys: Object.keys(v).join(),"
                       "      plainPrototype: Object.getPrototypeOf(v) === Object.prototype,"
                       "      ownProto: JSON.stringify((Object.getOwnPropertyDescriptor(v, '__proto__') || {}).value),"
                       "      negativeZero: Object.is(v.a, -0), big: v.big === 12345678901234567890,"
                       "      padLength: v.pad.length, whole: /^A*$/.test(v.pad) };"
                       "  };"
                       "  invoke('report', { short: await read('short'), long: await read('long') });"
                       "})();"));
  build(
      [&](CommandCall call) {
        if (call.name() == "short") return call.resolver().answer(record + "\"}");
        if (call.name() == "long") return call.resolver().answer(record + std::string(300 * 1024, 'A') + "\"}");
        return call.name() == "report" && report_and_exit(call);
      },
      [](App& a) { return a.create_window(window("main", "index.html")); });
  EXPECT_EQ(run(), 0);
  auto seen_as = [](int pad) {
    return R"({"big":true,"cameAs":"string","keys":"z,__proto__,a,big,pad","negativeZero":true,)"
           R"("ownProto":"{\"polluted\":true}","padLength":)" +
           std::to_string(pad) + R"(,"plainPrototype":true,"whole":true})";
  };
  EXPECT_EQ(reports, std::vector<std::string>{"{\"long\":" + seen_as(300 * 1024) + ",\"short\":" + seen_as(0) + "}"});
}

TEST_F(ShellWindow, PageSeesThemeSecureContextAndItsModules) {
  assets->add("/index.html",
              page("<script>if (window.__INITIAL_THEME__) document.documentElement.setAttribute('data-theme', "
                   "window.__INITIAL_THEME__);</script>"
                   "<style>html[data-theme=mocha] body { background-color: #1E1E2E; }</style>"
                   "<script type=\"module\" src=\"/assets/mod.js\"></script>",
                   "const frameSaw = new Promise((resolve) => window.addEventListener('message', (e) => resolve(e.data)));"
                   "window.addEventListener('load', async () => {"
                   "  const missing = await fetch('/assets/missing.js').then(() => 'loaded', () => 'failed');"
                   "  const frame = await frameSaw;"
                   "  invoke('report', { initial: window.__INITIAL_THEME__,"
                   "    theme: document.documentElement.getAttribute('data-theme'),"
                   "    secure: window.isSecureContext, uuid: crypto.randomUUID(),"
                   "    background: getComputedStyle(document.body).backgroundColor,"
                   "    module: window.moduleRan === true, missing, frame });"
                   "});"
                   "</script><iframe src=\"/frame.html\"></iframe><script>"));
  // The key and the window's scripts are for the main frame only.
  assets->add("/frame.html",
              "<script>parent.postMessage({ ipc: typeof window.__OSTREL_IPC__, theme: typeof "
              "window.__INITIAL_THEME__ }, '*');</script>");
  assets->add("/assets/mod.js", "window.moduleRan = true;", "text/javascript");
  build([this](CommandCall call) { return call.name() == "report" && report_and_exit(call); },
        [](App& a) {
          WindowOptions o = window("main", "index.html");
          o.background = Rgba{0x1E, 0x1E, 0x2E, 0xFF};
          o.init_scripts.push_back(
              "window.__INITIAL_THEME__ = 'mocha';if (document.documentElement) "
              "document.documentElement.setAttribute('data-theme', 'mocha');");
          return a.create_window(o);
        });
  EXPECT_EQ(run(), 0);
  ASSERT_EQ(reports.size(), 1u);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(reports[0], m, std::regex("\"uuid\":\"([0-9a-f-]{36})\""))) << reports[0];
  std::string expected = R"x({"background":"rgb(30, 30, 46)","frame":{"ipc":"undefined","theme":"undefined"},)x"
                         R"x("initial":"mocha","missing":"failed","module":true,)x"
                         R"("secure":true,"theme":"mocha","uuid":")" +
                         m[1].str() + "\"}";
  EXPECT_EQ(reports[0], expected);
}

TEST_F(ShellWindow, CallRoundTripWithAnswerAndPlainTextRejection) {
  assets->add("/index.html",
              page("", "(async () => {"
                       "  const answer = await invoke('echo', { list: [1, 'ä', null], n: 2.5 });"
                       "  const rejection = await invoke('fail', {}).then(() => 'resolved', (e) => e);"
                       "  const missing = await invoke('no_such_command').then(() => 'resolved', (e) => e);"
                       "  const version = await invoke('plugin:app|version', {});"
                       "  const denied = await invoke('plugin:fs|remove', {}).then(() => 'resolved', (e) => e);"
                       "  invoke('report', { answer, rejection, missing, version, denied });"
                       "})();"));
  build(
      [this](CommandCall call) {
        if (call.name() == "echo") return call.resolver().answer(json::write_compact(std::get<json::Value>(call.payload())));
        if (call.name() == "fail") return call.resolver().reject("No audio track loaded");
        if (call.name() == "report") return report_and_exit(call);
        return false;
      },
      [](App& a) { return a.create_window(window("main", "index.html")); });
  EXPECT_EQ(run(), 0);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0],
            R"({"answer":{"list":[1,"ä",null],"n":2.5},"denied":"Command plugin:fs|remove not allowed by ACL",)"
            R"("missing":"Command no_such_command not found","rejection":"No audio track loaded","version":"0.0.8"})");
}

// Only the main frame of our own pages reaches the native side: the handler and the key are
// out of the page's reach, and a frame (here one of another origin, handed everything the main
// frame's scripts have) finds no way to call.
TEST_F(ShellWindow, OnlyTheMainFrameCanCall) {
  assets->add("/index.html",
              page("", "const frameSaw = new Promise((resolve) => window.addEventListener('message', (e) => {"
                       "  if (e.data && e.data.frame) resolve(e.data.frame); }));"
                       "const handler = window.webkit && window.webkit.messageHandlers"
                       "  && window.webkit.messageHandlers.ostrel;"
                       "const key = (window.__OSTREL_IPC__ || {}).key;"
                       "window.addEventListener('load', async () => {"
                       "  document.querySelector('iframe').contentWindow.postMessage({ key }, '*');"
                       "  const frame = await frameSaw;"
                       "  invoke('report', { handler: typeof handler, key: typeof key, frame });"
                       "});"
                       "</script><iframe sandbox=\"allow-scripts\" src=\"/frame.html\"></iframe><script>"));
  // A call the frame gets through is answered; the handler then has seen "secret".
  assets->add("/frame.html",
              "<script>window.addEventListener('message', async (e) => {"
              "  const tries = [];"
              "  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ostrel;"
              "  if (handler) tries.push(await handler.postMessage({ key: e.data.key, cmd: 'secret', payload: {},"
              "    args: '{}' }).then(() => 'answered', () => 'refused'));"
              "  try { await parent.__OSTREL_IPC__.post('secret', '{}'); tries.push('through the parent'); }"
              "  catch (error) { tries.push(error.name); }"
              "  parent.postMessage({ frame: { handler: typeof handler, ipc: typeof window.__OSTREL_IPC__, tries } }, '*');"
              "});</script>");
  build([this](CommandCall call) {
    if (call.name() == "secret") return call.resolver().answer("null");
    return call.name() == "report" && report_and_exit(call);
  },
        [](App& a) { return a.create_window(window("main", "index.html")); });
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(reports, std::vector<std::string>{
                         R"({"frame":{"handler":"undefined","ipc":"undefined","tries":["SecurityError"]},)"
                         R"("handler":"undefined","key":"undefined"})"});
  EXPECT_EQ(seen, std::vector<std::string>{"report"});
}

// Whatever a page script posts, each call settles once: arguments that are not JSON text are
// refused at once, text the native side cannot read is rejected, and the command
// name is taken whole, NUL and all. Text that is not valid UTF-16 (an unpaired surrogate) is
// never cut short at the surrogate: a name is refused, arguments are refused as unreadable.
TEST_F(ShellWindow, EveryPostedCallSettlesOnce) {
  assets->add("/index.html",
              page("", "(async () => {"
                       "  const post = (cmd, args) => window.__OSTREL_IPC__.post(cmd, args).then((r) => {"
                       "    const e = JSON.parse(r); return e.ok ? 'answered ' + JSON.stringify(e.value) : e.error; });"
                       "  const cyclic = {}; cyclic.self = cyclic;"
                       "  const deep = '['.repeat(100000) + ']'.repeat(100000);"
                       "  const cases = {"
                       "    function: () => post('echo', () => {}), symbol: () => post('echo', Symbol('s')),"
                       "    bigint: () => post('echo', 10n), object: () => post('echo', { n: 1 }),"
                       "    node: () => post('echo', document.body), cyclic: () => post('echo', cyclic),"
                       "    proxy: () => post('echo', new Proxy({}, {})), weakMap: () => post('echo', new WeakMap()),"
                       "    deep: () => post('echo', deep), notJson: () => post('echo', '{n: 1}'),"
                       "    trailingNul: () => post('echo', '{}\\u0000garbage'),"
                       "    nameWithNul: () => post('echo\\u0000junk', '{}'), noName: () => post(7, '{}'),"
                       "    nameWithHighSurrogate: () => post('echo\\ud800 not a command', '{}'),"
                       "    nameWithLowSurrogate: () => post('echo\\udfffjunk', '{}'),"
                       "    nameWithPair: () => post('echo\\ud83d\\ude00', '{}'),"
                       "    argsWithSurrogate: () => post('echo', '{\"n\":1}\\ud800{\"n\":2}'),"
                       "    argsWithPair: () => post('echo', '{\"s\":\"\\ud83d\\ude00\"}'),"
                       "    bytes: () => post('echo', new Uint8Array([1, 2])), text: () => post('echo', '{\"n\":1}') };"
                       "  const out = {};"
                       "  for (const [name, send] of Object.entries(cases)) out[name] = await send();"
                       "  invoke('report', out);"
                       "})();"));
  build(
      [this](CommandCall call) {
        if (call.name() == "echo") return call.resolver().answer(json::write_compact(std::get<json::Value>(call.payload())));
        return call.name() == "report" && report_and_exit(call);
      },
      [](App& a) { return a.create_window(window("main", "index.html")); });
  EXPECT_EQ(run(), 0);
  ASSERT_EQ(reports.size(), 1u);
  Result<json::Value> outcome = json::parse_text(reports[0]);
  ASSERT_TRUE(outcome) << reports[0];
  auto text_of = [&](const char* name) {
    const json::Value* v = outcome->find(name);
    return v != nullptr && v->is_string() ? v->as_string() : std::string("(missing)");
  };
  for (const char* refused : {"function", "symbol", "bigint", "object", "node", "cyclic", "proxy", "weakMap", "bytes"}) {
    EXPECT_EQ(text_of(refused), "call refused: its arguments could not be read as JSON") << refused;
  }
  EXPECT_EQ(text_of("text"), "answered {\"n\":1}");
  EXPECT_EQ(text_of("nameWithNul"), std::string("Command echo\0junk not found", 27));
  EXPECT_EQ(text_of("noName"), "call refused: no command name");
  for (const char* cut : {"nameWithHighSurrogate", "nameWithLowSurrogate"}) {
    EXPECT_EQ(text_of(cut), "call refused: its command name could not be read") << cut;
  }
  EXPECT_EQ(text_of("argsWithSurrogate"), "call refused: its arguments could not be read as JSON");
  EXPECT_EQ(text_of("nameWithPair"), "Command echo\xF0\x9F\x98\x80 not found");
  EXPECT_EQ(text_of("argsWithPair"), "answered {\"s\":\"\xF0\x9F\x98\x80\"}");
  for (const char* unparsable : {"deep", "notJson", "trailingNul"}) {
    EXPECT_FALSE(text_of(unparsable).starts_with("answered") || text_of(unparsable) == "(missing)")
        << unparsable << ": " << text_of(unparsable);
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "echo"), 2);
}

// No page of ours prints: window.print() returns at once, with no dialog left open to hold the
// program.
TEST_F(ShellWindow, PrintingIsRefused) {
  // Once loaded: a print asked for while the page loads waits for its load.
  assets->add("/index.html",
              page("", "addEventListener('load', () => { window.print(); invoke('report', { after: 'print' }); });"));
  build_reporting_main();
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(reports, std::vector<std::string>{R"({"after":"print"})"});
}

TEST_F(ShellWindow, NavigationAwayFromOurPagesIsCancelled) {
  // Had any navigation gone through, this document and its report would be gone.
  assets->add("/index.html",
              page("", "const started = location.href;"
                       "setTimeout(() => { location.href = 'file:///etc/hostname'; }, 0);"
                       "setTimeout(() => { location.href = 'http://127.0.0.1:9/'; }, 100);"
                       "setTimeout(() => { const w = window.open('ostrel://localhost/index.html');"
                       "  invoke('report', { started, now: location.href, opened: w === null }); }, 600);"));
  build_reporting_main();
  EXPECT_EQ(run(), 0);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0],
            R"({"now":"ostrel://localhost/index.html","opened":true,"started":"ostrel://localhost/index.html"})");
}

TEST_F(ShellWindow, NothingIsLoadedFromOutside) {
  testing::LoopbackListener outside;
  const std::string base = "127.0.0.1:" + std::to_string(outside.port());
  // A 1x1 PNG: data: URLs, such as a book's cover picture, must keep working.
  const std::string pixel =
      "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=";
  assets->add("/index.html",
              page("<link rel=\"stylesheet\" href=\"https://" + base + "/s.css\">"
                   "<script src=\"https://" + base + "/s.js\"></script>",
                   "const image = (src) => new Promise((resolve) => { const i = new Image();"
                   "  i.onload = () => resolve('loaded'); i.onerror = () => resolve('blocked'); i.src = src; });"
                   "(async () => {"
                   "  const fetched = await fetch('https://" + base + "/f').then(() => 'loaded', () => 'blocked');"
                   "  const remote = await image('http://" + base + "/i.png');"
                   "  const local = await image('" + pixel + "');"
                   "  try { new WebSocket('wss://" + base + "/w'); } catch (e) {}"
                   "  const frame = document.createElement('iframe'); frame.src = 'https://" + base + "/frame';"
                   "  document.body.appendChild(frame);"
                   "  setTimeout(() => invoke('report', { fetched, remote, local }), 500);"
                   "})();"));
  build_reporting_main();
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(reports, std::vector<std::string>{R"({"fetched":"blocked","local":"loaded","remote":"blocked"})"});
  EXPECT_EQ(outside.accepted(), 0);
}

// The names and write times of the files in a folder, sorted.
std::vector<std::pair<std::string, std::filesystem::file_time_type>> files_in(const std::filesystem::path& folder) {
  std::vector<std::pair<std::string, std::filesystem::file_time_type>> out;
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error)) {
    if (entry.is_regular_file()) out.emplace_back(entry.path().filename().string(), entry.last_write_time());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Compiles `rules` into the filter store at `folder` under `identifier`, as a program would.
void compile_filter_into(const std::filesystem::path& folder, const std::string& identifier, const std::string& rules) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(folder.c_str());
  GBytes* source = g_bytes_new(rules.data(), rules.size());
  struct Outcome {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    bool compiled = false;
  } outcome;
  webkit_user_content_filter_store_save(
      store, identifier.c_str(), source, nullptr,
      [](GObject* from, GAsyncResult* result, gpointer data) {
        auto* done = static_cast<Outcome*>(data);
        WebKitUserContentFilter* filter =
            webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(from), result, nullptr);
        done->compiled = filter != nullptr;
        if (filter != nullptr) webkit_user_content_filter_unref(filter);
        g_main_loop_quit(done->loop);
      },
      &outcome);
  g_main_loop_run(outcome.loop);
  g_main_loop_unref(outcome.loop);
  g_bytes_unref(source);
  g_object_unref(store);
  ASSERT_TRUE(outcome.compiled);
}

// The filter in force is the one compiled from the program's own rules at this start. One that
// blocks nothing, planted in the web view's data folder under the name earlier versions kept
// theirs under, lets no request of any kind through, before or after a reload of the page.
TEST_F(ShellWindow, AFilterPlantedInTheDataFolderIsNeverTaken) {
  testing::LoopbackListener outside;
  test_support::TempDir data;
  compile_filter_into(data / "filters", "no-remote-content-89b2d0c1e1789b8a",
                      R"([{"trigger": {"url-filter": "^never:"}, "action": {"type": "block"}}])");
  const std::string at = "127.0.0.1:" + std::to_string(outside.port());
  assets->add("/index.html",
              page("<link rel=\"stylesheet\" href=\"http://" + at + "/s.css\">"
                   "<script src=\"http://" + at + "/s.js\"></script>",
                   "const image = () => new Promise((resolve) => { const i = new Image();"
                   "  i.onload = () => resolve('loaded'); i.onerror = () => resolve('blocked'); i.src = 'http://" + at +
                   "/i.png'; });"
                   "(async () => {"
                   "  const fetched = await fetch('http://" + at + "/f').then(() => 'loaded', () => 'blocked');"
                   "  const imaged = await image();"
                   "  const request = new XMLHttpRequest(); request.open('GET', 'http://" + at + "/x'); request.send();"
                   "  navigator.sendBeacon('http://" + at + "/b', 'beacon');"
                   "  try { new WebSocket('ws://" + at + "/w'); } catch (e) {}"
                   "  const loads = Number(sessionStorage.getItem('loads') || 0) + 1;"
                   "  sessionStorage.setItem('loads', String(loads));"
                   "  setTimeout(() => loads === 1 ? location.reload() : invoke('report', { fetched, imaged, loads }), 500);"
                   "})();"));
  build_reporting_main(data.path().string());
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(reports, std::vector<std::string>{R"({"fetched":"blocked","imaged":"blocked","loads":2})"});
  EXPECT_EQ(outside.accepted(), 0);
}

// Benchmarks end with _Exit, so what the filter leaves must be gone while the program runs.
TEST_F(ShellWindow, WithoutADataFolderTheFilterLeavesNothingInTheTemporaryFolder) {
  // Each test runs in a process of its own (CTest), so GLib first reads TMPDIR here.
  test_support::TempDir tmp;
  setenv("TMPDIR", tmp.path().c_str(), 1);
  assets->add("/index.html", page("", "invoke('report', {});"));
  std::vector<std::pair<std::string, std::filesystem::file_time_type>> left_while_running;
  build(
      [&](CommandCall call) {
        if (call.name() != "report") return false;
        left_while_running = files_in(tmp.path());
        return report_and_exit(call);
      },
      [](App& a) { return a.create_window(window("main", "index.html")); });
  EXPECT_EQ(run(), 0);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(left_while_running.empty());
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

TEST_F(ShellWindow, ScriptsCannotReachTheClipboardWithoutTheUser) {
  // Without a key or click of the user, a page may neither write nor read the clipboard.
  assets->add("/index.html",
              page("", "(async () => {"
                       "  const field = document.createElement('textarea'); field.value = 'text';"
                       "  document.body.appendChild(field); field.select();"
                       "  const copy = document.execCommand('copy');"
                       "  const paste = document.execCommand('paste');"
                       "  const read = await navigator.clipboard.readText().then(() => 'read', (e) => e.name);"
                       "  invoke('report', { copy, paste, read });"
                       "})();"));
  build_reporting_main();
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(reports, std::vector<std::string>{R"({"copy":false,"paste":false,"read":"NotAllowedError"})"});
}

TEST_F(ShellWindow, EventReachesASecondWindow) {
  // The guide listens, then asks for the main window, whose page emits to every page.
  assets->add("/guide.html",
              page("", "window.__OSTREL_IPC__.dispatch = (name, text) => invoke('report', { name, payload: "
                       "JSON.parse(text) });"
                       "invoke('plugin:event|listen', { event: 'theme_changed' }).then(() => invoke('listening'));"));
  assets->add("/index.html",
              page("", "invoke('plugin:event|emit', { event: 'theme_changed', payload: 'frappe' });"));
  build(
      [this](CommandCall call) {
        if (call.name() == "listening") {
          call.resolver().answer("null");
          Status made = call.app().create_window(window("main", "index.html"));
          EXPECT_TRUE(made);
          return true;
        }
        if (call.name() == "report") {
          EXPECT_EQ(call.window_label(), "users_guide");
          return report_and_exit(call);
        }
        return false;
      },
      [](App& a) { return a.create_window(window("users_guide", "guide.html")); });
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(reports, std::vector<std::string>{R"({"name":"theme_changed","payload":"frappe"})"});
}

// A page that listens for the close and answers scripts hears every close request: once it has
// run the first, the window counts it as heard, so the next one is told to the page again rather
// than left to the not-responding question.
TEST_F(ShellWindow, APageThatHeardTheCloseIsToldTheNextOneToo) {
  assets->add("/index.html",
              page("", "let closes = 0;"
                       "window.__OSTREL_IPC__.dispatch = (name) => {"
                       "  if (name !== 'close_requested') return;"
                       "  closes += 1;"
                       // The answer to `heard` comes after the window knows the script ran.
                       "  invoke('heard', { closes }).then(() => invoke(closes === 1 ? 'close_again' : 'report', { closes }));"
                       "};"
                       "invoke('plugin:event|listen', { event: 'close_requested' }).then(() => invoke('ready'));"));
  build(
      [this](CommandCall call) {
        const std::string& name = call.name();
        if (name == "report") return report_and_exit(call);
        if (name != "ready" && name != "heard" && name != "close_again") return false;
        call.resolver().answer("null");
        if (name != "heard") {
          EXPECT_TRUE(call.app().close_window("main"));
        }
        return true;
      },
      [](App& a) { return a.create_window(window("main", "index.html")); });
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(reports, std::vector<std::string>{R"({"closes":2})"});
  // Neither close reached the window itself: the page kept it.
  EXPECT_EQ(std::count(window_events.begin(), window_events.end(),
                       std::make_pair(std::string("main"), WindowEvent::CloseRequested)),
            0);
}

TEST_F(ShellWindow, ClosingTheLastWindowEndsTheLoopWithZero) {
  assets->add("/index.html", page("", "invoke('ready');"));
  std::vector<std::string> window_events;
  build(
      [](CommandCall call) {
        if (call.name() != "ready") return false;
        call.resolver().answer("null");
        EXPECT_TRUE(call.app().close_window("main"));
        return true;
      },
      [](App& a) { return a.create_window(window("main", "index.html")); });
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(run_events, (std::vector<RunEvent::Kind>{RunEvent::Kind::Ready, RunEvent::Kind::ExitRequested,
                                                     RunEvent::Kind::Exit}));
  EXPECT_FALSE(app->has_window("main"));
}

// The text of the native message shown now, closed as its button would close it; empty when
// none is shown. Main thread.
std::string close_native_message() {
  std::string text;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* t = toplevels; t != nullptr; t = t->next) {
    if (!GTK_IS_MESSAGE_DIALOG(t->data) || !gtk_widget_get_visible(GTK_WIDGET(t->data))) continue;
    gchar* shown = nullptr;
    g_object_get(t->data, "text", &shown, nullptr);
    text = shown != nullptr ? shown : "";
    g_free(shown);
    gtk_dialog_response(GTK_DIALOG(t->data), GTK_RESPONSE_CLOSE);
    break;
  }
  g_list_free(toplevels);
  return text;
}

// Shows the native message that comes while `run` runs, closing it as its user would; its text.
template <class Run>
std::string closing_native_message(App& app, Run run) {
  std::string message;
  std::atomic<bool> looking{true};
  std::thread closer([&] {
    while (looking) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      app.run_on_main([&] {
        if (message.empty()) message = close_native_message();
      });
    }
  });
  run();
  looking = false;
  closer.join();
  return message;
}

// A filter that cannot be compiled leaves no page to load: the user is told in a native message
// (a program started from a menu has no standard error to read), the run ends with the error,
// and the temporary folder is left as it was. Each test runs in a process of its own (CTest),
// so GLib first reads TMPDIR here.
void filter_cannot_compile(ShellWindow& t, const std::filesystem::path& tmp) {
  setenv("TMPDIR", tmp.c_str(), 1);
  t.assets->add("/index.html", page("", "invoke('report', {});"));
  t.build_reporting_main();
  std::optional<Result<int>> ran;
  const std::string message = closing_native_message(*t.app, [&] {
    Watchdog watchdog(*t.app);
    ran.emplace(t.app->run());
  });
  const Result<int>& code = *ran;
  ASSERT_FALSE(code);
  EXPECT_TRUE(code.error().starts_with("cannot compile the remote-content filter: ")) << code.error();
  EXPECT_EQ(message, "The program cannot show its window (" + code.error() + "), so it will now close.");
  EXPECT_TRUE(t.reports.empty());
  EXPECT_EQ(t.seen, std::vector<std::string>{});
  t.app.reset();
}

// No folder to compile in: the temporary folder is a file.
TEST_F(ShellWindow, AFilterThatCannotBeCompiledIsSaidAndEndsTheRunBeforeAnyPageLoads) {
  test_support::TempDir tmp;
  const std::filesystem::path not_a_folder = tmp / "not-a-folder";
  std::ofstream(not_a_folder) << "a file";
  filter_cannot_compile(*this, not_a_folder);
  EXPECT_EQ(files_in(tmp.path()).size(), 1u);
}

// A full temporary folder: the web engine's temporary file gets nothing written, and goes.
TEST_F(ShellWindow, AFilterThatCannotBeCompiledInAFullTemporaryFolderLeavesNothingThere) {
  test_support::FaultFolder full;
  if (!full.mounted()) GTEST_SKIP() << full.why_not();
  full.fail_always("write", "ContentRuleList", ENOSPC);
  filter_cannot_compile(*this, full.path());
  EXPECT_EQ(files_in(full.backing()).size(), 0u);
}


// When the process behind a page ends (killed here, as a crash ends it), the window hooks hear
// it and the page is loaded anew in a new process; ending again soon after shows a native
// message and, once it is closed, ends the program in order.
TEST_F(ShellWindow, APageWhoseProcessEndsIsLoadedAgainAndASecondEndSoonAfterEndsTheProgram) {
  assets->add("/index.html", page("", "invoke('started');"));
  int starts = 0;
  build(
      [&](CommandCall call) {
        if (call.name() != "started") return false;
        ++starts;
        call.resolver().answer("null");
        EXPECT_GE(test_support::kill_page_processes(), 1);
        return true;
      },
      [](App& a) { return a.create_window(window("main", "index.html")); });
  // The message waits for the user; it is looked for until it shows.
  std::string message;
  std::atomic<bool> looking{true};
  std::thread closer([&] {
    while (looking) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      app->run_on_main([&] {
        if (message.empty()) message = close_native_message();
      });
    }
  });
  const int code = run();
  looking = false;
  closer.join();
  EXPECT_EQ(code, kPageLostExitCode);
  EXPECT_EQ(starts, 2);
  const auto ended = std::count(window_events.begin(), window_events.end(),
                                std::make_pair(std::string("main"), WindowEvent::ContentEnded));
  EXPECT_EQ(ended, 2);
  EXPECT_EQ(message, "The window's page stopped working twice in a short time, so the program will now close.");
  EXPECT_EQ(run_events, (std::vector<RunEvent::Kind>{RunEvent::Kind::Ready, RunEvent::Kind::ExitRequested,
                                                     RunEvent::Kind::Exit}));
}

}  // namespace
}  // namespace ostrel::shell
