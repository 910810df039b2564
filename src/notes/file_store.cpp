#include "notes/file_store.h"

#include <chrono>
#include <cstdio>
#include <system_error>

#include "platform/platform.h"

namespace ostrel::notes::detail {
namespace {

std::filesystem::path with_suffix(const std::filesystem::path& path, std::string_view suffix) {
  std::filesystem::path::string_type text = path.native();
  text.append(suffix.begin(), suffix.end());
  return text;
}

// Whole seconds since 1970; 0 for a clock set earlier.
long long unix_seconds_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return seconds < 0 ? 0 : seconds;
}

}  // namespace

std::optional<std::string> read_data_file(const std::filesystem::path& path) {
  platform::FileMetadata metadata;
  if (platform::file_metadata(path, metadata)) return std::nullopt;
  std::string text;
  if (std::error_code error = platform::read_whole_file(path, text)) {
    set_aside(path, platform::error_text(error));
    return std::nullopt;
  }
  return text;
}

void set_aside(const std::filesystem::path& path, std::string_view error) {
  const std::filesystem::path backup = with_suffix(path, ".corrupt-" + std::to_string(unix_seconds_now()));
  const std::string line = "Could not load " + platform::display_path(path) + ": " + std::string(error) +
                           ". Moved it to " + platform::display_path(backup) + " and starting fresh.\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  // A failed rename leaves the file in place until the next save replaces it.
  (void)platform::rename_replacing(path, backup);
}

Status save_text_atomic(const std::filesystem::path& path, std::string_view text, TempName temp) {
  std::error_code ignored;
  const std::filesystem::path folder = path.parent_path();
  // A folder that cannot be made shows up as the failure to create the file.
  if (!folder.empty()) std::filesystem::create_directories(folder, ignored);

  std::filesystem::path temporary;
  std::error_code error;
  if (temp == TempName::Beside) {
    temporary = with_suffix(path, ".tmp");
    error = platform::write_file_durably(temporary, text);
  } else {
    // A fixed short prefix: the chosen name may already be as long as the system allows.
    const std::string prefix = ".ostrel-save.";
    error = platform::write_new_file_durably(folder.empty() ? std::filesystem::path(".") : folder, prefix, text,
                                             temporary);
  }
  if (!error) error = platform::rename_replacing(temporary, path);
  if (error) {
    if (!temporary.empty()) (void)platform::remove_file(temporary);
    return fail("Failed to save " + platform::display_path(path) + ": " + platform::error_text(error));
  }
  return {};
}

}  // namespace ostrel::notes::detail
