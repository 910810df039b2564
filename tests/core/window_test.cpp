// The main window under a display (run under xvfb-run; label gui).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include "app_context/app_context.h"
#include "core/app.h"
#include "core/app_state.h"
#include "core/commands.h"
#include "core/history.h"
#include "json/writer.h"
#include "shell/app.h"
#include "shell/backend.h"
#include "subprocess.h"
#include "support/page_process.h"
#include "support/wav.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The colour of the screen's centre pixel, "#RRGGBB".
std::string centre_pixel() {
  const std::string info = testing::command_output("import -window root info:- 2>/dev/null");
  std::smatch m;
  if (!std::regex_search(info, m, std::regex(R"( (\d+)x(\d+) )"))) return "no screen";
  const int x = std::stoi(m[1]) / 2;
  const int y = std::stoi(m[2]) / 2;
  const std::string txt = testing::command_output("import -window root -depth 8 -crop 1x1+" + std::to_string(x) + "+" +
                                                  std::to_string(y) + " txt:- 2>/dev/null");
  if (!std::regex_search(txt, m, std::regex(R"(#([0-9A-Fa-f]{6}))"))) return "unreadable: " + txt;
  return "#" + m[1].str();
}

TEST(CoreWindow, TheSavedThemeColoursTheMainWindowAndASignalEndsItWithZero) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr);
  const fs::path root = fs::temp_directory_path() / "ostrel-window-theme";
  fs::remove_all(root);
  fs::create_directories(root / "com.tarnhold.app");
  std::ofstream(root / "com.tarnhold.app" / "preferences.json")
      << R"({"seek_backward_sec":5,"seek_forward_sec":10,"theme":"mocha","auto_save_interval_sec":5})";

  const std::string before = centre_pixel();
  testing::Child child(OSTREL_PROGRAM, {{"XDG_DATA_HOME", root.string()}, {"SDL_AUDIODRIVER", "dummy"}});
  ASSERT_TRUE(child.started());
  std::string seen;
  for (auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;) {
    seen = centre_pixel();
    if (seen == "#1E1E2E") break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_NE(before, "#1E1E2E");
  EXPECT_EQ(seen, "#1E1E2E");

  // A termination request ends the program in order, like quitting; with no book loaded
  // nothing is written.
  child.signal(SIGTERM);
  EXPECT_EQ(child.wait_for(20s), 0);
  EXPECT_FALSE(fs::exists(root / "com.tarnhold.app" / "history.json"));
  fs::remove_all(root);
}

}  // namespace
}  // namespace ostrel

namespace ostrel::core {
namespace {

// In process: the real hooks on the real window layer and the compiled-in pages, over a fresh
// data folder, with the windows destroyed recorded.
struct InProcess {
  fs::path root;
  std::vector<std::string> destroyed;
  std::unique_ptr<shell::App> app;

  // The state is managed and the guide closes with the main window; `configure` adds the
  // test's own hooks first.
  void build(const std::string& name, const std::function<void(shell::AppBuilder&)>& configure) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    root = fs::temp_directory_path() / ("ostrel-window-" + name);
    fs::remove_all(root);
    Result<std::shared_ptr<AppState>> state = make_app_state(load_store(root));
    ASSERT_TRUE(state.ok()) << state.error();

    shell::AppBuilder builder;
    builder.manage(*state);
    configure(builder);
    builder.on_window_event(&close_guide_with_main);
    builder.on_window_event(&keep_place_when_page_ends);
    builder.on_window_event([this](shell::App&, const std::string& label, shell::WindowEvent e) {
      if (e == shell::WindowEvent::Destroyed) destroyed.push_back(label);
    });
    app_context::AppContext context = app_context::build_app_context(app_context::embedded_asset_table());
    shell::ShellContext shell_context = shell_context_from(context);
    Result<std::unique_ptr<shell::App>> built = builder.build(std::move(shell_context));
    ASSERT_TRUE(built.ok()) << built.error();
    app = std::move(built.value());
  }
};

TEST(CoreWindow, ClosingTheMainWindowClosesTheGuideAndEndsTheLoopWithZero) {
  InProcess p;
  ASSERT_NO_FATAL_FAILURE(p.build("close", [](shell::AppBuilder& builder) {
    builder.setup([](shell::App& app) -> Status {
      if (Status s = setup_main_window(app); !s) return s;
      shell::WindowOptions guide;
      guide.entry.label = "users_guide";
      guide.entry.url = "guide.html";
      return app.create_window(std::move(guide));
    });
  }));

  Result<int> code = p.app->run([&](shell::App& a, const shell::RunEvent& e) {
    if (e.kind == shell::RunEvent::Kind::Ready) (void)a.close_window("main");
    handle_run_event(a, e);
  });
  ASSERT_TRUE(code.ok()) << code.error();
  EXPECT_EQ(*code, 0);
  std::sort(p.destroyed.begin(), p.destroyed.end());
  EXPECT_EQ(p.destroyed, (std::vector<std::string>{"main", "users_guide"}));
  // No book was loaded: the exit hook wrote nothing.
  EXPECT_FALSE(fs::exists(p.root / "history.json"));
  fs::remove_all(p.root);
}

// The guide window through the real command handler, from the real main page: opened once,
// then found again (never a second window), and closed with the main window. The page's user
// agent must not name a Macintosh system, or the main page would hide its own menu bar.
TEST(CoreWindow, OneGuideWindowOpenedFromThePageAndClosedWithTheMain) {
  std::string report;
  InProcess p;
  ASSERT_NO_FATAL_FAILURE(p.build("guide", [&](shell::AppBuilder& builder) {
    builder.invoke_handler([&](shell::CommandCall call) {
      if (call.name() != "report") return invoke_handler(std::move(call));
      if (!report.empty()) return call.resolver().answer("null"), true;
      report = json::write_compact(std::get<json::Value>(call.payload()));
      call.resolver().answer("null");
      // Both windows go when the main one is asked to close.
      (void)call.app().close_window("main");
      return true;
    });
    builder.setup(&setup_main_window);
  }));
  shell::App* app = p.app.get();

  // Sent into the main page until it has run there once (the page may still be loading).
  const std::string probe = R"((function () {
    if (window.__guideProbe || !window.__OSTREL_IPC__) return;
    window.__guideProbe = true;
    const call = (cmd, payload = {}) => window.__OSTREL_IPC__.post(cmd, JSON.stringify(payload)).then(JSON.parse);
    (async () => {
      const results = [await call("open_users_guide"), await call("open_users_guide")];
      results.push(...(await Promise.all([call("open_users_guide"), call("open_users_guide")])));
      await call("report", { results, ua: navigator.userAgent });
    })();
  })();)";
  std::atomic<bool> running{true};
  std::thread prober([&] {
    for (int i = 0; i < 150 && running; ++i) {
      std::this_thread::sleep_for(200ms);
      app->run_on_main([&] {
        if (report.empty()) app->backend().evaluate("main", probe);
      });
    }
    if (running) app->exit(99);
  });
  Result<int> code = app->run(&handle_run_event);
  running = false;
  prober.join();
  ASSERT_TRUE(code.ok()) << code.error();
  EXPECT_EQ(*code, 0);

  Result<json::Value> got = json::parse_text(report);
  ASSERT_TRUE(got.ok()) << report;
  EXPECT_EQ(json::write_compact(*got->find("results")),
            R"([{"ok":true,"value":null},{"ok":true,"value":null},{"ok":true,"value":null},{"ok":true,"value":null}])");
  const std::string ua = got->find("ua")->as_string();
  EXPECT_EQ(ua.find("Macintosh"), std::string::npos) << ua;
  EXPECT_EQ(ua.find("Mac OS X"), std::string::npos) << ua;
  std::sort(p.destroyed.begin(), p.destroyed.end());
  EXPECT_EQ(p.destroyed, (std::vector<std::string>{"main", "users_guide"}));
  fs::remove_all(p.root);
}

// The main page's process ends while a book plays: the book is paused and its place recorded as
// at a quit, and the page loaded anew starts as at a start, with the book first in its recent
// list. The page is known to have started by its call for the preferences.
TEST(CoreWindow, WhenTheMainPageEndsTheBookIsPausedAndItsPlaceKeptForThePageLoadedAnew) {
  InProcess p;
  AppState* state = nullptr;
  std::string book;
  int starts = 0;
  std::optional<double> kept;
  std::vector<std::string> recent;
  bool playing_after = true;
  ASSERT_NO_FATAL_FAILURE(p.build("page-ends", [&](shell::AppBuilder& builder) {
    builder.invoke_handler([&](shell::CommandCall call) {
      if (call.name() != "get_app_preferences") return invoke_handler(std::move(call));
      const bool handled = invoke_handler(call);
      if (++starts == 1) {
        // Five seconds of silence, played from 2 s on.
        test_support::write_wav(p.root / "book.wav", 5 * 8000, 1, 8000, [](std::size_t, int) { return 0.0; });
        book = (p.root / "book.wav").string();
        EXPECT_TRUE(state->audio.load(book, 2.0, 5.0).ok());
        EXPECT_TRUE(state->audio.play().ok());
        EXPECT_GE(test_support::kill_page_processes(), 1);
      } else {
        const audio::AudioStatus status = state->audio.status();
        playing_after = status.is_playing;
        kept = lookup_saved_position(*state->store, book);
        EXPECT_EQ(kept, status.current_time);
        recent = recent_files(*state->store, 5);
        call.app().exit(0);
      }
      return handled;
    });
    builder.setup(&setup_main_window);
  }));
  state = p.app->state<AppState>();
  std::atomic<bool> running{true};
  std::thread watchdog([&] {
    for (int i = 0; i < 300 && running; ++i) std::this_thread::sleep_for(100ms);
    if (running) p.app->exit(99);
  });
  Result<int> code = p.app->run(&handle_run_event);
  running = false;
  watchdog.join();
  ASSERT_TRUE(code.ok()) << code.error();
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(starts, 2);
  EXPECT_FALSE(playing_after);
  ASSERT_TRUE(kept.has_value());
  EXPECT_GE(*kept, 2.0);
  EXPECT_EQ(recent, std::vector<std::string>{book});
  fs::remove_all(p.root);
}

}  // namespace
}  // namespace ostrel::core
