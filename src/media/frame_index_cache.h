#pragma once
// The frame indexes of the MP3 files in use, so each book is walked once while it stays the same:
// the scan that measures a book and every later seek in it share one walk. With a folder to keep
// them in, an index outlives the process, so resuming a long book read once before reads only
// what plays.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "media/byte_stream.h"
#include "media/mp3_frame_index.h"
#include "platform/platform.h"

namespace ostrel::media {

// The program makes one and hands it to the metadata scans and the player, so they share their
// walks; tests make their own. Safe to use from any thread.
class FrameIndexCache {
 public:
  // `folder`: where indexes are kept between runs (a folder of the program's data, made when
  // first needed); an empty path keeps them in memory only.
  explicit FrameIndexCache(std::filesystem::path folder = {});
  ~FrameIndexCache();
  FrameIndexCache(const FrameIndexCache&) = delete;
  FrameIndexCache& operator=(const FrameIndexCache&) = delete;

  // The index of the file at `path`: one made earlier for the same file, held here or kept in
  // the folder, else a new walk through `opener` (the file itself when empty), which is then
  // kept. "The same file" is the same path, size, modification time, file number and time of the
  // last change of status, so a copy that keeps the times or a rename over it is walked anew.
  std::shared_ptr<const Mp3FrameIndex> index(const std::filesystem::path& path, const StreamOpener& opener = {});

  // As above, but never walks: none when no index of the unchanged file is at hand.
  std::shared_ptr<const Mp3FrameIndex> known(const std::filesystem::path& path);

  // Drops the indexes held in memory; those kept in the folder stay, as for a new process.
  void forget();

  // What it holds, known only to its own file.
  struct State;

 private:
  std::unique_ptr<State> state_;
};

namespace detail {
// The kept form of `index` for the file at `path` as `version` describes it, and back: what the
// folder holds. Decoding gives none for bytes that are not a whole, unchanged index of that file
// whose points mean what an index's points mean. For tests and the fuzz target.
std::string encode_kept_index(const std::filesystem::path& path, const platform::FileVersion& version,
                              const Mp3FrameIndex& index);
std::shared_ptr<const Mp3FrameIndex> decode_kept_index(std::string_view bytes, const std::filesystem::path& path,
                                                       const platform::FileVersion& version);
// The checksum a kept file ends with, over all of its bytes before it (little-endian, 8 bytes).
std::uint64_t kept_index_checksum(std::string_view bytes);
// The file in `folder` that keeps the index of the file at `path`.
std::filesystem::path kept_index_file(const std::filesystem::path& folder, const std::filesystem::path& path);
// What keeping an index does after writing it: the least recently written kept indexes go until
// the rest take at most `most_bytes`.
void drop_oldest_kept_indexes(const std::filesystem::path& folder, std::uint64_t most_bytes);
}  // namespace detail

}  // namespace ostrel::media
