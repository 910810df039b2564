/*
 * Builds the guide window and finds the guide's text. Opening reuses a window that already has the
 * guide's label, showing and then focusing it; otherwise it builds one coloured for the saved
 * theme. Reading the text first lists candidate folders from the resource folder and the
 * executable's location, then takes the first folder where the guide's path exists. Closing when
 * no guide window is open does nothing.
 */
#include "core/users_guide.h"

#include "base/utf8.h"
#include "core/app_state.h"
#include "core/theme.h"
#include "platform/platform.h"

namespace ostrel::core {

shell::WindowOptions users_guide_window(std::string_view theme) {
  shell::WindowOptions options;
  options.entry.label = std::string(kGuideWindowLabel);
  options.entry.url = "guide.html";
  options.entry.title = "Ostrel Application User's Guide";
  options.background = theme_background_color(theme);
  options.init_scripts = {initial_theme_script(theme)};
  options.entry.width = 820.0;
  options.entry.height = 680.0;
  options.entry.min_width = 520.0;
  options.entry.min_height = 400.0;
  return options;
}

std::vector<std::filesystem::path> users_guide_candidates(const std::optional<std::filesystem::path>& resource_dir,
                                                          const std::optional<std::filesystem::path>& executable) {
  std::vector<std::filesystem::path> folders;
  if (resource_dir) folders.push_back(*resource_dir);
  // Without an executable path, or with one that has no parent, only the resource folder is
  // searched.
  if (!executable || !executable->has_parent_path()) return folders;
  std::filesystem::path folder = executable->parent_path();
  folders.push_back(folder);
  // Climbing stops at the filesystem root, whose parent is itself: for "/a/b/app" the folders are
  // "/a/b", "/a" and "/", even though seven levels are allowed.
  for (int level = 0; level < kGuideFolderLevels && folder.has_parent_path() && folder.parent_path() != folder;
       ++level) {
    folder = folder.parent_path();
    folders.push_back(folder);
  }
  return folders;
}

Result<std::string> read_users_guide(const std::vector<std::filesystem::path>& candidates) {
  for (const std::filesystem::path& folder : candidates) {
    const std::filesystem::path file = folder / "users_guide" / "users_guide.md";
    platform::FileMetadata metadata;
    // A failed metadata query counts as the path not existing, so the next folder is tried.
    if (platform::file_metadata(file, metadata)) continue;
    // The first path that exists decides, even when it cannot be read.
    std::string text;
    if (std::error_code error = platform::read_whole_file(file, text)) return fail(platform::error_text(error));
    if (!utf8::is_valid(text)) return fail("stream did not contain valid UTF-8");
    return text;
  }
  return fail(std::string(kGuideNotFound));
}

Status open_users_guide(shell::App& app) {
  if (app.has_window(kGuideWindowLabel)) {
    // A failed show returns at once, and focusing is not tried.
    if (Status shown = app.show_window(kGuideWindowLabel); !shown) return shown;
    return app.focus_window(kGuideWindowLabel);
  }
  const AppState* state = app.state<AppState>();
  // With no application state, the default record's theme is used.
  const std::string theme = state != nullptr ? read_preferences(*state->store).theme : AppPreferences{}.theme;
  return app.create_window(users_guide_window(theme));
}

Status close_users_guide(shell::App& app) {
  if (!app.has_window(kGuideWindowLabel)) return {};
  return app.close_window(kGuideWindowLabel);
}

Result<std::string> get_users_guide_content(shell::App& app) {
  std::optional<std::filesystem::path> resource_dir;
  // A folder the app cannot report is left out instead of failing the read.
  if (Result<std::filesystem::path> dir = app.resource_dir()) resource_dir = *dir;
  std::optional<std::filesystem::path> executable;
  if (Result<std::filesystem::path> exe = app.executable_path()) executable = *exe;
  return read_users_guide(users_guide_candidates(resource_dir, executable));
}

}  // namespace ostrel::core
