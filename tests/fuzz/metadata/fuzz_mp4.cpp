// Feeds arbitrary bytes to the MP4 readers: to the chapter reader as a whole file (an answer is
// never an empty list, and its chapters are numbered and tiled once finalized), and to the audio
// properties reader both as that file's movie box and as a movie box payload itself (an answer
// always has a positive duration and channel count); and to the search for the file's tag item
// list and the reading of its title, artist and cover (inside the bytes, no more than asked).
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

#include <string>

#include "media/comment_block.h"
#include "metadata/mp4_audio_properties.h"
#include "metadata/mp4_boxes.h"
#include "metadata/mp4_chapters.h"
#include "support/memory_stream.h"

namespace {

void check_properties(std::span<const std::uint8_t> moov) {
  using namespace ostrel::metadata;
  const std::optional<Mp4AudioProperties> properties = read_mp4_audio_properties(moov);
  if (properties && (!(properties->duration_s > 0) || properties->channels == 0)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrel::metadata;
  const std::span<const std::uint8_t> bytes(data, size);
  MemorySource source(bytes);
  std::optional<std::vector<Chapter>> chapters = read_mp4_chapters(source);
  if (chapters) {
    if (chapters->empty()) std::abort();
    finalize_chapters(*chapters, 0);
    for (std::size_t i = 0; i + 1 < chapters->size(); ++i) {
      if ((*chapters)[i].end_time != (*chapters)[i + 1].start_time) std::abort();
    }
  }
  if (const std::optional<std::vector<std::uint8_t>> moov = read_movie_box(source)) check_properties(*moov);
  check_properties(bytes);
  (void)parse_boxes(bytes);

  ostrel::test_support::MemoryStream stream(std::string(reinterpret_cast<const char*>(data), size));
  for (const ostrel::media::Mp4ItemList& list : ostrel::media::find_mp4_item_lists(stream)) {
    if (list.box.at > list.box.payload || list.box.payload > list.box.end || list.box.end > size) std::abort();
  }
  if (const std::optional<ostrel::media::Mp4ItemList> list = ostrel::media::find_mp4_item_list(stream)) {
    const ostrel::media::BoxPlace& box = list->box;
    if (box.at > box.payload || box.payload > box.end || box.end > size) std::abort();
    if (const std::optional<ostrel::media::Mp4Items> items = ostrel::media::read_mp4_items(stream, *list)) {
      std::uint64_t bytes_read = 0;
      for (const auto* values : {&items->title, &items->artist}) {
        if (*values) {
          for (const std::string& v : **values) bytes_read += v.size();
        }
      }
      if (items->covers) {
        for (const auto& [kind, value] : *items->covers) bytes_read += value.size();
      }
      if (bytes_read > size) std::abort();
    }
  }
  return 0;
}
