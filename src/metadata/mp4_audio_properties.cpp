#include "metadata/mp4_audio_properties.h"

#include <algorithm>
#include <iterator>
#include <limits>

namespace ostrel::metadata {

using namespace box_fields;

namespace {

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
