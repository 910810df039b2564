#pragma once
// Times on a stream's own clock: seconds to its timestamps and back to a length, and the rate a
// decoded frame really has.

#include <chrono>
#include <cstdint>
#include <optional>

struct AVCodecContext;
struct AVFrame;
struct AVStream;

namespace ostrel::audio {

// Seconds to a stream timestamp, saturated so a huge start is no undefined conversion. Seconds
// above 0 count from `origin` when it is known: the timestamp of the first sample a decode from
// the start hands out (a Vorbis decoder, for one, gives nothing for its first packet).
std::int64_t seconds_to_timestamp(double seconds, AVStream* st, std::optional<std::int64_t> origin = std::nullopt);

// a - b, or nothing when it does not fit (crafted timestamps).
std::optional<std::int64_t> difference(std::int64_t a, std::int64_t b);

// The stream's length as its header gives it; 0 when unknown.
std::chrono::nanoseconds stream_duration(const AVStream* st);

// The rate of a frame just received. The MPEG audio decoder labels a frame with the rate it held
// before it (the rate of the frame before a change, or after an open or a flush the stream's),
// and takes the frame's own rate once it has decoded it.
int rate_of(const AVCodecContext* decoder, const AVFrame* frame);

}  // namespace ostrel::audio
