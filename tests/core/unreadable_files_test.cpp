// Files that hold no audio where their type says it begins (a preallocated download that never
// finished, a text file under an audio name) through scan_track_metadata and load_track: both
// answer at once, as for any file that cannot be read, whatever the file's size. Large files are
// sparse, so they cost no disk.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "command_harness.h"
#include "json/writer.h"
#include "support/files.h"

namespace ostrel::core::testing {
namespace {

constexpr std::uintmax_t kMiB = 1024 * 1024;
constexpr std::uintmax_t kGiB = 1024 * kMiB;

const std::string kAudioFixtures = std::string(OSTREL_SOURCE_DIR) + "/tests/fixtures/audio/";

// An ID3v2.4 tag whose title is `title`, padded with zeros to `size` bytes in all.
std::string id3v2_tag(const std::string& title, std::size_t size) {
  auto syncsafe = [](std::size_t n) {
    return std::string{static_cast<char>((n >> 21) & 0x7F), static_cast<char>((n >> 14) & 0x7F),
                       static_cast<char>((n >> 7) & 0x7F), static_cast<char>(n & 0x7F)};
  };
  const std::string text = '\x03' + title;  // UTF-8
  std::string tag = std::string("ID3\x04\x00\x00", 6) + syncsafe(size - 10);
  tag += "TIT2" + syncsafe(text.size()) + std::string(2, '\0') + text;
  tag.resize(size, '\0');
  return tag;
}

// An APEv2 tag (items and footer, no header) whose title is `title`, with a comment of
// `comment_size` bytes that makes it as large as a cover would.
std::string ape_tag(const std::string& title, std::size_t comment_size) {
  auto le32 = [](std::size_t n) {
    return std::string{static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF), static_cast<char>((n >> 16) & 0xFF),
                       static_cast<char>((n >> 24) & 0xFF)};
  };
  auto item = [&](const std::string& key, const std::string& value) {
    return le32(value.size()) + le32(0) + key + '\0' + value;
  };
  const std::string items = item("Title", title) + item("Comment", std::string(comment_size, 'x'));
  return items + "APETAGEX" + le32(2000) + le32(items.size() + 32) + le32(2) + le32(0) + std::string(8, '\0');
}

// The ID3v2 tag at the start of an MP3 fixture, dropped to leave its frames.
std::string mp3_frames(const std::string& fixture) {
  const std::string bytes = test_support::read_file(kAudioFixtures + fixture);
  if (bytes.compare(0, 3, "ID3") != 0) return bytes;
  const std::size_t size = (std::size_t{static_cast<unsigned char>(bytes[6])} << 21) |
                           (std::size_t{static_cast<unsigned char>(bytes[7])} << 14) |
                           (std::size_t{static_cast<unsigned char>(bytes[8])} << 7) | static_cast<unsigned char>(bytes[9]);
  return bytes.substr(10 + size);
}

class CoreUnreadableFiles : public ::testing::Test {
 protected:
  // `head`, then a hole of `hole` bytes (zeros that take no disk), then `tail`.
  std::string make(const std::string& name, const std::string& head, std::uintmax_t hole = 0,
                   const std::string& tail = "") {
    const fs::path path = h.root / "books" / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << head;
    if (hole > 0) fs::resize_file(path, head.size() + hole);
    if (!tail.empty()) std::ofstream(path, std::ios::binary | std::ios::app) << tail;
    return path.string();
  }
  CallOutcome scan(const std::string& path) { return h.call("scan_track_metadata", R"({"filePath":)" + json::quote(path) + "}"); }
  CallOutcome load(const std::string& path) {
    return h.call("load_track", R"({"filePath":)" + json::quote(path) + R"(,"startTime":0,"duration":0})");
  }

  CommandHarness h;
};

TEST_F(CoreUnreadableFiles, AFileWithoutAudioWhereItShouldBeginIsAnsweredAsUnreadable) {
  const std::string text = [] {
    std::string lines;
    while (lines.size() < 2 * kMiB) lines += "Chapter one, in which nothing happens at all.\n";
    return lines;
  }();
  struct Case {
    std::string name;
    std::string head;
    std::uintmax_t hole;
    std::string tail;
  };
  const Case cases[] = {
      {"preallocated.mp3", "", 4 * kGiB, ""},
      {"preallocated.aac", "", 4 * kGiB, ""},
      {"preallocated.m4b", "", 4 * kGiB, ""},
      {"preallocated.flac", "", 4 * kGiB, ""},
      {"preallocated.ogg", "", 4 * kGiB, ""},
      {"zeros.mp3", std::string(kMiB, '\0'), 0, ""},
      {"zeros.aac", std::string(kMiB, '\0'), 0, ""},
      {"zeros.flac", std::string(kMiB, '\0'), 0, ""},
      {"notes.mp3", text, 0, ""},
      {"notes.aac", text, 0, ""},
      // Its tag is read only when audio follows it: here none does.
      {"tag then nothing.mp3", id3v2_tag("A Title", 4096), 4 * kGiB, ""},
      // Audio that begins beyond the first few MiB after the tags is not looked for.
      {"late audio.mp3", "", 8 * kMiB, mp3_frames("tone.mp3")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = make(c.name, c.head, c.hole, c.tail);
    const std::string stem = fs::path(c.name).stem().string();
    EXPECT_EQ(scan(path), answer(R"({"file_path":)" + json::quote(path) + R"(,"filename":)" + json::quote(c.name) +
                                 R"(,"title":)" + json::quote(stem) +
                                 R"(,"artist":null,"duration":0.0,"last_position":null,"chapters":[],)"
                                 R"("artwork_data_url":null,"channels":2})"));
    const CallOutcome loaded = load(path);
    EXPECT_FALSE(loaded.ok) << loaded.text;
    EXPECT_EQ(loaded.text.rfind("Unsupported format or corrupt audio: ", 0), 0u) << loaded.text;
  }
}

TEST_F(CoreUnreadableFiles, AudioRightAfterItsTagsIsStillReadWhateverTheTagsSize) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string title;  // what the scan answers
    std::uintmax_t zeros_after = 0;
    std::string tail = "";  // after the zeros
  };
  const Case cases[] = {
      // A tag larger than the window that is searched for audio: it is skipped by its declared size.
      {"large tag.mp3", id3v2_tag("Large Tag", 24 * kMiB) + mp3_frames("tone.mp3"), "Large Tag"},
      {"two tags.mp3", id3v2_tag("First Tag", 4096) + id3v2_tag("Second Tag", 6 * kMiB) + mp3_frames("tone.mp3"),
       "First Tag"},
      {"no tag.mp3", mp3_frames("tone.mp3"), "no tag"},
      {"raw.aac", test_support::read_file(kAudioFixtures + "adts.aac"), "raw"},
      {"tagged.flac", test_support::read_file(kAudioFixtures + "tone.flac"), "tagged"},
      {"tagged.ogg", test_support::read_file(kAudioFixtures + "vorbis.ogg"), "tagged"},
      // Too short for the probe to have seen enough before the zeros: it stops reading them.
      {"cut short.mp3", mp3_frames("tone.mp3"), "cut short", 4 * kGiB},
      // Another format under the wrong name is still known by its content.
      {"misnamed.aac", test_support::read_file(kAudioFixtures + "aac.m4a"), "misnamed"},
      {"misnamed.m4b", test_support::read_file(kAudioFixtures + "tone.mp3"), "misnamed"},
      // Raw AAC is searched for tags only at its start and its end, where a large one is read whole.
      {"ape at the end.aac", test_support::read_file(kAudioFixtures + "adts.aac"), "Ape Title", 64 * kMiB,
       ape_tag("Ape Title", 512 * 1024)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = make(c.name, c.bytes, c.zeros_after, c.tail);
    const CallOutcome scanned = scan(path);
    ASSERT_TRUE(scanned.ok) << scanned.text;
    EXPECT_NE(scanned.text.find(R"("title":)" + json::quote(c.title) + ","), std::string::npos) << scanned.text;
    EXPECT_EQ(scanned.text.find(R"("duration":0.0,)"), std::string::npos) << scanned.text;
    const CallOutcome loaded = load(path);
    EXPECT_TRUE(loaded.ok) << loaded.text;
  }
}

// Raw AAC has no frame TagLib's MPEG reader knows, so it once read such a file to its end looking
// for a tag, and the frame walk that measures it searched all the zeros for a next frame: audio
// followed by a long run of zeros (a download that stopped) is measured as the audio alone.
TEST_F(CoreUnreadableFiles, AudioFollowedByZerosIsMeasuredAsTheAudioAlone) {
  auto duration = [](const CallOutcome& o) {
    const std::size_t at = o.text.find(R"("duration":)");
    return at == std::string::npos ? -1.0 : std::strtod(o.text.c_str() + at + 11, nullptr);
  };
  for (const auto& [name, bytes] : {std::pair{std::string("aac"), test_support::read_file(kAudioFixtures + "adts.aac")},
                                    std::pair{std::string("mp3"), mp3_frames("seek.mp3")}}) {
    SCOPED_TRACE(name);
    const CallOutcome whole = scan(make("whole." + name, bytes));
    const CallOutcome cut = scan(make("cut short." + name, bytes, 4 * kGiB));
    ASSERT_TRUE(whole.ok && cut.ok) << whole.text << "\n" << cut.text;
    EXPECT_NE(cut.text.find(R"("title":"cut short",)"), std::string::npos) << cut.text;
    // Within one frame (1,152 samples at 44.1 kHz): a walk and the header's count may differ by that.
    EXPECT_NEAR(duration(cut), duration(whole), 0.027) << cut.text;
    EXPECT_GT(duration(cut), 0.5) << cut.text;
  }
}

}  // namespace
}  // namespace ostrel::core::testing
