#pragma once
// The running process: where its executable lives, and starting it anew.

#include <filesystem>

#include "base/result.h"

namespace ostrel::shell {

Result<std::filesystem::path> current_executable();
// Replaces this process with a fresh start of its own executable and arguments; answers only
// when that failed.
Status exec_self();

}  // namespace ostrel::shell
