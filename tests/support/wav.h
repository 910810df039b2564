#pragma once
// Generated books for tests: 16-bit PCM WAV files of known samples.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>

namespace ostrel::test_support {

// Writes a 16-bit PCM WAV file whose sample for (frame, channel) is `sample(frame, channel)`.
template <class F>
void write_wav(const std::filesystem::path& path, std::size_t frames, std::uint16_t channels, std::uint32_t rate,
               F sample) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const auto put = [&](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  const auto data_bytes = static_cast<std::uint32_t>(frames * channels * 2);
  out << "RIFF";
  put(36 + data_bytes, 4);
  out << "WAVEfmt ";
  put(16, 4);
  put(1, 2);  // PCM
  put(channels, 2);
  put(rate, 4);
  put(rate * channels * 2, 4);
  put(channels * 2u, 2);
  put(16, 2);
  out << "data";
  put(data_bytes, 4);
  for (std::size_t f = 0; f < frames; ++f) {
    for (std::uint16_t c = 0; c < channels; ++c) {
      const double v = std::clamp(static_cast<double>(sample(f, c)), -1.0, 32767.0 / 32768.0);
      put(static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(v * 32768.0))) & 0xffff, 2);
    }
  }
}

}  // namespace ostrel::test_support
