#pragma once
// Start-up, the main window and shutdown.

#include <string>

#include "app_context/app_context.h"
#include "base/result.h"
#include "shell/app.h"

namespace ostrel::core {

struct AppState;

// The exit code of every start-up failure the program cannot go on from.
inline constexpr int kStartupFailureExitCode = 101;
inline constexpr std::size_t kContextThreadStackBytes = 8 * 1024 * 1024;
// Blocks this large go back to the system when freed (a cover and its answer are megabytes).
inline constexpr std::size_t kLargeBlockBytes = 1024 * 1024;

// The whole program: data folder, audio thread, application, event loop. Never returns: the
// process ends with the loop's exit code, or 101 after a failed start-up.
[[noreturn]] void run();

// What the window layer needs of the compiled-in context (its assets and grant are moved out).
// The web view's data folder is left unset: it then keeps its data in memory.
shell::ShellContext shell_context_from(app_context::AppContext& context);

// The setup hook: builds the main window from its entry with the saved theme's colour and script.
Status setup_main_window(shell::App& app);
// Closes the users' guide when the main window is asked to close.
void close_guide_with_main(shell::App& app, const std::string& label, shell::WindowEvent event);
// When the main page's process ends, pauses the book and records its place as at a quit: the
// page then loaded anew starts as at a start and finds the book in its recent list.
void keep_place_when_page_ends(shell::App& app, const std::string& label, shell::WindowEvent event);
// On the final exit event, records the position of the book the audio thread holds.
void handle_run_event(shell::App& app, const shell::RunEvent& event);
void save_current_position(AppState& state);

}  // namespace ostrel::core
