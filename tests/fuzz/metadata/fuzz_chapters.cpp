// Feeds arbitrary bytes to the raw chapter scan ("chpl", then ID3v2 "CHAP"), to parse_chpl, to
// the chapter-comment reader (the bytes read as "key=value" lines) and to the time parser; the
// finalized lists must tile: ids 1..n, each chapter ending where the next begins; and to the
// search for a FLAC or Ogg comment block. The raw scan of
// the bytes read as a file in small pieces must find what the scan of them in memory finds.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "media/comment_block.h"
#include "metadata/chapter_readers.h"
#include "metadata/time_string.h"
#include "support/memory_stream.h"

namespace {

using namespace ostrel::metadata;

bool same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

void check_tiling(std::vector<Chapter> chapters, double duration) {
  const std::size_t n = chapters.size();
  finalize_chapters(chapters, duration);
  if (chapters.size() != n) std::abort();
  for (std::size_t i = 0; i < n; ++i) {
    if (chapters[i].id != i + 1) std::abort();
    if (i + 1 < n && !same(chapters[i].end_time, chapters[i + 1].start_time)) std::abort();
    if (i + 1 < n && chapters[i].start_time > chapters[i + 1].start_time) std::abort();
  }
}

std::vector<TagItem> comment_items(std::string_view text) {
  std::vector<TagItem> items;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      items.push_back({std::string(line), std::nullopt});
    } else {
      items.push_back({std::string(line.substr(0, eq)), std::string(line.substr(eq + 1))});
    }
    start = end + 1;
  }
  return items;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  double duration = 0;
  if (size >= 8) std::memcpy(&duration, data, sizeof duration);

  const std::vector<Chapter> raw = scan_raw_buffer(bytes);
  const std::string file(reinterpret_cast<const char*>(data), size);
  const ostrel::media::StreamOpener opener = [&](const std::filesystem::path&, std::unique_ptr<ostrel::media::ByteStream>& out) {
    out = std::make_unique<ostrel::test_support::MemoryStream>(file);
    return std::error_code{};
  };
  for (const std::size_t piece : {std::size_t{5}, std::size_t{64}}) {
    RawScanBytes read = read_raw_scan_bytes("input", opener, false, piece);
    if (!read.parse) std::abort();
    const std::vector<Chapter> pieces = scan_raw_bytes(*read.parse, read.words);
    if (pieces.size() != raw.size()) std::abort();
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (pieces[i].title != raw[i].title || !same(pieces[i].start_time, raw[i].start_time)) std::abort();
    }
  }
  check_tiling(raw, duration);
  check_tiling(scan_id3_chap_frames(bytes), duration);

  std::vector<std::uint8_t> chpl = {'c', 'h', 'p', 'l'};
  chpl.insert(chpl.end(), bytes.begin(), bytes.end());
  if (auto chapters = parse_chpl(chpl)) {
    if (chapters->size() > MAX_CHPL_ENTRIES) std::abort();
    check_tiling(std::move(*chapters), duration);
  }

  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<TagItem> items = comment_items(text);
  const std::vector<Chapter> comments = read_comment_chapters(items);
  if (comments.size() > MAX_CHAPTERS) std::abort();
  check_tiling(comments, duration);
  std::vector<Chapter> kept = comments;
  const std::size_t dropped = drop_chapters_after_end(kept, duration);
  if (kept.size() + dropped != comments.size()) std::abort();
  for (const Chapter& c : kept) {
    if (duration > 0 && c.start_time > duration) std::abort();
  }
  (void)parse_time_string(text);

  // The bytes as a FLAC or Ogg stream: where its comment block lies is inside them, and what is
  // read of it no more than asked.
  ostrel::test_support::MemoryStream stream(file);
  for (const ostrel::media::CommentBlock& block : ostrel::media::find_comment_blocks(stream, 0)) {
    if (block.count_at + 4 > size) std::abort();
    for (const ostrel::media::BytePatch& patch : ostrel::media::comments_hidden(stream, block)) {
      if (patch.at + patch.bytes.size() > size) std::abort();
    }
  }
  if (const std::optional<ostrel::media::CommentBlock> block = ostrel::media::find_comment_block(stream, 0)) {
    if (block->count_at + 4 > size) std::abort();
    for (const auto& [from, to] : block->pieces) {
      if (from > to || to > size) std::abort();
    }
    for (const ostrel::media::BytePatch& patch : ostrel::media::comments_hidden(stream, *block)) {
      if (patch.at + patch.bytes.size() > size) std::abort();
    }
    constexpr std::uint64_t kMost = 4096;
    if (const auto read = ostrel::media::read_comments(stream, *block, kMost)) {
      std::uint64_t bytes = 0;
      for (const std::string& c : *read) bytes += 4 + c.size();
      if (bytes > kMost || read->size() > block->count) std::abort();
    }
  }
  return 0;
}
