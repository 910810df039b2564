// Plays one audio file from start to end through the real output path: AudioHandle, the audio
// thread, the SDL device and its callback. Without SDL_AUDIODRIVER it uses SDL's dummy driver,
// which pulls in real time without a sound card.
//   audio_play FILE [DURATION_SECONDS]
// The duration defaults to the file's own; the program ends when the engine reports the end.

#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "audio/audio_handle.h"
#include "audio/decoding_source.h"

using namespace ostrel::audio;
using ostrel::Status;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: audio_play FILE [DURATION_SECONDS]\n");
    return 2;
  }
  SDL_setenv("SDL_AUDIODRIVER", "dummy", 0);
  const std::string path = argv[1];
  double duration = argc > 2 ? std::atof(argv[2]) : 0.0;
  if (duration <= 0) {
    auto probe = DecodingSource::open(path, 0.0, std::make_shared<SharedLevels>());
    if (probe && (*probe)->total_duration()) duration = std::chrono::duration<double>(*(*probe)->total_duration()).count();
  }
  auto handle = AudioHandle::spawn();
  if (!handle) {
    std::fprintf(stderr, "%s\n", handle.error().c_str());
    return 1;
  }
  if (Status s = handle->load(path, 0.0, duration); !s) {
    std::fprintf(stderr, "%s\n", s.error().c_str());
    return 1;
  }
  const auto t0 = std::chrono::steady_clock::now();
  if (Status s = handle->play(); !s) {
    std::fprintf(stderr, "%s\n", s.error().c_str());
    return 1;
  }
  std::printf("playing %s (%.3f s) through the %s driver\n", path.c_str(), duration,
              SDL_getenv("SDL_AUDIODRIVER"));
  AudioStatus st;
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    st = handle->status();
    const AudioLevels l = st.levels.value_or(AudioLevels{});
    std::printf("  %7.3f s  playing=%d  L %.3f R %.3f\n", st.current_time, st.is_playing, l.left, l.right);
  } while (st.is_playing);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("ended at %.3f s after %.3f s of wall time\n", st.current_time, wall);
  std::fflush(stdout);
  // The audio thread is never joined; end without running destructors under it.
  std::_Exit(0);
}
