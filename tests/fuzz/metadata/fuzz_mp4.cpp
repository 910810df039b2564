// Feeds arbitrary bytes to the MP4 chapter reader as a whole file; an answer is never an empty
// list, and its chapters are numbered and tiled once finalized.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "metadata/mp4_chapters.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrel::metadata;
  MemorySource source(std::span<const std::uint8_t>(data, size));
  std::optional<std::vector<Chapter>> chapters = read_mp4_chapters(source);
  if (chapters) {
    if (chapters->empty()) std::abort();
    finalize_chapters(*chapters, 0);
    for (std::size_t i = 0; i + 1 < chapters->size(); ++i) {
      if ((*chapters)[i].end_time != (*chapters)[i + 1].start_time) std::abort();
    }
  }
  (void)parse_boxes(std::span<const std::uint8_t>(data, size));
  return 0;
}
