#pragma once
// Decoded frames into the interleaved 32-bit floats the sink plays: every integer and float
// sample format the decoders give, packed or planar, scaled to [-1, 1).

#include <cstddef>
#include <cstdint>

struct AVFrame;

namespace ostrel::audio {

// Converts the `channels` channels of one decoded frame into interleaved floats at `out` (room
// for the frame's samples times `channels`); false for a sample format we cannot read.
bool convert(const AVFrame* f, std::size_t channels, float* out);

// A decoder's channel count as ours, clamped into the range of its type.
std::uint16_t clamp_channels(int n);

}  // namespace ostrel::audio
