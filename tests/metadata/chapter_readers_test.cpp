#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "bytes.h"
#include "metadata/chapter_readers.h"
#include "metadata/text.h"
#include "support/files.h"
#include "support/memory_stream.h"
#include "support/temp_dir.h"
#include "support/watched_reads.h"

namespace ostrel::metadata {
namespace {

using namespace testing;
using namespace std::literals;

using Expected = std::vector<std::pair<std::string, double>>;  // title, start

Expected titles_and_starts(const std::vector<Chapter>& chapters) {
  Expected out;
  for (const Chapter& c : chapters) out.emplace_back(c.title, c.start_time);
  return out;
}

// ---- chapter comments -------------------------------------------------------------------

TEST(MetadataComments, PairsStartsWithNames) {
  struct Case {
    const char* name;
    std::vector<TagItem> items;
    Expected expected;
  };
  const Case cases[] = {
      {"start and name", {{"CHAPTER001", "00:00:00"}, {"CHAPTER001NAME", "Intro"}}, {{"Intro", 0}}},
      {"lower-case names", {{"chapter001", "00:00:00"}, {"chapter001name", "Intro"}}, {{"Intro", 0}}},
      {"name before start", {{"CHAPTER01NAME", "Two"}, {"CHAPTER01", "1:00"}}, {{"Two", 60}}},
      // The map orders number texts byte by byte, so "10" is the first entry.
      {"default titles follow the text order",
       {{"CHAPTER2", "0:10"}, {"CHAPTER10", "0:20"}},
       {{"Chapter 1", 20}, {"Chapter 2", 10}}},
      {"a name without a start still counts",
       {{"CHAPTER003NAME", "Lost"}, {"CHAPTER004", "0:05"}},
       {{"Chapter 2", 5}}},
      {"an unreadable start is dropped", {{"CHAPTER001", "soon"}}, {}},
      {"a later start that parses supplies it", {{"CHAPTER001", "soon"}, {"CHAPTER001", "0:07"}}, {{"Chapter 1", 7}}},
      {"a later start that fails keeps the earlier", {{"CHAPTER001", "0:07"}, {"CHAPTER001", "soon"}}, {{"Chapter 1", 7}}},
      {"a name that is not text is empty", {{"CHAPTER001", "0:00"}, {"CHAPTER001NAME", std::nullopt}}, {{"", 0}}},
      {"the last name wins, untrimmed",
       {{"CHAPTER001", "0:00"}, {"CHAPTER001NAME", "a"}, {"CHAPTER001NAME", " b "}},
       {{" b ", 0}}},
      {"numbers are trimmed", {{"CHAPTER 01 ", "0:03"}, {"CHAPTER01NAME", "Spaced"}}, {{"Spaced", 3}}},
      // Full upper-case mapping: "ß" becomes "SS", so both names give the number "1SS".
      {"unicode upper-casing", {{"chapter1ß", "0:04"}, {"CHAPTER1SSNAME", "Eszett"}}, {{"Eszett", 4}}},
      {"other items are ignored", {{"TITLE", "Book"}, {"XCHAPTER1", "0:01"}, {"COMMENT", "0:02"}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(titles_and_starts(read_comment_chapters(c.items)), c.expected);
  }
}

// ---- Nero "chpl" ----------------------------------------------------------------------------

struct ChplEntry {
  std::uint64_t ticks;  // 100 ns
  Bytes title;
};

Bytes chpl(std::uint8_t version, std::uint32_t count, const std::vector<ChplEntry>& entries) {
  Bytes out = cat({text("chpl"), {version, 0, 0, 0}});
  if (version == 1) out.push_back(0);
  out = cat({out, be32(count)});
  for (const ChplEntry& e : entries) out = cat({out, be64(e.ticks), {static_cast<std::uint8_t>(e.title.size())}, e.title});
  return out;
}

TEST(MetadataChpl, ReadsEntries) {
  struct Case {
    const char* name;
    Bytes bytes;
    Expected expected;
  };
  const Case cases[] = {
      {"one minute in", chpl(0, 1, {{600'000'000, text("Start")}}), {{"Start", 60}}},
      {"version 1 skips a byte", chpl(1, 2, {{0, text("A")}, {10'000'000, text("B")}}), {{"A", 0}, {"B", 1}}},
      {"titles trimmed, blank ones numbered",
       chpl(0, 2, {{0, text(" A ")}, {5, text("   ")}}),
       {{"A", 0}, {"Chapter 2", 5e-7}}},
      {"invalid UTF-8 replaced", chpl(0, 1, {{0, {'a', 0xFF, 'b'}}}), {{"a\xEF\xBF\xBD" "b", 0}}},
      {"fewer entries than counted", chpl(0, 3, {{0, text("A")}}), {{"A", 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto chapters = parse_chpl(c.bytes);
    ASSERT_TRUE(chapters.has_value());
    EXPECT_EQ(titles_and_starts(*chapters), c.expected);
  }
}

TEST(MetadataChpl, ThirdTitlePastTheDataEndsTheList) {
  Bytes bytes = chpl(0, 3, {{0, text("A")}, {1, text("B")}, {2, text("Third")}});
  bytes.resize(bytes.size() - 2);
  const auto chapters = parse_chpl(bytes);
  ASSERT_TRUE(chapters.has_value());
  EXPECT_EQ(chapters->size(), 2u);
}

TEST(MetadataChpl, CountLimits) {
  std::vector<ChplEntry> many(500, ChplEntry{0, text("x")});
  const auto five_hundred = parse_chpl(chpl(0, 500, many));
  ASSERT_TRUE(five_hundred.has_value());
  EXPECT_EQ(five_hundred->size(), 500u);
  many.push_back({0, text("x")});
  EXPECT_FALSE(parse_chpl(chpl(0, 501, many)).has_value());
  EXPECT_FALSE(parse_chpl(chpl(0, 0, {})).has_value());
  EXPECT_FALSE(parse_chpl(text("chpl\0\0\0\0\0\0\0"sv)).has_value());  // 11 bytes
  EXPECT_FALSE(parse_chpl(cat({text("chpl"), {1, 0, 0, 0}, {0, 0, 0, 0}})).has_value());  // version 1 needs 13
}

// ---- ID3v2 "CHAP" ---------------------------------------------------------------------------

Bytes tit2(std::uint8_t encoding, const Bytes& body) {
  return cat({text("TIT2"), be32(static_cast<std::uint32_t>(body.size() + 1)), {0, 0}, {encoding}, body});
}

Bytes chap(std::string_view element_id, std::uint32_t start_ms, const Bytes& sub_frames) {
  const Bytes body = cat({text(element_id), {0}, be32(start_ms), be32(0), be32(0xFFFFFFFF), be32(0xFFFFFFFF), sub_frames});
  return cat({text("CHAP"), be32(static_cast<std::uint32_t>(body.size())), {0, 0}, body});
}

TEST(MetadataChap, ReadsFramesAnywhere) {
  struct Case {
    const char* name;
    Bytes buffer;
    Expected expected;
  };
  const Case cases[] = {
      // Writers end the text with a NUL; the title stops there.
      {"Latin-1 with its terminator", chap("ch0", 0, tit2(0, text("Intro\0"sv))), {{"Intro", 0}}},
      {"UTF-8 title, trimmed", chap("ch1", 1500, tit2(3, text(" Zwei \xC3\xBC\0"sv))), {{"Zwei \xC3\xBC", 1.5}}},
      {"UTF-16 little-endian with BOM",
       chap("c", 0, tit2(1, {0xFF, 0xFE, 'H', 0, 0xFC, 0, 0, 0, 'x', 0})),
       {{"H\xC3\xBC", 0}}},
      {"UTF-16 big-endian with BOM", chap("c", 0, tit2(1, {0xFE, 0xFF, 0, 'H', 0, 'i', 0, 0})), {{"Hi", 0}}},
      {"UTF-16 big-endian, encoding 2", chap("c", 0, tit2(2, {0, 'O', 0, 'k'})), {{"Ok", 0}}},
      {"unpaired surrogate replaced", chap("c", 0, tit2(2, {0xD8, 0x00, 0, 'a'})), {{"\xEF\xBF\xBD" "a", 0}}},
      {"no title frame", chap("c", 2000, {}), {{"Chapter", 2}}},
      {"blank title", chap("c", 0, tit2(0, text("   "))), {{"Chapter", 0}}},
      {"inside other bytes, two frames",
       cat({text("ID3junk"), chap("a", 0, tit2(0, text("One"))), chap("b", 60000, tit2(0, text("Two")))}),
       {{"One", 0}, {"Two", 60}}},
      {"empty buffer", {}, {}},
      {"three bytes", text("CHA"), {}},
      {"pattern too close to the end", text("CHAP123456789"), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(titles_and_starts(scan_id3_chap_frames(c.buffer)), c.expected);
  }
}

TEST(MetadataChap, FrameReachingPastTheBufferEndsTheScan) {
  Bytes frame = chap("a", 3000, tit2(0, text("Last")));
  frame[7] = 0xF0;  // frame size far beyond the buffer
  const Bytes buffer = cat({frame, chap("b", 4000, {})});
  EXPECT_EQ(titles_and_starts(scan_id3_chap_frames(buffer)), (Expected{{"Last", 3}}));
}

TEST(MetadataChap, RawBufferPrefersAValidChplBox) {
  const Bytes frames = chap("a", 1000, tit2(0, text("Frame")));
  EXPECT_EQ(titles_and_starts(scan_raw_buffer(cat({chpl(0, 1, {{0, text("Box")}}), frames}))), (Expected{{"Box", 0}}));
  // Only the first "chpl" pattern is tried; when it is not a box the frames are read.
  EXPECT_EQ(titles_and_starts(scan_raw_buffer(cat({text("chpl!"), chpl(0, 1, {{0, text("Box")}}), frames}))),
            (Expected{{"Frame", 1}}));
}

// `count` times "CHAP" and 13 zero bytes: each reads as a frame of its own.
Bytes bare_chap_patterns(std::size_t count) {
  Bytes out;
  for (std::size_t k = 0; k < count; ++k) {
    const Bytes pattern = cat({text("CHAP"), Bytes(13, 0)});
    out.insert(out.end(), pattern.begin(), pattern.end());
  }
  return out;
}

// A crafted tag can hold a "CHAP" pattern every 17 bytes, about a million in the 16 MiB scanned:
// the list stops at its bound and says so, while a real book's frames are all read.
TEST(MetadataChap, TheListStopsAtItsBound) {
  const auto frames = [](std::size_t count) {
    Bytes out;
    for (std::size_t k = 0; k < count; ++k) {
      const Bytes frame = chap("c", static_cast<std::uint32_t>(k * 1000), tit2(3, text("T" + std::to_string(k))));
      out.insert(out.end(), frame.begin(), frame.end());
    }
    return out;
  };
  const Bytes patterns = bare_chap_patterns(20'000);
  // The bound's frames, then a "CHAP" in the audio that is no frame (no element id ends in it).
  Bytes stray = frames(MAX_CHAPTERS);
  for (const char ch : std::string_view("CHAP")) stray.push_back(static_cast<std::uint8_t>(ch));
  stray.insert(stray.end(), 32, 0xFF);
  struct Case {
    const char* name;
    Bytes buffer;
    std::size_t chapters;
    bool cut;
  };
  const Case cases[] = {
      {"a book's 300 frames", frames(300), 300, false},
      {"exactly the bound", frames(MAX_CHAPTERS), MAX_CHAPTERS, false},
      {"one frame more", frames(MAX_CHAPTERS + 1), MAX_CHAPTERS, true},
      {"the bound and a stray pattern", stray, MAX_CHAPTERS, false},
      {"20,000 bare patterns", patterns, MAX_CHAPTERS, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool cut = !c.cut;
    const std::vector<Chapter> read = scan_id3_chap_frames(c.buffer, nullptr, &cut);
    ASSERT_EQ(read.size(), c.chapters);
    EXPECT_EQ(cut, c.cut);
    if (c.buffer != patterns) {
      // Every frame read is the one at its place, in order.
      for (std::size_t k = 0; k < read.size(); ++k) {
        ASSERT_EQ(read[k].title, "T" + std::to_string(k));
        ASSERT_EQ(read[k].start_time, static_cast<double>(k));
      }
    }
  }
}

// A file whose chapters were cut says so on the standard error stream, once, naming it.
TEST(MetadataChap, AFileWithMoreChaptersSaysSo) {
  const test_support::TempDir dir;
  const std::string file = dir.file("many.mp3");
  const Bytes patterns = bare_chap_patterns(12'000);
  ASSERT_TRUE(test_support::write_file(file, patterns));
  ::testing::internal::CaptureStderr();
  const std::vector<Chapter> read = scan_raw_chapters(file);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(read.size(), MAX_CHAPTERS);
  EXPECT_EQ(said, "Warning: " + file + " holds more than 10000 chapters; only the first 10000 are listed\n");
  ::testing::internal::CaptureStderr();
  (void)scan_raw_chapters(std::string(OSTREL_SOURCE_DIR) + "/tests/fixtures/metadata/id3v23_chap.mp3");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// The scan remembers where the next zero byte is instead of searching again for every "CHAP"
// pattern; this literal reading of the frame layout must give the same chapters.
std::vector<Chapter> literal_scan(const Bytes& buf) {
  std::vector<Chapter> out;
  const std::string_view all(reinterpret_cast<const char*>(buf.data()), buf.size());
  const std::size_t n = buf.size();
  std::size_t pos = 0;
  auto u32 = [&](std::size_t at) {
    return (std::uint32_t{buf[at]} << 24) | (std::uint32_t{buf[at + 1]} << 16) | (std::uint32_t{buf[at + 2]} << 8) |
           buf[at + 3];
  };
  while (pos + 4 <= n) {
    const std::size_t p = all.find("CHAP", pos);
    if (p == std::string_view::npos) break;
    const std::size_t L = n - p;
    if (L < 16) {
      pos = p + 4;
      continue;
    }
    std::size_t e = 10;
    while (e < L && buf[p + e] != 0) ++e;
    if (e + 17 > L) {
      pos = p + 4;
      continue;
    }
    const std::uint64_t S = u32(p + 4);
    const std::uint64_t E = std::min<std::uint64_t>(L, S + 10);
    std::string title;
    if (E >= e + 21) {
      std::size_t T = std::string_view::npos;
      for (std::size_t t = e + 17; t + 4 <= E; ++t) {
        if (all.compare(p + t, 4, "TIT2") == 0) {
          T = t;
          break;
        }
      }
      if (T != std::string_view::npos && T + 11 < L) {
        const std::size_t G = std::min<std::uint64_t>(T + 10 + std::uint64_t{u32(p + T + 4)}, L);
        if (G > T + 10) {
          const std::uint8_t enc = buf[p + T + 10];
          if (enc == 1 || enc == 2) {
            const std::size_t end = std::min<std::size_t>(G, E);
            Bytes body(buf.begin() + p + T + 11, buf.begin() + p + std::max(end, T + 11));
            bool be = enc == 2;
            std::size_t skip = 0;
            if (body.size() >= 2 && body[0] == 0xFF && body[1] == 0xFE) be = false, skip = 2;
            else if (body.size() >= 2 && body[0] == 0xFE && body[1] == 0xFF) be = true, skip = 2;
            std::vector<std::uint16_t> units;
            for (std::size_t i = skip; i + 1 < body.size(); i += 2) {
              const std::uint16_t u = be ? (body[i] << 8 | body[i + 1]) : (body[i] | body[i + 1] << 8);
              if (u == 0) break;
              units.push_back(u);
            }
            title = utf16_lossy(units);
          } else {
            std::size_t end = T + 11;
            while (end < G && buf[p + end] != 0) ++end;
            title = utf8_lossy(std::span(buf).subspan(p + T + 11, end - (T + 11)));
          }
          title = std::string(trim_white_space(title));
        }
      }
    }
    out.push_back({0, title.empty() ? "Chapter" : title, u32(p + e + 1) / 1000.0, 0});
    if (p + S + 10 > n) break;
    pos = p + S + 10;
  }
  return out;
}

// Up to `most` of the tokens in random order, each followed now and then by what `filler` adds.
template <class Filler>
Bytes random_tokens(std::mt19937& rng, std::span<const Bytes> tokens, unsigned most, Filler filler) {
  Bytes buf;
  const unsigned count = static_cast<unsigned>(rng() % most);
  for (unsigned i = 0; i < count; ++i) {
    const Bytes& t = tokens[rng() % tokens.size()];
    buf.insert(buf.end(), t.begin(), t.end());
    if (rng() % 3 == 0) filler(buf);
  }
  return buf;
}

TEST(MetadataChap, MatchesTheLiteralReadingOnRandomBuffers) {
  const Bytes tokens[] = {text("CHAP"), text("TIT2"), {0}, {0, 0}, {0, 0, 0, 12}, {0, 0, 0, 40}, {1}, {3}, text("ab")};
  std::mt19937 rng(20261216);
  for (int round = 0; round < 3000; ++round) {
    const Bytes buf = random_tokens(rng, tokens, 60, [&](Bytes& b) { b.push_back(static_cast<std::uint8_t>(rng())); });
    SCOPED_TRACE(round);
    const RawWords words = find_raw_words(buf);
    EXPECT_EQ(titles_and_starts(scan_id3_chap_frames(buf)), titles_and_starts(literal_scan(buf)));
    EXPECT_EQ(titles_and_starts(scan_id3_chap_frames(buf, &words)), titles_and_starts(literal_scan(buf)));
  }
}

// The file is read and searched in pieces: words across their seams, and more "CHAP" frames than
// the list of them keeps, are found as a search of the whole finds them.
TEST(MetadataRawScan, FileReadInPiecesFindsWhatTheWholeBufferHolds) {
  const test_support::TempDir dir;
  constexpr std::size_t kSeam = 256 * 1024;
  Bytes across_seam(kSeam - 2, 'x');
  across_seam = cat({across_seam, chpl(0, 1, {{0, text("Box")}}), Bytes(100, 'x')});
  // 70,000 patterns, nine of every ten inside a frame's title, so the chapters stay below their
  // bound and those past the list's end are found by the search.
  Bytes crowded;
  for (std::uint32_t k = 0; k < 7'000; ++k) {
    const Bytes frame = chap("c", k, tit2(3, text("CHAPCHAPCHAPCHAPCHAPCHAPCHAPCHAPCHAP")));
    crowded.insert(crowded.end(), frame.begin(), frame.end());
  }
  Bytes chap_across_seam(kSeam - 1, 'y');
  chap_across_seam = cat({chap_across_seam, chap("c", 7000, tit2(3, text("Seam"))), Bytes(10, 'y')});
  struct Case {
    const char* name;
    const Bytes& bytes;
    std::size_t chapters;
  };
  for (const Case& c : {Case{"chpl", across_seam, 1}, Case{"crowded", crowded, 7'000}, Case{"chap", chap_across_seam, 1}}) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.file(c.name);
    ASSERT_TRUE(test_support::write_file(file, c.bytes));
    const std::vector<Chapter> read = scan_raw_chapters(file);
    EXPECT_EQ(read.size(), c.chapters);
    EXPECT_EQ(titles_and_starts(read), titles_and_starts(scan_raw_buffer(c.bytes)));
  }
}


// Kept in memory are only the pieces that hold words: a parse that runs on into other pieces (a
// long element id or title, a frame size past them, a "chpl" box) reads them again, and finds
// what a parse of every byte in memory finds.
TEST(MetadataRawScan, PiecesAParseReachesAreReadAgain) {
  const test_support::TempDir dir;
  const std::string file = dir.file("raw");
  const Bytes tokens[] = {text("CHAP"), text("TIT2"), text("chpl"), {0}, {0, 0, 0, 12}, {0, 0, 0, 40}, {1}, {3},
                          text("abcdefghijklmnop"), chap("id", 1000, tit2(0, text("Title"))), chpl(0, 2, {{0, text("A")}, {5, text("B")}})};
  std::mt19937 rng(20261217);
  for (int round = 0; round < 400; ++round) {
    const Bytes buf = random_tokens(rng, tokens, 40, [&](Bytes& b) {
      const std::size_t run = rng() % 50;
      b.insert(b.end(), run, static_cast<std::uint8_t>('a' + rng() % 3));
    });
    ASSERT_TRUE(test_support::write_file(file, buf));
    const Expected whole = titles_and_starts(scan_raw_buffer(buf));
    for (const std::size_t piece : {std::size_t{4}, std::size_t{7}, std::size_t{64}}) {
      SCOPED_TRACE(::testing::Message() << "round " << round << ", pieces of " << piece);
      RawScanBytes raw = read_raw_scan_bytes(file, {}, false, piece);
      ASSERT_TRUE(raw.parse);
      EXPECT_EQ(titles_and_starts(scan_raw_bytes(*raw.parse, raw.words)), whole);
    }
  }
}

// A book whose chapter frames lie at its start is read once; when the file goes away under a
// parse that must read a piece again, the scan finds no chapters rather than reading garbage.
TEST(MetadataRawScan, ReadsEachByteOnceUnlessTheParseReachesFurther) {
  const test_support::TempDir dir;
  constexpr std::size_t kPiece = 4096;
  const Bytes frames = cat({chap("c1", 0, tit2(3, text("One"))), chap("c2", 5000, tit2(3, text("Two")))});
  // A title with no terminator that runs on through pieces holding no word.
  const Bytes long_title = chap("c", 0, tit2(0, Bytes(3 * kPiece, 'a')));
  struct Case {
    const char* name;
    Bytes bytes;
    std::size_t chapters;
    bool read_again;
  };
  const Case cases[] = {
      // The tag's padding ends the last title.
      {"frames at the start", cat({frames, Bytes(64, 0), Bytes(20 * kPiece, 'x')}), 2, false},
      {"a title across pieces", cat({long_title, Bytes(2 * kPiece, 0)}), 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.file(c.name);
    ASSERT_TRUE(test_support::write_file(file, c.bytes));
    std::size_t read = 0;
    RawScanBytes raw = read_raw_scan_bytes(file, test_support::watched_reads([&](std::size_t, std::size_t got) { read += got; }),
                                           false, kPiece);
    ASSERT_TRUE(raw.parse);
    const std::vector<Chapter> chapters = scan_raw_bytes(*raw.parse, raw.words);
    EXPECT_EQ(titles_and_starts(chapters), titles_and_starts(scan_raw_buffer(c.bytes)));
    EXPECT_EQ(chapters.size(), c.chapters);
    EXPECT_EQ(read > c.bytes.size(), c.read_again) << read << " bytes read of " << c.bytes.size();

    // The same with reads that fail once they go back.
    const std::string held(c.bytes.begin(), c.bytes.end());
    const media::StreamOpener failing = [&](const std::filesystem::path&, std::unique_ptr<media::ByteStream>& out) {
      out = std::make_unique<test_support::MemoryStream>(held, 0);
      return std::error_code{};
    };
    RawScanBytes cut = read_raw_scan_bytes(file, failing, false, kPiece);
    ASSERT_TRUE(cut.parse);
    EXPECT_EQ(scan_raw_bytes(*cut.parse, cut.words).size(), c.read_again ? 0 : c.chapters);
  }
}

}  // namespace
}  // namespace ostrel::metadata
