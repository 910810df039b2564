// Reading the TrackInfo of 20-hour books (an M4B with 300 chapters in a chapter track, an MP3
// with 300 ID3v2 CHAP frames) against `ffprobe -v quiet -show_chapters -show_format FILE` on the
// same files in the same run, and the raw CHAP scan over 16 MiB of adversarial bytes (the most
// chapters any file gives also read as the page's scan reads it, with its answer's size); and the
// exact length of 20 hours of VBR MP3 parts joined with cat against `ffprobe -count_packets`
// and one plain read of the file (`x_of_plain_read`, goal <= 1.5).
//
// Files of no audio under audio names (a 4 GiB sparse file and a 1 GiB file of written zeros,
// each as .mp3, .aac and .m4b): the TrackInfo read and the load's open of each, beside the
// TrackInfo read of a real 1-hour MP3 in the same run. Goal: each at most 100 ms and at most 50 MB
// above the memory in use before it (`extra_MB`, the peak resident size over it); `x_of_1h_mp3`
// is the time over the real MP3's.
//
// The books are made at start with ffmpeg (about a minute) in a temporary folder that is removed
// at exit. Each TrackInfo benchmark reports `x_faster_than_ffprobe`: ffprobe's median time over
// ours. Stage benchmarks (tags, chapters, movie-box properties, decoder probe) show where the
// time goes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "audio/audio_status.h"
#include "audio/decoding_source.h"
#include "json/writer.h"
#include "long_books.h"
#include "memory.h"
#include "media/frame_index_cache.h"
#include "metadata/chapter_readers.h"
#include "metadata/mp4_audio_properties.h"
#include "metadata/mp4_boxes.h"
#include "metadata/mp4_chapters.h"
#include "metadata/probe.h"
#include "metadata/tag_reader.h"
#include "metadata/track_info.h"

namespace {

using namespace ostrel::metadata;
namespace fs = std::filesystem;

constexpr int kChapters = ostrel::bench::kLongBookChapters;
using ostrel::bench::run_command;

struct Books {
  fs::path dir;
  std::string m4b;
  std::string mp3;
  std::string joined;  // 20 one-hour VBR MP3 parts joined with cat
  bool ready = false;
  double ffprobe_m4b_s = 0;
  double ffprobe_mp3_s = 0;
  double joined_count_packets_s = 0;
  double joined_read_s = 0;

  Books() {
    if (!ostrel::bench::ffmpeg_available()) {
      std::fprintf(stderr, "ffmpeg and ffprobe are needed to make the books\n");
      return;
    }
    std::random_device rd;
    dir = fs::temp_directory_path() / ("ostrel_bench_metadata_" + std::to_string(rd()));
    fs::create_directories(dir);
    std::fprintf(stderr, "making two 20-hour books in %s ...\n", dir.c_str());
    ready = ostrel::bench::make_long_books(dir, true);
    m4b = (dir / "book.m4b").string();
    mp3 = (dir / "book.mp3").string();
    if (!ready) {
      std::fprintf(stderr, "ffmpeg failed to make the books\n");
      return;
    }
    ffprobe_m4b_s = ostrel::bench::ffprobe_median(m4b);
    ffprobe_mp3_s = ostrel::bench::ffprobe_median(mp3);
    // Each part with its own tag and Xing header, which counts that part alone.
    const std::string d = dir.string();
    const std::string ff = "ffmpeg -nostdin -v error -y ";
    joined = d + "/joined.mp3";
    ready = run_command(ff + "-f lavfi -i \"sine=frequency=220:sample_rate=22050:duration=60,volume=0.5\" -f lavfi " +
                        "-i \"anoisesrc=r=22050:d=60:a=0.05\" -filter_complex amix=inputs=2 -ac 1 -c:a libmp3lame -q:a 6 " +
                        d + "/minute.mp3") &&
            run_command(ff + "-stream_loop 59 -i " + d + "/minute.mp3 -c copy " + d + "/part.mp3");
    if (ready) {
      std::string parts;
      for (int i = 0; i < 20; ++i) parts += " " + d + "/part.mp3";
      ready = run_command("cat" + parts + " > " + joined);
    }
    if (!ready) {
      std::fprintf(stderr, "ffmpeg failed to make the joined book\n");
      return;
    }
    joined_count_packets_s = ostrel::bench::command_median_seconds(
        "ffprobe -v quiet -count_packets -show_entries stream=nb_read_packets " + joined + " > /dev/null", 3);
    joined_read_s = ostrel::bench::command_median_seconds("cat " + joined + " > /dev/null", 3);
  }

  ~Books() {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

Books& books() {
  static Books b;
  return b;
}

void track_info(benchmark::State& state, const std::string& file, double ffprobe_s) {
  if (!books().ready) {
    state.SkipWithError("no books");
    return;
  }
  const ostrel::Result<TrackInfo> check = read_track_metadata(file);
  if (!check || check->chapters.size() != kChapters) {
    state.SkipWithError("the book's chapters were not read");
    return;
  }
  // The M4B's properties come from its movie box; they must match what the decoder library says.
  const std::optional<StreamProbe> library = probe_stream_properties(file);
  if (!library || !library->duration_s || std::abs(*library->duration_s - check->duration) > 0.05 ||
      library->channels != check->channels) {
    state.SkipWithError("duration or channels differ from the decoder library's");
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(read_track_metadata(file));
  const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                      static_cast<double>(state.iterations());
  state.counters["ffprobe_ms"] = ffprobe_s * 1000;
  state.counters["x_faster_than_ffprobe"] = ffprobe_s / ours;
}

void BM_TrackInfoM4b20h(benchmark::State& state) { track_info(state, books().m4b, books().ffprobe_m4b_s); }
void BM_TrackInfoMp320h(benchmark::State& state) { track_info(state, books().mp3, books().ffprobe_mp3_s); }

void ffprobe(benchmark::State& state, const std::string& file) {
  if (!books().ready) {
    state.SkipWithError("no books");
    return;
  }
  const std::string command = "ffprobe -v quiet -show_chapters -show_format " + file + " > /dev/null";
  for (auto _ : state) benchmark::DoNotOptimize(run_command(command));
}
void BM_FfprobeM4b20h(benchmark::State& state) { ffprobe(state, books().m4b); }
void BM_FfprobeMp320h(benchmark::State& state) { ffprobe(state, books().mp3); }

// The exact length of 20 hours of joined VBR parts, from a walk of every frame header, against
// `ffprobe -count_packets`, which reads every frame too, and one plain read of the file.
void BM_TrackInfoJoinedVbrMp320h(benchmark::State& state) {
  if (!books().ready) {
    state.SkipWithError("no books");
    return;
  }
  // Twenty times a part's length (its own header agrees with it), but for the encoder's delay,
  // which only the first part's start loses.
  const ostrel::Result<TrackInfo> part = read_track_metadata((books().dir / "part.mp3").string());
  const ostrel::Result<TrackInfo> check = read_track_metadata(books().joined);
  if (!check || !part || std::abs(check->duration - 20 * part->duration) > 2.0) {
    state.SkipWithError("the joined book's length is not that of its parts");
    return;
  }
  // Each round measures as a first scan does: given no frame indexes, it keeps none for the next.
  double ours_s = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(read_track_metadata(books().joined));
    ours_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double ours = ours_s / static_cast<double>(state.iterations());
  state.counters["length_s"] = check->duration;
  state.counters["count_packets_ms"] = books().joined_count_packets_s * 1000;
  state.counters["x_faster_than_count_packets"] = books().joined_count_packets_s / ours;
  state.counters["read_ms"] = books().joined_read_s * 1000;
  state.counters["x_of_plain_read"] = ours / books().joined_read_s;
}

// Stages of the M4B read.
void BM_M4bStageTags(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(read_tags(books().m4b));
}
void BM_M4bStageChapters(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(read_mp4_chapters(books().m4b));
}
void BM_M4bStageMovieProperties(benchmark::State& state) {
  for (auto _ : state) {
    const std::unique_ptr<ByteSource> source = open_file_source(books().m4b);
    const std::optional<std::vector<std::uint8_t>> moov = source ? read_movie_box(*source) : std::nullopt;
    benchmark::DoNotOptimize(moov ? read_mp4_audio_properties(*moov) : std::nullopt);
  }
}
// The decoder library's probe, now only the fallback for MP4 files.
void BM_M4bStageProbe(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(probe_stream_properties(books().m4b));
}
void BM_Mp3StageRawScan(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(scan_raw_chapters(books().mp3));
}

// 16 MiB of "CHAP" patterns with a single zero byte at the very end: read literally, the
// element-id rule searches to the end for every pattern (about 2 million of them).
std::vector<std::uint8_t> chap_without_zeros() {
  std::vector<std::uint8_t> buffer(RAW_SCAN_LIMIT);
  const std::uint8_t pattern[8] = {'C', 'H', 'A', 'P', 1, 1, 1, 1};
  for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = pattern[i % 8];
  buffer.back() = 0;
  return buffer;
}

// 16 MiB of small CHAP frames, each with a UTF-16 title whose claimed size runs to the end of
// the buffer.
std::vector<std::uint8_t> chap_long_utf16_titles() {
  std::vector<std::uint8_t> frame = {'C', 'H', 'A', 'P', 0, 0, 1, 1, 0, 0, 'a', 0, 0, 0, 0, 1};
  frame.resize(10 + 257, 'x');
  const std::uint8_t tit2[] = {'T', 'I', 'T', '2', 0x7F, 0xFF, 0xFF, 0xFF, 0, 0, 1, 0xFF, 0xFE};
  std::copy(std::begin(tit2), std::end(tit2), frame.begin() + 10 + 2 + 16);
  std::vector<std::uint8_t> buffer;
  buffer.reserve(RAW_SCAN_LIMIT);
  while (buffer.size() + frame.size() <= RAW_SCAN_LIMIT) buffer.insert(buffer.end(), frame.begin(), frame.end());
  return buffer;
}

void BM_ChapScanAdversarialNoZeros16MiB(benchmark::State& state) {
  const std::vector<std::uint8_t> buffer = chap_without_zeros();
  for (auto _ : state) benchmark::DoNotOptimize(scan_id3_chap_frames(buffer));
}
void BM_ChapScanAdversarialUtf16Titles16MiB(benchmark::State& state) {
  const std::vector<std::uint8_t> buffer = chap_long_utf16_titles();
  std::size_t chapters = 0;
  for (auto _ : state) chapters = scan_id3_chap_frames(buffer).size();
  state.counters["chapters"] = static_cast<double>(chapters);
}

// The most chapters any file gives: 16 MiB of "CHAP" followed by 13 zero bytes, each read as
// a frame of its own (about 987,000 of them read literally).
std::vector<std::uint8_t> chap_most_frames() {
  std::vector<std::uint8_t> buffer(RAW_SCAN_LIMIT, 0);
  for (std::size_t at = 0; at + 17 <= buffer.size(); at += 17) std::memcpy(buffer.data() + at, "CHAP", 4);
  return buffer;
}

void BM_ChapScanAdversarialMostFrames16MiB(benchmark::State& state) {
  const std::vector<std::uint8_t> buffer = chap_most_frames();
  std::size_t chapters = 0;
  for (auto _ : state) chapters = scan_id3_chap_frames(buffer).size();
  state.counters["chapters"] = static_cast<double>(chapters);
}

// The same patterns in a private frame of a 17 MB MP3's tag, read whole as the page's scan
// reads it (tags, chapters, length), and its TrackInfo answer written as the command writes it:
// the time and the answer's size, beside the scan of a short MP3 without the tag.
void BM_TrackInfoMostChapters(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / ("ostrel_bench_chapters_" + std::to_string(std::random_device{}()));
  fs::create_directories(dir);
  const std::string tone = std::string(OSTREL_SOURCE_DIR) + "/tests/fixtures/audio/tone.mp3";
  std::ifstream in(tone, std::ios::binary);
  const std::string audio((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::vector<std::uint8_t> patterns = chap_most_frames();
  std::string frame = "PRIV";
  const std::uint32_t body = static_cast<std::uint32_t>(patterns.size() + 2);
  for (int shift = 24; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((body >> shift) & 0xFF));
  frame += std::string("\0\0x\0", 4);  // flags, then the owner "x"
  frame.append(reinterpret_cast<const char*>(patterns.data()), patterns.size());
  std::string tag("ID3\x03\x00\x00", 6);
  for (int shift = 21; shift >= 0; shift -= 7) tag.push_back(static_cast<char>((frame.size() >> shift) & 0x7F));
  const std::string book = (dir / "chapters.mp3").string();
  const std::string plain = (dir / "plain.mp3").string();
  std::ofstream(book, std::ios::binary) << tag << frame << audio;
  std::ofstream(plain, std::ios::binary) << audio;
  auto answer_bytes = [](const std::string& file) -> std::size_t {
    const ostrel::Result<TrackInfo> info = read_track_metadata(file);
    if (!info) return 0;
    ostrel::json::Writer writer;
    write_track_info(*info, writer);
    return writer.text().size();
  };
  const auto plain_start = std::chrono::steady_clock::now();
  constexpr int kPlainRounds = 20;
  for (int i = 0; i < kPlainRounds; ++i) benchmark::DoNotOptimize(answer_bytes(plain));
  const double plain_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - plain_start).count() / kPlainRounds;
  std::size_t bytes = 0;
  std::size_t chapters = 0;
  for (auto _ : state) {
    bytes = answer_bytes(book);
    state.PauseTiming();
    if (const ostrel::Result<TrackInfo> info = read_track_metadata(book)) chapters = info->chapters.size();
    state.ResumeTiming();
  }
  state.counters["chapters"] = static_cast<double>(chapters);
  state.counters["answer_KB"] = static_cast<double>(bytes) / 1024.0;
  state.counters["file_MB"] = static_cast<double>(fs::file_size(book)) / 1e6;
  state.counters["plain_mp3_ms"] = plain_s * 1e3;
  std::error_code ec;
  fs::remove_all(dir, ec);
}

using ostrel::bench::reset_peak_memory;
using ostrel::bench::status_mb;

struct JunkFiles {
  fs::path dir;
  std::string hour_mp3;
  double hour_mp3_ms = 0;
  bool ready = false;

  JunkFiles() {
    std::random_device rd;
    dir = fs::temp_directory_path() / ("ostrel_bench_junk_" + std::to_string(rd()));
    fs::create_directories(dir);
    // One file per content, under each name, so the 1 GiB of zeros is written once.
    const fs::path sparse = dir / "sparse";
    const fs::path zeros = dir / "zeros";
    std::ofstream(sparse).close();
    fs::resize_file(sparse, std::uintmax_t{4} << 30);
    {
      std::ofstream out(zeros, std::ios::binary);
      const std::vector<char> block(1 << 20, '\0');
      for (int i = 0; i < 1024; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    for (const char* ext : {".mp3", ".aac", ".m4b"}) {
      fs::create_hard_link(sparse, dir / (std::string("sparse_4GiB") + ext));
      fs::create_hard_link(zeros, dir / (std::string("zeros_1GiB") + ext));
    }
    // Containers whose readers search for their first page or chunk, and junk that looks like
    // frame syncs everywhere (all 0xFF) or like a FLAC frame here and there (random bytes).
    for (const char* ext : {".ogg", ".opus", ".wav", ".flac"}) fs::create_hard_link(zeros, dir / (std::string("zeros_1GiB") + ext));
    {
      std::ofstream ff_out(dir / "ff_64MiB.mp3", std::ios::binary);
      const std::vector<char> ones(1 << 20, '\xFF');
      for (int i = 0; i < 64; ++i) ff_out.write(ones.data(), static_cast<std::streamsize>(ones.size()));
      std::ofstream noise_out(dir / "random_64MiB.flac", std::ios::binary);
      std::mt19937 random(64);
      std::vector<char> noise(1 << 20);
      for (int i = 0; i < 64; ++i) {
        for (char& c : noise) c = static_cast<char>(random() & 0xFF);
        noise_out.write(noise.data(), static_cast<std::streamsize>(noise.size()));
      }
    }
    hour_mp3 = (dir / "hour.mp3").string();
    const std::string ff = "ffmpeg -nostdin -v error -y ";
    ready = ostrel::bench::ffmpeg_available() &&
            run_command(ff + "-f lavfi -i sine=frequency=300:sample_rate=44100:duration=60 -ac 2 -c:a libmp3lame -b:a 64k " +
                        (dir / "minute.mp3").string()) &&
            run_command(ff + "-stream_loop -1 -i " + (dir / "minute.mp3").string() + " -t 3600 -c copy -metadata title=Hour " +
                        hour_mp3);
    if (!ready) {
      std::fprintf(stderr, "ffmpeg failed to make the 1-hour MP3\n");
      return;
    }
    std::vector<double> times;
    for (int i = 0; i < 8; ++i) {
      const auto start = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(read_track_metadata(hour_mp3));
      times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    hour_mp3_ms = times[times.size() / 2];
  }

  ~JunkFiles() {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

JunkFiles& junk_files() {
  static JunkFiles j;
  return j;
}

enum class JunkStep { Scan, Load };

void junk_file(benchmark::State& state, const std::string& name, JunkStep step) {
  JunkFiles& j = junk_files();
  if (!j.ready) {
    state.SkipWithError("no reference MP3");
    return;
  }
  const std::string path = (j.dir / name).string();
  // Each must be answered as unreadable, not merely fast.
  if (step == JunkStep::Scan) {
    const ostrel::Result<TrackInfo> info = read_track_metadata(path);
    if (!info || info->duration != 0 || info->title != fs::path(name).stem().string()) {
      state.SkipWithError("not read as a file without audio");
      return;
    }
  } else {
    const auto opened = ostrel::audio::DecodingSource::open(path, 0, std::make_shared<ostrel::audio::SharedLevels>());
    if (opened || opened.error().rfind("Unsupported format or corrupt audio: ", 0) != 0) {
      state.SkipWithError("the load did not fail as unsupported");
      return;
    }
  }
  reset_peak_memory();
  const double before_mb = status_mb("VmRSS:");
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (step == JunkStep::Scan) {
      benchmark::DoNotOptimize(read_track_metadata(path));
    } else {
      benchmark::DoNotOptimize(ostrel::audio::DecodingSource::open(path, 0, std::make_shared<ostrel::audio::SharedLevels>()));
    }
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
                    static_cast<double>(state.iterations());
  state.counters["extra_MB"] = status_mb("VmHWM:") - before_mb;
  state.counters["hour_mp3_scan_ms"] = j.hour_mp3_ms;
  state.counters["x_of_1h_mp3"] = ms / j.hour_mp3_ms;
}

void BM_Scan1hMp3(benchmark::State& state) {
  JunkFiles& j = junk_files();
  if (!j.ready) {
    state.SkipWithError("no reference MP3");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(read_track_metadata(j.hour_mp3));
}

BENCHMARK(BM_Scan1hMp3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(junk_file, scan_sparse_4GiB_mp3, "sparse_4GiB.mp3", JunkStep::Scan)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(junk_file, load_sparse_4GiB_mp3, "sparse_4GiB.mp3", JunkStep::Load)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(junk_file, scan_sparse_4GiB_aac, "sparse_4GiB.aac", JunkStep::Scan)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(junk_file, load_sparse_4GiB_aac, "sparse_4GiB.aac", JunkStep::Load)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(junk_file, scan_sparse_4GiB_m4b, "sparse_4GiB.m4b", JunkStep::Scan)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(junk_file, load_sparse_4GiB_m4b, "sparse_4GiB.m4b", JunkStep::Load)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(junk_file, scan_zeros_1GiB_mp3, "zeros_1GiB.mp3", JunkStep::Scan)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(junk_file, load_zeros_1GiB_mp3, "zeros_1GiB.mp3", JunkStep::Load)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(junk_file, scan_zeros_1GiB_aac, "zeros_1GiB.aac", JunkStep::Scan)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(junk_file, load_zeros_1GiB_aac, "zeros_1GiB.aac", JunkStep::Load)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(junk_file, scan_zeros_1GiB_m4b, "zeros_1GiB.m4b", JunkStep::Scan)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(junk_file, load_zeros_1GiB_m4b, "zeros_1GiB.m4b", JunkStep::Load)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(junk_file, scan_zeros_1GiB_ogg, "zeros_1GiB.ogg", JunkStep::Scan)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(junk_file, load_zeros_1GiB_ogg, "zeros_1GiB.ogg", JunkStep::Load)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(junk_file, scan_zeros_1GiB_opus, "zeros_1GiB.opus", JunkStep::Scan)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(junk_file, load_zeros_1GiB_opus, "zeros_1GiB.opus", JunkStep::Load)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(junk_file, scan_zeros_1GiB_wav, "zeros_1GiB.wav", JunkStep::Scan)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(junk_file, load_zeros_1GiB_wav, "zeros_1GiB.wav", JunkStep::Load)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(junk_file, scan_zeros_1GiB_flac, "zeros_1GiB.flac", JunkStep::Scan)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(junk_file, load_zeros_1GiB_flac, "zeros_1GiB.flac", JunkStep::Load)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(junk_file, scan_ff_64MiB_mp3, "ff_64MiB.mp3", JunkStep::Scan)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(junk_file, load_ff_64MiB_mp3, "ff_64MiB.mp3", JunkStep::Load)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(junk_file, scan_random_64MiB_flac, "random_64MiB.flac", JunkStep::Scan)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(junk_file, load_random_64MiB_flac, "random_64MiB.flac", JunkStep::Load)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_TrackInfoM4b20h)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfprobeM4b20h)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_TrackInfoMp320h)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfprobeMp320h)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_TrackInfoJoinedVbrMp320h)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_M4bStageTags)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_M4bStageChapters)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_M4bStageMovieProperties)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_M4bStageProbe)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mp3StageRawScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChapScanAdversarialNoZeros16MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChapScanAdversarialUtf16Titles16MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChapScanAdversarialMostFrames16MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrackInfoMostChapters)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
