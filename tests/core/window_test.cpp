// The main window under a display (run under xvfb-run; label gui).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "app_context/app_context.h"
#include "core/app.h"
#include "core/app_state.h"
#include "shell/app.h"
#include "subprocess.h"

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

// In process: the real hooks on the real window layer and the compiled-in pages.
TEST(CoreWindow, ClosingTheMainWindowClosesTheGuideAndEndsTheLoopWithZero) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  const fs::path root = fs::temp_directory_path() / "ostrel-window-close";
  fs::remove_all(root);
  Result<audio::AudioHandle> audio = audio::AudioHandle::spawn();
  ASSERT_TRUE(audio.ok()) << audio.error();
  auto state = std::make_shared<AppState>(AppState{std::move(audio).value(), load_store(root)});

  std::vector<std::string> destroyed;
  shell::AppBuilder builder;
  builder.manage(state);
  builder.setup([](shell::App& app) -> Status {
    if (Status s = setup_main_window(app); !s) return s;
    shell::WindowOptions guide;
    guide.entry.label = "users_guide";
    guide.entry.url = "guide.html";
    return app.create_window(std::move(guide));
  });
  builder.on_window_event(&close_guide_with_main);
  builder.on_window_event([&](shell::App&, const std::string& label, shell::WindowEvent e) {
    if (e == shell::WindowEvent::Destroyed) destroyed.push_back(label);
  });
  app_context::AppContext context = app_context::build_app_context(app_context::embedded_asset_table());
  shell::ShellContext shell_context;
  shell_context.assets = std::shared_ptr<const shell::AssetServer>(std::move(context.assets));
  shell_context.access = std::shared_ptr<shell::AccessControl>(std::move(context.access));
  shell_context.windows = context.config.windows;
  Result<std::unique_ptr<shell::App>> app = builder.build(std::move(shell_context));
  ASSERT_TRUE(app.ok()) << app.error();

  Result<int> code = (*app)->run([&](shell::App& a, const shell::RunEvent& e) {
    if (e.kind == shell::RunEvent::Kind::Ready) (void)a.close_window("main");
    handle_run_event(a, e);
  });
  ASSERT_TRUE(code.ok()) << code.error();
  EXPECT_EQ(*code, 0);
  std::sort(destroyed.begin(), destroyed.end());
  EXPECT_EQ(destroyed, (std::vector<std::string>{"main", "users_guide"}));
  // No book was loaded: the exit hook wrote nothing.
  EXPECT_FALSE(fs::exists(root / "history.json"));
  fs::remove_all(root);
}

}  // namespace
}  // namespace ostrel::core
