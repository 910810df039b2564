#pragma once
// A window as the window layer builds it, and what befalls it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_config.h"

namespace ostrel::shell {

// The URL scheme our pages are served on ("ostrel://localhost/index.html").
inline constexpr std::string_view kScheme = "ostrel";

// What a window is built from: its entry (label, page, title, sizes, centring; `create` is
// not read here) and what the program adds at run time.
struct WindowOptions {
  WindowEntry entry;
  std::optional<Rgba> background;  // on the window and on its web view
  // Run before the page's own scripts, in the main frame only, on our own pages only.
  std::vector<std::string> init_scripts;
};

// ContentEnded: the process behind the window's page ended (it crashed, say); the window keeps
// its last frame and answers nothing until its page is loaded again, which the layer does after
// the window hooks have run (a second end soon after ends the program, after a native message).
enum class WindowEvent { CloseRequested, Destroyed, Focused, Unfocused, ContentEnded };

// The exit code when a window's page ended twice in a short time (kPageReloadWindow).
inline constexpr int kPageLostExitCode = 1;

}  // namespace ostrel::shell
