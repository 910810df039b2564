#pragma once
// Where the audio of an MP3 or ADTS file lies: past its tags and junk, after the info frame an
// MP3 may open with, and what that frame says of the whole.

#include <cstdint>
#include <optional>

#include "media/byte_stream.h"
#include "media/mpeg_frame_header.h"

namespace ostrel::media {

// What an MP3's first frame says of the file when it is a Xing/Info or VBRI frame rather than
// audio. The decoding library takes it for one only where the first frame starts right after the
// leading ID3v2 tags (or at the file's start); it then skips that frame and trusts its counts
// unless the file is much longer than they say. A Xing/Info frame after other bytes it plays as
// audio, or passes over with them.
struct Mp3InfoFrame {
  std::optional<std::uint32_t> frames;  // the audio frames after it
  std::optional<std::uint32_t> bytes;   // from its own start to the end of the audio
  // From an encoder's tag: samples of encoder delay at the start and of padding at the end.
  std::optional<std::uint32_t> delay;
  std::uint32_t padding = 0;
  std::uint32_t samples_per_frame = 0;
  std::uint32_t rate = 0;
  // Where the library stands in the frame once it has read a Xing/Info byte count: it takes the
  // file for joined parts, and the count for none of them, when the bytes from there on are more
  // than a sixteenth more than the count. Zero for VBRI, which it takes as it stands.
  std::uint32_t bytes_read_to = 0;
};

// Where the audio of a file lies.
struct MpegLayout {
  std::uint64_t file_size = 0;
  std::uint64_t first_frame = 0;   // after a leading ID3v2 tag and any junk
  std::uint64_t audio_start = 0;   // the first frame of audio: after an info frame, if any
  std::uint64_t tail_tags = 0;     // ID3v1 and APE tags at the end, in bytes
  std::optional<Mp3InfoFrame> info;
  // False when the decoder gets the first frame glued to bytes before it that are not zeros (more
  // junk than the library's search passes over), and so drops it.
  bool first_heard = true;
};

// Finds the first frame, within a few MiB after a leading ID3v2 tag; none when there is none.
std::optional<MpegLayout> read_layout(ByteStream& stream, FrameFormat format);

// True when an MP3's info frame counts the bytes the file holds and exactly the frames they hold,
// so its frame count is the length: only for a constant bit rate, where the bytes give the count.
// Reads a few pieces of the file to tell that the bit rate is constant. A variable bit rate's
// count can be told only by a walk: a count a few percent off would cut the book's end.
bool info_frame_agrees(ByteStream& stream, const MpegLayout& layout);

class BlockReader;
// The same through a block reader, which the frame readers of this folder go on reading with.
std::optional<MpegLayout> read_layout(BlockReader& in, FrameFormat format);

}  // namespace ostrel::media
