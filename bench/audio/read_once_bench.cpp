// The bytes a long book costs from its scan to playback, each step beside the file's size: the
// scan, a load at 90 % in the same process, then (run again with --step again) a load at 50 % in
// a new process, with the frame indexes kept in a folder as the program keeps them.
//
//   read_once_bench --book FILE --indexes FOLDER --step first|again

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "audio/decoding_source.h"
#include "media/frame_index_cache.h"
#include "metadata/track_info.h"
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

bool load(const std::string& book, double at) {
  auto src = audio::DecodingSource::open(book, at, std::make_shared<audio::SharedLevels>(), nullptr, counting);
  if (!src) std::fprintf(stderr, "load failed: %s\n", src.error().c_str());
  return static_cast<bool>(src);
}

}  // namespace

int main(int argc, char** argv) {
  std::string book, indexes, step;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--book") == 0) book = argv[i + 1];
    if (std::strcmp(argv[i], "--indexes") == 0) indexes = argv[i + 1];
    if (std::strcmp(argv[i], "--step") == 0) step = argv[i + 1];
  }
  if (book.empty() || indexes.empty() || (step != "first" && step != "again")) {
    std::fprintf(stderr, "usage: read_once_bench --book FILE --indexes FOLDER --step first|again\n");
    return 2;
  }
  media::keep_frame_indexes_in(indexes);
  const double size = static_cast<double>(std::filesystem::file_size(book));
  if (step == "first") {
    const Result<metadata::TrackInfo> info = metadata::read_track_metadata(book, counting);
    if (!info) {
      std::fprintf(stderr, "scan failed: %s\n", info.error().c_str());
      return 1;
    }
    report("scan", size);
    if (!load(book, 0.9 * info->duration)) return 1;
    report("load at 90 %", size);
    std::printf("duration %.1f s\n", info->duration);
    return 0;
  }
  const Result<metadata::TrackInfo> info = metadata::read_track_metadata(book);
  if (!info) return 1;
  g_read = 0;
  if (!load(book, 0.5 * info->duration)) return 1;
  report("load at 50 % in a new process", size);
  return 0;
}
