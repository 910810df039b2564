// The bytes a long book costs from its scan to playback, each step beside the file's size: the
// scan, a load at 90 % in the same process, then (run again with --step again) a load at 50 % in
// a new process, with the frame indexes kept in a folder as the program keeps them. With --step
// refused: the time a kept index damaged by one byte, and a sparse 2 GiB file in its place, take
// to be refused, beside the time of the fresh walk that follows (the kept file is put back after).
// With --step scan-cost: the time of the book's scan with no index kept, its pages cached and
// read through a reader paced at 30 MB/s (a network share, a USB stick), each beside one plain
// read of the file at that pace.
//
//   read_once_bench --book FILE --indexes FOLDER --step first|again|refused|scan-cost

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "audio/decoding_source.h"
#include "media/frame_index_cache.h"
#include "metadata/track_info.h"
#include "support/files.h"
#include "support/watched_reads.h"

namespace {

using namespace ostrel;

std::atomic<std::uint64_t> g_read{0};

// Every byte read of the book, on every thread.
const media::StreamOpener counting = test_support::watched_reads([](std::size_t, std::size_t got) { g_read += got; });

void report(const char* step, double size) {
  const double read = static_cast<double>(g_read.exchange(0));
  std::printf("%-36s %8.1f MB read of the %.1f MB file: %.3f x its size\n", step, read / 1e6, size / 1e6, read / size);
}

bool load(const std::string& book, double at, const std::shared_ptr<media::FrameIndexCache>& indexes) {
  auto src = audio::DecodingSource::open(book, at, std::make_shared<audio::SharedLevels>(), nullptr, counting, indexes);
  if (!src) std::fprintf(stderr, "load failed: %s\n", src.error().c_str());
  return static_cast<bool>(src);
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Reads at `bytes_per_second` in all, over every stream and thread, as a slow disk gives them.
media::StreamOpener paced(double bytes_per_second) {
  using Clock = std::chrono::steady_clock;
  struct Pace {
    std::mutex mutex;
    Clock::time_point free = Clock::now();
  };
  auto pace = std::make_shared<Pace>();
  return test_support::watched_reads([pace, bytes_per_second](std::size_t, std::size_t got) {
    Clock::time_point until;
    {
      std::lock_guard lock(pace->mutex);
      pace->free = std::max(pace->free, Clock::now()) +
                   std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(got / bytes_per_second));
      until = pace->free;
    }
    std::this_thread::sleep_until(until);
  });
}

int scan_cost(const std::string& book, double size) {
  constexpr double kPace = 30e6;
  // No frame indexes given: each scan walks the book anew.
  auto scan = [&](const media::StreamOpener& opener, double& seconds) {
    const auto t0 = std::chrono::steady_clock::now();
    const Result<metadata::TrackInfo> info = metadata::read_track_metadata(book, opener);
    seconds = seconds_since(t0);
    return info ? info->duration : -1.0;
  };
  double warm_s = 0, slow_s = 0;
  (void)scan({}, warm_s);  // the pages cached
  const double duration = scan({}, warm_s);
  (void)scan(paced(kPace), slow_s);
  const double plain_s = size / kPace;
  std::printf("scan with no index kept: %.1f ms with the pages cached, %.1f ms read at 30 MB/s (one read of the "
              "file at that pace: %.1f s, so %.3f x it); duration %.2f s\n",
              warm_s * 1e3, slow_s * 1e3, plain_s, slow_s / plain_s, duration);
  return duration > 0 ? 0 : 1;
}

int refused(const std::string& book, const std::filesystem::path& indexes, media::FrameIndexCache& cache) {
  if (!cache.index(book)) {
    std::fprintf(stderr, "no index of %s\n", book.c_str());
    return 1;
  }
  const std::filesystem::path kept = media::detail::kept_index_file(indexes, book);
  const std::string whole = test_support::read_file(kept);
  std::string damaged = whole;
  damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 1);
  test_support::write_file(kept, damaged);
  cache.forget();
  auto t0 = std::chrono::steady_clock::now();
  const bool taken = cache.known(book) != nullptr;
  const double refuse_s = seconds_since(t0);
  test_support::write_file(kept, whole);
  std::filesystem::resize_file(kept, std::uint64_t{2} << 30);
  cache.forget();
  t0 = std::chrono::steady_clock::now();
  const bool sparse_taken = cache.known(book) != nullptr;
  const double sparse_s = seconds_since(t0);
  t0 = std::chrono::steady_clock::now();
  const bool walked = media::Mp3FrameIndex::build(book) != nullptr;
  const double walk_s = seconds_since(t0);
  test_support::write_file(kept, whole);
  if (taken || sparse_taken || !walked) {
    std::fprintf(stderr, "a damaged index was taken, or the book was not walked\n");
    return 1;
  }
  std::printf("kept index of %.1f KB with one byte changed: refused in %.3f ms; a 2 GiB sparse file in its place: "
              "refused in %.3f ms; the fresh walk after: %.1f ms (refusal %.4f x the walk)\n",
              static_cast<double>(whole.size()) / 1e3, refuse_s * 1e3, sparse_s * 1e3, walk_s * 1e3, refuse_s / walk_s);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string book, indexes, step;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--book") == 0) book = argv[i + 1];
    if (std::strcmp(argv[i], "--indexes") == 0) indexes = argv[i + 1];
    if (std::strcmp(argv[i], "--step") == 0) step = argv[i + 1];
  }
  if (book.empty() || indexes.empty() || (step != "first" && step != "again" && step != "refused" && step != "scan-cost")) {
    std::fprintf(stderr, "usage: read_once_bench --book FILE --indexes FOLDER --step first|again|refused|scan-cost\n");
    return 2;
  }
  const auto cache = std::make_shared<media::FrameIndexCache>(indexes);
  if (step == "refused") return refused(book, indexes, *cache);
  if (step == "scan-cost") return scan_cost(book, static_cast<double>(std::filesystem::file_size(book)));
  const double size = static_cast<double>(std::filesystem::file_size(book));
  if (step == "first") {
    const Result<metadata::TrackInfo> info = metadata::read_track_metadata(book, counting, cache.get());
    if (!info) {
      std::fprintf(stderr, "scan failed: %s\n", info.error().c_str());
      return 1;
    }
    report("scan", size);
    if (!load(book, 0.9 * info->duration, cache)) return 1;
    report("load at 90 %", size);
    std::printf("duration %.1f s\n", info->duration);
    return 0;
  }
  const Result<metadata::TrackInfo> info = metadata::read_track_metadata(book, {}, cache.get());
  if (!info) return 1;
  g_read = 0;
  if (!load(book, 0.5 * info->duration, cache)) return 1;
  report("load at 50 % in a new process", size);
  return 0;
}
