#pragma once
// The bytes of a file as the media readers pull them: the container reader, the frame walk and
// the audio-start check all read through this, so tests and benchmarks can put their own reader
// (a slow disk, a counting reader, a failing one) in front of the file.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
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

// The first bytes of a file, read once for several of its readers.
struct KnownBytes {
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t size = 0;
};
// A stream whose first `prefix->size` bytes are already in memory and whose rest comes from
// `rest`: the file is not read twice.
std::unique_ptr<ByteStream> with_known_prefix(std::shared_ptr<const KnownBytes> prefix, std::unique_ptr<ByteStream> rest);

// How far after a file's leading tags its audio must begin; past it a file is taken for one
// without audio (a preallocated download of zeros, a text file under an audio name).
inline constexpr std::uint64_t kAudioStartWindow = 4 * 1024 * 1024;

}  // namespace ostrel::media
