#include "platform/platform.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <locale.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::platform {

std::string os_error_text(int code) {
  // One C locale for the process, made on first use and never freed.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  const char* message = c_locale != static_cast<locale_t>(nullptr) ? strerror_l(code, c_locale) : nullptr;
  std::string text = message != nullptr ? message : "Unknown error";
  text += " (os error ";
  text += std::to_string(code);
  text += ')';
  return text;
}

std::string last_os_error_text() { return os_error_text(errno); }

namespace {

class FileErrorCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "ostrel.file"; }
  std::string message(int code) const override {
    switch (static_cast<FileErrc>(code)) {
      case FileErrc::not_regular_file: return "Not a regular file";
    }
    return "Unknown file error";
  }
};

std::error_code last_error() { return {errno, std::generic_category()}; }

// Retries a call that a signal interrupted.
template <class F>
auto retry_interrupted(F call) {
  decltype(call()) result;
  do {
    result = call();
  } while (result == -1 && errno == EINTR);
  return result;
}

std::error_code write_all_and_close(int fd, std::string_view bytes) {
  std::error_code error;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = retry_interrupted([&] { return ::write(fd, bytes.data() + done, bytes.size() - done); });
    if (n < 0) {
      error = last_error();
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (!error && retry_interrupted([&] { return ::fsync(fd); }) != 0) error = last_error();
  if (::close(fd) != 0 && !error) error = last_error();
  return error;
}

// Length of the valid UTF-8 sequence at the start of `s`, or 0.
std::size_t valid_utf8_length(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(0);
  if (c < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < length || b(1) < low || b(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
  }
  return length;
}

}  // namespace

std::error_code make_error_code(FileErrc e) {
  static const FileErrorCategory category;
  return {static_cast<int>(e), category};
}

std::string error_text(const std::error_code& error) {
  if (error.category() == std::generic_category() || error.category() == std::system_category()) {
    return os_error_text(error.value());
  }
  return error.message();
}

std::string display_path(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  std::string out;
  out.reserve(bytes.size());
  std::string_view rest(bytes);
  while (!rest.empty()) {
    const std::size_t n = valid_utf8_length(rest);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      rest.remove_prefix(1);
    } else {
      out.append(rest.substr(0, n));
      rest.remove_prefix(n);
    }
  }
  return out;
}

std::error_code file_metadata(const std::filesystem::path& path, FileMetadata& out) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return last_error();
  out.size = static_cast<std::uint64_t>(st.st_size);
  out.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return {};
}

InputFile::InputFile(InputFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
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
  InputFile file;
  file.fd_ = fd;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return last_error();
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

std::error_code InputFile::read(void* buffer, std::size_t capacity, std::size_t& got) {
  got = 0;
  auto* bytes = static_cast<unsigned char*>(buffer);
  while (got < capacity) {
    const ssize_t n = retry_interrupted([&] { return ::read(fd_, bytes + got, capacity - got); });
    if (n < 0) return last_error();
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return {};
}

std::error_code InputFile::seek_before_end(std::uint64_t distance) {
  if (::lseek(fd_, -static_cast<off_t>(distance), SEEK_END) < 0) return last_error();
  return {};
}

std::error_code read_whole_file(const std::filesystem::path& path, std::string& out) {
  InputFile file;
  if (std::error_code error = InputFile::open(path, file)) return error;
  std::uint64_t size = 0;
  if (std::error_code error = file.size(size)) return error;
  out.clear();
  // The size is a hint: the file may grow or shrink while it is read.
  std::size_t chunk = static_cast<std::size_t>(size) + 1;
  for (;;) {
    const std::size_t start = out.size();
    out.resize(start + chunk);
    std::size_t got = 0;
    if (std::error_code error = file.read(out.data() + start, chunk, got)) return error;
    out.resize(start + got);
    if (got < chunk) return {};
    chunk = 64 * 1024;
  }
}

std::error_code write_file_durably(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = retry_interrupted([&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666); });
  if (fd < 0) return last_error();
  return write_all_and_close(fd, bytes);
}

std::error_code write_new_file_durably(const std::filesystem::path& folder, std::string_view name_prefix,
                                       std::string_view bytes, std::filesystem::path& created) {
  std::random_device entropy;
  std::mt19937_64 random((static_cast<std::uint64_t>(entropy()) << 32) ^ entropy() ^
                         static_cast<std::uint64_t>(::getpid()));
  static constexpr char kHex[] = "0123456789abcdef";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name(name_prefix);
    std::uint64_t bits = random();
    for (int i = 0; i < 16; ++i, bits >>= 4) name += kHex[bits & 0xF];
    name += ".tmp";
    const std::filesystem::path candidate = folder / name;
    const int fd = retry_interrupted(
        [&] { return ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666); });
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return last_error();
    }
    created = candidate;
    return write_all_and_close(fd, bytes);
  }
  return std::make_error_code(std::errc::file_exists);
}

std::error_code rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
  return {};
}

std::error_code remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return last_error();
  return {};
}

}  // namespace ostrel::platform
