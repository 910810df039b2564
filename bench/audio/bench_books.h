#pragma once
// What the audio benchmarks share: running ffmpeg to make their books.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace ostrel::audio::bench {

inline double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

inline void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
}

inline std::string ff() { return "ffmpeg -nostdin -hide_banner -loglevel error -y "; }

// An ffmpeg input of speech-like material (two tones and noise), stereo 44.1 kHz.
inline std::string speech_like_input(int seconds) {
  return "-f lavfi -i \"aevalsrc=0.3*sin(2*PI*220*t)*(0.6+0.4*sin(2*PI*0.5*t))+0.05*random(0)|"
         "0.3*sin(2*PI*330*t)+0.05*random(1):s=44100:d=" +
         std::to_string(seconds) + "\" ";
}

}  // namespace ostrel::audio::bench
