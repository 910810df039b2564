#pragma once
// Ends the processes that run this test process's web pages, as a crash would (Linux only).

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace ostrel::test_support {

// Sends SIGKILL to every WebKit web process among this process's descendants; answers how many.
inline int kill_page_processes() {
  std::multimap<pid_t, std::pair<pid_t, std::string>> children;  // parent -> (pid, name)
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // "pid (name) state ppid ...": the name may hold spaces and parentheses.
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    children.emplace(parent, std::make_pair(pid, stat.substr(open + 1, close - open - 1)));
  }
  int killed = 0;
  std::vector<pid_t> walk{::getpid()};
  while (!walk.empty()) {
    const pid_t parent = walk.back();
    walk.pop_back();
    auto [from, to] = children.equal_range(parent);
    for (auto it = from; it != to; ++it) {
      walk.push_back(it->second.first);
      // The kernel keeps 15 characters of "WebKitWebProcess".
      if (it->second.second.rfind("WebKitWebProces", 0) == 0 && ::kill(it->second.first, SIGKILL) == 0) ++killed;
    }
  }
  return killed;
}

}  // namespace ostrel::test_support
