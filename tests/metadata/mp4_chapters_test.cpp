/*
 * Tests reading MP4 chapters by building small files in memory box by box: helpers write the track
 * header, media header, handler and sample-table boxes, nest them into "trak" boxes with an
 * optional "tref"/"chap" reference, and place a "chpl" list under "udta". mp4_file puts "ftyp",
 * "mdat" and "moov" in that order, so sample data always begins at kData. read() runs
 * read_mp4_chapters over a MemorySource and reduces the result to title and start pairs, keeping
 * nullopt when no chapters are found. The tests cover which track is chosen, the fallback to
 * "chpl", the sample-to-chunk mapping, title decoding, count limits, the top-level box walk, the
 * table readers' bounds checks, "trak" fields and reading from disk.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bytes.h"
#include "support/temp_dir.h"
#include "metadata/mp4_chapters.h"

namespace ostrel::metadata {
namespace {

using namespace testing;
using test_support::TempDir;
using namespace std::literals;

using Expected = std::vector<std::pair<std::string, double>>;

// A version-0 track header: version, flags and two times take 12 bytes, so the track id sits at
// payload offset 12.
Bytes tkhd(std::uint32_t id) { return box("tkhd", cat({repeat(0, 12), be32(id), repeat(0, 4)})); }
// Like tkhd, the version-0 media header keeps its timescale at offset 12, after version, flags and
// two times.
Bytes mdhd(std::uint32_t timescale) { return box("mdhd", cat({repeat(0, 12), be32(timescale), repeat(0, 4)})); }
// Eight zero bytes (version, flags and a zero field) come before the four-letter handler type; 12
// zero bytes follow it.
Bytes hdlr(std::string_view handler) { return box("hdlr", cat({repeat(0, 8), text(handler), repeat(0, 12)})); }
// Each entry is (sample count, duration in timescale units), after the version, flags and entry
// count.
Bytes stts(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& entries) {
  Bytes out = cat({repeat(0, 4), be32(static_cast<std::uint32_t>(entries.size()))});
  for (const auto& [count, duration] : entries) out = cat({out, be32(count), be32(duration)});
  return box("stts", out);
}
// A sample-size field of 0 means a size is listed for each sample, in order.
Bytes stsz(const std::vector<std::uint32_t>& sizes) {
  Bytes out = cat({repeat(0, 4), be32(0), be32(static_cast<std::uint32_t>(sizes.size()))});
  for (std::uint32_t s : sizes) out = cat({out, be32(s)});
  return box("stsz", out);
}
// A non-zero common size with a count and no per-sample table: every sample has `size` bytes.
Bytes stsz_common(std::uint32_t size, std::uint32_t count) { return box("stsz", cat({repeat(0, 4), be32(size), be32(count)})); }
Bytes stco(const std::vector<std::uint32_t>& offsets) {
  Bytes out = cat({repeat(0, 4), be32(static_cast<std::uint32_t>(offsets.size()))});
  for (std::uint32_t o : offsets) out = cat({out, be32(o)});
  return box("stco", out);
}
Bytes co64(const std::vector<std::uint64_t>& offsets) {
  Bytes out = cat({repeat(0, 4), be32(static_cast<std::uint32_t>(offsets.size()))});
  for (std::uint64_t o : offsets) out = cat({out, be64(o)});
  return box("co64", out);
}
// Each entry is (first chunk, samples per chunk), and the sample description index is always 1.
Bytes stsc(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& entries) {
  Bytes out = cat({repeat(0, 4), be32(static_cast<std::uint32_t>(entries.size()))});
  for (const auto& [first, per_chunk] : entries) out = cat({out, be32(first), be32(per_chunk), be32(1)});
  return box("stsc", out);
}
// The "tref"/"chap" box is written only when chap_ids is non-empty, so tracks without references
// carry no "tref".
Bytes trak(std::uint32_t id, std::string_view handler, std::uint32_t timescale, const Bytes& stbl_children,
           const std::vector<std::uint32_t>& chap_ids = {}) {
  Bytes tref;
  if (!chap_ids.empty()) {
    Bytes ids;
    for (std::uint32_t c : chap_ids) ids = cat({ids, be32(c)});
    tref = box("tref", box("chap", ids));
  }
  return box("trak", cat({tkhd(id), tref,
                          box("mdia", cat({mdhd(timescale), hdlr(handler), box("minf", box("stbl", stbl_children))}))}));
}
// A text sample: a 16-bit big-endian byte length, then the title bytes.
Bytes title_sample(std::string_view title) { return cat({be16(static_cast<std::uint16_t>(title.size())), text(title)}); }
// Four zero bytes of version and flags, a 32-bit entry count, then per entry 64-bit ticks, a
// one-byte length and the title.
Bytes chpl_box(const std::vector<std::pair<std::uint64_t, std::string>>& entries) {
  Bytes out = cat({{0, 0, 0, 0}, be32(static_cast<std::uint32_t>(entries.size()))});
  for (const auto& [ticks, title] : entries) {
    out = cat({out, be64(ticks), {static_cast<std::uint8_t>(title.size())}, text(title)});
  }
  return box("chpl", out);
}

// ftyp (16 bytes), then mdat whose data starts at kData, then moov.
constexpr std::uint32_t kData = 24;
Bytes mp4_file(const Bytes& mdat_data, const Bytes& moov_children) {
  return cat({box("ftyp", text("M4B \0\0\0\0"sv)), box("mdat", mdat_data), box("moov", moov_children)});
}

// Samples stored back to back in one chunk at kData.
struct OneChunk {
  Bytes data;
  std::vector<std::uint32_t> sizes;
};
// Concatenates the samples and records each one's size, so the sizes line up with stsz and offsets
// inside data.
OneChunk one_chunk(const std::vector<Bytes>& samples) {
  OneChunk out;
  for (const Bytes& s : samples) {
    out.data = cat({out.data, s});
    out.sizes.push_back(static_cast<std::uint32_t>(s.size()));
  }
  return out;
}
// One chunk at kData holding every sample, with the durations passed straight to stts.
Bytes one_chunk_tables(const OneChunk& c, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& durations) {
  return cat({stts(durations), stsz(c.sizes), stco({kData}), stsc({{1, static_cast<std::uint32_t>(c.sizes.size())}})});
}

// Returns nullopt only when read_mp4_chapters does, so tests can tell "no chapters" from an empty
// list.
std::optional<Expected> read(const Bytes& file) {
  MemorySource source(file);
  const std::optional<std::vector<Chapter>> chapters = read_mp4_chapters(source);
  if (!chapters) return std::nullopt;
  Expected out;
  for (const Chapter& c : *chapters) out.emplace_back(c.title, c.start_time);
  return out;
}

TEST(MetadataMp4, ChapterTrackCases) {
  const OneChunk two = one_chunk({title_sample("Intro"), title_sample("Middle")});
  const OneChunk other = one_chunk({title_sample("Other")});
  // Durations 5000 and 7000 at timescale 1000 give starts 0 and 5 s; the last duration adds no
  // further start.
  const Bytes two_tables = one_chunk_tables(two, {{1, 5000}, {1, 7000}});
  const Bytes udta = box("udta", chpl_box({{0, "Nero"}}));
  struct Case {
    const char* name;
    Bytes file;
    std::optional<Expected> expected;
  };
  // The "first text track" case divides by timescale 10, so the second start is 5000 / 10 = 500.
  const Case cases[] = {
      {"text track with durations", mp4_file(two.data, trak(1, "text", 1000, two_tables)),
       Expected{{"Intro", 0}, {"Middle", 5}}},
      // Track 2 is named by the audio track's "chap" reference, so it wins over the "text" track.
      {"referenced track wins",
       mp4_file(two.data, cat({trak(1, "soun", 44100, {}, {2}), trak(3, "text", 1000, one_chunk_tables(other, {{1, 1}})),
                               trak(2, "sbtl", 1000, two_tables)})),
       Expected{{"Intro", 0}, {"Middle", 5}}},
      {"first text track without references",
       mp4_file(two.data, cat({trak(1, "soun", 44100, two_tables), trak(2, "text", 10, two_tables)})),
       Expected{{"Intro", 0}, {"Middle", 500}}},
      {"track and chpl: the track wins", mp4_file(two.data, cat({trak(1, "text", 1000, two_tables), udta})),
       Expected{{"Intro", 0}, {"Middle", 5}}},
      {"chpl only", mp4_file({}, cat({trak(1, "soun", 44100, {}), udta})), Expected{{"Nero", 0}}},
      {"timescale 0 falls back to chpl", mp4_file(two.data, cat({trak(1, "text", 0, two_tables), udta})),
       Expected{{"Nero", 0}}},
      {"no sample table falls back to chpl",
       mp4_file(two.data, cat({box("trak", cat({tkhd(1), box("mdia", cat({mdhd(1000), hdlr("text")}))})), udta})),
       Expected{{"Nero", 0}}},
      {"zero samples fall back to chpl",
       mp4_file({}, cat({trak(1, "text", 1000, cat({stts({}), stsz({}), stco({kData}), stsc({{1, 1}})})), udta})),
       Expected{{"Nero", 0}}},
      {"nothing at all", mp4_file({}, trak(1, "soun", 44100, {})), std::nullopt},
      {"stco shorter than 8 bytes abandons the track even with co64",
       mp4_file(two.data, trak(1, "text", 1000,
                               cat({stts({{2, 1}}), stsz(two.sizes), box("stco", {0, 0, 0, 0}), co64({kData}),
                                    stsc({{1, 2}})}))),
       std::nullopt},
      {"co64 when there is no stco",
       mp4_file(two.data, trak(1, "text", 1000, cat({stts({{2, 1000}}), stsz(two.sizes), co64({kData}), stsc({{1, 2}})}))),
       Expected{{"Intro", 0}, {"Middle", 1}}},
      {"stts samples above the limit", mp4_file(two.data, trak(1, "text", 1000, one_chunk_tables(two, {{100'001, 1}}))),
       std::nullopt},
      {"stsz table past its box",
       mp4_file(two.data, trak(1, "text", 1000,
                               cat({stts({{2, 1}}), box("stsz", cat({be32(0), be32(0), be32(50'000)})), stco({kData}),
                                    stsc({{1, 2}})}))),
       std::nullopt},
      // The "trak" box claims to run past "moov"; the split of "moov" ends there, after "udta".
      {"a child box past its parent ends the split",
       [&] {
         // Byte 3 is the low byte of the "trak" size field; 0xFF makes the box claim more bytes
         // than "moov" holds.
         Bytes broken = trak(1, "text", 1000, two_tables);
         broken[3] = 0xFF;
         // "udta" comes first so its "chpl" is already split off when the broken "trak" ends the
         // split.
         return mp4_file(two.data, cat({udta, broken}));
       }(),
       Expected{{"Nero", 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read(c.file), c.expected);
  }
}

// Chunks are listed in stco, and stsc says how many samples each chunk holds; sample sizes place
// them inside a chunk.
TEST(MetadataMp4, SamplesAcrossChunks) {
  // Six titles of 3 bytes each ("\0\x01" + letter): chunk 1 at kData, chunk 2 at kData + 9.
  Bytes data;
  for (char letter : std::string("ABCDEF")) data = cat({data, title_sample(std::string(1, letter))});
  const std::vector<std::uint32_t> sizes(6, 3);
  struct Case {
    const char* name;
    Bytes tables;
    Expected expected;
    std::uint32_t timescale = 1;
  };
  // The timescale defaults to 1, so a duration of 1 is one second.
  const Case cases[] = {
      {"three per chunk", cat({stts({{6, 1}}), stsz(sizes), stco({kData, kData + 9}), stsc({{1, 3}})}),
       {{"A", 0}, {"B", 1}, {"C", 2}, {"D", 3}, {"E", 4}, {"F", 5}}},
      // Chunk 1 lies below the first entry's first chunk and holds nothing.
      {"chunk before the first entry", cat({stts({{6, 1}}), stsz(sizes), stco({kData, kData + 9}), stsc({{2, 1}})}),
       {{"D", 0}}},
      // The last entry in table order whose first chunk is at most c decides, not the largest.
      {"entries out of order",
       cat({stts({{6, 1}}), stsz(sizes), stco({kData, kData + 3, kData + 9}), stsc({{3, 1}, {1, 2}})}),
       {{"A", 0}, {"B", 1}, {"B", 2}, {"C", 3}, {"D", 4}, {"E", 5}}},
      {"more sizes than the chunks hold", cat({stts({{6, 1}}), stsz(sizes), stco({kData}), stsc({{1, 2}})}),
       {{"A", 0}, {"B", 1}}},
      // Durations run out after two samples: the rest start at the total of those listed.
      {"stts shorter than the samples", cat({stts({{2, 10}}), stsz(sizes), stco({kData}), stsc({{1, 4}})}),
       {{"A", 0}, {"B", 1}, {"C", 2}, {"D", 2}},
       10},
  };
  // Every case uses a "text" track; the tables alone decide which samples are read and where they
  // start.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read(mp4_file(data, trak(1, "text", c.timescale, c.tables))), c.expected);
  }
}

// Each sample is the only one in its track, so a title that cannot be read falls back to "Chapter
// 1".
TEST(MetadataMp4, TitleSamples) {
  // The length field claims 65535 bytes and the sample holds 69998 after it; the expected title is
  // 65534 bytes, which with the 2-byte length makes 65536 bytes read.
  const Bytes long_title = cat({be16(65'535), repeat('a', 70'000 - 2)});
  struct Case {
    const char* name;
    Bytes sample;
    std::string title;
  };
  const Case cases[] = {
      {"length 0", be16(0), "Chapter 1"},
      {"size 1", {0}, "Chapter 1"},
      {"blank", title_sample("   "), "Chapter 1"},
      {"trimmed", title_sample(" Two "), "Two"},
      {"length cut to the bytes read", cat({be16(100), text("abc")}), "abc"},
      {"UTF-16 big-endian", cat({be16(6), {0xFE, 0xFF, 0, 'H', 0, 'i'}}), "Hi"},
      {"UTF-16 little-endian", cat({be16(6), {0xFF, 0xFE, 'H', 0, 'i', 0}}), "Hi"},
      {"odd UTF-16 byte ignored", cat({be16(5), {0xFE, 0xFF, 0, 'H', 0}}), "H"},
      {"without a BOM it is UTF-8", cat({be16(4), {0, 'H', 0, 'i'}}), std::string("\0H\0i", 4)},
      {"invalid UTF-8 replaced", cat({be16(2), {'a', 0xC3}}), "a\xEF\xBF\xBD"},
      {"read up to 65536 bytes", long_title, std::string(65'534, 'a')},
  };
  // Only the title is checked; the start is always 0 for a single sample.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OneChunk chunk = one_chunk({c.sample});
    const auto got = read(mp4_file(chunk.data, trak(1, "text", 1000, one_chunk_tables(chunk, {{1, 1}}))));
    ASSERT_TRUE(got.has_value());
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ((*got)[0].first, c.title);
  }
}

// The second chunk's offset 0xFFFFFF00 lies far past the file's end, so its title cannot be read;
// the chapter is kept with its numbered title and a start of 1 at timescale 1.
TEST(MetadataMp4, TitleOutsideTheFileGetsItsNumber) {
  const OneChunk chunk = one_chunk({title_sample("A")});
  const Bytes tables = cat({stts({{2, 1}}), stsz({3, 3}), stco({kData, 0xFFFFFF00}), stsc({{1, 1}})});
  EXPECT_EQ(read(mp4_file(chunk.data, trak(1, "text", 1, tables))), (Expected{{"A", 0}, {"Chapter 2", 1}}));
}

// A chapter track of as many samples as the tables may hold gives the first MAX_CHAPTERS of
// them, and says it was cut; one of exactly MAX_CHAPTERS is not cut.
TEST(MetadataMp4, SampleLimitIsAcceptedAndCutToTheChapterBound) {
  // Both a track of exactly the bound and one at the largest accepted sample count must be read.
  for (const std::uint32_t samples : {static_cast<std::uint32_t>(MAX_CHAPTERS), static_cast<std::uint32_t>(MAX_CHAPTER_SAMPLES)}) {
    SCOPED_TRACE(samples);
    // Two-byte samples of length 0, all in one chunk.
    const Bytes tables = cat({stts({{samples, 1}}), stsz_common(2, samples), stco({kData}), stsc({{1, samples}})});
    // All-zero data makes every 2-byte sample a zero-length title, so each chapter gets its number
    // as its title.
    const Bytes file = mp4_file(repeat(0, 2 * std::size_t{samples}), trak(1, "text", 1, tables));
    MemorySource source(file);
    // cut starts as the opposite of what is expected, so the check below only passes if the reader
    // wrote it.
    bool cut = samples == MAX_CHAPTERS;
    const std::optional<std::vector<Chapter>> got = read_mp4_chapters(source, &cut);
    ASSERT_TRUE(got.has_value());
    ASSERT_EQ(got->size(), MAX_CHAPTERS);
    // Timescale 1 and duration 1 make the k-th chapter start at k - 1 seconds, so the last kept
    // one starts at 9999.
    EXPECT_EQ(got->back().title, "Chapter 10000");
    EXPECT_EQ(got->back().start_time, 9'999);
    EXPECT_EQ(cut, samples > MAX_CHAPTERS);
  }
}

TEST(MetadataMp4, TopLevelWalk) {
  const OneChunk chunk = one_chunk({title_sample("Found")});
  const Bytes moov = box("moov", trak(1, "text", 1, one_chunk_tables(chunk, {{1, 1}})));
  const Bytes ftyp = box("ftyp", text("M4B \0\0\0\0"sv));
  // A 64-bit "mdat" header (size field 1): the title data starts 16 bytes into it.
  const Bytes big_mdat = cat({be32(1), text("mdat"), be64(16 + chunk.data.size() + 4096), chunk.data, repeat(0, 4096)});
  const Bytes moov_for_64 =
      box("moov", trak(1, "text", 1, cat({stts({{1, 1}}), stsz(chunk.sizes), stco({16 + 16}), stsc({{1, 1}})})));
  struct Case {
    const char* name;
    Bytes file;
    std::optional<Expected> expected;
  };
  const Case cases[] = {
      {"moov after a 64-bit mdat", cat({ftyp, big_mdat, moov_for_64}), Expected{{"Found", 0}}},
      {"no moov", cat({ftyp, box("mdat", chunk.data)}), std::nullopt},
      {"size-0 box before moov", cat({ftyp, cat({be32(0), text("free")}), moov}), std::nullopt},
      {"box size below its header", cat({ftyp, cat({be32(4), text("free")}), moov}), std::nullopt},
      {"moov claims more than the file holds",
       [&] {
         Bytes f = cat({ftyp, box("mdat", chunk.data), moov});
         // The index skips "ftyp" (16), the "mdat" header (8) and its data to reach "moov"'s size
         // field; byte 2 set to 0x7F makes the size several megabytes.
         f[16 + 8 + chunk.data.size() + 2] = 0x7F;  // moov size far beyond the end
         return f;
       }(),
       std::nullopt},
      {"shorter than a header", text("\0\0\0\x08"sv), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read(c.file), c.expected);
  }
}

// Each reader takes the count as an argument and checks it against the payload before reserving
// memory for the table.
TEST(MetadataMp4, TableReadersCheckCountsBeforeAllocating) {
  // A crafted count must not reserve gigabytes: each reader refuses a table past its box.
  const Bytes payload = cat({repeat(0, 4), be32(0xFFFFFFFF), repeat(7, 16)});
  EXPECT_FALSE(read_stsz_sizes(payload, 0xFFFFFFFF).has_value());
  EXPECT_FALSE(read_stco_offsets(payload, 0xFFFFFFFF).has_value());
  EXPECT_FALSE(read_co64_offsets(payload, 0xFFFFFFFF).has_value());
  EXPECT_FALSE(read_stsc_entries(payload, 0xFFFFFFFF).has_value());
  // Exactly fitting tables are read; a count of 0 is an empty table.
  EXPECT_EQ(read_stco_offsets(payload, 4)->size(), 4u);
  EXPECT_FALSE(read_stco_offsets(payload, 5).has_value());
  EXPECT_EQ(read_co64_offsets(payload, 2)->at(1), 0x0707070707070707u);
  // stsz keeps a 12-byte header (its sample-size field in the second word), leaving 12 bytes for 3
  // sizes.
  EXPECT_EQ(read_stsz_sizes(payload, 3)->size(), 3u);
  // One stsc entry of 12 bytes starts at offset 8, so its first chunk is four bytes of 7.
  EXPECT_EQ(read_stsc_entries(payload, 1)->at(0).first_chunk, 0x07070707u);
  EXPECT_TRUE(read_stsc_entries(payload, 0)->empty());
}

TEST(MetadataMp4, TrakFields) {
  // A version-1 tkhd has 8-byte times, so the track id lies at offset 20 (4 + 16) rather than 12.
  const Bytes v1_tkhd = box("tkhd", cat({{1, 0, 0, 0}, repeat(0, 16), be32(42)}));
  // The two trailing bytes after ids 7 and 9 are too short for a third id and are not read.
  const Bytes t = box("trak", cat({v1_tkhd, box("tref", box("chap", cat({be32(7), be32(9), {1, 2}}))),
                                   box("mdia", cat({mdhd(600), hdlr("text")}))}));
  const std::vector<Mp4Box> children = parse_boxes(t);
  ASSERT_EQ(children.size(), 1u);
  const std::optional<Mp4Track> track = parse_trak(children[0].payload);
  ASSERT_TRUE(track.has_value());
  EXPECT_EQ(track->track_id, 42u);
  EXPECT_EQ(track->chapter_track_ids, (std::vector<std::uint32_t>{7, 9}));
  EXPECT_EQ(track->timescale, 600u);
  EXPECT_EQ(std::string(track->handler_type.data(), 4), "text");
  // The "mdia" box here has no "minf", so there is no sample table to read.
  EXPECT_FALSE(track->sample_table.has_value());
  // A version-1 "tkhd" shorter than 24 bytes makes the track unusable.
  EXPECT_FALSE(parse_trak(cat({box("tkhd", cat({{1, 0, 0, 0}, repeat(0, 16)})), box("mdia", mdhd(1))})).has_value());
}

TEST(MetadataMp4, ReadsFromAFile) {
  const OneChunk chunk = one_chunk({title_sample("On disk")});
  const Bytes file = mp4_file(chunk.data, trak(1, "text", 1, one_chunk_tables(chunk, {{1, 1}})));
  const TempDir tmp;
  const std::filesystem::path dir = tmp.path();
  const std::string path = (dir / "book.m4b").string();
  // The chunk data lies at kData in the written bytes, so the file on disk reads like the
  // in-memory cases.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  std::ofstream(dir / "short.m4b", std::ios::binary) << "\0\0\0\x08ft";
  // is_mp4_file accepts the full file and rejects both the file too short to hold a header and a
  // path that does not exist.
  EXPECT_TRUE(is_mp4_file(path));
  EXPECT_FALSE(is_mp4_file((dir / "short.m4b").string()));
  EXPECT_FALSE(is_mp4_file((dir / "absent.m4b").string()));
  const auto chapters = read_mp4_chapters(path);
  ASSERT_TRUE(chapters.has_value());
  EXPECT_EQ(chapters->at(0).title, "On disk");
  // A path that cannot be opened gives nullopt, the same as a file without chapters.
  EXPECT_FALSE(read_mp4_chapters((dir / "absent.m4b").string()).has_value());
}

}  // namespace
}  // namespace ostrel::metadata
