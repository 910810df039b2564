#include "metadata/mp4_chapters.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <system_error>
#include <utility>

#include "metadata/chapter_readers.h"
#include "metadata/text.h"

namespace ostrel::metadata {
namespace {

std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

std::uint64_t be64(const std::uint8_t* p) { return (std::uint64_t{be32(p)} << 32) | be32(p + 4); }

bool type_is(const FourCC& type, std::string_view name) { return std::memcmp(type.data(), name.data(), 4) == 0; }

FourCC four_cc(const std::uint8_t* p) { return {static_cast<char>(p[0]), static_cast<char>(p[1]), static_cast<char>(p[2]), static_cast<char>(p[3])}; }

// The box at `pos` in the range, moving `pos` past it; absent at the end or at a box whose size
// is bad.
std::optional<Mp4Box> next_box(ByteView range, std::size_t& pos) {
  const std::size_t n = range.size();
  if (pos > n || n - pos < 8) return std::nullopt;
  const std::uint8_t* p = range.data() + pos;
  const std::uint32_t size32 = be32(p);
  std::uint64_t size = size32;
  std::size_t header = 8;
  if (size32 == 0) {
    size = n - pos;
  } else if (size32 == 1) {
    if (n - pos < 16) return std::nullopt;
    size = be64(p + 8);
    header = 16;
  }
  if (size < header || size > n - pos) return std::nullopt;
  Mp4Box box{range.subspan(pos + header, static_cast<std::size_t>(size) - header), four_cc(p + 4)};
  pos += static_cast<std::size_t>(size);
  return box;
}

class FileSource final : public ByteSource {
 public:
  FileSource(std::ifstream in, std::uint64_t size) : in_(std::move(in)), size_(size) {}

  std::uint64_t size() const override { return size_; }

  std::optional<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
    if (offset >= size_ || out.empty()) return std::size_t{0};
    if (out.size() > kBlock / 4) return read_direct(offset, out);
    const bool covered = block_valid_ && offset >= block_start_ &&
                         (offset - block_start_ + out.size() <= block_.size() ||
                          block_start_ + block_.size() == size_);
    if (!covered) {
      block_.resize(kBlock);
      const std::optional<std::size_t> got = read_direct(offset, block_);
      if (!got) {
        block_valid_ = false;
        return std::nullopt;
      }
      block_.resize(*got);
      block_start_ = offset;
      block_valid_ = true;
    }
    const std::uint64_t skip = offset - block_start_;
    const std::size_t available = skip < block_.size() ? block_.size() - static_cast<std::size_t>(skip) : 0;
    const std::size_t n = std::min(available, out.size());
    if (n > 0) std::memcpy(out.data(), block_.data() + skip, n);
    return n;
  }

 private:
  static constexpr std::size_t kBlock = 64 * 1024;

  std::optional<std::size_t> read_direct(std::uint64_t offset, std::span<std::uint8_t> out) {
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(offset));
    if (!in_) return std::nullopt;
    in_.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
    if (in_.bad()) return std::nullopt;
    return static_cast<std::size_t>(in_.gcount());
  }

  std::ifstream in_;
  std::uint64_t size_;
  std::vector<std::uint8_t> block_;
  std::uint64_t block_start_ = 0;
  bool block_valid_ = false;
};

// Reads exactly out.size() bytes.
bool read_exact(ByteSource& source, std::uint64_t offset, std::span<std::uint8_t> out) {
  const std::optional<std::size_t> got = source.read_at(offset, out);
  return got && *got == out.size();
}

// Table sizes are checked against the payload before anything is allocated: a crafted count
// must not reserve gigabytes.
bool table_fits(ByteView payload, std::uint64_t header, std::uint32_t count, std::uint64_t entry_size) {
  return payload.size() >= header && (payload.size() - header) / entry_size >= count;
}

// The samples of the chapter track, or absent when its tables are missing or malformed.
std::optional<std::vector<ChapterSample>> chapter_samples(ByteView stbl) {
  // Durations as the table's runs of (sample count, duration); expanded while placing samples.
  const std::optional<ByteView> stts = find_child_box(stbl, "stts");
  if (!stts || stts->size() < 8) return std::nullopt;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> duration_runs;
  {
    const std::uint32_t entries = be32(stts->data() + 4);
    std::uint64_t total = 0;
    for (std::uint64_t i = 0; i < entries; ++i) {
      if (stts->size() < 16 + 8 * i) return std::nullopt;
      const std::uint32_t count = be32(stts->data() + 8 + 8 * i);
      total += count;
      if (total > MAX_CHAPTER_SAMPLES) return std::nullopt;
      if (count != 0) duration_runs.emplace_back(count, be32(stts->data() + 12 + 8 * i));
    }
  }

  const std::optional<ByteView> stsz = find_child_box(stbl, "stsz");
  if (!stsz || stsz->size() < 12) return std::nullopt;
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
  std::vector<std::uint32_t> latest(chunk_count + 1, 0);
  for (std::size_t i = 0; i < chunk_map->size(); ++i) {
    const std::uint64_t first = std::max<std::uint64_t>((*chunk_map)[i].first_chunk, 1);
    if (first <= chunk_count) latest[first] = static_cast<std::uint32_t>(i + 1);
  }

  std::vector<ChapterSample> samples;
  std::size_t run = 0;           // current duration run
  std::uint32_t used_in_run = 0;  // samples already given this run's duration
  std::uint32_t entry = 0;
  std::uint64_t tick = 0;
  for (std::size_t c = 1; c <= chunk_count && samples.size() < sample_count; ++c) {
    entry = std::max(entry, latest[c]);
    const std::uint64_t per_chunk = entry == 0 ? 0 : (*chunk_map)[entry - 1].samples_per_chunk;
    std::uint64_t in_chunk = 0;
    for (std::uint64_t k = 0; k < per_chunk && samples.size() < sample_count; ++k) {
      ChapterSample s;
      const std::uint64_t base = (*offsets)[c - 1];
      // An offset past 2^64 cannot be read; keep it there rather than wrap to the file's start.
      s.offset = in_chunk > std::numeric_limits<std::uint64_t>::max() - base ? std::numeric_limits<std::uint64_t>::max()
                                                                              : base + in_chunk;
      s.size = sizes.empty() ? common_size : sizes[samples.size()];
      // Samples beyond the duration table last 0 ticks.
      if (run < duration_runs.size()) {
        s.duration_ticks = duration_runs[run].second;
        if (++used_in_run == duration_runs[run].first) ++run, used_in_run = 0;
      }
      s.start_tick = tick;
      tick += s.duration_ticks;
      in_chunk += s.size;
      samples.push_back(s);
    }
  }
  return samples;
}

// The title stored in one sample of the chapter track, or "Chapter {number}". `text` is scratch
// space kept across samples.
std::string read_title(ByteSource& source, const ChapterSample& sample, std::size_t number,
                       std::vector<std::uint8_t>& text) {
  const std::string fallback = "Chapter " + std::to_string(number);
  if (sample.size < 2) return fallback;
  const std::size_t want = std::min<std::size_t>(sample.size, MAX_TITLE_READ);
  // The whole read must lie inside the file; only the bytes the length field covers are fetched.
  if (sample.offset > source.size() || source.size() - sample.offset < want) return fallback;
  std::uint8_t length_field[2];
  if (!read_exact(source, sample.offset, length_field)) return fallback;
  const std::size_t m = std::min<std::size_t>(want - 2, be16(length_field));
  text.resize(m);
  if (!read_exact(source, sample.offset + 2, text)) return fallback;
  std::string title;
  if (m >= 2 && text[0] == 0xFE && text[1] == 0xFF) {
    title = utf16_lossy(utf16be_units(ByteView(text).subspan(2)));
  } else if (m >= 2 && text[0] == 0xFF && text[1] == 0xFE) {
    title = utf16_lossy(utf16le_units(ByteView(text).subspan(2)));
  } else {
    title = utf8_lossy(text);
  }
  const std::string_view trimmed = trim_white_space(title);
  return trimmed.empty() ? fallback : std::string(trimmed);
}

std::optional<std::vector<Chapter>> chapter_track_chapters(ByteSource& source, ByteView moov) {
  // Only the tracks are kept: a crafted movie box of millions of tiny boxes must not become a
  // list of millions.
  std::vector<Mp4Box> traks;
  std::size_t pos = 0;
  while (const std::optional<Mp4Box> box = next_box(moov, pos)) {
    if (type_is(box->box_type, "trak")) traks.push_back(*box);
  }
  const std::vector<Mp4Track> tracks = collect_tracks(traks);
  std::vector<std::uint32_t> referenced;
  for (const Mp4Track& t : tracks) referenced.insert(referenced.end(), t.chapter_track_ids.begin(), t.chapter_track_ids.end());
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
  if (chapter_track == nullptr || chapter_track->timescale == 0 || !chapter_track->sample_table) return std::nullopt;
  const std::optional<std::vector<ChapterSample>> samples = chapter_samples(*chapter_track->sample_table);
  if (!samples) return std::nullopt;
  std::vector<Chapter> chapters;
  chapters.reserve(samples->size());
  std::vector<std::uint8_t> scratch;
  for (std::size_t i = 0; i < samples->size(); ++i) {
    Chapter c;
    c.title = read_title(source, (*samples)[i], i + 1, scratch);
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
  std::vector<std::uint8_t> bytes = {'c', 'h', 'p', 'l'};
  bytes.insert(bytes.end(), chpl->begin(), chpl->end());
  return parse_chpl(bytes);
}

// Reads big-endian bit fields of an AudioSpecificConfig.
class BitReader {
 public:
  explicit BitReader(ByteView bytes) : bytes_(bytes) {}

  // Absent when the bytes run out.
  std::optional<std::uint32_t> read(unsigned bits) {
    std::uint32_t value = 0;
    for (unsigned i = 0; i < bits; ++i, ++bit_) {
      if (bit_ / 8 >= bytes_.size()) return std::nullopt;
      value = (value << 1) | ((bytes_[bit_ / 8] >> (7 - bit_ % 8)) & 1u);
    }
    return value;
  }

 private:
  ByteView bytes_;
  std::size_t bit_ = 0;
};

// The channelConfiguration of an AudioSpecificConfig; absent when the config is cut off first
// or when the decoder may play a channel count the configuration does not name.
std::optional<std::uint32_t> asc_channel_configuration(ByteView asc) {
  BitReader bits(asc);
  const std::optional<std::uint32_t> object_type = bits.read(5);
  if (!object_type || (*object_type == 31 && !bits.read(6))) return std::nullopt;
  // SBR and parametric stereo: a mono core may play as stereo, which only the decoder knows.
  if (*object_type == 5 || *object_type == 29) return std::nullopt;
  const std::optional<std::uint32_t> rate_index = bits.read(4);
  if (!rate_index || (*rate_index == 15 && !bits.read(24))) return std::nullopt;
  return bits.read(4);
}

struct Descriptor {
  std::uint8_t tag = 0;
  ByteView body;
};

// The descriptor at `pos` of an "esds" box, moving `pos` past it. Its length (up to four 7-bit
// groups) is cut to the bytes that remain, as writers are known to overstate it.
std::optional<Descriptor> next_descriptor(ByteView bytes, std::size_t& pos) {
  if (pos >= bytes.size()) return std::nullopt;
  Descriptor d;
  d.tag = bytes[pos++];
  std::size_t length = 0;
  for (int i = 0; i < 4; ++i) {
    if (pos >= bytes.size()) return std::nullopt;
    const std::uint8_t b = bytes[pos++];
    length = (length << 7) | (b & 0x7Fu);
    if ((b & 0x80u) == 0) break;
  }
  length = std::min(length, bytes.size() - pos);
  d.body = bytes.subspan(pos, length);
  pos += length;
  return d;
}

std::optional<ByteView> find_descriptor(ByteView bytes, std::uint8_t tag) {
  std::size_t pos = 0;
  while (std::optional<Descriptor> d = next_descriptor(bytes, pos)) {
    if (d->tag == tag) return d->body;
  }
  return std::nullopt;
}

struct EsdsAudio {
  bool aac = false;  // MPEG-4 or MPEG-2 AAC
  std::optional<std::uint16_t> channels;  // from the AAC config; absent when it names no fixed count
};

// The decoder config of an "esds" payload; absent when its descriptors are damaged.
std::optional<EsdsAudio> esds_audio(ByteView esds) {
  if (esds.size() < 4) return std::nullopt;
  const std::optional<ByteView> es = find_descriptor(esds.subspan(4), 0x03);
  if (!es || es->size() < 3) return std::nullopt;
  const std::uint8_t flags = (*es)[2];
  std::size_t at = 3;
  if ((flags & 0x80u) != 0) at += 2;  // depends-on stream id
  if ((flags & 0x40u) != 0) {         // URL
    if (at >= es->size()) return std::nullopt;
    at += 1 + std::size_t{(*es)[at]};
  }
  if ((flags & 0x20u) != 0) at += 2;  // clock reference stream id
  if (at > es->size()) return std::nullopt;
  const std::optional<ByteView> config = find_descriptor(es->subspan(at), 0x04);
  if (!config || config->size() < 13) return std::nullopt;
  const std::uint8_t object_type = (*config)[0];
  EsdsAudio audio;
  audio.aac = object_type == 0x40 || (object_type >= 0x66 && object_type <= 0x68);
  if (!audio.aac) return audio;
  const std::optional<ByteView> asc = find_descriptor(config->subspan(13), 0x05);
  if (!asc) return std::nullopt;
  const std::optional<std::uint32_t> configuration = asc_channel_configuration(*asc);
  if (!configuration) return std::nullopt;
  // 0 leaves the layout to a program config element; 8 and up name no plain count.
  static constexpr std::uint16_t kCounts[] = {0, 1, 2, 3, 4, 5, 6, 8};
  if (*configuration >= 1 && *configuration < std::size(kCounts)) audio.channels = kCounts[*configuration];
  return audio;
}

// A codec box of a sample entry: among its extension boxes, or inside "wave" as QuickTime keeps it.
std::optional<ByteView> codec_box(ByteView extensions, std::string_view type) {
  if (std::optional<ByteView> found = find_child_box(extensions, type)) return found;
  if (std::optional<ByteView> wave = find_child_box(extensions, "wave")) return find_child_box(*wave, type);
  return std::nullopt;
}

// Channels of the first sample entry of an "stsd" payload. The entry's own channel count is the
// last resort: writers put 2 there for mono AAC. Absent for a damaged "esds" and for MPEG audio
// layers in "esds", whose entry count is just as unreliable and whose frames alone tell.
std::optional<std::uint16_t> sample_entry_channels(ByteView stsd) {
  if (stsd.size() < 8) return std::nullopt;
  std::size_t pos = 0;
  const std::optional<Mp4Box> entry = next_box(stsd.subspan(8), pos);
  if (!entry || entry->payload.size() < 28) return std::nullopt;
  const ByteView p = entry->payload;
  // Sound entry versions 1 and 2 (QuickTime) add 16 and 36 bytes; version 2 moves the count.
  const std::uint16_t version = be16(p.data() + 8);
  std::uint32_t count = be16(p.data() + 16);
  std::size_t extensions_at = 28;
  if (version == 1) {
    extensions_at = 44;
  } else if (version == 2) {
    if (p.size() < 64) return std::nullopt;
    count = be32(p.data() + 40);
    extensions_at = 64;
  }
  const ByteView extensions = p.subspan(std::min(extensions_at, p.size()));
  if (const std::optional<ByteView> esds = codec_box(extensions, "esds")) {
    const std::optional<EsdsAudio> audio = esds_audio(*esds);
    if (!audio || !audio->aac) return std::nullopt;
    if (audio->channels) return audio->channels;
  }
  if (type_is(entry->box_type, "alac")) {
    const std::optional<ByteView> alac = codec_box(extensions, "alac");
    if (alac && alac->size() >= 14 && (*alac)[13] != 0) return (*alac)[13];
  }
  if (count == 0 || count > std::numeric_limits<std::uint16_t>::max()) return std::nullopt;
  return static_cast<std::uint16_t>(count);
}

struct HeaderTime {
  std::uint32_t timescale = 0;
  std::optional<std::uint64_t> duration;  // absent when stored as unknown (all bits set)
};

// Timescale and duration of a version 0 or 1 "mdhd" or "mvhd" payload, whose fields share places.
std::optional<HeaderTime> header_time(ByteView payload) {
  if (payload.empty()) return std::nullopt;
  HeaderTime out;
  if (payload[0] == 1) {
    if (payload.size() < 32) return std::nullopt;
    out.timescale = be32(payload.data() + 20);
    const std::uint64_t duration = be64(payload.data() + 24);
    if (duration != std::numeric_limits<std::uint64_t>::max()) out.duration = duration;
    return out;
  }
  if (payload.size() < 20) return std::nullopt;
  out.timescale = be32(payload.data() + 12);
  const std::uint32_t duration = be32(payload.data() + 16);
  if (duration != std::numeric_limits<std::uint32_t>::max()) out.duration = duration;
  return out;
}

// Seconds of the track's media, shortened to the segments of its edit list that show media
// (AAC encoders cut their priming samples this way). Absent when the media duration is unknown.
std::optional<double> track_duration(ByteView trak, ByteView mdia, std::uint32_t movie_timescale) {
  const std::optional<ByteView> mdhd = find_child_box(mdia, "mdhd");
  if (!mdhd) return std::nullopt;
  const std::optional<HeaderTime> media = header_time(*mdhd);
  if (!media || media->timescale == 0 || !media->duration || *media->duration == 0) return std::nullopt;
  const double media_s = static_cast<double>(*media->duration) / media->timescale;
  if (movie_timescale == 0) return media_s;
  const std::optional<ByteView> edts = find_child_box(trak, "edts");
  const std::optional<ByteView> elst = edts ? find_child_box(*edts, "elst") : std::nullopt;
  if (!elst || elst->size() < 8) return media_s;
  const bool wide = (*elst)[0] == 1;
  const std::uint64_t entry_size = wide ? 20 : 12;
  const std::uint32_t count = be32(elst->data() + 4);
  if (!table_fits(*elst, 8, count, entry_size)) return media_s;
  double shown = 0;  // movie ticks of the edits that show media; empty edits only delay the start
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint8_t* e = elst->data() + 8 + entry_size * i;
    const std::uint64_t segment = wide ? be64(e) : be32(e);
    const bool empty = wide ? static_cast<std::int64_t>(be64(e + 8)) < 0 : static_cast<std::int32_t>(be32(e + 4)) < 0;
    if (!empty) shown += static_cast<double>(segment);
  }
  if (shown <= 0) return media_s;
  return std::min(media_s, shown / movie_timescale);
}

}  // namespace

std::optional<std::size_t> MemorySource::read_at(std::uint64_t offset, std::span<std::uint8_t> out) {
  if (offset >= bytes_.size() || out.empty()) return std::size_t{0};
  const std::size_t n = std::min<std::uint64_t>(out.size(), bytes_.size() - offset);
  std::memcpy(out.data(), bytes_.data() + offset, n);
  return n;
}

std::unique_ptr<ByteSource> open_file_source(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return nullptr;
  return std::make_unique<FileSource>(std::move(in), size);
}

bool is_mp4_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char head[8];
  if (!in.read(head, sizeof head)) return false;
  return std::memcmp(head + 4, "ftyp", 4) == 0;
}

std::vector<Mp4Box> parse_boxes(ByteView range) {
  std::vector<Mp4Box> boxes;
  std::size_t pos = 0;
  while (std::optional<Mp4Box> box = next_box(range, pos)) boxes.push_back(*box);
  return boxes;
}

std::optional<ByteView> find_child_box(ByteView range, std::string_view type) {
  // Walked in place: a range of many tiny boxes must not build a list first.
  std::size_t pos = 0;
  while (std::optional<Mp4Box> box = next_box(range, pos)) {
    if (type_is(box->box_type, type)) return box->payload;
  }
  return std::nullopt;
}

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
  if ((*tkhd)[0] == 1) {
    if (tkhd->size() < 24) return std::nullopt;
    track.track_id = be32(tkhd->data() + 20);
  } else {
    if (tkhd->size() < 16) return std::nullopt;
    track.track_id = be32(tkhd->data() + 12);
  }
  if (const std::optional<ByteView> tref = find_child_box(trak_payload, "tref")) {
    if (const std::optional<ByteView> chap = find_child_box(*tref, "chap")) track.chapter_track_ids = read_chap_ids(*chap);
  }
  const std::optional<ByteView> mdia = find_child_box(trak_payload, "mdia");
  if (!mdia) return std::nullopt;
  const std::optional<ByteView> mdhd = find_child_box(*mdia, "mdhd");
  if (!mdhd || mdhd->empty()) return std::nullopt;
  if ((*mdhd)[0] == 1) {
    if (mdhd->size() < 24) return std::nullopt;
    track.timescale = be32(mdhd->data() + 20);
  } else {
    if (mdhd->size() < 16) return std::nullopt;
    track.timescale = be32(mdhd->data() + 12);
  }
  const std::optional<ByteView> hdlr = find_child_box(*mdia, "hdlr");
  if (!hdlr || hdlr->size() < 12) return std::nullopt;
  track.handler_type = four_cc(hdlr->data() + 8);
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
  if (!table_fits(payload, 8, count, 12)) return std::nullopt;
  std::vector<StscEntry> entries(count);
  for (std::size_t i = 0; i < count; ++i) {
    entries[i].first_chunk = be32(payload.data() + 8 + 12 * i);
    entries[i].samples_per_chunk = be32(payload.data() + 12 + 12 * i);
  }
  return entries;
}

namespace {

// The header of the top-level box at `pos`, read from the file; none where no box header is.
struct TopLevelBox {
  std::uint64_t size;    // header included: the rest of the file for a size of 0, and past any
                         // file's end for a 64-bit size the file ends inside of
  std::uint64_t header;  // 8, or 16 with a 64-bit size
  FourCC type;
};

std::optional<TopLevelBox> top_level_box(ByteSource& source, std::uint64_t pos) {
  std::uint8_t head[16];
  const std::optional<std::size_t> got = source.read_at(pos, head);
  if (!got || *got < 8) return std::nullopt;
  TopLevelBox box{be32(head), 8, four_cc(head + 4)};
  if (box.size == 0) {
    box.size = source.size() - std::min(pos, source.size());
  } else if (box.size == 1) {
    box.header = 16;
    box.size = *got < 16 ? std::numeric_limits<std::uint64_t>::max() : be64(head + 8);
  }
  if (box.size < box.header) return std::nullopt;
  return box;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> read_movie_box(ByteSource& source) {
  const std::uint64_t file_size = source.size();
  if (file_size < 8) return std::nullopt;

  // Top-level walk: 16 header bytes per box, bodies skipped.
  std::uint64_t pos = 0;
  std::optional<TopLevelBox> box;
  while (true) {
    box = top_level_box(source, pos);
    if (!box) return std::nullopt;
    if (type_is(box->type, "moov")) break;
    if (box->size > std::numeric_limits<std::uint64_t>::max() - pos) return std::nullopt;
    pos += box->size;
    if (pos > file_size || file_size - pos < 8) return std::nullopt;
  }
  const std::uint64_t moov_size = box->size - box->header;
  // A movie box that claims more than the file holds cannot be read: refuse it before allocating.
  if (moov_size > MAX_MOOV_SIZE || box->size > file_size - pos) return std::nullopt;
  std::vector<std::uint8_t> moov(static_cast<std::size_t>(moov_size));
  if (!read_exact(source, pos + box->header, moov)) return std::nullopt;
  return moov;
}

bool mp4_cut_off(ByteSource& source) {
  const std::uint64_t size = source.size();
  std::uint64_t at = 0;
  // A real file has a handful of top-level boxes.
  for (int boxes = 0; boxes < 1024 && at < size; ++boxes) {
    const std::optional<TopLevelBox> box = top_level_box(source, at);
    if (!box) return false;  // no box: nothing to tell
    if (box->size > size - at) return true;
    at += box->size;
  }
  return false;
}

std::optional<std::vector<Chapter>> read_mp4_chapters(ByteSource& source, ByteView moov) {
  if (std::optional<std::vector<Chapter>> chapters = chapter_track_chapters(source, moov)) {
    if (!chapters->empty()) return chapters;
  }
  std::optional<std::vector<Chapter>> chapters = udta_chpl_chapters(moov);
  if (chapters && !chapters->empty()) return chapters;
  return std::nullopt;
}

std::optional<std::vector<Chapter>> read_mp4_chapters(ByteSource& source) {
  const std::optional<std::vector<std::uint8_t>> moov = read_movie_box(source);
  if (!moov) return std::nullopt;
  return read_mp4_chapters(source, *moov);
}

std::optional<std::vector<Chapter>> read_mp4_chapters(const std::string& path) {
  const std::unique_ptr<ByteSource> source = open_file_source(path);
  if (!source) return std::nullopt;
  return read_mp4_chapters(*source);
}

std::optional<Mp4AudioProperties> read_mp4_audio_properties(ByteView moov) {
  std::uint32_t movie_timescale = 0;
  if (const std::optional<ByteView> mvhd = find_child_box(moov, "mvhd")) {
    if (const std::optional<HeaderTime> movie = header_time(*mvhd)) movie_timescale = movie->timescale;
  }
  std::size_t pos = 0;
  while (std::optional<Mp4Box> box = next_box(moov, pos)) {
    if (!type_is(box->box_type, "trak")) continue;
    const std::optional<ByteView> mdia = find_child_box(box->payload, "mdia");
    if (!mdia) continue;
    const std::optional<ByteView> hdlr = find_child_box(*mdia, "hdlr");
    if (!hdlr || hdlr->size() < 12 || !type_is(four_cc(hdlr->data() + 8), "soun")) continue;
    // The first sound track answers alone, as it is the one played.
    const std::optional<double> duration = track_duration(box->payload, *mdia, movie_timescale);
    const std::optional<ByteView> minf = find_child_box(*mdia, "minf");
    const std::optional<ByteView> stbl = minf ? find_child_box(*minf, "stbl") : std::nullopt;
    const std::optional<ByteView> stsd = stbl ? find_child_box(*stbl, "stsd") : std::nullopt;
    const std::optional<std::uint16_t> channels = stsd ? sample_entry_channels(*stsd) : std::nullopt;
    if (!duration || !channels) return std::nullopt;
    return Mp4AudioProperties{*duration, *channels};
  }
  return std::nullopt;
}

}  // namespace ostrel::metadata
