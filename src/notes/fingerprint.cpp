#include "notes/fingerprint.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace ostrel::notes {
namespace {

constexpr std::string_view kFingerprintTag = "ostrel-fingerprint-v1";

struct DigestDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
  }
  void update(const void* data, std::size_t size) { EVP_DigestUpdate(ctx_.get(), data, size); }
  std::vector<unsigned char> finish() {
    std::vector<unsigned char> digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx_.get(), digest.data(), &length);
    digest.resize(length);
    return digest;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, DigestDeleter> ctx_;
};

}  // namespace

std::error_code compute_fingerprint(const std::filesystem::path& path, Fingerprint& out) {
  platform::InputFile file;
  if (std::error_code error = platform::InputFile::open(path, file)) return error;
  std::uint64_t size = 0;
  if (std::error_code error = file.size(size)) return error;

  Sha256 sha;
  sha.update(kFingerprintTag.data(), kFingerprintTag.size());
  unsigned char size_bytes[8];
  for (int i = 0; i < 8; ++i) size_bytes[i] = static_cast<unsigned char>(size >> (8 * i));
  sha.update(size_bytes, sizeof size_bytes);

  // Every byte the identity is taken over must be in: InputFile::read goes on after a short
  // read, so an end before the bytes wanted is the file's end (cut short, or a network folder
  // that answered nothing), and an identity over fewer bytes would name another book.
  std::vector<unsigned char> buffer(kFingerprintPartSize);
  std::size_t got = 0;
  const auto feed = [&](std::uint64_t wanted) -> std::error_code {
    if (std::error_code error = file.read(buffer.data(), buffer.size(), got)) return error;
    if (got < wanted) return platform::make_error_code(platform::FileErrc::ended_early);
    sha.update(buffer.data(), got);
    return {};
  };
  if (size <= kFingerprintWholeLimit) {
    // To the end as it is now, even if the file grew since its size was read.
    std::uint64_t left = size;
    do {
      if (std::error_code error = feed(std::min<std::uint64_t>(left, buffer.size()))) return error;
      left -= std::min<std::uint64_t>(left, got);
    } while (got == buffer.size());
  } else {
    if (std::error_code error = feed(kFingerprintPartSize)) return error;
    if (std::error_code error = file.seek_before_end(kFingerprintPartSize)) return error;
    if (std::error_code error = feed(kFingerprintPartSize)) return error;
  }

  static constexpr char kHex[] = "0123456789abcdef";
  const std::vector<unsigned char> digest = sha.finish();
  out.hex.clear();
  for (std::size_t i = 0; i < 16; ++i) {
    out.hex += kHex[digest[i] >> 4];
    out.hex += kHex[digest[i] & 0xF];
  }
  out.file_size = size;
  return {};
}

std::string last_name_component(const std::filesystem::path& path) {
  std::filesystem::path last;
  for (const std::filesystem::path& part : path.relative_path()) {
    // "a/b/" and "a/b/." still name b.
    if (part.empty() || part == ".") continue;
    last = part;
  }
  if (last == "..") return "";
  return platform::display_path(last);
}

std::string identity_error_message(const std::filesystem::path& path, const std::error_code& error) {
  std::string name = last_name_component(path);
  if (name.empty()) name = platform::display_path(path);
  if (error == std::errc::no_such_file_or_directory) {
    return "The audiobook \"" + name + "\" couldn't be found. It may have been moved, renamed or deleted.";
  }
  return "The audiobook \"" + name + "\" couldn't be opened. (" + platform::error_text(error) + ")";
}

}  // namespace ostrel::notes
