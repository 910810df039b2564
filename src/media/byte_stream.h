#pragma once
// The bytes of a file as the media readers pull them: the container reader, the frame walk and
// the audio-start check all read through this, so tests and benchmarks can put their own reader
// (a slow disk, a counting reader, a failing one) in front of the file.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <system_error>

namespace ostrel::media {

// One open file; the container reader pulls it through a read buffer of kReadBufferBytes.
class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Up to `capacity` bytes from the current position; fewer only at the end of the file.
  virtual std::error_code read(std::uint8_t* buffer, std::size_t capacity, std::size_t& got) = 0;
  // Moves the read position to `offset` bytes from the start.
  virtual std::error_code seek(std::uint64_t offset) = 0;
  virtual std::uint64_t size() const = 0;
};

inline constexpr std::size_t kReadBufferBytes = 65536;

// Opens the file at a path for reading. The default reads the file itself; tests and
// benchmarks put their own in front of it (a slow disk, a counting reader).
using StreamOpener =
    std::function<std::error_code(const std::filesystem::path& path, std::unique_ptr<ByteStream>& out)>;
std::error_code open_file_stream(const std::filesystem::path& path, std::unique_ptr<ByteStream>& out);
// Opens through `opener`, or the file itself when it is empty.
std::error_code open_stream(const StreamOpener& opener, const std::filesystem::path& path,
                            std::unique_ptr<ByteStream>& out);

// Up to `size` bytes at `offset` into `buffer`; fewer only at the end of the file or on an error.
std::size_t read_at(ByteStream& stream, std::uint64_t offset, std::uint8_t* buffer, std::size_t size);

// Bytes to read a file into, left uninitialised, starting on a cache line. The system's copy
// into a buffer runs at a quarter of its speed on some processors when the buffer lies just
// past the file's place within a page, as it does at the 16 bytes into a page where a large
// allocation starts: a read buffer is placed at the file's offset within a cache line instead.
inline constexpr std::size_t kReadAlignment = 64;
struct AlignedDelete {
  void operator()(std::uint8_t* p) const { ::operator delete[](p, std::align_val_t{kReadAlignment}); }
};
using ReadBuffer = std::unique_ptr<std::uint8_t[], AlignedDelete>;
inline ReadBuffer make_read_buffer(std::size_t size) {
  return ReadBuffer(static_cast<std::uint8_t*>(::operator new[](std::max<std::size_t>(size, 1), std::align_val_t{kReadAlignment})));
}

// The first bytes of a file, read once for several of its readers.
struct KnownBytes {
  ReadBuffer data;
  std::size_t size = 0;
};
// A stream whose first `prefix->size` bytes are already in memory and whose rest comes from
// `rest`: the file is not read twice.
std::unique_ptr<ByteStream> with_known_prefix(std::shared_ptr<const KnownBytes> prefix, std::unique_ptr<ByteStream> rest);

// How far after a file's leading tags its audio must begin; past it a file is taken for one
// without audio (a preallocated download of zeros, a text file under an audio name).
inline constexpr std::uint64_t kAudioStartWindow = 4 * 1024 * 1024;

}  // namespace ostrel::media
