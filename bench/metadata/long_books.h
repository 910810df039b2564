#pragma once
// 20-hour books with 300 chapters, made with ffmpeg in a folder of the caller's, and the
// ffprobe reference measured on them. Shared by the metadata and the command benchmarks.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace ostrel::bench {

inline constexpr int kLongBookChapters = 300;
inline constexpr int kLongBookSeconds = 20 * 3600;

inline bool run_command(const std::string& command) { return std::system(command.c_str()) == 0; }

inline bool ffmpeg_available() {
  return run_command("ffmpeg -version > /dev/null 2>&1") && run_command("ffprobe -version > /dev/null 2>&1");
}

// Makes "book.m4b" (AAC at 44.1 kHz, a chapter track) and, with `mp3`, "book.mp3" (22.05 kHz,
// ID3v2.3 CHAP frames) in `dir`: one minute encoded once, then copied in a loop to 20 hours.
inline bool make_long_books(const std::filesystem::path& dir, bool mp3) {
  const std::string d = dir.string();
  {
    std::ofstream meta(dir / "chapters.txt");
    meta << ";FFMETADATA1\ntitle=Long Book\nartist=Bench Author\n";
    const int step_ms = kLongBookSeconds / kLongBookChapters * 1000;
    for (int i = 0; i < kLongBookChapters; ++i) {
      meta << "[CHAPTER]\nTIMEBASE=1/1000\nSTART=" << i * step_ms << "\nEND=" << (i + 1) * step_ms
           << "\ntitle=Chapter number " << (i + 1) << "\n";
    }
  }
  const std::string ff = "ffmpeg -nostdin -v error -y ";
  const std::string loop = " -i " + d + "/chapters.txt -t " + std::to_string(kLongBookSeconds) +
                           " -map 0:a -map_metadata 1 -map_chapters 1 -c copy ";
  bool ok = run_command(ff + "-f lavfi -i sine=frequency=300:sample_rate=44100:duration=60 -ac 1 -c:a aac -b:a 16k " +
                        d + "/seg.aac") &&
            run_command(ff + "-stream_loop -1 -i " + d + "/seg.aac" + loop + d + "/book.m4b");
  if (ok && mp3) {
    ok = run_command(ff + "-f lavfi -i sine=frequency=300:sample_rate=22050:duration=60 -ac 1 -c:a libmp3lame -b:a 32k " +
                     d + "/seg.mp3") &&
         run_command(ff + "-stream_loop -1 -i " + d + "/seg.mp3" + loop + "-id3v2_version 3 " + d + "/book.mp3");
  }
  return ok;
}

// The median time of `command` over `runs` runs, after one that warms the cache; seconds.
inline double command_median_seconds(const std::string& command, int runs) {
  run_command(command);
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run_command(command);
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// The median time of `ffprobe -v quiet -show_chapters -show_format FILE` over 7 runs; seconds.
inline double ffprobe_median(const std::string& file) {
  return command_median_seconds("ffprobe -v quiet -show_chapters -show_format " + file + " > /dev/null", 7);
}

}  // namespace ostrel::bench
