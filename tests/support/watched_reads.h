#pragma once
// An opener that reads the file itself and tells a function of every read: how much was asked
// for and how much came. Tests and benchmarks count with it what a reader costs.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <system_error>
#include <utility>

#include "media/byte_stream.h"

namespace ostrel::test_support {

using ReadWatcher = std::function<void(std::size_t asked, std::size_t got)>;

inline media::StreamOpener watched_reads(ReadWatcher watch) {
  class Watched final : public media::ByteStream {
   public:
    Watched(std::unique_ptr<media::ByteStream> inner, ReadWatcher watch)
        : inner_(std::move(inner)), watch_(std::move(watch)) {}
    std::error_code read(std::uint8_t* buffer, std::size_t capacity, std::size_t& got) override {
      const std::error_code error = inner_->read(buffer, capacity, got);
      watch_(capacity, got);
      return error;
    }
    std::error_code seek(std::uint64_t offset) override { return inner_->seek(offset); }
    std::uint64_t size() const override { return inner_->size(); }

   private:
    std::unique_ptr<media::ByteStream> inner_;
    ReadWatcher watch_;
  };
  return [watch = std::move(watch)](const std::filesystem::path& path, std::unique_ptr<media::ByteStream>& out) {
    std::unique_ptr<media::ByteStream> file;
    if (std::error_code error = media::open_file_stream(path, file)) return error;
    out = std::make_unique<Watched>(std::move(file), watch);
    return std::error_code{};
  };
}

}  // namespace ostrel::test_support
