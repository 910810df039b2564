#pragma once
// Finding frames in a file's bytes, where junk, tags or a chance sync pattern may stand between
// them: for the frame readers of this folder.

#include <cstdint>
#include <optional>

#include "media/block_reader.h"
#include "media/byte_stream.h"
#include "media/mpeg_frame_header.h"

namespace ostrel::media {

// How far after its leading tags a file's first frame may start. Encoders put it right there; a
// file with nothing like a frame so far in is not audio.
inline constexpr std::uint64_t kFirstFrameWindow = kAudioStartWindow;

// A frame header at `pos` that a second one follows (or the end), so it is no chance pattern.
std::optional<FrameHeader> confirmed_header(BlockReader& in, FrameFormat format, std::uint64_t pos, std::uint64_t end);

// The next confirmed header at or after `from`, before `limit`. An ID3v2 tag on the way (the
// next part of joined files, after the last one's ID3v1 tag) is passed over whole, and moves
// the limit on by its size: a picture in it may hold what looks like frames. `zeros`, when
// given, tells whether every byte before the header found was zero: the decoder passes over
// zeros before a frame, and drops a frame glued to anything else.
std::optional<std::uint64_t> resync(BlockReader& in, FrameFormat format, std::uint64_t from, std::uint64_t limit,
                                    std::uint64_t end, bool* zeros = nullptr);

}  // namespace ostrel::media
