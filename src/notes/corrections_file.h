#pragma once
// Reading a corrections file that another reviewer sent. The store's own notes files are read
// through load_json_checked instead; a user's own file is never moved.

#include <string>
#include <string_view>

#include "base/result.h"
#include "notes/records.h"

namespace ostrel::notes {

inline constexpr std::string_view kCorrectionsUnreadableText = "That corrections file couldn't be opened.";
inline constexpr std::string_view kNotCorrectionsFileText = "This isn't an Ostrel corrections file.";
inline constexpr std::string_view kNewerCorrectionsFileText =
    "This corrections file was made by a newer version of Ostrel. Please update the app to import it.";

// The record in the file at `path` (UTF-8 text), or one of the three texts above. A file that
// is not a regular file is refused unread.
Result<CorrectionsFile> read_corrections_file(const std::string& path);

// The checks of read_corrections_file on bytes already read.
Result<CorrectionsFile> parse_corrections_file(std::string_view bytes);

}  // namespace ostrel::notes
