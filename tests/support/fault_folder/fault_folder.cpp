// A FUSE file system for tests: the folder BACKING shown at MOUNTPOINT through the library's
// high-level layer, as sshfs, bindfs and many cloud-drive mounts are, so that a file open at a
// name that a rename replaces is first hidden as ".fuse_hidden…" (the layer's default).
//
//   fault_folder BACKING MOUNTPOINT CONTROL [--no-links]
//
// CONTROL is a folder of the test's: "faults" there holds lines "OPERATION TEXT ERRNO"; the
// first operation of that name whose path holds TEXT fails with ERRNO, and its line is used
// up (unless it ends in "always"). Every rename, unlink, create, link, mkdir and fsyncdir is
// written to "log" there as "OPERATION PATH [PATH]". Reads are paced and held on demand: with
// "pace" there holding a rate in bytes per second, every read takes as long as that rate would
// carry it (one read at a time, as over one slow link); with "hold" there holding a TEXT, a read
// whose path holds TEXT waits until "hold" goes, and "held" is written there once one waits.
// With --no-links the folder has neither hard links nor renames that refuse to
// replace (sftp without its extensions). "ready" goes to standard output once mounted; the
// file system ends (and unmounts) on SIGTERM and when its parent dies.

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
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string g_backing;
std::string g_control;
bool g_no_links = false;

std::string real(const char* path) { return g_backing + path; }

void log_op(const char* op, const char* a, const char* b = nullptr) {
  std::ofstream log(g_control + "/log", std::ios::app);
  log << op << ' ' << a;
  if (b != nullptr) log << ' ' << b;
  log << '\n';
}

// The errno of the first fault line for `op` whose text `path` holds, that line used up; 0 for none.
int fault(const char* op, const char* path) {
  const std::string file = g_control + "/faults";
  std::ifstream in(file);
  if (!in) return 0;
  std::vector<std::string> lines;
  int error = 0;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string name, text, times;
    int code = 0;
    if (error == 0 && (fields >> name >> text >> code) && name == op && std::strstr(path, text.c_str()) != nullptr) {
      error = code;
      if ((fields >> times) && times == "always") return error;
      continue;
    }
    lines.push_back(line);
  }
  in.close();
  if (error != 0) {
    std::ofstream out(file, std::ios::trunc);
    for (const std::string& line : lines) out << line << '\n';
  }
  return error;
}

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
  if (int e = fault("getattr", path)) return -e;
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
  if (int e = fault("open", path)) return -e;
  const int fd = ::open(real(path).c_str(), fi->flags & ~O_NOFOLLOW);
  if (fd < 0) return -errno;
  fi->fh = static_cast<std::uint64_t>(fd);
  return 0;
}

int on_create(const char* path, mode_t mode, fuse_file_info* fi) {
  if (int e = fault("create", path)) return -e;
  const int fd = ::open(real(path).c_str(), fi->flags, mode);
  if (fd < 0) return -errno;
  log_op("create", path);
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
  if (int e = fault("read", path)) return -e;
  hold_and_pace(path, size);
  return result(static_cast<int>(::pread(static_cast<int>(fi->fh), buffer, size, offset)));
}

int on_write(const char* path, const char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  if (int e = fault("write", path)) return -e;
  return result(static_cast<int>(::pwrite(static_cast<int>(fi->fh), buffer, size, offset)));
}

int on_fsync(const char* path, int, fuse_file_info* fi) {
  if (int e = fault("fsync", path)) return -e;
  return result(::fsync(static_cast<int>(fi->fh)));
}

int on_fsyncdir(const char* path, int, fuse_file_info*) {
  log_op("fsyncdir", path);
  if (int e = fault("fsyncdir", path)) return -e;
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
  if (int e = fault("rename", from)) return -e;
  if (flags != 0 && g_no_links) return -EINVAL;
  return result(static_cast<int>(::renameat2(AT_FDCWD, real(from).c_str(), AT_FDCWD, real(to).c_str(), flags)));
}

int on_link(const char* from, const char* to) {
  log_op("link", from, to);
  if (g_no_links) return -EPERM;
  if (int e = fault("link", from)) return -e;
  return result(::link(real(from).c_str(), real(to).c_str()));
}

int on_unlink(const char* path) {
  log_op("unlink", path);
  if (int e = fault("unlink", path)) return -e;
  return result(::unlink(real(path).c_str()));
}

int on_mkdir(const char* path, mode_t mode) {
  log_op("mkdir", path);
  if (int e = fault("mkdir", path)) return -e;
  return result(::mkdir(real(path).c_str(), mode));
}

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
    std::fputs("usage: fault_folder BACKING MOUNTPOINT CONTROL [--no-links]\n", stderr);
    return 2;
  }
  // Never outlives the test that started it: the layer unmounts on the way out.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() == 1) return 1;
  g_backing = argv[1];
  g_control = argv[3];
  g_no_links = argc > 4 && std::strcmp(argv[4], "--no-links") == 0;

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
