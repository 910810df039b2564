// Feeds arbitrary bytes to the reader of kept frame indexes, as the whole file and as the part
// after the key of a book whose size the first four bytes give, with its checksum made right:
// it must neither crash nor hang, and an index it takes has points inside the book that grow in
// place and time, an audio end after the last of them inside the book, a finite length that is
// not negative, and an end padding that ends after it starts.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

#include "media/frame_index_cache.h"

namespace {

void check(const ostrel::media::Mp3FrameIndex& index, std::uint64_t size) {
  using ostrel::media::Mp3FrameIndex;
  if (index.points() == 0) std::abort();
  const Mp3FrameIndex::Point* last = nullptr;
  for (const Mp3FrameIndex::Point& p : index.all_points()) {
    if (p.pos >= size || p.ticks < 0) std::abort();
    if (last != nullptr && (p.pos <= last->pos || p.ticks <= last->ticks)) std::abort();
    last = &p;
  }
  if (index.audio_end() <= last->pos || index.audio_end() > size) std::abort();
  if (const std::optional<double> length = index.length(); length && (!std::isfinite(*length) || *length < 0)) std::abort();
  if (const auto padding = index.end_padding(); padding && (padding->first < 0 || padding->last <= padding->first)) std::abort();
  for (const std::int64_t t : {std::numeric_limits<std::int64_t>::min(), std::int64_t{0}, last->ticks, std::numeric_limits<std::int64_t>::max()}) {
    if (index.at_or_before(t).pos >= size) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrel::media;
  if (size < 4) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  ostrel::platform::FileVersion version;
  version.metadata.size = (std::uint64_t{data[0]} << 24 | std::uint64_t{data[1]} << 16 | std::uint64_t{data[2]} << 8 | data[3]) * 16;
  version.metadata.modified_ns = 1;
  version.metadata.regular_file = true;
  const std::filesystem::path book = "/books/book.mp3";
  if (const auto index = detail::decode_kept_index(input, book, version)) check(*index, version.metadata.size);

  // The key as the writer puts it, from an index of one point, then the input and its checksum.
  const auto one = Mp3FrameIndex::restore({{0, 0}}, 1, std::nullopt, std::nullopt);
  std::string file = detail::encode_kept_index(book, version, *one);
  constexpr std::size_t kAfterKey = 7 * 8 + 2 + 8;  // the fields after the key, one point, the checksum
  file.resize(file.size() - kAfterKey);
  file.append(input.substr(4));
  const std::uint64_t sum = detail::kept_index_checksum(file);
  for (int i = 0; i < 8; ++i) file.push_back(static_cast<char>((sum >> (8 * i)) & 0xFF));
  if (const auto index = detail::decode_kept_index(file, book, version)) check(*index, version.metadata.size);
  return 0;
}
