#pragma once
// A book is known by its content: the fingerprint survives moving, renaming and copying the
// file, and reads at most 2 MiB of it whatever its length.

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

namespace ostrel::notes {

inline constexpr std::uint64_t kFingerprintWholeLimit = 2 * 1024 * 1024;  // bytes hashed whole up to this
inline constexpr std::uint64_t kFingerprintPartSize = 1024 * 1024;        // else the first and last this many

struct Fingerprint {
  std::string hex;  // 32 lower-case hexadecimal characters
  std::uint64_t file_size = 0;
};

// The first 16 bytes of SHA-256 over "ostrel-fingerprint-v1", the size as 8 little-endian
// bytes and the content (whole up to 2 MiB, else the first and the last MiB). Fails with the
// error of the step that failed; a file that is not a regular file is refused unread, and one
// whose reading ends before those bytes are in with platform::FileErrc::ended_early.
std::error_code compute_fingerprint(const std::filesystem::path& path, Fingerprint& out);

// The last name component of a path as text; "" when it ends in a root or "..".
std::string last_name_component(const std::filesystem::path& path);

// "The audiobook "{name}" couldn't be found. ..." for a missing file, else "... couldn't be
// opened. ({system error})"; the name is the last component, or the whole path without one.
std::string identity_error_message(const std::filesystem::path& path, const std::error_code& error);

}  // namespace ostrel::notes
