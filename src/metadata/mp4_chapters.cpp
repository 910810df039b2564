/*
 * Finds an MP4's chapter list from its movie box, first from a chapter text track and then from
 * the "chpl" box under "udta". The track is picked from the parsed tracks: the first one whose ID
 * another track lists in its "tref"/"chap" box, else the first with a "text" handler. Its sample
 * tables are expanded into each sample's file offset, size and start tick, and each sample's title
 * is then read from the file. Every table count is checked against its payload before anything is
 * allocated. The path overload opens a source, the source overload loads the movie box, and the
 * movie-box overload does the work.
 */
#include "metadata/mp4_chapters.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "metadata/chapter_readers.h"
#include "metadata/text.h"

namespace ostrel::metadata {

using namespace box_fields;

namespace {

// The samples of the chapter track, or absent when its tables are missing or malformed.
std::optional<std::vector<ChapterSample>> chapter_samples(ByteView stbl) {
  // Durations as the table's runs of (sample count, duration); expanded while placing samples.
  const std::optional<ByteView> stts = find_child_box(stbl, "stts");
  // The entry count follows the 4 bytes of version and flags; each 8-byte entry is bounds-checked
  // before it is read, so a count larger than the payload fails at the first missing entry.
  if (!stts || stts->size() < 8) return std::nullopt;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> duration_runs;
  {
    const std::uint32_t entries = be32(stts->data() + 4);
    std::uint64_t total = 0;
    for (std::uint64_t i = 0; i < entries; ++i) {
      if (stts->size() < 16 + 8 * i) return std::nullopt;
      const std::uint32_t count = be32(stts->data() + 8 + 8 * i);
      total += count;
      // Runs of count 0 are dropped so that the run advance below always meets a positive count;
      // otherwise used_in_run would never equal the run's count and would stall there.
      if (total > MAX_CHAPTER_SAMPLES) return std::nullopt;
      if (count != 0) duration_runs.emplace_back(count, be32(stts->data() + 12 + 8 * i));
    }
  }

  const std::optional<ByteView> stsz = find_child_box(stbl, "stsz");
  if (!stsz || stsz->size() < 12) return std::nullopt;
  // A common size of 0 means a table of per-sample sizes follows from offset 12.
  const std::uint32_t common_size = be32(stsz->data() + 4);
  const std::uint32_t sample_count = be32(stsz->data() + 8);
  if (sample_count > MAX_CHAPTER_SAMPLES) return std::nullopt;
  std::vector<std::uint32_t> sizes;  // empty when every sample has the common size
  if (common_size == 0) {
    std::optional<std::vector<std::uint32_t>> read = read_stsz_sizes(*stsz, sample_count);
    if (!read) return std::nullopt;
    sizes = std::move(*read);
  }

  std::optional<std::vector<std::uint64_t>> offsets;
  // When both are present, "stco" is taken over "co64"; with neither, the track gives no samples.
  if (const std::optional<ByteView> stco = find_child_box(stbl, "stco")) {
    if (stco->size() < 8) return std::nullopt;
    offsets = read_stco_offsets(*stco, be32(stco->data() + 4));
  } else if (const std::optional<ByteView> co64 = find_child_box(stbl, "co64")) {
    if (co64->size() < 8) return std::nullopt;
    offsets = read_co64_offsets(*co64, be32(co64->data() + 4));
  }
  if (!offsets) return std::nullopt;

  const std::optional<ByteView> stsc = find_child_box(stbl, "stsc");
  if (!stsc || stsc->size() < 8) return std::nullopt;
  const std::optional<std::vector<StscEntry>> chunk_map = read_stsc_entries(*stsc, be32(stsc->data() + 4));
  if (!chunk_map) return std::nullopt;

  // Chunk c holds the samples_per_chunk of the last entry, in table order, whose first_chunk is
  // at most c. latest[c] is 1 + the last entry index naming exactly c (a first_chunk of 0 counts
  // as 1); its running maximum over the chunks answers every chunk in one pass.
  const std::size_t chunk_count = offsets->size();
  // Indexed by 1-based chunk number; slot 0 stays unused.
  std::vector<std::uint32_t> latest(chunk_count + 1, 0);
  for (std::size_t i = 0; i < chunk_map->size(); ++i) {
    const std::uint64_t first = std::max<std::uint64_t>((*chunk_map)[i].first_chunk, 1);
    // Example: with 4 chunks and entries (first_chunk 1, 5 per chunk) and (3, 2), latest is
    // [0,1,0,2,0], and its running maximum gives entries 1,1,2,2, so the chunks hold 5,5,2,2
    // samples.
    if (first <= chunk_count) latest[first] = static_cast<std::uint32_t>(i + 1);
  }

  std::vector<ChapterSample> samples;
  std::size_t run = 0;           // current duration run
  std::uint32_t used_in_run = 0;  // samples already given this run's duration
  std::uint32_t entry = 0;
  std::uint64_t tick = 0;
  // Chunks before the first entry get entry 0 and hold no samples; the walk ends once sample_count
  // samples are placed, or earlier when the chunks run out.
  for (std::size_t c = 1; c <= chunk_count && samples.size() < sample_count; ++c) {
    entry = std::max(entry, latest[c]);
    const std::uint64_t per_chunk = entry == 0 ? 0 : (*chunk_map)[entry - 1].samples_per_chunk;
    std::uint64_t in_chunk = 0;
    for (std::uint64_t k = 0; k < per_chunk && samples.size() < sample_count; ++k) {
      ChapterSample s;
      // A chunk's samples lie back to back: each offset is the chunk's offset plus the sizes of
      // the samples placed before it in that chunk.
      const std::uint64_t base = (*offsets)[c - 1];
      // An offset past 2^64 cannot be read; keep it there rather than wrap to the file's start.
      s.offset = in_chunk > std::numeric_limits<std::uint64_t>::max() - base ? std::numeric_limits<std::uint64_t>::max()
                                                                              : base + in_chunk;
      // The index stays below sizes.size() because the loops stop at sample_count, which is the
      // size table's length.
      s.size = sizes.empty() ? common_size : sizes[samples.size()];
      // Samples beyond the duration table last 0 ticks.
      if (run < duration_runs.size()) {
        s.duration_ticks = duration_runs[run].second;
        // Example: runs (2 samples, 100 ticks) and (1, 50) give start ticks 0, 100 and 200.
        if (++used_in_run == duration_runs[run].first) ++run, used_in_run = 0;
      }
      s.start_tick = tick;
      tick += s.duration_ticks;
      in_chunk += s.size;
      samples.push_back(s);
    }
  }
  // This may hold fewer than sample_count samples when the chunk tables describe fewer.
  return samples;
}

// The title stored in one sample of the chapter track, or "Chapter {number}". `text` is scratch
// space kept across samples.
std::string read_title(ByteSource& source, const ChapterSample& sample, std::size_t number,
                       std::vector<std::uint8_t>& text) {
  const std::string fallback = "Chapter " + std::to_string(number);
  // A title sample is a 2-byte big-endian length followed by the text, so anything shorter holds
  // no title.
  if (sample.size < 2) return fallback;
  const std::size_t want = std::min<std::size_t>(sample.size, MAX_TITLE_READ);
  // The whole read must lie inside the file; only the bytes the length field covers are fetched.
  if (sample.offset > source.size() || source.size() - sample.offset < want) return fallback;
  std::uint8_t length_field[2];
  if (!read_exact(source, sample.offset, length_field)) return fallback;
  // The length field is clamped to the bytes fetched: a 10-byte sample whose field says 20 gives m
  // = 8.
  const std::size_t m = std::min<std::size_t>(want - 2, be16(length_field));
  text.resize(m);
  if (!read_exact(source, sample.offset + 2, text)) return fallback;
  std::string title;
  // A byte-order mark selects UTF-16 in that order and is dropped; any other text is taken as
  // UTF-8.
  if (m >= 2 && text[0] == 0xFE && text[1] == 0xFF) {
    title = utf16_lossy(utf16be_units(ByteView(text).subspan(2)));
  } else if (m >= 2 && text[0] == 0xFF && text[1] == 0xFE) {
    title = utf16_lossy(utf16le_units(ByteView(text).subspan(2)));
  } else {
    title = utf8_lossy(text);
  }
  const std::string_view trimmed = trim_white_space(title);
  // A title that is empty after trimming gets the numbered fallback.
  return trimmed.empty() ? fallback : std::string(trimmed);
}

std::optional<std::vector<Chapter>> chapter_track_chapters(ByteSource& source, ByteView moov, bool* cut) {
  // Only the tracks are kept: a crafted movie box of millions of tiny boxes must not become a
  // list of millions.
  std::vector<Mp4Box> traks;
  std::size_t pos = 0;
  // A box with a bad size ends the walk, keeping the tracks found before it.
  while (const std::optional<Mp4Box> box = next_box(moov, pos)) {
    if (type_is(box->box_type, "trak")) traks.push_back(*box);
  }
  const std::vector<Mp4Track> tracks = collect_tracks(traks);
  std::vector<std::uint32_t> referenced;
  for (const Mp4Track& t : tracks) referenced.insert(referenced.end(), t.chapter_track_ids.begin(), t.chapter_track_ids.end());
  // Sorted so that each track's ID is looked up by binary search; the first track in movie order
  // that is referenced wins.
  std::sort(referenced.begin(), referenced.end());
  const Mp4Track* chapter_track = nullptr;
  for (const Mp4Track& t : tracks) {
    if (std::binary_search(referenced.begin(), referenced.end(), t.track_id)) {
      chapter_track = &t;
      break;
    }
  }
  if (chapter_track == nullptr) {
    for (const Mp4Track& t : tracks) {
      if (type_is(t.handler_type, "text")) {
        chapter_track = &t;
        break;
      }
    }
  }
  // A timescale of 0 is refused here because every start time below divides by it.
  if (chapter_track == nullptr || chapter_track->timescale == 0 || !chapter_track->sample_table) return std::nullopt;
  const std::optional<std::vector<ChapterSample>> samples = chapter_samples(*chapter_track->sample_table);
  if (!samples) return std::nullopt;
  // Each title is a read of its own: only the first MAX_CHAPTERS are read.
  const std::size_t listed = std::min(samples->size(), MAX_CHAPTERS);
  if (cut != nullptr) *cut = listed < samples->size();
  std::vector<Chapter> chapters;
  chapters.reserve(listed);
  std::vector<std::uint8_t> scratch;
  for (std::size_t i = 0; i < listed; ++i) {
    Chapter c;
    c.title = read_title(source, (*samples)[i], i + 1, scratch);
    // Example: start tick 90000 at a timescale of 600 gives a start of 150 seconds.
    c.start_time = static_cast<double>((*samples)[i].start_tick) / static_cast<double>(chapter_track->timescale);
    chapters.push_back(std::move(c));
  }
  return chapters;
}

std::optional<std::vector<Chapter>> udta_chpl_chapters(ByteView moov) {
  const std::optional<ByteView> udta = find_child_box(moov, "udta");
  if (!udta) return std::nullopt;
  const std::optional<ByteView> chpl = find_child_box(*udta, "chpl");
  if (!chpl) return std::nullopt;
  // parse_chpl is given the box's four type bytes ahead of its payload.
  std::vector<std::uint8_t> bytes = {'c', 'h', 'p', 'l'};
  bytes.insert(bytes.end(), chpl->begin(), chpl->end());
  return parse_chpl(bytes);
}

}  // namespace

// Trailing bytes short of a whole 4-byte ID are ignored.
std::vector<std::uint32_t> read_chap_ids(ByteView chap_payload) {
  std::vector<std::uint32_t> ids;
  ids.reserve(chap_payload.size() / 4);
  for (std::size_t i = 0; i + 4 <= chap_payload.size(); i += 4) ids.push_back(be32(chap_payload.data() + i));
  return ids;
}

std::optional<Mp4Track> parse_trak(ByteView trak_payload) {
  Mp4Track track;
  const std::optional<ByteView> tkhd = find_child_box(trak_payload, "tkhd");
  if (!tkhd || tkhd->empty()) return std::nullopt;
  // A version 1 header carries 64-bit times, which moves the track ID from offset 12 to offset 20.
  if ((*tkhd)[0] == 1) {
    if (tkhd->size() < 24) return std::nullopt;
    track.track_id = be32(tkhd->data() + 20);
  } else {
    if (tkhd->size() < 16) return std::nullopt;
    track.track_id = be32(tkhd->data() + 12);
  }
  // "tref" is optional; a missing "mdia", "mdhd" or "hdlr" leaves the track out entirely.
  if (const std::optional<ByteView> tref = find_child_box(trak_payload, "tref")) {
    if (const std::optional<ByteView> chap = find_child_box(*tref, "chap")) track.chapter_track_ids = read_chap_ids(*chap);
  }
  const std::optional<ByteView> mdia = find_child_box(trak_payload, "mdia");
  if (!mdia) return std::nullopt;
  const std::optional<ByteView> mdhd = find_child_box(*mdia, "mdhd");
  if (!mdhd || mdhd->empty()) return std::nullopt;
  // As in "tkhd", version 1 widens the times, which moves the timescale from offset 12 to offset
  // 20.
  if ((*mdhd)[0] == 1) {
    if (mdhd->size() < 24) return std::nullopt;
    track.timescale = be32(mdhd->data() + 20);
  } else {
    if (mdhd->size() < 16) return std::nullopt;
    track.timescale = be32(mdhd->data() + 12);
  }
  const std::optional<ByteView> hdlr = find_child_box(*mdia, "hdlr");
  if (!hdlr || hdlr->size() < 12) return std::nullopt;
  // The handler type follows version and flags and a 4-byte field ahead of it.
  track.handler_type = four_cc(hdlr->data() + 8);
  // A track without "minf"/"stbl" is still kept, but it cannot serve as the chapter track.
  if (const std::optional<ByteView> minf = find_child_box(*mdia, "minf")) track.sample_table = find_child_box(*minf, "stbl");
  return track;
}

std::vector<Mp4Track> collect_tracks(std::span<const Mp4Box> moov_children) {
  std::vector<Mp4Track> tracks;
  for (const Mp4Box& box : moov_children) {
    if (!type_is(box.box_type, "trak")) continue;
    if (std::optional<Mp4Track> track = parse_trak(box.payload)) tracks.push_back(std::move(*track));
  }
  return tracks;
}

std::optional<std::vector<std::uint32_t>> read_stsz_sizes(ByteView payload, std::uint32_t count) {
  // Sizes start after version and flags, the common size and the count; the same check is made
  // against the payload before the vector is sized.
  if (!table_fits(payload, 12, count, 4)) return std::nullopt;
  std::vector<std::uint32_t> sizes(count);
  for (std::size_t i = 0; i < count; ++i) sizes[i] = be32(payload.data() + 12 + 4 * i);
  return sizes;
}

std::optional<std::vector<std::uint64_t>> read_stco_offsets(ByteView payload, std::uint32_t count) {
  if (!table_fits(payload, 8, count, 4)) return std::nullopt;
  std::vector<std::uint64_t> offsets(count);
  for (std::size_t i = 0; i < count; ++i) offsets[i] = be32(payload.data() + 8 + 4 * i);
  return offsets;
}

std::optional<std::vector<std::uint64_t>> read_co64_offsets(ByteView payload, std::uint32_t count) {
  if (!table_fits(payload, 8, count, 8)) return std::nullopt;
  std::vector<std::uint64_t> offsets(count);
  for (std::size_t i = 0; i < count; ++i) offsets[i] = be64(payload.data() + 8 + 8 * i);
  return offsets;
}

std::optional<std::vector<StscEntry>> read_stsc_entries(ByteView payload, std::uint32_t count) {
  // Each entry is 12 bytes; only its first two fields are read, and the third is skipped.
  if (!table_fits(payload, 8, count, 12)) return std::nullopt;
  std::vector<StscEntry> entries(count);
  for (std::size_t i = 0; i < count; ++i) {
    entries[i].first_chunk = be32(payload.data() + 8 + 12 * i);
    entries[i].samples_per_chunk = be32(payload.data() + 12 + 12 * i);
  }
  return entries;
}

std::optional<std::vector<Chapter>> read_mp4_chapters(ByteSource& source, ByteView moov, bool* cut) {
  bool track_cut = false;
  // A chapter track that gives no chapters falls through to "chpl", just as a missing one does.
  if (std::optional<std::vector<Chapter>> chapters = chapter_track_chapters(source, moov, &track_cut)) {
    if (!chapters->empty()) {
      if (cut != nullptr) *cut = track_cut;
      return chapters;
    }
  }
  if (cut != nullptr) *cut = false;  // "chpl" holds at most MAX_CHPL_ENTRIES
  std::optional<std::vector<Chapter>> chapters = udta_chpl_chapters(moov);
  // An empty "chpl" list is reported as no chapters.
  if (chapters && !chapters->empty()) return chapters;
  return std::nullopt;
}

std::optional<std::vector<Chapter>> read_mp4_chapters(ByteSource& source, bool* cut) {
  if (cut != nullptr) *cut = false;
  // `cut` is cleared first, so it reads false whenever no movie box is found.
  const std::optional<std::vector<std::uint8_t>> moov = read_movie_box(source);
  if (!moov) return std::nullopt;
  return read_mp4_chapters(source, *moov, cut);
}

std::optional<std::vector<Chapter>> read_mp4_chapters(const std::string& path) {
  // The file stays open only for this call, since the source is released on return.
  const std::unique_ptr<ByteSource> source = open_file_source(path);
  if (!source) return std::nullopt;
  return read_mp4_chapters(*source);
}

}  // namespace ostrel::metadata
