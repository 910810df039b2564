// ostrel-invoke DATA_FOLDER COMMAND [ARGS_JSON]
//
// Runs one page command through the command handler against a real application state whose
// data folder is DATA_FOLDER (created when missing), as a page of the main window would send
// it, and prints the outcome as its last line: "answer: " and the compact JSON answer (exit
// 0), or "reject: " and the rejection text (exit 1). ARGS_JSON defaults to {}. There is no
// display: commands that need a window answer the window layer's own error text. Audio goes
// to SDL's dummy driver unless SDL_AUDIODRIVER is set. State persists between runs through
// the data folder, as in the program; the position of a loaded book is recorded at exit.

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "app_context/app_context.h"
#include "core/app.h"
#include "core/app_state.h"
#include "core/commands.h"
#include "shell/headless_backend.h"
#include "platform/platform.h"

namespace {

using namespace ostrel;

int run_one(const std::string& data_folder, const std::string& command, const std::string& args_json) {
  // The tool, not the program, picks the silent driver.
  platform::set_environment_default("SDL_AUDIODRIVER", "dummy");

  std::filesystem::path folder;
  if (std::error_code error = platform::path_from_utf8(data_folder, folder)) {
    std::fprintf(stderr, "%s\n", platform::error_text(error).c_str());
    return 2;
  }
  Result<std::shared_ptr<core::AppState>> state = core::make_app_state(core::load_store(folder));
  if (!state) {
    std::fprintf(stderr, "%s\n", state.error().c_str());
    return 2;
  }

  app_context::AppContext context = app_context::build_app_context(app_context::embedded_asset_table());
  shell::ShellContext shell_context = core::shell_context_from(context);

  // The calling page's window is the only one: every other window is refused, as without a display.
  auto backend = std::make_unique<shell::HeadlessBackend>();
  shell::HeadlessBackend* headless = backend.get();
  headless->fail("open", "no window can be opened: ostrel-invoke runs without a display", 1);

  shell::AppBuilder builder;
  builder.manage(*state);
  builder.invoke_handler(&core::invoke_handler);
  builder.on_window_event(&core::close_guide_with_main);
  builder.setup([](shell::App& app) {
    shell::WindowOptions page;
    page.entry.label = "main";
    page.entry.url = "index.html";
    return app.create_window(std::move(page));
  });
  Result<std::unique_ptr<shell::App>> app = builder.build(std::move(shell_context), std::move(backend));
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().c_str());
    return 2;
  }

  int code = 1;
  Result<int> ran = (*app)->run([&](shell::App& a, const shell::RunEvent& event) {
    if (event.kind == shell::RunEvent::Kind::Ready) {
      headless->send_call("main", command, args_json, [&code, &a](const std::string& envelope) {
        const shell::CallOutcome outcome = shell::read_envelope(envelope);
        std::printf("%s%s\n", outcome.ok ? "answer: " : "reject: ", outcome.text.c_str());
        std::fflush(stdout);
        code = outcome.ok ? 0 : 1;
        a.exit(0);
      });
    }
    core::handle_run_event(a, event);
  });
  if (!ran) {
    std::fprintf(stderr, "%s\n", ran.error().c_str());
    return 2;
  }
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: ostrel-invoke DATA_FOLDER COMMAND [ARGS_JSON]\n");
    return 2;
  }
  const int code = run_one(argv[1], argv[2], argc == 4 ? argv[3] : "{}");
  // The audio thread is never joined: end without tearing its objects down under it.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}
