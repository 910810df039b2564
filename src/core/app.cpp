/*
 * Starts the application and handles the events of its lifetime. run() sets process-wide signal
 * and memory behaviour, opens the store and the app state, and registers plug-ins and handlers
 * with the builder. It then builds the generated application context on a thread with a large
 * stack, and finally builds and runs the shell app. Any failure before the exit prints one line
 * and exits with kStartupFailureExitCode. A termination signal reaches the app through a pointer
 * guarded by a mutex, set when the loop reports Ready and cleared on Exit. The listening place is
 * saved when the main page's content ends and on exit.
 */
#include "core/app.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>

#include "app_context/app_context.h"
#include "core/app_state.h"
#include "core/commands.h"
#include "core/history.h"
#include "core/menu.h"
#include "core/theme.h"
#include "platform/platform.h"
#include "shell/plugins.h"
#include "shell/updater_plugin.h"

namespace ostrel::core {
namespace {

// Ends the process without running destructors: the audio thread is never joined and must
// not see its objects torn down under it.
[[noreturn]] void end_process(int code) {
  // _Exit does not flush stdio, so buffered output is written out here first.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

[[noreturn]] void fail_startup(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  end_process(kStartupFailureExitCode);
}

// A termination signal ends the program like quit_app once the event loop runs; one that
// comes during start-up is kept until then.
std::mutex g_signal_mutex;
// Set only between the Ready and Exit run events; a signal that comes while it is null is kept in
// g_exit_pending and acted on at Ready.
shell::App* g_running_app = nullptr;
bool g_exit_pending = false;

void on_termination_signal() {
  // This shares a lock with handle_run_event, so a signal cannot call exit on the app while the
  // pointer is being set or cleared.
  std::lock_guard lock(g_signal_mutex);
  if (g_running_app != nullptr) {
    g_running_app->exit(0);
  } else {
    g_exit_pending = true;
  }
}

// The compiled-in "updater" plug-in settings (null when there are none).
json::Value updater_settings() {
  // The settings are returned by value, so the caller keeps nothing that points into the local
  // config.
  const app_context::EmbeddedConfig config = app_context::embedded_config();
  const json::Value* settings = app_context::plugin_settings(config, "updater");
  return settings != nullptr ? *settings : json::Value();
}

}  // namespace

shell::ShellContext shell_context_from(app_context::AppContext& context) {
  shell::ShellContext shell_context;
  // The assets and access are moved out of the context, which must not use them after this.
  shell_context.assets = std::shared_ptr<const shell::AssetServer>(std::move(context.assets));
  shell_context.access = std::shared_ptr<shell::AccessControl>(std::move(context.access));
  shell_context.windows = context.config.windows;
  shell_context.version = context.config.version;
  if (context.default_window_icon) shell_context.default_icon_png = std::string(context.default_window_icon->png);
  // Each end of the page paused the book and recorded its place; notes are written as they change.
  shell_context.page_lost_message +=
      " Your notes and listening place have been kept.";
  return shell_context;
}

Status setup_main_window(shell::App& app) {
  AppState* state = app.state<AppState>();
  // Without an AppState the theme is "qm"; the same theme sets both the window background and the
  // first theme script.
  const std::string theme = state != nullptr ? read_preferences(*state->store).theme : std::string("qm");
  const shell::WindowEntry* entry = nullptr;
  for (const shell::WindowEntry& candidate : app.context().windows) {
    if (candidate.label == "main") {
      entry = &candidate;
      break;
    }
  }
  // The window list comes from the generated configuration, and a missing "main" entry fails the
  // setup with this text.
  if (entry == nullptr) return fail("main window missing from the embedded configuration");
  if (Status created = app.create_window(shell::WindowOptions{
          *entry, theme_background_color(theme), {initial_theme_script(theme)}});
      !created) {
    return created;
  }
  app.set_menu_event_handler(&forward_menu_event);
  return {};
}

void close_guide_with_main(shell::App& app, const std::string& label, shell::WindowEvent event) {
  if (label != "main" || event != shell::WindowEvent::CloseRequested) return;
  // The guide closes together with the main window; a failure to close it is ignored.
  if (app.has_window("users_guide")) (void)app.close_window("users_guide");
}

void keep_place_when_page_ends(shell::App& app, const std::string& label, shell::WindowEvent event) {
  if (label != "main" || event != shell::WindowEvent::ContentEnded) return;
  AppState* state = app.state<AppState>();
  if (state == nullptr) return;
  (void)state->audio.pause();  // nothing loaded, or no answer: there is nothing to keep playing
  save_current_position(*state);
}

void save_current_position(AppState& state) {
  const audio::AudioStatus status = state.audio.status();
  // With no track loaded there is nothing to record.
  if (!status.current_track) return;
  record_position_or_say_why(*state.store, *status.current_track, status.current_time, status.duration);
}

void handle_run_event(shell::App& app, const shell::RunEvent& event) {
  // From Ready on, the event loop can act on exit, so a signal that came during start-up ends the
  // run now.
  if (event.kind == shell::RunEvent::Kind::Ready) {
    std::lock_guard lock(g_signal_mutex);
    g_running_app = &app;
    if (g_exit_pending) app.exit(0);
    return;
  }
  if (event.kind != shell::RunEvent::Kind::Exit) return;
  {
    std::lock_guard lock(g_signal_mutex);
    // Cleared before saving, so a signal during the save sets g_exit_pending instead of calling
    // exit on an app that is finishing.
    g_running_app = nullptr;
  }
  if (AppState* state = app.state<AppState>()) save_current_position(*state);
}

void run() {
  // An exception escaping start-up would abort; every failure here is one line and exit 101.
  try {
    platform::ignore_broken_pipe();
    platform::return_large_blocks_when_freed(kLargeBlockBytes);
    if (Status s = platform::watch_termination_signals(&on_termination_signal); !s) {
      fail_startup("failed to watch termination signals: " + s.error());
    }

    std::unique_ptr<AppStore> store = open_store();
    // A long book's frame index outlives the run, so resuming it reads only what plays.
    std::filesystem::path frame_indexes = store->data_dir / "frame-indexes";
    Result<std::shared_ptr<AppState>> made = make_app_state(std::move(store), std::move(frame_indexes));
    if (!made) fail_startup(made.error());
    std::shared_ptr<AppState> state = std::move(made.value());

    shell::AppBuilder builder;
    builder.plugin(shell::dialog_plugin());
    builder.plugin(shell::updater_plugin(updater_settings()));
    builder.plugin(shell::process_plugin());
    builder.plugin(shell::fs_plugin());
    builder.manage(state);
    builder.invoke_handler(&invoke_handler);
    builder.setup(&setup_main_window);
    builder.on_window_event(&close_guide_with_main);
    builder.on_window_event(&keep_place_when_page_ends);

    std::optional<app_context::AppContext> context;
    std::string context_error;
    // The context is built on a thread with its own stack of kContextThreadStackBytes. Exceptions
    // are caught inside that thread and stored in context_error, because they cannot cross back to
    // this one.
    const Status thread = platform::run_on_thread_with_stack(kContextThreadStackBytes, [&] {
      try {
        context.emplace(app_context::build_app_context(app_context::embedded_asset_table()));
      } catch (const std::exception& e) {
        context_error = e.what();
      } catch (...) {
        context_error = "unknown error";
      }
    });
    // A thread that could not start and a context that failed to build are reported with separate
    // texts.
    if (!thread) fail_startup("unable to create thread with 8MiB stack: " + thread.error());
    if (!context) fail_startup("the generated application context failed during its creation: " + context_error);

    shell::ShellContext shell_context = shell_context_from(*context);
    // The webview data directory is set only when the folders provide one.
    if (const auto dir = context->folders.webview_data()) shell_context.webview_data_dir = dir->string();

    Result<std::unique_ptr<shell::App>> app = builder.build(std::move(shell_context));
    if (!app) fail_startup("error while building the application: " + app.error());
    Result<int> code = (*app)->run(&handle_run_event);
    if (!code) fail_startup(code.error());
    // The exit code of the event loop goes to end_process, which skips the destructors of state,
    // app and context.
    end_process(*code);
  } catch (const std::exception& e) {
    // Any exception from the steps above also ends as one line and the start-up failure exit code.
    fail_startup(std::string("start-up failed: ") + e.what());
  } catch (...) {
    fail_startup("start-up failed");
  }
}

}  // namespace ostrel::core
