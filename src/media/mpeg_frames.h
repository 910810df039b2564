#pragma once
// The frames of an MP3 or ADTS (raw AAC) file, from their headers alone. Neither format records
// where its frames lie or how long the whole is, except for an MP3's optional first frame
// (Xing/Info or VBRI), which a joined or cut file contradicts; a walk over the frame headers is
// the one sure answer. The playback engine seeks by it, the metadata reader measures by it.
// This header has the walk and the length; media/mpeg_frame_header.h reads one
// header, media/mpeg_layout.h finds where the frames start, media/mp3_frame_index.h keeps where
// they lie.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>

#include "media/byte_stream.h"
#include "media/mpeg_frame_header.h"
#include "media/mpeg_layout.h"

namespace ostrel::media {

// The seconds a decode from the start plays by the counts of an MP3's info frame, the encoder
// delay and padding trimmed as the library trims them; none without an info frame that counts.
std::optional<double> info_frame_length(const MpegLayout& layout);

// One frame of audio, in file order. `decoded` is false for a frame that follows bytes that
// are no frame (a tag between joined files): the library's parser hands it to the decoder glued to
// them, and the decoder drops the lot, so no samples of it are heard.
struct Frame {
  std::uint64_t pos = 0;
  FrameHeader header;
  bool decoded = true;
};
using FrameVisitor = std::function<void(const Frame&)>;

// How a whole walk uses the cores: audio of at least `halves_from` bytes is walked in two halves
// at once, each on a core of its own. Tests choose either way for the same file.
struct WalkSplit {
  std::uint64_t halves_from = std::uint64_t{64} << 20;
};

// Visits every frame from `layout.audio_start`, reading the file front to back once. An MP3
// frame cut off by the end of the file is visited, as the decoder plays it; an ADTS one is not.
std::error_code walk_frames(ByteStream& stream, FrameFormat format, const MpegLayout& layout,
                            const FrameVisitor& visit);

// The seconds a decode of the file from its start plays, from a walk of its frames (the
// encoder delay and padding of an MP3's info frame trimmed as the library trims them); none
// when the file holds no frames or cannot be read.
std::optional<double> walked_length(const std::filesystem::path& path, FrameFormat format,
                                    const StreamOpener& opener = {}, WalkSplit split = {});

}  // namespace ostrel::media
