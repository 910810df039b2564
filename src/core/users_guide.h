#pragma once
// The users' guide: its window, built at run time (it has no configuration entry), and its
// text, a Markdown file installed with the program and read anew on every request.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/app.h"

namespace ostrel::core {

inline constexpr std::string_view kGuideWindowLabel = "users_guide";
inline constexpr std::string_view kGuideNotFound = "users_guide/users_guide.md not found";
// How many folders above the executable's folder are searched.
inline constexpr int kGuideFolderLevels = 7;

// The guide window's settings for the theme id (normalised here).
shell::WindowOptions users_guide_window(std::string_view theme);

// The folders to look in, in order: the resource folder, the executable's folder and at most
// seven folders above it. An unknown folder leaves its candidates out.
std::vector<std::filesystem::path> users_guide_candidates(const std::optional<std::filesystem::path>& resource_dir,
                                                          const std::optional<std::filesystem::path>& executable);

// The text of "users_guide/users_guide.md" in the first candidate where that path exists (any
// kind of entry), exactly as stored; the read's error text when that one cannot be read as
// UTF-8 text; kGuideNotFound when it exists nowhere.
Result<std::string> read_users_guide(const std::vector<std::filesystem::path>& candidates);

// The three command bodies. open_users_guide runs on a worker of the async pool and returns
// once the window has been shown and focused, or built.
Status open_users_guide(shell::App& app);
Status close_users_guide(shell::App& app);
Result<std::string> get_users_guide_content(shell::App& app);

}  // namespace ostrel::core
