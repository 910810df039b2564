#include "metadata/mp4_boxes.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace ostrel::metadata {

using namespace box_fields;

namespace {

// Reads through a stream; small reads at increasing offsets come from a read-ahead block.
class StreamSource final : public ByteSource {
 public:
  explicit StreamSource(media::ByteStream& stream) : stream_(stream), size_(stream.size()) {}
  explicit StreamSource(std::unique_ptr<media::ByteStream> owned) : StreamSource(*owned) { owned_ = std::move(owned); }

  std::uint64_t size() const override { return size_; }

  std::optional<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
    if (offset >= size_ || out.empty()) return std::size_t{0};
    if (out.size() > kBlock / 4) return read_direct(offset, out);
    const bool covered = block_valid_ && offset >= block_start_ &&
                         (offset - block_start_ + out.size() <= block_.size() ||
                          block_start_ + block_.size() == size_);
    if (!covered) {
      block_.resize(kBlock);
      block_.resize(read_direct(offset, block_));
      block_start_ = offset;
      block_valid_ = true;
    }
    const std::uint64_t skip = offset - block_start_;
    const std::size_t available = skip < block_.size() ? block_.size() - static_cast<std::size_t>(skip) : 0;
    const std::size_t n = std::min(available, out.size());
    if (n > 0) std::memcpy(out.data(), block_.data() + skip, n);
    return n;
  }

 private:
  static constexpr std::size_t kBlock = 64 * 1024;

  // A read that fails partway gives the bytes before the fault, which every reader here takes
  // as the file ending there.
  std::size_t read_direct(std::uint64_t offset, std::span<std::uint8_t> out) {
    return media::read_at(stream_, offset, out.data(), out.size());
  }

  media::ByteStream& stream_;
  std::unique_ptr<media::ByteStream> owned_;
  std::uint64_t size_;
  std::vector<std::uint8_t> block_;
  std::uint64_t block_start_ = 0;
  bool block_valid_ = false;
};

// The header of the top-level box at `pos`, read from the file; none where no box header is.
struct TopLevelBox {
  std::uint64_t size;    // header included: the rest of the file for a size of 0, and past any
                         // file's end for a 64-bit size the file ends inside of
  std::uint64_t header;  // 8, or 16 with a 64-bit size
  FourCC type;
};

std::optional<TopLevelBox> top_level_box(ByteSource& source, std::uint64_t pos) {
  std::uint8_t head[16];
  const std::optional<std::size_t> got = source.read_at(pos, head);
  if (!got || *got < 8) return std::nullopt;
  TopLevelBox box{be32(head), 8, four_cc(head + 4)};
  if (box.size == 0) {
    box.size = source.size() - std::min(pos, source.size());
  } else if (box.size == 1) {
    box.header = 16;
    box.size = *got < 16 ? std::numeric_limits<std::uint64_t>::max() : be64(head + 8);
  }
  if (box.size < box.header) return std::nullopt;
  return box;
}

}  // namespace

std::optional<Mp4Box> next_box(ByteView range, std::size_t& pos) {
  const std::size_t n = range.size();
  if (pos > n || n - pos < 8) return std::nullopt;
  const std::uint8_t* p = range.data() + pos;
  const std::uint32_t size32 = be32(p);
  std::uint64_t size = size32;
  std::size_t header = 8;
  if (size32 == 0) {
    size = n - pos;
  } else if (size32 == 1) {
    if (n - pos < 16) return std::nullopt;
    size = be64(p + 8);
    header = 16;
  }
  if (size < header || size > n - pos) return std::nullopt;
  Mp4Box box{range.subspan(pos + header, static_cast<std::size_t>(size) - header), four_cc(p + 4)};
  pos += static_cast<std::size_t>(size);
  return box;
}

std::optional<std::size_t> MemorySource::read_at(std::uint64_t offset, std::span<std::uint8_t> out) {
  if (offset >= bytes_.size() || out.empty()) return std::size_t{0};
  const std::size_t n = std::min<std::uint64_t>(out.size(), bytes_.size() - offset);
  std::memcpy(out.data(), bytes_.data() + offset, n);
  return n;
}

std::unique_ptr<ByteSource> open_file_source(const std::string& path) {
  std::unique_ptr<media::ByteStream> stream;
  if (media::open_file_stream(path, stream)) return nullptr;
  return std::make_unique<StreamSource>(std::move(stream));
}

std::unique_ptr<ByteSource> stream_source(media::ByteStream& stream) { return std::make_unique<StreamSource>(stream); }

bool is_mp4_file(media::ByteStream& stream) {
  std::uint8_t head[8];
  return media::read_at(stream, 0, head, sizeof head) == sizeof head && std::memcmp(head + 4, "ftyp", 4) == 0;
}

bool is_mp4_file(const std::string& path) {
  std::unique_ptr<media::ByteStream> stream;
  return !media::open_file_stream(path, stream) && is_mp4_file(*stream);
}

std::vector<Mp4Box> parse_boxes(ByteView range) {
  std::vector<Mp4Box> boxes;
  std::size_t pos = 0;
  while (std::optional<Mp4Box> box = next_box(range, pos)) boxes.push_back(*box);
  return boxes;
}

std::optional<ByteView> find_child_box(ByteView range, std::string_view type) {
  // Walked in place: a range of many tiny boxes must not build a list first.
  std::size_t pos = 0;
  while (std::optional<Mp4Box> box = next_box(range, pos)) {
    if (type_is(box->box_type, type)) return box->payload;
  }
  return std::nullopt;
}

bool read_exact(ByteSource& source, std::uint64_t offset, std::span<std::uint8_t> out) {
  const std::optional<std::size_t> got = source.read_at(offset, out);
  return got && *got == out.size();
}

std::optional<std::vector<std::uint8_t>> read_movie_box(ByteSource& source) {
  const std::uint64_t file_size = source.size();
  if (file_size < 8) return std::nullopt;

  // Top-level walk: 16 header bytes per box, bodies skipped.
  std::uint64_t pos = 0;
  std::optional<TopLevelBox> box;
  while (true) {
    box = top_level_box(source, pos);
    if (!box) return std::nullopt;
    if (type_is(box->type, "moov")) break;
    if (box->size > std::numeric_limits<std::uint64_t>::max() - pos) return std::nullopt;
    pos += box->size;
    if (pos > file_size || file_size - pos < 8) return std::nullopt;
  }
  const std::uint64_t moov_size = box->size - box->header;
  // A movie box that claims more than the file holds cannot be read: refuse it before allocating.
  if (moov_size > MAX_MOOV_SIZE || box->size > file_size - pos) return std::nullopt;
  std::vector<std::uint8_t> moov(static_cast<std::size_t>(moov_size));
  if (!read_exact(source, pos + box->header, moov)) return std::nullopt;
  return moov;
}

bool mp4_cut_off(ByteSource& source) {
  const std::uint64_t size = source.size();
  std::uint64_t at = 0;
  // A real file has a handful of top-level boxes.
  for (int boxes = 0; boxes < 1024 && at < size; ++boxes) {
    const std::optional<TopLevelBox> box = top_level_box(source, at);
    if (!box) return false;  // no box: nothing to tell
    if (box->size > size - at) return true;
    at += box->size;
  }
  return false;
}

}  // namespace ostrel::metadata
