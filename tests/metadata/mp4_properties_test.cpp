/*
 * Tests read_mp4_audio_properties, which turns the bytes of a movie box into a duration in seconds
 * and a channel count, or gives nothing when the answer is left to the decoder library. Small
 * helpers build each box byte by byte and nest them (bits inside esds inside sound_entry inside
 * stsd inside trak), so each case changes one field. A table of hand-built movie boxes is checked
 * against expected pairs. Two fixture files are then compared with probe_stream_properties. Last,
 * a fixture whose mdhd durations are zeroed shows read_track_metadata still getting its length
 * from the decoder library.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bytes.h"
#include "metadata/mp4_audio_properties.h"
#include "metadata/mp4_boxes.h"
#include "metadata/probe.h"
#include "metadata/track_info.h"
#include "support/temp_dir.h"

namespace ostrel::metadata {
namespace {

using namespace testing;
using test_support::TempDir;
using namespace std::literals;

// OSTREL_SOURCE_DIR comes from the build; the trailing slash lets a bare file name be appended.
const std::string kFixtures = std::string(OSTREL_SOURCE_DIR) + "/tests/fixtures/metadata/";

// Writes fields of the given bit widths, most significant bit first, padded to whole bytes.
Bytes bits(const std::vector<std::pair<std::uint32_t, unsigned>>& fields) {
  // Each field is packed straight after the last, with no alignment. For example asc(1) packs
  // 5+4+4+3 = 16 bits, 00010 0100 0001 000, into the two bytes 0x12 0x08.
  Bytes out;
  // Counts bits written so far; used % 8 is the position inside the current byte.
  unsigned used = 0;
  for (const auto& [value, width] : fields) {
    // The i-- > 0 form walks i from width-1 down to 0, so the most significant bit goes first; a
    // width of 0 writes nothing.
    for (unsigned i = width; i-- > 0;) {
      // A fresh zero byte is opened only on a byte boundary, so the unused low bits of the last
      // byte stay zero as padding.
      if (used % 8 == 0) out.push_back(0);
      out.back() = static_cast<std::uint8_t>(out.back() | (((value >> i) & 1u) << (7 - used % 8)));
      ++used;
    }
  }
  return out;
}
// AAC LC at 44.1 kHz with the given channelConfiguration.
Bytes asc(std::uint32_t channel_configuration) { return bits({{2, 5}, {4, 4}, {channel_configuration, 4}, {0, 3}}); }

// The length is a single byte cast from size(), so the bodies built here must stay under 256
// bytes.
Bytes descriptor(std::uint8_t tag, const Bytes& body) {
  return cat({{tag}, {static_cast<std::uint8_t>(body.size())}, body});
}
// Nests the descriptor with tag 5 (holding config) inside tag 4 (object type, a 0x15 byte and
// eleven zero bytes), inside tag 3 (a 16-bit id of 1, a zero byte, then a tag 6 descriptor). The
// box body starts with four zero bytes of version and flags.
Bytes esds(std::uint8_t object_type, const Bytes& config) {
  const Bytes decoder = descriptor(4, cat({{object_type, 0x15}, repeat(0, 11), descriptor(5, config)}));
  return box("esds", cat({repeat(0, 4), descriptor(3, cat({be16(1), {0}, decoder, descriptor(6, {2})}))}));
}
// The channels byte sits at a fixed place in the config, so alac(1) inside an entry that says 2
// checks that the alac box wins.
Bytes alac(std::uint8_t channels) {
  return box("alac", cat({repeat(0, 4), be32(4096), {0, 16, 40, 10, 14, channels}, be16(255), be32(0), be32(0),
                          be32(44100)}));
}
// A sound sample entry of version 0 with the entry's own channel count.
Bytes sound_entry(std::string_view type, std::uint16_t channel_count, const Bytes& extensions) {
  // The entry's own channel count sits after the reserved bytes, data reference index 1 and
  // version fields; the rate is 44100 in 16.16 fixed point, and extensions follow the fixed
  // fields.
  return box(type, cat({repeat(0, 6), be16(1), be16(0), be16(0), repeat(0, 4), be16(channel_count), be16(16),
                        be16(0), be16(0), be32(44100u << 16), extensions}));
}
Bytes stsd(const Bytes& entry) { return box("stsd", cat({repeat(0, 4), be32(1), entry})); }
// The movie duration is written as 0, so every duration in the cases below comes from mdhd; only
// the timescale is used, to turn edit segments into seconds.
Bytes mvhd(std::uint32_t timescale) { return box("mvhd", cat({repeat(0, 12), be32(timescale), be32(0), repeat(0, 80)})); }
// Version 0: 32-bit duration after version/flags, creation, modification and timescale.
Bytes mdhd0(std::uint32_t timescale, std::uint32_t duration) {
  return box("mdhd", cat({repeat(0, 12), be32(timescale), be32(duration), repeat(0, 4)}));
}
// Version 1: a leading 1 byte, 64-bit creation and modification times (16 bytes), then a 64-bit
// duration.
Bytes mdhd1(std::uint32_t timescale, std::uint64_t duration) {
  return box("mdhd", cat({{1, 0, 0, 0}, repeat(0, 16), be32(timescale), be64(duration), repeat(0, 4)}));
}
Bytes hdlr(std::string_view handler) { return box("hdlr", cat({repeat(0, 8), text(handler), repeat(0, 12)})); }
// Edits of (segment duration in movie ticks, media time); version 0.
Bytes edts(const std::vector<std::pair<std::uint32_t, std::int32_t>>& edits) {
  // The entry count is written from edits.size(), so it always matches the entries that follow.
  Bytes out = cat({repeat(0, 4), be32(static_cast<std::uint32_t>(edits.size()))});
  for (const auto& [segment, media_time] : edits) {
    // A negative media time such as -1 becomes 0xFFFFFFFF through the cast; 0x10000 is a rate of
    // 1.0 in 16.16 fixed point.
    out = cat({out, be32(segment), be32(static_cast<std::uint32_t>(media_time)), be32(0x10000)});
  }
  return box("edts", box("elst", out));
}
Bytes edts_v1(std::uint64_t segment, std::int64_t media_time) {
  return box("edts", box("elst", cat({{1, 0, 0, 0}, be32(1), be64(segment), be64(static_cast<std::uint64_t>(media_time)),
                                      be32(0x10000)})));
}
// The edit list goes before mdia, inside trak. An empty sample_descriptions leaves stbl with no
// stsd, as in the "no sample description" case.
Bytes trak(std::string_view handler, const Bytes& mdhd, const Bytes& sample_descriptions, const Bytes& edit_list = {}) {
  return box("trak", cat({edit_list, box("mdia", cat({mdhd, hdlr(handler),
                                                        box("minf", box("stbl", sample_descriptions))}))}));
}

// Ten seconds of 44.1 kHz media, plus the 1024 priming samples AAC encoders put first.
constexpr std::uint32_t kTen = 441'000;
constexpr std::uint32_t kPrimed = kTen + 1024;
// The entry claims 2 channels while the AAC config says 1, so every case that expects 1 from it
// shows the config overriding the entry.
const Bytes kMonoAac = stsd(sound_entry("mp4a", 2, esds(0x40, asc(1))));

TEST(MetadataMp4Properties, MovieBoxCases) {
  struct Case {
    const char* name;
    Bytes moov;
    std::optional<std::pair<double, std::uint16_t>> expected;  // absent: the decoder library decides
  };
  // Worked edit cases: 10,000 movie ticks at 1000/s is 10 s; with timescale 600 the empty edit of
  // 300 ticks (0.5 s) is not counted and 6000/600 gives 10 s; 900,000/90,000 gives 10 s; a 20 s
  // edit over 10 s of media stays 10 s. When the first sound track has duration 0 the result is
  // nothing, even though a later track has a length.
  const Case kCases[] = {
      {"mono AAC despite an entry count of 2", cat({mvhd(1000), trak("soun", mdhd0(44100, kTen), kMonoAac)}),
       std::pair{10.0, 1}},
      {"stereo AAC", cat({mvhd(1000), trak("soun", mdhd0(44100, kTen), stsd(sound_entry("mp4a", 2, esds(0x40, asc(2)))))}),
       std::pair{10.0, 2}},
      {"configuration 7 is eight channels",
       cat({mvhd(1000), trak("soun", mdhd0(44100, kTen), stsd(sound_entry("mp4a", 2, esds(0x40, asc(7)))))}),
       std::pair{10.0, 8}},
      {"MPEG-2 AAC object type",
       cat({mvhd(1000), trak("soun", mdhd0(44100, kTen), stsd(sound_entry("mp4a", 2, esds(0x67, asc(1)))))}),
       std::pair{10.0, 1}},
      {"explicit sampling rate before the configuration",
       cat({mvhd(1000), trak("soun", mdhd0(44100, kTen), stsd(sound_entry("mp4a", 2, esds(0x40, bits({{2, 5}, {15, 4}, {44100, 24}, {6, 4}})))))}),
       std::pair{10.0, 6}},
      {"configuration 0 takes the entry count",
       cat({mvhd(1000), trak("soun", mdhd0(44100, kTen), stsd(sound_entry("mp4a", 3, esds(0x40, asc(0)))))}),
       std::pair{10.0, 3}},
      {"esds inside wave", cat({mvhd(1000), trak("soun", mdhd0(44100, kTen), stsd(sound_entry("mp4a", 2, box("wave", esds(0x40, asc(1))))))}),
       std::pair{10.0, 1}},
      {"ALAC from its own box", cat({mvhd(1000), trak("soun", mdhd0(44100, kTen), stsd(sound_entry("alac", 2, alac(1))))}),
       std::pair{10.0, 1}},
      {"ALAC without its box takes the entry count",
       cat({mvhd(1000), trak("soun", mdhd0(44100, kTen), stsd(sound_entry("alac", 2, {})))}), std::pair{10.0, 2}},
      {"other codecs take the entry count", cat({mvhd(1000), trak("soun", mdhd0(48000, 480'000), stsd(sound_entry("Opus", 2, {})))}),
       std::pair{10.0, 2}},
      {"edit list cuts the priming", cat({mvhd(1000), trak("soun", mdhd0(44100, kPrimed), kMonoAac, edts({{10'000, 1024}}))}),
       std::pair{10.0, 1}},
      {"empty edit only delays", cat({mvhd(600), trak("soun", mdhd0(44100, kPrimed), kMonoAac, edts({{300, -1}, {6000, 1024}}))}),
       std::pair{10.0, 1}},
      {"version 1 edit list", cat({mvhd(90000), trak("soun", mdhd1(44100, kPrimed), kMonoAac, edts_v1(900'000, 1024))}),
       std::pair{10.0, 1}},
      {"edit longer than the media keeps the media's length",
       cat({mvhd(1000), trak("soun", mdhd0(44100, kTen), kMonoAac, edts({{20'000, 0}}))}), std::pair{10.0, 1}},
      {"edit list with a count past its end is ignored",
       cat({mvhd(1000), trak("soun", mdhd0(44100, kTen), kMonoAac, box("edts", box("elst", cat({repeat(0, 4), be32(1'000'000), be32(5000), be32(0)}))))}),
       std::pair{10.0, 1}},
      {"no movie timescale ignores the edit list", cat({trak("soun", mdhd0(44100, kTen), kMonoAac, edts({{5000, 0}}))}),
       std::pair{10.0, 1}},
      {"sound track after a text track",
       cat({mvhd(1000), trak("text", mdhd0(1000, 3000), {}), trak("soun", mdhd0(44100, kTen), kMonoAac)}), std::pair{10.0, 1}},
      {"no sound track", cat({mvhd(1000), trak("text", mdhd0(1000, 3000), {})}), std::nullopt},
      // A mono core with SBR or parametric stereo may be played as stereo: the decoder decides.
      {"HE-AAC leaves the count to the decoder",
       cat({mvhd(1000), trak("soun", mdhd0(44100, kTen),
                             stsd(sound_entry("mp4a", 2, esds(0x40, bits({{5, 5}, {4, 4}, {1, 4}, {0, 3}})))))}),
       std::nullopt},
      {"parametric stereo leaves the count to the decoder",
       cat({mvhd(1000), trak("soun", mdhd0(44100, kTen),
                             stsd(sound_entry("mp4a", 2, esds(0x40, bits({{29, 5}, {4, 4}, {1, 4}, {0, 3}})))))}),
       std::nullopt},
      {"media duration 0 (fragmented)", cat({mvhd(1000), trak("soun", mdhd0(44100, 0), kMonoAac)}), std::nullopt},
      {"media duration unknown", cat({mvhd(1000), trak("soun", mdhd0(44100, 0xFFFFFFFF), kMonoAac)}), std::nullopt},
      {"media timescale 0", cat({mvhd(1000), trak("soun", mdhd0(0, kTen), kMonoAac)}), std::nullopt},
      {"cut-off mdhd", cat({mvhd(1000), trak("soun", box("mdhd", repeat(0, 16)), kMonoAac)}), std::nullopt},
      {"no sample description", cat({mvhd(1000), trak("soun", mdhd0(44100, kTen), {})}), std::nullopt},
      {"entry count 0 and no config", cat({mvhd(1000), trak("soun", mdhd0(44100, kTen), stsd(sound_entry("Opus", 0, {})))}),
       std::nullopt},
      {"cut-off sample entry", cat({mvhd(1000), trak("soun", mdhd0(44100, kTen), stsd(box("mp4a", repeat(0, 20))))}),
       std::nullopt},
      {"damaged esds", cat({mvhd(1000), trak("soun", mdhd0(44100, kTen), stsd(sound_entry("mp4a", 2, box("esds", {0, 0, 0, 0, 3}))))}),
       std::nullopt},
      {"cut-off AudioSpecificConfig",
       cat({mvhd(1000), trak("soun", mdhd0(44100, kTen), stsd(sound_entry("mp4a", 2, esds(0x40, {0x12}))))}), std::nullopt},
      {"MPEG audio layer in esds", cat({mvhd(1000), trak("soun", mdhd0(44100, kTen), stsd(sound_entry("mp4a", 2, esds(0x6B, {}))))}),
       std::nullopt},
      {"the first sound track answers alone",
       cat({mvhd(1000), trak("soun", mdhd0(44100, 0), kMonoAac), trak("soun", mdhd0(44100, kTen), kMonoAac)}), std::nullopt},
      {"box size past the end", cat({mvhd(1000), be32(4000), text("trak"), repeat(0, 16)}), std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::optional<Mp4AudioProperties> got = read_mp4_audio_properties(c.moov);
    // Checks that a value is present or absent before the pair is compared; a mismatch stops this
    // case.
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    // An absent result matches an absent expectation, and there is nothing more to compare.
    if (!got) continue;
    // 1e-9 is enough, because each expected length is an exact quotient such as 441,000/44,100.
    EXPECT_NEAR(got->duration_s, c.expected->first, 1e-9);
    EXPECT_EQ(got->channels, c.expected->second);
  }
}

std::vector<std::uint8_t> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The movie box and the decoder library agree on every MP4 fixture.
TEST(MetadataMp4Properties, FixturesAgreeWithTheDecoderLibrary) {
  for (const char* name : {"chapter_track.m4b", "chapter_track_only.m4b"}) {
    SCOPED_TRACE(name);
    const std::string path = kFixtures + name;
    const std::vector<std::uint8_t> bytes = file_bytes(path);
    MemorySource source(bytes);
    // read_movie_box pulls the moov bytes out of the whole file, which is the input
    // read_mp4_audio_properties expects.
    const std::optional<std::vector<std::uint8_t>> moov = read_movie_box(source);
    ASSERT_TRUE(moov.has_value());
    const std::optional<Mp4AudioProperties> ours = read_mp4_audio_properties(*moov);
    const std::optional<StreamProbe> library = probe_stream_properties(path);
    ASSERT_TRUE(ours.has_value());
    // The decoder library must report both a duration and a channel count, or there is nothing to
    // compare against.
    ASSERT_TRUE(library && library->duration_s && library->channels);
    // 0.05 s allows for the library's own way of measuring the length.
    EXPECT_NEAR(ours->duration_s, *library->duration_s, 0.05);
    EXPECT_EQ(ours->channels, *library->channels);
    EXPECT_EQ(ours->channels, 1);
  }
}

// A movie box that gives no duration leaves it to the decoder library, which counts the samples.
TEST(MetadataMp4Properties, TrackInfoFallsBackToTheDecoderLibrary) {
  std::vector<std::uint8_t> bytes = file_bytes(kFixtures + "chapter_track_only.m4b");
  std::size_t zeroed = 0;
  // Starts at 4 because a box type follows its 4-byte size. i + 24 <= size keeps the whole
  // duration field in range: version/flags 4, creation 4, modification 4 and timescale 4 put the
  // duration at i+4+16, and it ends at i+24.
  for (std::size_t i = 4; i + 24 <= bytes.size(); ++i) {
    // Only version 0 headers are touched, since their duration is a 32-bit field at that offset.
    if (std::string_view(reinterpret_cast<const char*>(&bytes[i]), 4) != "mdhd" || bytes[i + 4] != 0) continue;
    // A zero duration is the "media duration 0" case above, for which the movie box gives no
    // answer.
    for (std::size_t k = 0; k < 4; ++k) bytes[i + 4 + 16 + k] = 0;
    ++zeroed;
  }
  // Without at least one match the fallback would not be exercised and the test would prove
  // nothing.
  ASSERT_GT(zeroed, 0u);
  MemorySource source(bytes);
  const std::optional<std::vector<std::uint8_t>> moov = read_movie_box(source);
  ASSERT_TRUE(moov.has_value());
  // Confirms that the movie box alone now gives nothing, so the length checked below must come
  // from the decoder library.
  ASSERT_FALSE(read_mp4_audio_properties(*moov).has_value());

  const TempDir tmp;
  const std::string path = (tmp.path() / "no_length.m4b").string();
  // read_track_metadata takes a path, so the altered bytes are written to a temporary file first.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  const Result<TrackInfo> info = read_track_metadata(path);
  ASSERT_TRUE(info);
  // About 3 s, counted from the samples by the decoder library.
  EXPECT_NEAR(info->duration, 3.0, 0.05);
  EXPECT_EQ(info->channels, 1);
  // The chapters are unaffected by the zeroed durations.
  EXPECT_EQ(info->chapters.size(), 3u);
}

}  // namespace
}  // namespace ostrel::metadata
