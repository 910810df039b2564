/*
 * Finds the running program through the Linux /proc/self/exe link and restarts it in place.
 * exec_self resolves the executable, rebuilds the original arguments from /proc/self/cmdline, and
 * hands both to execv, which replaces the process image.
 */
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "platform/platform.h"
#include "shell/process.h"

namespace ostrel::shell {

Result<std::filesystem::path> current_executable() {
  std::error_code ec;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(platform::os_error_text(ec.value()));
  // An executable replaced on disk (an installed update) reads as "{path} (deleted)": the new
  // file is at the plain path.
  constexpr std::string_view kDeleted = " (deleted)";
  std::string text = path.string();
  // The suffix is cut only when the path as read does not exist, so an executable whose real name
  // ends in " (deleted)" keeps that name.
  if (text.ends_with(kDeleted) && !std::filesystem::exists(path)) {
    text.resize(text.size() - kDeleted.size());
    return std::filesystem::path(text);
  }
  return path;
}

Status exec_self() {
  Result<std::filesystem::path> exe = current_executable();
  if (!exe) return exe.failure();
  // The arguments as this process received them, NUL-separated.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::string::size_type start = 0;
  // Each argument ends in a NUL, so "app\0--x\0" yields "app" and "--x". After the last NUL, start
  // passes the size and the loop stops without adding an empty argument.
  while (start < all.size()) {
    std::string::size_type end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  if (args.empty()) args.push_back(exe->string());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(exe->c_str(), argv.data());
  // execv returns only when it failed, so reaching this line always means failure.
  return fail(platform::last_os_error_text());
}

}  // namespace ostrel::shell
