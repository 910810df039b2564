/*
 * Replaces a target file with update bytes while keeping the file's current permissions. If the
 * status lookup fails, the replacement is skipped, and either failure becomes one error naming the
 * path.
 */
#include "updates/install.h"

#include <system_error>

#include "platform/platform.h"

namespace ostrel::updates {

Status install(std::string_view bytes, const std::filesystem::path& target) {
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(target, ec);
  if (!ec) ec = platform::replace_file_durably(target, bytes, status.permissions());
  if (ec) return fail("Could not install the update at " + platform::display_path(target) + ": " + platform::error_text(ec));
  return {};
}

}  // namespace ostrel::updates
