// Measures the playback engine on long generated books:
//  - decode throughput of DecodingSource (every sample pulled, metering included) as a ratio to
//    `ffmpeg -i FILE -f f32le -y /dev/null` on the same file in the same run (goal: >= 0.8);
//  - load-at-offset latency, what every seek costs, at 50 random offsets in a 10-hour book
//    (goal: p99 < 50 ms), and the cost of a book's first load for comparison;
//  - in a 10-hour VBR MP3, the first seek (which walks the frame headers) as a ratio to one
//    `cat FILE > /dev/null` of the cached file (goal: <= 1.5), and 200 later seeks (goal: p99 < 5 ms);
//  - CPU time of the output path (sink, the decoding thread and metering) per second of playback
//    at 1x (goal: < 1% of one core).
// The files are made at run time in a temporary folder and removed at the end.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "audio/decoding_source.h"
#include "audio/playback_sink.h"
#include "bench_books.h"

namespace fs = std::filesystem;
using ostrel::audio::DecodingSource;
using ostrel::audio::PlaybackSink;
using ostrel::audio::SharedLevels;
using Clock = std::chrono::steady_clock;
using ostrel::audio::bench::ff;
using ostrel::audio::bench::run;
using ostrel::audio::bench::seconds_since;

namespace {

// Joins `copies` copies of `chunk` into `out` without re-encoding.
void concat(const fs::path& chunk, int copies, const fs::path& out) {
  const fs::path list = out.string() + ".txt";
  {
    std::ofstream l(list);
    for (int i = 0; i < copies; ++i) l << "file '" << chunk.string() << "'\n";
  }
  run(ff() + "-f concat -safe 0 -i '" + list.string() + "' -c copy -f " +
      (out.extension() == ".mp3" ? "mp3" : "mp4") + " '" + out.string() + "'");
}

struct Book {
  const char* name;
  fs::path hour;
  fs::path ten_hours;
};

std::vector<Book> make_books(const fs::path& dir) {
  // Six minutes of speech-like material.
  const std::string src = ostrel::audio::bench::speech_like_input(360);
  if (!fs::exists(dir / "ten.m4b")) {
    run(ff() + src + "-c:a libmp3lame -b:a 128k '" + (dir / "six_minutes.mp3").string() + "'");
    run(ff() + src + "-c:a aac -b:a 96k -f mp4 '" + (dir / "six_minutes.m4b").string() + "'");
  } else {
    return {{"MP3 128k", dir / "hour.mp3", dir / "ten.mp3"}, {"AAC M4B 96k", dir / "hour.m4b", dir / "ten.m4b"}};
  }
  std::vector<Book> books = {{"MP3 128k", dir / "hour.mp3", dir / "ten.mp3"},
                             {"AAC M4B 96k", dir / "hour.m4b", dir / "ten.m4b"}};
  for (const char* ext : {".mp3", ".m4b"}) {
    concat(dir / (std::string("six_minutes") + ext), 10, dir / (std::string("hour") + ext));
    concat(dir / (std::string("hour") + ext), 10, dir / (std::string("ten") + ext));
  }
  return books;
}

// Ten hours of VBR MP3 (mono speech-like material), joined by ffmpeg into one file with one
// Xing header.
fs::path make_vbr_book(const fs::path& dir) {
  const fs::path book = dir / "ten_vbr.mp3";
  if (fs::exists(book)) return book;
  run(ff() + ostrel::audio::bench::speech_like_input(360) + "-ac 1 -c:a libmp3lame -q:a 6 '" +
      (dir / "six_minutes_vbr.mp3").string() + "'");
  concat(dir / "six_minutes_vbr.mp3", 10, dir / "hour_vbr.mp3");
  concat(dir / "hour_vbr.mp3", 10, book);
  return book;
}

// Seconds to read the whole file once with `cat`, its pages cached (best of 3 after a warm-up).
double cat_seconds(const fs::path& file) {
  const std::string command = "cat '" + file.string() + "' > /dev/null";
  run(command);
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    const auto t0 = Clock::now();
    run(command);
    best = std::min(best, seconds_since(t0));
  }
  return best;
}

double ffmpeg_decode_seconds(const fs::path& file) {
  const auto t0 = Clock::now();
  run(ff() + "-i '" + file.string() + "' -f f32le -y /dev/null");
  return seconds_since(t0);
}

double our_decode_seconds(const fs::path& file, std::size_t& samples) {
  auto levels = std::make_shared<SharedLevels>();
  const auto t0 = Clock::now();
  auto src = DecodingSource::open(file.string(), 0.0, levels);
  if (!src) {
    std::fprintf(stderr, "%s\n", src.error().c_str());
    std::exit(1);
  }
  samples = 0;
  // Every sample is stored, as a consumer would; the ring keeps the loop from being optimised away.
  std::vector<float> ring(4096);
  // The samples are taken as the decoding thread makes them ready.
  for (;;) {
    if (auto s = (*src)->next_sample()) {
      ring[samples++ & 4095] = *s;
    } else if ((*src)->has_ended()) {
      break;
    } else {
      std::this_thread::yield();
    }
  }
  const double t = seconds_since(t0);
  float sum = 0.0f;
  for (float v : ring) sum += v;
  if (sum == 12345.678f) std::puts("");
  return t;
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
  return v[i];
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // progress shows while it runs
  // --dir DIR keeps the books in DIR and reuses them on the next run.
  const bool keep = argc > 2 && std::string(argv[1]) == "--dir";
  const fs::path dir = keep ? fs::path(argv[2])
                            : fs::temp_directory_path() / ("ostrel-audio-bench-" + std::to_string(std::time(nullptr)));
  fs::create_directories(dir);
  auto t0 = Clock::now();
  const auto books = make_books(dir);
  std::printf("made the books in %.1f s (in %s)\n\n", seconds_since(t0), dir.string().c_str());

  std::printf("== decode throughput, 1-hour files (best of 3, taken in turns)\n");
  for (const auto& b : books) {
    double ours = 1e9, theirs = 1e9;
    std::size_t samples = 0;
    for (int i = 0; i < 3; ++i) {
      theirs = std::min(theirs, ffmpeg_decode_seconds(b.hour));
      ours = std::min(ours, our_decode_seconds(b.hour, samples));
    }
    std::printf("%-12s ffmpeg %.2f s, DecodingSource %.2f s (%zu samples, %.0fx real time): ratio %.2f\n", b.name,
                theirs, ours, samples, 3600.0 / ours, theirs / ours);
  }

  std::printf("\n== load at offset, 10-hour files, 50 random offsets\n");
  std::mt19937 rng(20261216);
  std::uniform_real_distribution<double> offset(0.0, 36000.0);
  for (const auto& b : books) {
    auto levels = std::make_shared<SharedLevels>();
    // A seek reloads the book that plays, taking over its container, as the engine does.
    auto playing = DecodingSource::open(b.ten_hours.string(), 1.0, levels);
    if (!playing) return 1;
    std::unique_ptr<DecodingSource> previous = std::move(playing.value());
    std::vector<double> seek_ms, cold_ms;
    for (int i = 0; i < 50; ++i) {
      const double at = offset(rng);
      auto t = Clock::now();
      auto src = DecodingSource::open(b.ten_hours.string(), at, levels, std::move(previous));
      seek_ms.push_back(seconds_since(t) * 1000.0);
      if (!src) {
        std::fprintf(stderr, "%s\n", src.error().c_str());
        return 1;
      }
      previous = std::move(src.value());
      if (i < 10) {
        // A load of a book that is not playing yet probes the file from scratch.
        t = Clock::now();
        auto cold = DecodingSource::open(b.ten_hours.string(), at, levels);
        cold_ms.push_back(seconds_since(t) * 1000.0);
      }
    }
    std::printf("%-12s seek (reload of the playing book): p50 %.1f ms, p99 %.1f ms, max %.1f ms\n", b.name,
                percentile(seek_ms, 0.5), percentile(seek_ms, 0.99), *std::max_element(seek_ms.begin(), seek_ms.end()));
    std::printf("%-12s first load of the book (10 offsets): p50 %.1f ms, max %.1f ms\n", b.name,
                percentile(cold_ms, 0.5), *std::max_element(cold_ms.begin(), cold_ms.end()));
  }

  {
    const fs::path vbr = make_vbr_book(dir);
    std::printf("\n== VBR MP3, 10 hours (%.0f MB): the first seek to 90 %% of it, then 200 random seeks, "
                "beside one read of the file\n",
                static_cast<double>(fs::file_size(vbr)) / 1e6);
    const double read_s = cat_seconds(vbr);
    auto levels = std::make_shared<SharedLevels>();
    // The book plays from its start; the first seek walks its frames, as none was needed before.
    // Best of 3 like the read: a new modification time each time, so the walk is not skipped.
    double first_s = 1e9;
    std::unique_ptr<DecodingSource> previous;
    for (int i = 0; i < 3; ++i) {
      fs::last_write_time(vbr, fs::last_write_time(vbr) + std::chrono::seconds(1));
      previous.reset();
      auto playing = DecodingSource::open(vbr.string(), 0.0, levels);
      if (!playing) return 1;
      const auto t0 = Clock::now();
      auto first = DecodingSource::open(vbr.string(), 0.9 * 36000.0, levels, std::move(playing.value()));
      first_s = std::min(first_s, seconds_since(t0));
      if (!first) return 1;
      previous = std::move(first.value());
    }
    auto t = Clock::now();
    std::vector<double> seek_ms;
    for (int i = 0; i < 200; ++i) {
      const double at = offset(rng);
      t = Clock::now();
      auto src = DecodingSource::open(vbr.string(), at, levels, std::move(previous));
      seek_ms.push_back(seconds_since(t) * 1000.0);
      if (!src) return 1;
      previous = std::move(src.value());
    }
    std::printf("VBR MP3      first seek to 90 %% (best of 3): %.1f ms; cat FILE > /dev/null (cached, best of 3): %.1f ms: "
                "ratio %.2f (goal at most 1.5)\n",
                first_s * 1000.0, read_s * 1000.0, first_s / read_s);
    std::printf("VBR MP3      later seeks (200): p50 %.1f ms, p99 %.1f ms, max %.1f ms (goal p99 below 5 ms)\n",
                percentile(seek_ms, 0.5), percentile(seek_ms, 0.99), *std::max_element(seek_ms.begin(), seek_ms.end()));
  }

  std::printf("\n== output path CPU per second of playback at 1x (48 kHz stereo device, 1024-frame callbacks)\n");
  for (const auto& b : books) {
    auto levels = std::make_shared<SharedLevels>();
    auto src = DecodingSource::open(b.hour.string(), 600.0, levels);
    if (!src) return 1;
    PlaybackSink sink(48000, 2);
    sink.append(std::move(src.value()));
    std::vector<float> buf(1024 * 2);
    const double playback_s = 600.0;
    const auto blocks = static_cast<std::size_t>(playback_s * 48000 / 1024);
    const std::clock_t c0 = std::clock();
    // The decoding thread's time counts too; a call that found nothing ready is made again after
    // a sleep, which costs no CPU.
    for (std::size_t played = 0; played < blocks;) {
      const std::size_t short_calls = sink.underruns();
      sink.render(buf.data(), 1024);
      if (sink.underruns() == short_calls) {
        ++played;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    const double cpu_s = static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC;
    std::printf("%-12s %.3f ms of CPU per second of playback = %.3f%% of one core\n", b.name,
                cpu_s / playback_s * 1000.0, cpu_s / playback_s * 100.0);
  }

  if (!keep) fs::remove_all(dir);
  return 0;
}
