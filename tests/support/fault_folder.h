#pragma once
// A FUSE folder for a test (tests/support/fault_folder/fault_folder.cpp): a fresh folder shown
// through the FUSE library's high-level layer, which hides an open file that a rename replaces
// as ".fuse_hidden…", with failures injected on demand and a log of every rename. Unmounted
// when the object goes. Where FUSE cannot be mounted (no /dev/fuse, no helper built, no
// permission) `mounted()` is false and `why_not()` says why: the test skips with that line.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/files.h"
#include "support/temp_dir.h"

namespace ostrel::test_support {

class FaultFolder {
 public:
  struct Options {
    bool no_links = false;  // no hard links, no renames that refuse to replace (sftp without extensions)
    bool no_locks = false;  // the lock call answers "not supported"
  };

  FaultFolder() : FaultFolder(Options{}) {}
  explicit FaultFolder(Options options) {
#ifdef OSTREL_FAULT_FOLDER
    std::filesystem::create_directories(backing());
    std::filesystem::create_directories(mount_point());
    std::filesystem::create_directories(control());
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
      why_not_ = "no pipe";
      return;
    }
    const std::string errors = (control() / "stderr").string();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (err >= 0) ::dup2(err, STDERR_FILENO);
      const std::string b = backing().string(), m = mount_point().string(), c = control().string();
      std::vector<const char*> argv = {OSTREL_FAULT_FOLDER, b.c_str(), m.c_str(), c.c_str()};
      if (options.no_links) argv.push_back("--no-links");
      if (options.no_locks) argv.push_back("--no-locks");
      argv.push_back(nullptr);
      ::execv(OSTREL_FAULT_FOLDER, const_cast<char* const*>(argv.data()));
      ::_exit(127);
    }
    ::close(out[1]);
    // The helper says "ready" once the kernel has the mount, or ends without a word.
    std::string said;
    pollfd ready{out[0], POLLIN, 0};
    char buffer[64];
    while (said.find('\n') == std::string::npos && ::poll(&ready, 1, 30000) == 1) {
      const ssize_t n = ::read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      said.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    if (said == "ready\n") {
      mounted_ = true;
      return;
    }
    stop();
    std::string text = read_file(errors);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    why_not_ = "the FUSE folder could not be mounted" + (text.empty() ? std::string() : ": " + text);
#else
    (void)options;
    why_not_ = "the FUSE test folder was not built (libfuse3-dev missing)";
#endif
  }
  ~FaultFolder() { stop(); }
  FaultFolder(const FaultFolder&) = delete;
  FaultFolder& operator=(const FaultFolder&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why_not() const { return why_not_; }

  // The folder as the program sees it, through FUSE.
  std::filesystem::path path() const { return dir_ / "mount"; }
  // The same files, seen directly.
  std::filesystem::path backing() const { return dir_ / "backing"; }

  // The next `operation` ("rename", "write", "fsync", "fsyncdir", "create", "open", "read",
  // "getattr", "link", "unlink", "mkdir") whose path inside the folder holds `text` fails with
  // `error`, once.
  void fail_next(std::string_view operation, std::string_view text, int error) {
    std::ofstream(control() / "faults", std::ios::app) << operation << ' ' << text << ' ' << error << '\n';
  }
  // Every such operation fails so, until clear_faults.
  void fail_always(std::string_view operation, std::string_view text, int error) {
    std::ofstream(control() / "faults", std::ios::app) << operation << ' ' << text << ' ' << error << " always\n";
  }
  // Each such operation fails so with a chance of 1 in `n`, until clear_faults.
  void fail_at_random(std::string_view operation, std::string_view text, int error, int n) {
    std::ofstream(control() / "faults", std::ios::app) << operation << ' ' << text << ' ' << error << " 1in" << n
                                                       << '\n';
  }
  // The next such operation is made, and then answers `error`: its reply lost on the way.
  void lose_reply_next(std::string_view operation, std::string_view text, int error) {
    std::ofstream(control() / "faults", std::ios::app) << operation << ' ' << text << ' ' << error << " done\n";
  }
  // Each such operation is made and then answers `error` with a chance of 1 in `n`.
  void lose_reply_at_random(std::string_view operation, std::string_view text, int error, int n) {
    std::ofstream(control() / "faults", std::ios::app) << operation << ' ' << text << ' ' << error << " 1in" << n
                                                       << " done\n";
  }
  // The data files of `folder` (from the top: "/data") on a network folder whose calls fail at
  // random, until clear_faults: lock-file creates, renames (failed, or made with their reply
  // lost), the folder's flushes, and opens and reads of ".json" files.
  void fail_as_a_flaky_network_folder(std::string_view folder) {
    fail_at_random("create", ".ostrel-lock", EIO, 20);
    fail_at_random("rename", ".ostrel-save.", EIO, 25);
    lose_reply_at_random("rename", ".ostrel-save.", EIO, 25);
    fail_at_random("fsyncdir", folder, EIO, 8);
    fail_at_random("open", ".json", EIO, 30);
    fail_at_random("read", ".json", EIO, 30);
  }
  // The next read whose path holds `text` answers at most `bytes` bytes (0: as at the end).
  void short_read_next(std::string_view text, int bytes) {
    std::ofstream(control() / "faults", std::ios::app) << "read " << text << ' ' << bytes << " short\n";
  }
  void clear_faults() { std::filesystem::remove(control() / "faults"); }
  // Faults still waiting for their operation.
  std::string faults_left() const { return read_file(control() / "faults"); }

  // Reads of a path that holds `text` wait until release_reads(); read_held() once one waits.
  void hold_reads(std::string_view text) { std::ofstream(control() / "hold") << text << '\n'; }
  void release_reads() { std::filesystem::remove(control() / "hold"); }
  bool read_held() const { return std::filesystem::exists(control() / "held"); }
  // Every read is served at `bytes_per_second` (0: at once), one at a time, as a slow share serves it.
  void pace_reads(double bytes_per_second) { std::ofstream(control() / "pace") << bytes_per_second << '\n'; }

  // Every rename, unlink, create, link, mkdir and fsyncdir so far, one per line, paths from the
  // folder's top: "rename /FROM /TO".
  std::vector<std::string> log() const {
    std::vector<std::string> lines;
    std::istringstream in(read_file(control() / "log"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The renames by which the layer hid a file (a rename's target or an unlink's file that was
  // open), but for files whose name ends in `except`.
  std::vector<std::string> hidden_files(std::string_view except = {}) const {
    std::vector<std::string> hidden;
    for (const std::string& line : log()) {
      if (!line.starts_with("rename ") || line.find(" /") == std::string::npos) continue;
      const std::string from = line.substr(7, line.find(' ', 7) - 7);
      if (line.find("/.fuse_hidden", 7 + from.size()) == std::string::npos) continue;
      if (!except.empty() && from.ends_with(except)) continue;
      hidden.push_back(line);
    }
    return hidden;
  }

 private:
  std::filesystem::path mount_point() const { return path(); }
  std::filesystem::path control() const { return dir_ / "control"; }

  void stop() {
    if (pid_ <= 0) return;
    std::error_code ignored;  // a held read would keep the layer from ending
    std::filesystem::remove(control() / "hold", ignored);
    ::kill(pid_, SIGTERM);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    mounted_ = false;
    // The layer unmounts on SIGTERM; should it not have, nothing is left mounted all the same.
    (void)::umount2(mount_point().c_str(), MNT_DETACH);
  }

  TempDir dir_;
  pid_t pid_ = -1;
  bool mounted_ = false;
  std::string why_not_;
};

}  // namespace ostrel::test_support
