#include "media/decoded_length.h"

#include <algorithm>

namespace ostrel::media {
namespace {

// The decoder's own delay, which the library adds to an encoder's delay when it trims the start.
constexpr std::uint32_t kDecoderDelay = 529;

}  // namespace

std::optional<LibraryTrim> library_trim(const MpegLayout& layout) {
  const std::optional<Mp3InfoFrame>& info = layout.info;
  if (!info || !info->delay) return std::nullopt;
  LibraryTrim trim;
  trim.start = std::uint64_t{*info->delay} + kDecoderDelay;
  if (info->frames && info->bytes) {
    const std::uint64_t said = *info->bytes;
    // The library measures the file from where it has read the count, after the leading tags: a
    // large cover before the audio is no sign of joined parts.
    const std::uint64_t counted_from = info->bytes_read_to == 0 ? 0 : layout.first_frame + info->bytes_read_to;
    const std::uint64_t size = layout.file_size - std::min(layout.file_size, counted_from);
    const std::uint64_t lo = std::min(said, size);
    const std::uint64_t delta = std::max(said, size) - lo;
    if (!(size > said && delta > (lo >> 4))) {
      trim.end_to = std::uint64_t{*info->frames} * info->samples_per_frame;
      trim.end_from = trim.end_to + kDecoderDelay - std::min<std::uint64_t>(info->padding, trim.end_to + kDecoderDelay);
    }
  }
  return trim;
}

// The samples a trim takes from a decode of `all` samples.
std::uint64_t trimmed_of(const LibraryTrim& trim, std::uint64_t all) {
  const std::uint64_t reach = std::min(all, trim.end_to);
  return trim.start + (reach > trim.end_from ? reach - trim.end_from : 0);
}

std::optional<double> info_frame_length(const MpegLayout& layout) {
  const std::optional<Mp3InfoFrame>& info = layout.info;
  if (!info || !info->frames || info->rate == 0) return std::nullopt;
  const std::uint64_t all = std::uint64_t{*info->frames} * info->samples_per_frame;
  const std::optional<LibraryTrim> trim = library_trim(layout);
  const std::uint64_t trimmed = trim ? std::min(all, trimmed_of(*trim, all)) : 0;
  return static_cast<double>(all - trimmed) / info->rate;
}

}  // namespace ostrel::media
