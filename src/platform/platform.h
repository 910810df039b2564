#pragma once
// Operating-system services the subsystems share. Everything here has a Windows counterpart;
// keep POSIX names out of callers.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/result.h"

namespace ostrel::platform {

// "{system message} (os error N)", the message always in English: the window toolkit changes
// the process locale at start, so the locale-dependent strerror must not be used.
std::string os_error_text(int code);

// os_error_text of the calling thread's last error (errno).
std::string last_os_error_text();

// ---- folders and processes ---------------------------------------------------------------

// The per-user roaming application-data folder: $XDG_DATA_HOME, else $HOME/.local/share;
// nothing when neither is set (or they are not absolute).
std::optional<std::filesystem::path> roaming_data_dir();

// Runs `body` (which must not throw) on a new thread with a stack of `stack_bytes` and waits
// for it to end. Fails with the system's error text when the thread cannot be started.
Status run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& body);

// A write to a closed pipe must fail with an error, not end the process.
void ignore_broken_pipe();

}  // namespace ostrel::platform
