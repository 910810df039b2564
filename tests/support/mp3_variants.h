#pragma once
// An MP3's bytes changed the ways books come from the wild: bytes between the leading tag and the
// first frame, an info frame written like the audio frames after it, a frame count that is off.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "media/mpeg_frames.h"
#include "support/files.h"

namespace ostrel::test_support {

inline const std::uint8_t* bytes_at(const std::string& mp3, std::size_t at) {
  return reinterpret_cast<const std::uint8_t*>(mp3.data()) + at;
}

// An ID3v2.3 tag holding `body` (a cover, padding, anything), its size in the header's sync-safe form.
inline std::string id3v2_tag(const std::string& body) {
  std::string tag("ID3\x03\x00\x00", 6);
  for (int shift = 21; shift >= 0; shift -= 7) tag.push_back(static_cast<char>((body.size() >> shift) & 0x7F));
  return tag + body;
}

// Where the first frame starts: after the leading ID3v2 tags.
inline std::size_t first_frame_of(const std::string& mp3) {
  std::size_t at = 0;
  while (at + 10 <= mp3.size()) {
    const std::uint64_t tag = media::id3v2_tag_size(bytes_at(mp3, at));
    if (tag == 0) break;
    at += static_cast<std::size_t>(tag);
  }
  return at;
}

// `junk` between the leading tags (or the file's start) and the first frame.
inline std::string with_junk_before_audio(const std::string& mp3, const std::string& junk) {
  const std::size_t at = first_frame_of(mp3);
  return mp3.substr(0, at) + junk + mp3.substr(at);
}

// The leading tags dropped.
inline std::string without_tags(const std::string& mp3) { return mp3.substr(first_frame_of(mp3)); }

// The first frame's header given the mode, copyright, original and emphasis bits of the frame
// after it, as some encoders write their info frame.
inline std::string with_info_header_like_audio(std::string mp3) {
  const std::size_t at = first_frame_of(mp3);
  const std::optional<media::FrameHeader> h = media::parse_frame_header(media::FrameFormat::Mp3, bytes_at(mp3, at));
  if (!h) return mp3;
  const char next = mp3[at + h->size + 3];
  mp3[at + 3] = static_cast<char>((mp3[at + 3] & 0x30) | (next & 0xCF));
  return mp3;
}

// The info frame's frame count times `factor`; its byte count stays.
inline std::string with_info_frames_scaled(std::string mp3, double factor) {
  std::size_t xing = mp3.find("Xing", first_frame_of(mp3));
  if (xing == std::string::npos) xing = mp3.find("Info", first_frame_of(mp3));
  if (xing == std::string::npos || (mp3[xing + 7] & 1) == 0) return mp3;
  std::uint32_t frames = 0;
  for (int i = 0; i < 4; ++i) frames = frames << 8 | static_cast<std::uint8_t>(mp3[xing + 8 + static_cast<std::size_t>(i)]);
  frames = static_cast<std::uint32_t>(frames * factor);
  for (int i = 0; i < 4; ++i) mp3[xing + 8 + static_cast<std::size_t>(i)] = static_cast<char>(frames >> (24 - 8 * i));
  return mp3;
}

// Parts at 44.1, 16 and 8 kHz joined end to end, as `cat` joins a book's parts: each keeps its
// tag and info frame.
inline std::string parts_of_three_rates(const std::filesystem::path& audio_fixtures) {
  std::string out;
  for (const char* rate : {"44100", "16000", "8000"}) out += read_file(audio_fixtures / ("rate_" + std::string(rate) + ".mp3"));
  return out;
}

}  // namespace ostrel::test_support
