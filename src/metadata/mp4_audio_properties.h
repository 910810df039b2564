#pragma once
// The duration and channel count of an MP4 file's audio track from its movie box alone, which
// spares the decoder library's full sample index.

#include <cstdint>
#include <optional>

#include "metadata/mp4_boxes.h"

namespace ostrel::metadata {

struct Mp4AudioProperties {
  double duration_s = 0;  // always > 0
  std::uint16_t channels = 0;  // always > 0
};

// Duration and channel count of the first sound track (handler "soun") of a movie box payload:
// the media duration, shortened to its edit list's segments when it has one; the channels of an
// AAC track from its AudioSpecificConfig, of an ALAC track from its "alac" box, else the sample
// entry's channel count. Absent when the boxes give no positive duration or channel count.
std::optional<Mp4AudioProperties> read_mp4_audio_properties(ByteView moov);

}  // namespace ostrel::metadata
