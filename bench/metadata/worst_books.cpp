// The worst book of each kind of chapter source, read as the page's scan reads it: an M4B whose
// chapter track holds as many samples as its tables may (100,000), an MP3 whose tag holds a
// Nero "chpl" box of the most entries with the longest titles, a FLAC whose comment block is
// full (16 MiB) of chapter comments, an Ogg Vorbis file with a comment packet of the same, an
// M4B whose tag holds 16 MiB of items. Goal: each within 1 s and at most 10,000 chapters
// (`chapters`), beside the scan of the same book without them in the same run
// (`plain_ms`). The ID3 "CHAP" one is BM_TrackInfoMostChapters.
//
// And a VBR MP3 of a minute (no info frame, so the scan measures it through the decoding
// library) whose leading tag holds a 255 MiB private frame: its scan and its load (the open of
// the decoding source) against the same book without the tag. Goal: within 1 s and 64 MB above
// it (`extra_MB`: the peak resident size over the step, less the size before it).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "audio/audio_status.h"
#include "audio/decoding_source.h"
#include "long_books.h"
#include "memory.h"
#include "support/tag_books.h"
#include "media/frame_index_cache.h"
#include "metadata/track_info.h"

namespace {

using namespace ostrel::metadata;
namespace fs = std::filesystem;
using Bytes = std::string;
using namespace ostrel::test_support::tag_books;

void write_all(const fs::path& path, const Bytes& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
Bytes read_all(const fs::path& path) { return ostrel::test_support::read_file(path); }

// Chapter comments, two per chapter, until `most_bytes` of them (each with its length word).
std::vector<Bytes> chapter_comments(std::size_t most_bytes) {
  std::vector<Bytes> out;
  std::size_t bytes = 0;
  for (std::size_t i = 0;; ++i) {
    const std::string n = std::to_string(100'000 + i);
    Bytes start = "CHAPTER" + n + "=00:00:01";
    Bytes name = "CHAPTER" + n + "NAME=Part " + std::to_string(i);
    if (bytes + 8 + start.size() + name.size() > most_bytes) return out;
    bytes += 8 + start.size() + name.size();
    out.push_back(std::move(start));
    out.push_back(std::move(name));
  }
}
struct WorstBooks {
  fs::path dir;
  std::vector<std::pair<std::string, fs::path>> books;  // name, path
  fs::path tagged;  // the 255 MiB tag
  fs::path untagged;
  bool ready = false;

  WorstBooks() {
    dir = fs::temp_directory_path() / ("ostrel_bench_worst_" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
    const std::vector<Bytes> comments = chapter_comments((16u << 20) - 64);
    write_all(dir / "comments.flac", flac_with(comment_block(comments)));
    write_all(dir / "plain.flac", read_all(kFixtures + "metadata/comments.flac"));
    write_all(dir / "comments.ogg", ogg_with(comment_block(comments)));
    write_all(dir / "plain.ogg", read_all(kFixtures + "metadata/comments.ogg"));
    // Three seconds of AAC, its movie box last; then the same with a chapter track of 100,000
    // samples of 8 bytes each (a title length and "Titled").
    const fs::path plain_m4b = dir / "plain.m4b";
    ready = ostrel::bench::ffmpeg_available() &&
            ostrel::bench::run_command("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=300:sample_rate=44100:duration=3 "
                                       "-c:a aac -b:a 16k " + plain_m4b.string());
    Bytes titles;
    for (int i = 0; i < 100'000; ++i) titles += Bytes("\0\x06", 2) + "Titled";
    write_all(dir / "track.m4b", mp4_with(plain_m4b, [](std::uint64_t at) { return chapter_trak(100'000, at); }, titles));
    // 16 MiB of free-form items in the movie's user data.
    Bytes items;
    for (int i = 0; items.size() < (16u << 20) - 128; ++i) {
      items += box("----", box("mean", Bytes(4, '\0') + "com.apple.iTunes") + box("name", Bytes(4, '\0') + "CHAPTER" + std::to_string(i)) +
                               box("data", be32(1) + Bytes(4, '\0') + "00:00:01"));
    }
    const Bytes udta = box("udta", box("meta", Bytes(4, '\0') + box("hdlr", Bytes(8, '\0') + "mdirappl" + Bytes(9, '\0')) + box("ilst", items)));
    write_all(dir / "items.m4b", mp4_with(plain_m4b, [&](std::uint64_t) { return udta; }, ""));
    // A "chpl" box of 500 entries with 255-byte titles in a private frame of an MP3's tag.
    const Bytes tone = read_all(kFixtures + "audio/tone.mp3");
    Bytes chpl = "chpl" + Bytes(4, '\0') + be32(500);
    for (std::uint32_t i = 0; i < 500; ++i) chpl += Bytes(4, '\0') + be32(i * 1000) + static_cast<char>(255) + Bytes(255, 'c');
    const Bytes priv = "PRIV" + be32(static_cast<std::uint32_t>(chpl.size() + 2)) + Bytes(2, '\0') + Bytes("x\0", 2) + chpl;
    Bytes tag("ID3\x03\x00\x00", 6);
    for (int shift = 21; shift >= 0; shift -= 7) tag.push_back(static_cast<char>((priv.size() >> shift) & 0x7F));
    write_all(dir / "chpl.mp3", tag + priv + tone);
    write_all(dir / "plain.mp3", tone);
    books = {{"flac_comments", dir / "comments.flac"}, {"flac_plain", dir / "plain.flac"},
             {"ogg_comments", dir / "comments.ogg"},   {"ogg_plain", dir / "plain.ogg"},
             {"mp4_chapter_track", dir / "track.m4b"}, {"mp4_tag_items", dir / "items.m4b"},
             {"mp4_plain", dir / "plain.m4b"},         {"mp3_chpl", dir / "chpl.mp3"},
             {"mp3_plain", dir / "plain.mp3"}};

    // A minute of VBR MP3 without an info frame, and the same after a tag holding a 255 MiB
    // private frame.
    untagged = dir / "vbr.mp3";
    tagged = dir / "vbr_255MiB_tag.mp3";
    ready = ready &&
            ostrel::bench::run_command("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=300:sample_rate=44100:duration=60 "
                                       "-c:a libmp3lame -q:a 4 -write_xing 0 -id3v2_version 0 -map_metadata -1 " + untagged.string());
    if (ready) {
      const Bytes audio = read_all(untagged);
      const std::uint32_t frame_body = (255u << 20) - 10 - 10;
      std::ofstream out(tagged, std::ios::binary);
      Bytes head("ID3\x03\x00\x00", 6);
      for (int shift = 21; shift >= 0; shift -= 7) head.push_back(static_cast<char>(((frame_body + 10) >> shift) & 0x7F));
      head += "PRIV" + be32(frame_body) + Bytes(2, '\0') + Bytes("x\0", 2);
      out << head;
      const Bytes block(1 << 20, 'p');
      for (std::uint32_t left = frame_body - 2; left > 0;) {
        const std::uint32_t n = std::min<std::uint32_t>(left, static_cast<std::uint32_t>(block.size()));
        out.write(block.data(), n);
        left -= n;
      }
      out << audio;
    }
  }
  ~WorstBooks() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

WorstBooks& worst() {
  static WorstBooks w;
  return w;
}

double median_ms(const std::function<void()>& step, int rounds) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    step();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void worst_book(benchmark::State& state, const std::string& name, const std::string& plain) {
  WorstBooks& w = worst();
  if (!w.ready) {
    state.SkipWithError("ffmpeg failed to make the books");
    return;
  }
  fs::path book;
  fs::path reference;
  for (const auto& [n, p] : w.books) {
    if (n == name) book = p;
    if (n == plain) reference = p;
  }
  std::size_t chapters = 0;
  // Kept across the rounds, as the program keeps them.
  ostrel::media::FrameIndexCache indexes;
  const ostrel::Result<TrackInfo> first = read_track_metadata(book.string(), {}, &indexes);  // also warms the cache
  if (!first) {
    state.SkipWithError("not read");
    return;
  }
  chapters = first->chapters.size();
  const double plain_ms = median_ms([&] { benchmark::DoNotOptimize(read_track_metadata(reference.string(), {}, &indexes)); }, 9);
  double ms = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(read_track_metadata(book.string(), {}, &indexes));
    ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  ms /= static_cast<double>(state.iterations());
  state.counters["chapters"] = static_cast<double>(chapters);
  state.counters["file_MB"] = static_cast<double>(fs::file_size(book)) / 1e6;
  state.counters["scan_ms"] = ms;
  state.counters["plain_ms"] = plain_ms;
  state.counters["x_of_plain"] = ms / plain_ms;
}

enum class Step { Scan, Load };

void big_tag(benchmark::State& state, Step step) {
  WorstBooks& w = worst();
  if (!w.ready) {
    state.SkipWithError("ffmpeg failed to make the book");
    return;
  }
  auto run = [&](const fs::path& book) {
    // Given no frame indexes, each scan walks the book, as a first one does.
    if (step == Step::Scan) {
      const ostrel::Result<TrackInfo> info = read_track_metadata(book.string());
      return info ? info->duration : -1.0;
    }
    const auto opened = ostrel::audio::DecodingSource::open(book.string(), 0, std::make_shared<ostrel::audio::SharedLevels>());
    return opened ? 1.0 : -1.0;
  };
  // Each step once first, so the file's pages are cached; the same answer for both books.
  if (run(w.tagged) != run(w.untagged) || run(w.untagged) < 0) {
    state.SkipWithError("the two books were not read alike");
    return;
  }
  auto measure = [&](const fs::path& book, double& extra_mb) {
    ostrel::bench::reset_peak_memory();
    const double before = ostrel::bench::status_mb("VmRSS:");
    const double ms = median_ms([&] { benchmark::DoNotOptimize(run(book)); }, 5);
    extra_mb = ostrel::bench::status_mb("VmHWM:") - before;
    return ms;
  };
  double plain_mb = 0;
  double tagged_mb = 0;
  const double plain_ms = measure(w.untagged, plain_mb);
  double ms = 0;
  for (auto _ : state) ms = measure(w.tagged, tagged_mb);
  state.counters["tag_MiB"] = static_cast<double>(fs::file_size(w.tagged) - fs::file_size(w.untagged)) / (1 << 20);
  state.counters["ms"] = ms;
  state.counters["plain_ms"] = plain_ms;
  state.counters["ms_over_plain"] = ms - plain_ms;
  state.counters["extra_MB"] = tagged_mb;
  state.counters["plain_extra_MB"] = plain_mb;
  state.counters["MB_over_plain"] = tagged_mb - plain_mb;
}

}  // namespace

BENCHMARK_CAPTURE(worst_book, mp4_chapter_track_100000, "mp4_chapter_track", "mp4_plain")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(worst_book, mp4_tag_items_16MiB, "mp4_tag_items", "mp4_plain")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(worst_book, mp3_chpl_500, "mp3_chpl", "mp3_plain")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(worst_book, flac_comments_16MiB, "flac_comments", "flac_plain")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(worst_book, ogg_comments_16MiB, "ogg_comments", "ogg_plain")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(big_tag, scan_255MiB_tag, Step::Scan)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(big_tag, load_255MiB_tag, Step::Load)->Unit(benchmark::kMillisecond)->Iterations(1);
