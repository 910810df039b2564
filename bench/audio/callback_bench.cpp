// The output callback on a slow disk: a book is read through an opener whose reads stall 30 ms
// every 64 KiB (a network folder or a disk spinning up), while a device thread renders 1024-frame
// buffers at 48 kHz in real time, as the device's callback does. At 1x and at 3x, over 60 s each:
//  - underruns (calls that ran short because no sample was ready; goal: none) and callbacks that
//    took longer than their buffer lasts;
//  - the callback's worst case and 99th percentile (goal: worst < 1 ms), as a ratio to the same
//    figures without stalls, measured first in the same run (20 s at 1x);
//  - heap allocations and frees made inside the callback (goal: none), counted by the allocator
//    functions of this program, which stand in front of the C library's.
// The device thread asks for the priority SDL gives its audio thread. On a busy machine the
// worst case also holds the times the thread was not scheduled; the calls over 1 ms are counted.
//   audio_callback_bench [--dir DIR]   (DIR keeps the books for the next run)

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/decoding_source.h"
#include "audio/playback_sink.h"
#include "bench_books.h"
#include "media/ffmpeg_input.h"

// ---- counting allocator ---------------------------------------------------------------------
// Every allocation of the process, FFmpeg's included, goes through these; those made on a thread
// while it has `t_counting` set are counted.

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* p);
}

namespace {
thread_local bool t_counting = false;
std::atomic<std::uint64_t> g_allocations{0};
std::atomic<std::uint64_t> g_frees{0};
inline void count_allocation() {
  if (t_counting) g_allocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

extern "C" {
void* malloc(std::size_t size) noexcept {
  count_allocation();
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) noexcept {
  count_allocation();
  return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size) noexcept {
  count_allocation();
  return __libc_realloc(p, size);
}
void* memalign(std::size_t alignment, std::size_t size) noexcept {
  count_allocation();
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
  count_allocation();
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept {
  count_allocation();
  void* p = __libc_memalign(alignment, size);
  if (p == nullptr) return 12;  // ENOMEM
  *out = p;
  return 0;
}
void free(void* p) noexcept {
  if (p != nullptr && t_counting) g_frees.fetch_add(1, std::memory_order_relaxed);
  __libc_free(p);
}
}

// ---- the benchmark ----------------------------------------------------------------------------

namespace fs = std::filesystem;
using namespace ostrel;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint32_t kDeviceRate = 48000;
constexpr std::size_t kBufferFrames = 1024;
constexpr std::size_t kStallEvery = 64 * 1024;
constexpr auto kStall = std::chrono::milliseconds(30);

// The file, with a 30 ms wait each time the bytes read pass another 64 KiB.
class StallingStream final : public media::ByteStream {
 public:
  StallingStream(std::unique_ptr<media::ByteStream> inner, std::atomic<int>& stalls)
      : inner_(std::move(inner)), stalls_(stalls) {}
  std::error_code read(std::uint8_t* buffer, std::size_t capacity, std::size_t& got) override {
    std::error_code error = inner_->read(buffer, capacity, got);
    const std::uint64_t before = bytes_ / kStallEvery;
    bytes_ += got;
    for (std::uint64_t i = before; i < bytes_ / kStallEvery; ++i) {
      stalls_.fetch_add(1);
      std::this_thread::sleep_for(kStall);
    }
    return error;
  }
  std::error_code seek(std::uint64_t offset) override { return inner_->seek(offset); }
  std::uint64_t size() const override { return inner_->size(); }

 private:
  std::unique_ptr<media::ByteStream> inner_;
  std::atomic<int>& stalls_;
  std::uint64_t bytes_ = 0;
};

struct Figures {
  std::size_t calls = 0;
  std::size_t underruns = 0;
  std::size_t late = 0;  // calls that took longer than their buffer lasts
  std::size_t over_1ms = 0;
  double worst_ms = 0;
  double p99_ms = 0;
  double p999_ms = 0;
  std::uint64_t allocations = 0;
  std::uint64_t frees = 0;
  int stalls = 0;
  bool high_priority = false;
  double first_underrun_s = -1;  // playing time of the first underrun
  double worst_at_s = 0;         // playing time of the slowest call
};

Figures play(const fs::path& book, bool stalled, float speed, double seconds) {
  std::atomic<int> stalls{0};
  media::StreamOpener opener;
  if (stalled) {
    opener = [&stalls](const fs::path& path, std::unique_ptr<media::ByteStream>& out) {
      std::unique_ptr<media::ByteStream> file;
      if (std::error_code error = media::open_file_stream(path, file)) return error;
      out = std::make_unique<StallingStream>(std::move(file), stalls);
      return std::error_code{};
    };
  }
  auto levels = std::make_shared<audio::SharedLevels>();
  auto src = audio::DecodingSource::open(book.string(), 30.0, levels, nullptr, opener);
  if (!src) {
    std::fprintf(stderr, "%s\n", src.error().c_str());
    std::exit(1);
  }
  audio::PlaybackSink sink(kDeviceRate, 2);
  sink.set_speed(speed);
  sink.append(std::move(src.value()));

  const auto period = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(static_cast<double>(kBufferFrames) / kDeviceRate));
  const auto calls = static_cast<std::size_t>(seconds * kDeviceRate / kBufferFrames);
  std::vector<double> took_ms;
  took_ms.reserve(calls);
  std::vector<float> buf(kBufferFrames * 2);
  Figures f;
  std::thread device([&] {
    // As SDL's own audio thread runs.
    f.high_priority = SDL_SetThreadPriority(SDL_THREAD_PRIORITY_TIME_CRITICAL) == 0;
    const std::uint64_t allocations0 = g_allocations.load();
    const std::uint64_t frees0 = g_frees.load();
    auto next = Clock::now();
    for (std::size_t i = 0; i < calls && !sink.empty(); ++i) {
      t_counting = true;
      const auto t0 = Clock::now();
      sink.render(buf.data(), kBufferFrames);
      const auto t1 = Clock::now();
      t_counting = false;
      const double ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
      const double at_s = static_cast<double>(i * kBufferFrames) / kDeviceRate;
      if (ms > f.worst_ms) {
        f.worst_ms = ms;
        f.worst_at_s = at_s;
      }
      if (f.first_underrun_s < 0 && sink.underruns() > 0) f.first_underrun_s = at_s;
      took_ms.push_back(ms);
      if (ms > 1.0) ++f.over_1ms;
      if (t1 - t0 > period) ++f.late;
      next += period;
      std::this_thread::sleep_until(next);
    }
    f.allocations = g_allocations.load() - allocations0;
    f.frees = g_frees.load() - frees0;
  });
  device.join();
  f.calls = took_ms.size();
  f.underruns = sink.underruns();
  f.stalls = stalls.load();
  std::sort(took_ms.begin(), took_ms.end());
  const auto percentile = [&](double p) {
    return took_ms[std::min(took_ms.size() - 1, static_cast<std::size_t>(p * static_cast<double>(took_ms.size())))];
  };
  if (!took_ms.empty()) {
    f.p99_ms = percentile(0.99);
    f.p999_ms = percentile(0.999);
  }
  (void)sink.stop();  // the source is released here, not on the device thread
  return f;
}

void report(const char* what, const Figures& f, const Figures* reference) {
  std::printf("  %-22s %5zu calls, %2zu underruns", what, f.calls, f.underruns);
  if (f.first_underrun_s >= 0) std::printf(" (the first at %.1f s)", f.first_underrun_s);
  std::printf(", %2zu late; worst %.3f ms (at %.1f s), %zu over 1 ms, p99.9 %.3f ms, p99 %.3f ms", f.late, f.worst_ms,
              f.worst_at_s, f.over_1ms, f.p999_ms, f.p99_ms);
  if (reference != nullptr && reference->worst_ms > 0 && reference->p99_ms > 0) {
    std::printf(" (x%.2f, x%.2f of the unstalled run)", f.worst_ms / reference->worst_ms, f.p99_ms / reference->p99_ms);
  }
  std::printf("; %llu allocations, %llu frees in the callback; %d read stalls%s\n",
              static_cast<unsigned long long>(f.allocations), static_cast<unsigned long long>(f.frees), f.stalls,
              f.high_priority ? "" : " (the device thread ran at normal priority)");
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const bool keep = argc > 2 && std::string(argv[1]) == "--dir";
  const fs::path dir = keep ? fs::path(argv[2])
                            : fs::temp_directory_path() / ("ostrel-callback-bench-" + std::to_string(std::time(nullptr)));
  fs::create_directories(dir);
  struct Book {
    const char* name;
    fs::path file;
    const char* codec;
  };
  // 4 minutes: 60 s at 3x from 30 s in stays inside the book.
  const Book books[] = {{"MP3 128k", dir / "book.mp3", "-c:a libmp3lame -b:a 128k"},
                        {"AAC M4B 96k", dir / "book.m4b", "-c:a aac -b:a 96k -f mp4"}};
  for (const auto& b : books) {
    if (!fs::exists(b.file)) {
      audio::bench::run(audio::bench::ff() + audio::bench::speech_like_input(240) + b.codec + " '" + b.file.string() + "'");
    }
  }
  std::printf("== output callback, 48 kHz stereo, %zu-frame buffers (%.1f ms each), reads stalled %lld ms every %zu KiB\n",
              kBufferFrames, 1000.0 * kBufferFrames / kDeviceRate, static_cast<long long>(kStall.count()),
              kStallEvery / 1024);
  for (const auto& b : books) {
    std::printf("%s\n", b.name);
    const Figures reference = play(b.file, false, 1.0f, 20.0);
    report("no stalls, 1x, 20 s", reference, nullptr);
    report("stalled, 1x, 60 s", play(b.file, true, 1.0f, 60.0), &reference);
    report("stalled, 3x, 60 s", play(b.file, true, 3.0f, 60.0), &reference);
  }
  if (!keep) fs::remove_all(dir);
  return 0;
}
