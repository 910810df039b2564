// A FUSE file system for tests: the folder BACKING shown at MOUNTPOINT through the library's
// high-level layer, as sshfs, bindfs and many cloud-drive mounts are, so that a file open at a
// name that a rename replaces is first hidden as ".fuse_hidden…" (the layer's default).
//
//   fault_folder BACKING MOUNTPOINT CONTROL [--no-links] [--no-locks]
//
// CONTROL is a folder of the test's: "faults" there holds lines "OPERATION TEXT ERRNO [WORD...]";
// the first operation of that name whose path holds TEXT fails with ERRNO, and its line is
// used up, unless a WORD says otherwise:
//   always   every such operation fails, the line stays;
//   1inN     each such operation fails with a chance of 1 in N, the line stays;
//   done     the operation is made, and then answers ERRNO (a reply lost on a network);
//   short    a read answers at most ERRNO bytes (0: as at the end of the file), no error.
// Every rename, unlink, create, link, mkdir and fsyncdir is written to "log" there as
// "OPERATION PATH [PATH]". With --no-links the folder has neither hard links nor renames that
// refuse to replace (sftp without its extensions); with --no-locks its lock call answers "not
// supported". "ready" goes to standard output once mounted; the file system ends (and
// unmounts) on SIGTERM and when its parent dies.
// Reads are paced and held on demand: with "pace" there holding a rate in bytes per second, every
// read takes as long as that rate would carry it (one read at a time, as over one slow link);
// with "hold" there holding a TEXT, a read whose path holds TEXT waits until "hold" goes, and
// "held" is written there once one waits.

#define FUSE_USE_VERSION 31

#include <fuse.h>
#include <fuse_lowlevel.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string g_backing;
std::string g_control;
bool g_no_links = false;
bool g_no_locks = false;

std::string real(const char* path) { return g_backing + path; }

void log_op(const char* op, const char* a, const char* b = nullptr) {
  std::ofstream log(g_control + "/log", std::ios::app);
  log << op << ' ' << a;
  if (b != nullptr) log << ' ' << b;
  log << '\n';
}

// A fault an operation meets.
struct Fault {
  int error = 0;  // 0 for none
  bool done = false;  // made, then answered `error`
  bool short_read = false;  // a read answering at most `error` bytes
};

std::mt19937 g_random(std::random_device{}());

// The first fault line for `op` whose text `path` holds and which strikes now, that line used
// up unless it stays; none when none does.
Fault fault(const char* op, const char* path) {
  const std::string file = g_control + "/faults";
  std::ifstream in(file);
  if (!in) return {};
  std::vector<std::string> lines;
  Fault found;
  bool used_up = false;
  bool met = false;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string name, text, word;
    int code = 0;
    if (!met && (fields >> name >> text >> code) && name == op && std::strstr(path, text.c_str()) != nullptr) {
      bool stays = false;
      int chance = 1;
      found = Fault{code, false, false};
      while (fields >> word) {
        stays = stays || word == "always" || word.starts_with("1in");
        if (word.starts_with("1in")) chance = std::max(1, std::atoi(word.c_str() + 3));
        found.done = found.done || word == "done";
        found.short_read = found.short_read || word == "short";
      }
      if (g_random() % chance != 0) {
        found = Fault{};
        lines.push_back(line);
        continue;
      }
      met = true;
      if (!stays) {
        used_up = true;
        continue;
      }
    }
    lines.push_back(line);
  }
  in.close();
  if (used_up) {
    std::ofstream out(file, std::ios::trunc);
    for (const std::string& line : lines) out << line << '\n';
  }
  return found;
}

// The answer of an operation that meets `f` before it is made: its error, or 0 to go on.
int refused(const Fault& f) { return f.error != 0 && !f.done && !f.short_read ? -f.error : 0; }

int result(int rc) { return rc < 0 ? -errno : rc; }

void* on_init(fuse_conn_info*, fuse_config* config) {
  // The layer's defaults otherwise: open files replaced by a rename are hidden, not removed.
  config->hard_remove = 0;
  // Every look at a file reaches the file system, so a failing one can be made to fail.
  config->entry_timeout = 0;
  config->attr_timeout = 0;
  config->negative_timeout = 0;
  std::fputs("ready\n", stdout);
  std::fflush(stdout);
  return nullptr;
}

int on_getattr(const char* path, struct stat* st, fuse_file_info* fi) {
  if (int e = refused(fault("getattr", path))) return e;
  if (fi != nullptr) return result(::fstat(static_cast<int>(fi->fh), st));
  return result(::lstat(real(path).c_str(), st));
}

int on_readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
  DIR* dir = ::opendir(real(path).c_str());
  if (dir == nullptr) return -errno;
  while (const dirent* entry = ::readdir(dir)) {
    struct stat st {};
    st.st_ino = entry->d_ino;
    st.st_mode = static_cast<mode_t>(entry->d_type) << 12;
    if (fill(buffer, entry->d_name, &st, 0, static_cast<fuse_fill_dir_flags>(0)) != 0) break;
  }
  ::closedir(dir);
  return 0;
}

int on_open(const char* path, fuse_file_info* fi) {
  if (int e = refused(fault("open", path))) return e;
  const int fd = ::open(real(path).c_str(), fi->flags & ~O_NOFOLLOW);
  if (fd < 0) return -errno;
  fi->fh = static_cast<std::uint64_t>(fd);
  return 0;
}

int on_create(const char* path, mode_t mode, fuse_file_info* fi) {
  log_op("create", path);
  if (int e = refused(fault("create", path))) return e;
  const int fd = ::open(real(path).c_str(), fi->flags, mode);
  if (fd < 0) return -errno;
  fi->fh = static_cast<std::uint64_t>(fd);
  return 0;
}

// The first line of the control file `name`; empty when there is none.
std::string control_line(const char* name) {
  std::ifstream in(g_control + "/" + name);
  std::string line;
  std::getline(in, line);
  return line;
}

void hold_and_pace(const char* path, size_t size) {
  for (bool said = false;;) {
    const std::string hold = control_line("hold");
    if (hold.empty() || std::strstr(path, hold.c_str()) == nullptr) break;
    // Ended (SIGTERM) or left by the test: the read goes on, so the file system can unmount.
    if (fuse_session_exited(fuse_get_session(fuse_get_context()->fuse)) != 0 || ::getppid() == 1) break;
    if (!said) std::ofstream(g_control + "/held") << path << '\n';
    said = true;
    ::usleep(5000);
  }
  const double rate = std::atof(control_line("pace").c_str());
  if (rate > 0) ::usleep(static_cast<useconds_t>(static_cast<double>(size) / rate * 1e6));
}

int on_read(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  const Fault f = fault("read", path);
  if (int e = refused(f)) return e;
  if (f.short_read) size = std::min(size, static_cast<size_t>(f.error));
  hold_and_pace(path, size);
  return result(static_cast<int>(::pread(static_cast<int>(fi->fh), buffer, size, offset)));
}

int on_write(const char* path, const char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  if (int e = refused(fault("write", path))) return e;
  return result(static_cast<int>(::pwrite(static_cast<int>(fi->fh), buffer, size, offset)));
}

int on_fsync(const char* path, int, fuse_file_info* fi) {
  if (int e = refused(fault("fsync", path))) return e;
  return result(::fsync(static_cast<int>(fi->fh)));
}

int on_fsyncdir(const char* path, int, fuse_file_info*) {
  log_op("fsyncdir", path);
  if (int e = refused(fault("fsyncdir", path))) return e;
  const int fd = ::open(real(path).c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return -errno;
  const int rc = ::fsync(fd);
  ::close(fd);
  return result(rc);
}

int on_release(const char*, fuse_file_info* fi) {
  ::close(static_cast<int>(fi->fh));
  return 0;
}

int on_rename(const char* from, const char* to, unsigned int flags) {
  // What the test sees: every rename, the layer's own hiding renames too.
  log_op("rename", from, to);
  const Fault f = fault("rename", from);
  if (int e = refused(f)) return e;
  if (flags != 0 && g_no_links) return -EINVAL;
  const int rc = result(static_cast<int>(::renameat2(AT_FDCWD, real(from).c_str(), AT_FDCWD, real(to).c_str(), flags)));
  return f.done && rc == 0 ? -f.error : rc;
}

int on_link(const char* from, const char* to) {
  log_op("link", from, to);
  if (g_no_links) return -EPERM;
  if (int e = refused(fault("link", from))) return e;
  return result(::link(real(from).c_str(), real(to).c_str()));
}

int on_unlink(const char* path) {
  log_op("unlink", path);
  if (int e = refused(fault("unlink", path))) return e;
  return result(::unlink(real(path).c_str()));
}

int on_mkdir(const char* path, mode_t mode) {
  log_op("mkdir", path);
  if (int e = refused(fault("mkdir", path))) return e;
  return result(::mkdir(real(path).c_str(), mode));
}

// Only with --no-locks: otherwise the kernel keeps the locks itself, as for sshfs and bindfs.
int on_flock(const char*, fuse_file_info*, int) { return -EOPNOTSUPP; }

int on_rmdir(const char* path) { return result(::rmdir(real(path).c_str())); }

int on_symlink(const char* target, const char* path) { return result(::symlink(target, real(path).c_str())); }

int on_readlink(const char* path, char* buffer, size_t size) {
  const ssize_t n = ::readlink(real(path).c_str(), buffer, size - 1);
  if (n < 0) return -errno;
  buffer[n] = '\0';
  return 0;
}

int on_truncate(const char* path, off_t size, fuse_file_info* fi) {
  if (fi != nullptr) return result(::ftruncate(static_cast<int>(fi->fh), size));
  return result(::truncate(real(path).c_str(), size));
}

int on_chmod(const char* path, mode_t mode, fuse_file_info*) { return result(::chmod(real(path).c_str(), mode)); }

int on_chown(const char* path, uid_t uid, gid_t gid, fuse_file_info*) {
  return result(::lchown(real(path).c_str(), uid, gid));
}

int on_utimens(const char* path, const timespec times[2], fuse_file_info*) {
  return result(::utimensat(AT_FDCWD, real(path).c_str(), times, AT_SYMLINK_NOFOLLOW));
}

int on_statfs(const char* path, struct statvfs* st) { return result(::statvfs(real(path).c_str(), st)); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fputs("usage: fault_folder BACKING MOUNTPOINT CONTROL [--no-links] [--no-locks]\n", stderr);
    return 2;
  }
  // Never outlives the test that started it: the layer unmounts on the way out.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() == 1) return 1;
  g_backing = argv[1];
  g_control = argv[3];
  for (int i = 4; i < argc; ++i) {
    g_no_links = g_no_links || std::strcmp(argv[i], "--no-links") == 0;
    g_no_locks = g_no_locks || std::strcmp(argv[i], "--no-locks") == 0;
  }

  fuse_operations ops{};
  ops.init = on_init;
  ops.getattr = on_getattr;
  ops.readdir = on_readdir;
  ops.open = on_open;
  ops.create = on_create;
  ops.read = on_read;
  ops.write = on_write;
  ops.fsync = on_fsync;
  ops.fsyncdir = on_fsyncdir;
  ops.release = on_release;
  ops.rename = on_rename;
  ops.link = on_link;
  ops.unlink = on_unlink;
  ops.mkdir = on_mkdir;
  ops.rmdir = on_rmdir;
  if (g_no_locks) ops.flock = on_flock;
  ops.symlink = on_symlink;
  ops.readlink = on_readlink;
  ops.truncate = on_truncate;
  ops.chmod = on_chmod;
  ops.chown = on_chown;
  ops.utimens = on_utimens;
  ops.statfs = on_statfs;

  // Foreground, one thread, and unmounted by the system's helper should this process die.
  std::string mountpoint = argv[2];
  std::vector<std::string> args = {argv[0], mountpoint, "-f", "-s", "-o", "auto_unmount,fsname=fault_folder"};
  std::vector<char*> raw;
  for (std::string& a : args) raw.push_back(a.data());
  return fuse_main(static_cast<int>(raw.size()), raw.data(), &ops, nullptr);
}
