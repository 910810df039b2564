/*
 * Carries out the platform services with POSIX calls. Errors become English text through the C
 * locale, and the program's own file errors get a category of their own. Files are examined with
 * stat, and InputFile wraps one descriptor that it opens non-blocking and then switches back to
 * blocking for reads. The whole-file readers build on InputFile and notice a file that grows,
 * shrinks or passes a limit. Termination signals reach a detached watcher thread through a pipe
 * that the handler writes one byte into.
 */
#include "platform/platform.h"
#include "platform/posix_io.h"

#include "base/utf8.h"

#include <fcntl.h>
#include <locale.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <vector>

namespace ostrel::platform {

std::string os_error_text(int code) {
  // One C locale for the process, made on first use and never freed.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  // When the C locale could not be made, the text falls back to "Unknown error", but the code
  // still follows in parentheses.
  const char* message = c_locale != static_cast<locale_t>(nullptr) ? strerror_l(code, c_locale) : nullptr;
  std::string text = message != nullptr ? message : "Unknown error";
  text += " (os error ";
  text += std::to_string(code);
  text += ')';
  return text;
}

std::string last_os_error_text() { return os_error_text(errno); }

namespace {

// Gives fixed English messages to FileErrc values; error_text hands them on through message()
// because they are in neither the generic nor the system category.
class FileErrorCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "ostrel.file"; }
  std::string message(int code) const override {
    switch (static_cast<FileErrc>(code)) {
      case FileErrc::not_regular_file: return "Not a regular file";
      case FileErrc::ended_early: return "The file ended before its size was read";
    }
    // Reached only for values outside the enum.
    return "Unknown file error";
  }
};

}  // namespace

std::error_code make_error_code(FileErrc e) {
  // One static category object: error codes compare categories by address, so every code made here
  // equals FileErrc values in comparisons.
  static const FileErrorCategory category;
  return {static_cast<int>(e), category};
}

std::string error_text(const std::error_code& error) {
  // On POSIX both categories carry errno values, so both go through the locale-independent text.
  if (error.category() == std::generic_category() || error.category() == std::system_category()) {
    return os_error_text(error.value());
  }
  return error.message();
}

std::error_code path_from_utf8(std::string_view text, std::filesystem::path& out) {
  // Checked before converting, so `out` keeps its old value on failure.
  if (text.find('\0') != std::string_view::npos) return std::make_error_code(std::errc::invalid_argument);
  // Building from a u8string marks the bytes as UTF-8 rather than leaving them to the process
  // locale.
  out = std::filesystem::path(std::u8string(text.begin(), text.end()));
  return {};
}

std::string display_path_text(std::string_view text) {
  // Invalid bytes become U+FFFD first; NUL is valid UTF-8, so it survives to the loop below.
  std::string shown = utf8::to_valid_lossy(text);
  for (std::size_t at = shown.find('\0'); at != std::string::npos; at = shown.find('\0', at + 6)) {
    shown.replace(at, 1, "\\u0000");
  }
  return shown;
}

std::string display_path(const std::filesystem::path& path) { return display_path_text(path.native()); }

std::error_code file_metadata(const std::filesystem::path& path, FileMetadata& out) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return last_error();
  out = metadata_of(st);
  return {};
}

std::error_code file_version(const std::filesystem::path& path, FileVersion& out) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return last_error();
  out.metadata = metadata_of(st);
  // Always set here, never absent: tv_sec 2 with tv_nsec 5 gives 2'000'000'005.
  out.changed_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
  return {};
}

// The source is left at -1, so its destructor closes nothing.
InputFile::InputFile(InputFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    // The self-move check keeps this from closing the descriptor it is about to keep.
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::error_code InputFile::open(const std::filesystem::path& path, InputFile& out) {
  // Non-blocking so that a FIFO without a writer does not hold us; cleared for the reads.
  const int fd = retry_interrupted([&] { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); });
  if (fd < 0) return last_error();
  // The descriptor is owned from here, so each early return below closes it through the
  // destructor.
  InputFile file;
  file.fd_ = fd;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return last_error();
  // Tested before the regular-file test, so a folder answers is_a_directory rather than
  // not_regular_file.
  if (S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::is_a_directory);
  if (!S_ISREG(st.st_mode)) return make_error_code(FileErrc::not_regular_file);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags == -1 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) return last_error();
  out = std::move(file);
  return {};
}

std::error_code InputFile::size(std::uint64_t& out) const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return last_error();
  out = static_cast<std::uint64_t>(st.st_size);
  return {};
}

std::error_code InputFile::identity(FileIdentity& out) const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return last_error();
  out = identity_of(st);
  return {};
}

std::error_code InputFile::metadata(FileMetadata& out) const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return last_error();
  out = metadata_of(st);
  return {};
}

std::error_code InputFile::read(void* buffer, std::size_t capacity, std::size_t& got) {
  got = 0;
  auto* bytes = static_cast<unsigned char*>(buffer);
  // A read may return fewer bytes than asked; only a zero return ends the loop early, so `got` <
  // `capacity` means the end of the file.
  while (got < capacity) {
    const ssize_t n = retry_interrupted([&] { return ::read(fd_, bytes + got, capacity - got); });
    if (n < 0) return last_error();
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return {};
}

std::error_code InputFile::seek_before_end(std::uint64_t distance) {
  // lseek fails when the resulting position would fall before the start, which is the error a
  // shorter file gets.
  if (::lseek(fd_, -static_cast<off_t>(distance), SEEK_END) < 0) return last_error();
  return {};
}

std::error_code InputFile::seek(std::uint64_t offset) {
  // A larger offset would turn negative in the cast to off_t.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return std::make_error_code(std::errc::invalid_argument);
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return last_error();
  return {};
}

std::error_code read_whole_file(const std::filesystem::path& path, std::string& out) {
  FileMetadata ignored;
  return read_whole_file(path, out, ignored);
}

namespace {

// The first chunk is one byte more than the opened size. Size 10: a read of 10 stops short of 11
// and succeeds. A file grown to 20 fills all 11, and the next 64 KiB chunk takes the last 9. A
// file shrunk to 6 stops at 6, which is below 10, so ended_early.
std::error_code read_open_file(InputFile& file, std::uint64_t size, std::uint64_t most_bytes, std::string& out) {
  out.clear();
  // The file may grow while it is read; one that ends before its size is not read whole.
  std::size_t chunk = static_cast<std::size_t>(size) + 1;
  for (;;) {
    const std::size_t start = out.size();
    // A file too large for memory is a read failure like any other, not an end of the program.
    try {
      out.resize(start + chunk);
    } catch (const std::exception&) {
      out.clear();
      // Gives back the failed allocation's capacity and not just its length.
      out.shrink_to_fit();
      return std::make_error_code(std::errc::not_enough_memory);
    }
    std::size_t got = 0;
    if (std::error_code error = file.read(out.data() + start, chunk, got)) return error;
    out.resize(start + got);
    // Checked after every chunk, so growth past the limit is caught while reading.
    if (out.size() > most_bytes) {
      out.clear();
      return std::make_error_code(std::errc::file_too_large);
    }
    if (got < chunk) {
      if (out.size() >= size) return {};
      out.clear();
      return make_error_code(FileErrc::ended_early);
    }
    chunk = 64 * 1024;
  }
}

}  // namespace

std::error_code read_whole_file(const std::filesystem::path& path, std::string& out, FileMetadata& read) {
  InputFile file;
  if (std::error_code error = InputFile::open(path, file)) return error;
  // Filled before the content is read, so the caller sees which file it was even when the read
  // fails.
  if (std::error_code error = file.metadata(read)) return error;
  return read_open_file(file, read.size, std::numeric_limits<std::uint64_t>::max(), out);
}

std::error_code read_whole_file(const std::filesystem::path& path, std::string& out, std::uint64_t most_bytes) {
  InputFile file;
  if (std::error_code error = InputFile::open(path, file)) return error;
  std::uint64_t size = 0;
  if (std::error_code error = file.size(size)) return error;
  if (size > most_bytes) return std::make_error_code(std::errc::file_too_large);
  return read_open_file(file, size, most_bytes, out);
}

std::error_code flush_folder(const std::filesystem::path& folder) {
  // An empty path means the current folder, the parent a bare file name has.
  const int dir = open_folder(folder.empty() ? std::filesystem::path(".") : folder);
  if (dir < 0) return last_error();
  const FdCloser close_dir(dir);
  return flush_open_folder(dir);
}

std::error_code create_folders(const std::filesystem::path& folder) {
  // The missing ones, innermost first.
  std::vector<std::filesystem::path> missing;
  struct stat st {};
  // Walks upward until stat finds something. /a/b/c with only /a present collects /a/b/c then
  // /a/b, creates /a/b flushing /a, then /a/b/c flushing /a/b. An error other than ENOENT stops
  // the walk and is left for mkdir or the final stat to report.
  for (std::filesystem::path p = folder; !p.empty() && ::stat(p.c_str(), &st) != 0; p = p.parent_path()) {
    if (errno != ENOENT) break;
    missing.push_back(p);
    // The root is its own parent, so the walk ends there.
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0777) != 0) {
      if (errno == EEXIST) continue;  // another process made it meanwhile, and flushes it
      return last_error();
    }
    const std::filesystem::path parent = it->parent_path();
    if (std::error_code error = flush_folder(parent.empty() ? std::filesystem::path(".") : parent)) return error;
  }
  // Also catches a path that already existed but names a file rather than a folder.
  if (::stat(folder.c_str(), &st) != 0) return last_error();
  if (!S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::not_a_directory);
  return {};
}

std::error_code remove_file(const std::filesystem::path& path) {
  // unlink fails on a folder, so a folder is never removed.
  if (::unlink(path.c_str()) != 0) return last_error();
  return {};
}

std::optional<std::filesystem::path> roaming_data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // A relative value is passed over, as if unset.
  if (xdg != nullptr && xdg[0] == '/') return std::filesystem::path(xdg);
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::filesystem::path(home) / ".local" / "share";
  return std::nullopt;
}

namespace {

void* thread_entry(void* arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return nullptr;
}

}  // namespace

Status run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& body) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return fail(os_error_text(rc));
  // A refused stack size skips creation, and the attributes are destroyed on both paths.
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread{};
  // The cast only passes the pointer through void*; thread_entry calls the function without
  // changing it.
  if (rc == 0) rc = pthread_create(&thread, &attr, &thread_entry, const_cast<std::function<void()>*>(&body));
  pthread_attr_destroy(&attr);
  if (rc != 0) return fail(os_error_text(rc));
  // Waiting here keeps `body`, which may live on the caller's stack, alive for as long as the
  // thread runs.
  pthread_join(thread, nullptr);
  return {};
}

void ignore_broken_pipe() { std::signal(SIGPIPE, SIG_IGN); }

// A fixed mapping threshold: the allocator then maps each such block on its own and unmaps it
// when freed, instead of raising the threshold to the size of every mapped block it frees.
void return_large_blocks_when_freed(std::size_t min_bytes) {
  // mallopt takes an int, so larger sizes are clamped to INT_MAX.
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(std::min<std::size_t>(min_bytes, INT_MAX)));
}

namespace {

// Set before any handler is installed, so the handler never writes to -1.
int g_signal_pipe_write = -1;

volatile std::sig_atomic_t g_termination_requests = 0;

// Async-signal-safe: only hands the request to the watcher thread. A second request ends the
// process at once, so a program stuck on its way out can still be stopped.
void on_termination(int sig) {
  // _exit is async-signal-safe, unlike exit, and runs no handlers at exit.
  if (g_termination_requests != 0) ::_exit(128 + sig);
  g_termination_requests = 1;
  // Restored afterwards, so the code the signal interrupted never sees the write's errno.
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(g_signal_pipe_write, &byte, 1);
  errno = saved;
}

}  // namespace

Status watch_termination_signals(std::function<void()> on_signal) {
  int fds[2];
  // Close-on-exec, so child processes do not inherit either end.
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(last_os_error_text());
  g_signal_pipe_write = fds[1];
  struct Watcher {
    std::function<void()> on_signal;
    int fd;
  };
  auto* watcher = new Watcher{std::move(on_signal), fds[0]};  // lives as long as the process
  pthread_t thread{};
  const int rc = pthread_create(
      &thread, nullptr,
      [](void* arg) -> void* {
        const Watcher* w = static_cast<Watcher*>(arg);
        char byte;
        for (;;) {
          // Each byte the handler writes becomes one call of on_signal.
          const ssize_t n = ::read(w->fd, &byte, 1);
          if (n == 1) {
            w->on_signal();
          } else if (n == 0 || errno != EINTR) {
            return nullptr;
          }
        }
      },
      watcher);
  if (rc != 0) {
    delete watcher;
    return fail(os_error_text(rc));
  }
  // Detached because nothing joins it; it runs until the process ends.
  pthread_detach(thread);
  // Installed last, so a signal never finds the pipe missing. Threads that existed before
  // (libraries start some at load time) run the handler too, instead of ending the process.
  struct sigaction action {};
  action.sa_handler = &on_termination;
  sigemptyset(&action.sa_mask);
  // Interrupted system calls in other threads resume rather than failing with EINTR.
  action.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    // A failure here returns with the signals before it already handled.
    if (::sigaction(sig, &action, nullptr) != 0) return fail(last_os_error_text());
  }
  return {};
}

}  // namespace ostrel::platform
