#pragma once
// Operating-system services the subsystems share. Everything here has a Windows counterpart;
// keep POSIX names out of callers.

#include <string>

namespace ostrel::platform {

// "{system message} (os error N)", the message always in English: the window toolkit changes
// the process locale at start, so the locale-dependent strerror must not be used.
std::string os_error_text(int code);

// os_error_text of the calling thread's last error (errno).
std::string last_os_error_text();

}  // namespace ostrel::platform
