#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "audio/decoding_source.h"
#include "audio/playback_sink.h"
#include "media/mpeg_frames.h"
#include "media/mp3_frame_index.h"
#include "support.h"
#include "support/files.h"
#include "support/mp3_variants.h"
#include "support/temp_dir.h"
#include "support/watched_reads.h"

namespace ostrel::audio {
namespace {

using testing::fixture;
using testing::next_sample_waiting;

struct Decoded {
  std::size_t samples = 0;
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  float peak = 0.0f;
};

Decoded decode_all(DecodingSource& src) {
  Decoded d;
  d.channels = src.channels();
  d.rate = src.sample_rate();
  while (auto s = next_sample_waiting(src)) {
    ++d.samples;
    d.peak = std::max(d.peak, std::fabs(*s));
  }
  return d;
}

// Every sample a source hands out, to its end.
std::vector<float> samples_of(DecodingSource& src) {
  std::vector<float> out;
  while (auto s = next_sample_waiting(src)) out.push_back(*s);
  return out;
}

TEST(AudioDecodingSource, FormatsReportTheirRateAndChannelsAndDecode) {
  struct Case {
    const char* file;
    std::uint32_t rate;
    std::uint16_t channels;
    std::size_t frames;     // 0.5 s
    std::size_t tolerance;  // frames; 0 for lossless codecs
  };
  // Lossy codecs add an encoder delay or padding where the container does not record it.
  const Case kCases[] = {
      {"pcm_s16.wav", 16000, 2, 8000, 0},     {"pcm_f32.wav", 16000, 1, 8000, 0},
      {"adpcm_ima.wav", 16000, 2, 8000, 600}, {"adpcm_ms.wav", 16000, 1, 8000, 600},
      {"pcm.aiff", 16000, 2, 8000, 0},        {"tone.flac", 16000, 2, 8000, 0},
      {"alac.caf", 16000, 1, 8000, 0},        {"alac.m4a", 16000, 2, 8000, 0},
      {"aac.m4a", 22050, 2, 11025, 2048},     {"adts.aac", 16000, 1, 8000, 2048},
      {"tone.mp3", 22050, 2, 11025, 1152},    {"vorbis.ogg", 22050, 2, 11025, 1024},
      {"vorbis.webm", 16000, 1, 8000, 1024},  {"mp3.mkv", 22050, 2, 11025, 2304},
      {"video_first.mkv", 16000, 1, 8000, 1024}, {"opus.ogg", 48000, 2, 24000, 1024},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    auto levels = std::make_shared<SharedLevels>();
    auto src = DecodingSource::open(fixture(c.file), 0.0, levels);
    ASSERT_TRUE(src) << src.error();
    EXPECT_EQ(levels->load().channels, c.channels);
    const Decoded d = decode_all(**src);
    EXPECT_EQ(d.rate, c.rate);
    EXPECT_EQ(d.channels, c.channels);
    ASSERT_EQ(d.samples % c.channels, 0u);
    const std::size_t frames = d.samples / c.channels;
    if (c.tolerance == 0) {
      EXPECT_EQ(frames, c.frames);
    } else {
      EXPECT_NEAR(static_cast<double>(frames), static_cast<double>(c.frames), static_cast<double>(c.tolerance));
    }
    EXPECT_GT(d.peak, 0.2f) << "real sound, not silence";
    EXPECT_LT(d.peak, 1.5f) << "lossy codecs may overshoot a little";
    EXPECT_EQ((*src)->next_sample(), std::nullopt) << "an ended source stays ended";
    EXPECT_TRUE((*src)->has_ended());
  }
}

TEST(AudioDecodingSource, OpenErrorsCarryTheirTexts) {
  const auto dir = std::filesystem::temp_directory_path() / "ostrel_audio_open_errors";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "folder.mp3");
  std::ofstream(dir / "garbage.mp3") << std::string(4096, '\x5a');
  std::ofstream(dir / "empty.wav");
  struct Case {
    std::string path;
    std::string error;
  };
  const Case kCases[] = {
      {(dir / "missing.mp3").string(), "Cannot open file: No such file or directory (os error 2)"},
      {(dir / "folder.mp3").string(), "Cannot open file: Is a directory (os error 21)"},
      {(dir / "garbage.mp3").string(), "Unsupported format or corrupt audio: Invalid argument"},
      {(dir / "empty.wav").string(), "Unsupported format or corrupt audio: Invalid data found when processing input"},
      {fixture("video_only.mkv"), "No supported audio tracks found"},
      // A name that reads as another FFmpeg protocol is still only a file name.
      {"concat:" + fixture("tone.mp3") + "|" + fixture("tone.mp3"),
       "Cannot open file: No such file or directory (os error 2)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    auto src = DecodingSource::open(c.path, 0.0, std::make_shared<SharedLevels>());
    ASSERT_FALSE(src);
    EXPECT_EQ(src.error(), c.error);
  }
  if (std::filesystem::exists("/dev/zero")) {
    // A device would never end; it is refused before anything reads it.
    auto src = DecodingSource::open("/dev/zero", 0.0, std::make_shared<SharedLevels>());
    ASSERT_FALSE(src);
    EXPECT_EQ(src.error().rfind("Cannot open file: ", 0), 0u) << src.error();
  }
  std::filesystem::remove_all(dir);
}

TEST(AudioDecodingSource, RandomBytesNamedFlacAreRefusedWhileARawFlacStreamPlays) {
  const test_support::TempDir dir;
  // Random bytes hold a pattern like one FLAC frame header every few hundred KiB; a raw stream
  // is taken only where a second header confirms the first.
  std::mt19937 random(36);
  std::string noise(8 << 20, '\0');
  for (char& c : noise) c = static_cast<char>(random() & 0xFF);
  std::ofstream(dir / "noise.flac", std::ios::binary) << noise;
  auto src = DecodingSource::open(dir.file("noise.flac"), 0.0, std::make_shared<SharedLevels>());
  ASSERT_FALSE(src);
  EXPECT_EQ(src.error(), "Unsupported format or corrupt audio: Invalid data found when processing input");
  auto at = DecodingSource::open(dir.file("noise.flac"), 100.0, std::make_shared<SharedLevels>());
  EXPECT_FALSE(at);

  // The frames of a FLAC file without its "fLaC" marker and metadata blocks still play.
  const std::string flac = test_support::read_file(fixture("tone.flac"));
  std::size_t at_frames = 4;
  for (bool last = false; !last && at_frames + 4 <= flac.size();) {
    const auto* b = reinterpret_cast<const std::uint8_t*>(flac.data() + at_frames);
    last = (b[0] & 0x80) != 0;
    at_frames += 4 + ((std::size_t{b[1]} << 16) | (std::size_t{b[2]} << 8) | b[3]);
  }
  std::ofstream(dir / "raw.flac", std::ios::binary) << flac.substr(at_frames);
  auto raw = DecodingSource::open(dir.file("raw.flac"), 0.0, std::make_shared<SharedLevels>());
  ASSERT_TRUE(raw) << raw.error();
  auto whole = DecodingSource::open(fixture("tone.flac"), 0.0, std::make_shared<SharedLevels>());
  ASSERT_TRUE(whole);
  EXPECT_EQ(decode_all(**raw).samples, decode_all(**whole).samples);
}

TEST(AudioDecodingSource, StartOffsetsSeekAndBadOnesAreIgnored) {
  struct Case {
    const char* name;
    const char* file;
    double start;
    std::size_t min_frames, max_frames;  // what is left to play
  };
  const Case kCases[] = {
      {"wav from 0.25 s", "pcm_s16.wav", 0.25, 3900, 4000},
      {"flac from 0.25 s", "tone.flac", 0.25, 4000, 4000},
      {"mp3 from 0.25 s", "tone.mp3", 0.25, 4000, 7000},
      {"zero is no seek", "pcm_s16.wav", 0.0, 8000, 8000},
      {"a negative start is no seek", "pcm_s16.wav", -3.0, 8000, 8000},
      {"NaN is no seek", "pcm_s16.wav", std::nan(""), 8000, 8000},
      {"past the end: nothing or the whole file, never a failure", "pcm_s16.wav", 60.0, 0, 8000},
      {"a huge start saturates", "tone.mp3", 1e300, 0, 11025},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto src = DecodingSource::open(fixture(c.file), c.start, std::make_shared<SharedLevels>());
    ASSERT_TRUE(src) << src.error();
    const Decoded d = decode_all(**src);
    const std::size_t frames = d.samples / std::max<std::uint16_t>(d.channels, 1);
    EXPECT_GE(frames, c.min_frames);
    EXPECT_LE(frames, c.max_frames);
  }
}

TEST(AudioDecodingSource, ExtensionlessAndMisnamedFilesStillProbe) {
  const auto dir = std::filesystem::temp_directory_path() / "ostrel_audio_names";
  std::filesystem::create_directories(dir);
  struct Case {
    const char* from;
    const char* to;
  };
  const Case kCases[] = {{"tone.flac", "noext"}, {"tone.mp3", ".hidden"}, {"tone.flac", "wrong.mp3"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.to);
    std::filesystem::copy_file(fixture(c.from), dir / c.to, std::filesystem::copy_options::overwrite_existing);
    auto src = DecodingSource::open((dir / c.to).string(), 0.0, std::make_shared<SharedLevels>());
    ASSERT_TRUE(src) << src.error();
    EXPECT_GT(decode_all(**src).samples, 0u);
  }
  // An MP3 under an MP4's name, its audio after a tag with a cover larger than a first look.
  const std::string tag = test_support::id3v2_tag(std::string(116 * 1024, '\0'));
  const std::string covered = (dir / "covered.m4a").string();
  std::ofstream(covered, std::ios::binary) << tag << test_support::without_tags(test_support::read_file(fixture("seek.mp3")));
  auto src = DecodingSource::open(covered, 0.0, std::make_shared<SharedLevels>());
  ASSERT_TRUE(src) << src.error();
  EXPECT_GT(decode_all(**src).samples, 0u);
  std::filesystem::remove_all(dir);
}

TEST(AudioDecodingSource, DamagedAndCutFilesPlayWhatTheyCan) {
  const auto dir = std::filesystem::temp_directory_path() / "ostrel_audio_damaged";
  std::filesystem::create_directories(dir);
  const std::string bytes = test_support::read_file(fixture("tone.mp3"));
  std::string damaged = bytes;
  for (std::size_t i = bytes.size() / 3; i < bytes.size() / 3 + 200; ++i) damaged[i] = static_cast<char>(i * 37);
  std::ofstream(dir / "damaged.mp3", std::ios::binary) << damaged;
  std::ofstream(dir / "cut.mp3", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  for (const char* name : {"damaged.mp3", "cut.mp3"}) {
    SCOPED_TRACE(name);
    auto src = DecodingSource::open((dir / name).string(), 0.0, std::make_shared<SharedLevels>());
    ASSERT_TRUE(src) << src.error();
    const Decoded d = decode_all(**src);
    EXPECT_GT(d.samples, 2000u);
    EXPECT_LT(d.samples, 2 * 11025u + 2 * 2304u);
  }
  std::filesystem::remove_all(dir);
}

TEST(AudioDecodingSource, MetersWhatItHandsOut) {
  auto levels = std::make_shared<SharedLevels>();
  auto src = DecodingSource::open(fixture("left_only.wav"), 0.0, levels);
  ASSERT_TRUE(src) << src.error();
  for (int i = 0; i < 2 * 1600; ++i) ASSERT_TRUE(next_sample_waiting(**src));
  const AudioLevels l = levels->load();
  EXPECT_EQ(l.channels, 2);
  EXPECT_NEAR(l.left, 0.5 / std::sqrt(2.0), 0.02);
  EXPECT_NEAR(l.left_peak, 0.5, 0.02);
  EXPECT_EQ(l.right, 0.0f);
  EXPECT_EQ(l.right_peak, 0.0f);
}

TEST(AudioDecodingSource, LevelsFollowTheSamplesHandedOutNotTheDecoder) {
  // One second of silence, then a loud second: the decoding thread is far into the loud part
  // while the silence is still being played.
  const auto dir = std::filesystem::temp_directory_path() / "ostrel_audio_levels_played";
  std::filesystem::create_directories(dir);
  const auto book = dir / "book.wav";
  testing::write_wav(book, 2 * 16000, 2, 16000, [](std::size_t f, std::uint16_t) { return f < 16000 ? 0.0 : 0.5; });
  auto levels = std::make_shared<SharedLevels>();
  auto src = DecodingSource::open(book.string(), 0.0, levels);
  ASSERT_TRUE(src) << src.error();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // time for the thread to run ahead
  for (int i = 0; i < 2 * 15000; ++i) ASSERT_TRUE(next_sample_waiting(**src));
  EXPECT_EQ(levels->load().left, 0.0f);
  EXPECT_EQ(levels->load().left_peak, 0.0f);
  for (int i = 0; i < 2 * 2000; ++i) ASSERT_TRUE(next_sample_waiting(**src));
  EXPECT_GT(levels->load().left, 0.1f);
  EXPECT_NEAR(levels->load().left_peak, 0.5f, 1e-3);
  std::filesystem::remove_all(dir);
}

TEST(AudioDecodingSource, LevelsFallToZeroOnceTheAudioHasRunOut) {
  // The levels must not stay frozen on the last window while the engine's clock runs on.
  for (const char* name : {"left_only.wav", "tone.mp3", "aac.m4a"}) {
    SCOPED_TRACE(name);
    auto levels = std::make_shared<SharedLevels>();
    auto src = DecodingSource::open(fixture(name), 0.0, levels);
    ASSERT_TRUE(src) << src.error();
    float loudest = 0.0f;
    while (next_sample_waiting(**src)) loudest = std::max(loudest, levels->load().left);
    EXPECT_GT(loudest, 0.1f) << "the file was metered while it played";
    const AudioLevels l = levels->load();
    EXPECT_EQ(l.left, 0.0f);
    EXPECT_EQ(l.right, 0.0f);
    EXPECT_EQ(l.left_peak, 0.0f);
    EXPECT_EQ(l.right_peak, 0.0f);
    EXPECT_EQ(l.channels, (*src)->channels()) << "the channel count stays";
  }
}

TEST(AudioDecodingSource, ASeekTakesOverTheContainerOfTheSameUnchangedFile) {
  const auto dir = std::filesystem::temp_directory_path() / "ostrel_audio_reuse";
  std::filesystem::create_directories(dir);
  const auto book = (dir / "book.wav").string();
  std::filesystem::copy_file(fixture("pcm_s16.wav"), book, std::filesystem::copy_options::overwrite_existing);
  auto levels = std::make_shared<SharedLevels>();
  const auto frames_left = [](DecodingSource& src) { return decode_all(src).samples / src.channels(); };

  auto first = DecodingSource::open(book, 0.0, levels);
  ASSERT_TRUE(first);
  for (int i = 0; i < 5000; ++i) (void)next_sample_waiting(**first);
  struct Case {
    const char* name;
    double start;
    std::size_t frames;
  };
  // Each step reopens from the source before it, which has been played to its end.
  const Case kCases[] = {{"at 0.25 s", 0.25, 4000}, {"back to the start", 0.0, 8000},
                         {"past the end: nothing left, as after a fresh open", 60.0, 0},
                         {"not a number is no seek", std::nan(""), 8000}};
  auto previous = std::move(first.value());
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto fresh = DecodingSource::open(book, c.start, levels);
    ASSERT_TRUE(fresh);
    auto reused = DecodingSource::open(book, c.start, levels, std::move(previous));
    ASSERT_TRUE(reused) << reused.error();
    const std::size_t fresh_frames = frames_left(**fresh);
    EXPECT_EQ(frames_left(**reused), fresh_frames);
    EXPECT_EQ(fresh_frames, c.frames);
    previous = std::move(reused.value());
  }

  // A changed file is probed again: here it became a mono float file.
  std::filesystem::copy_file(fixture("pcm_f32.wav"), book, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::last_write_time(book, std::filesystem::last_write_time(book) + std::chrono::seconds(5));
  auto changed = DecodingSource::open(book, 0.0, levels, std::move(previous));
  ASSERT_TRUE(changed);
  EXPECT_EQ((*changed)->channels(), 1);
  // Another path never borrows the container.
  auto other = DecodingSource::open(fixture("tone.flac"), 0.0, levels, std::move(changed.value()));
  ASSERT_TRUE(other);
  EXPECT_EQ((*other)->channels(), 2);
  EXPECT_EQ(decode_all(**other).samples, 2 * 8000u);
  std::filesystem::remove_all(dir);
}

TEST(AudioDecodingSource, TheFileIsReadThroughA64KiBBuffer) {
  const auto dir = std::filesystem::temp_directory_path() / "ostrel_audio_read_buffer";
  std::filesystem::create_directories(dir);
  const auto book = dir / "book.wav";
  // 4 s of 16 kHz stereo: about 250 KiB, several buffers' worth.
  testing::write_wav(book, 64000, 2, 16000, [](std::size_t f, std::uint16_t c) { return 0.001 * ((f + c) % 100); });
  std::vector<std::size_t> asked;
  // Notes how much the reader asked for at each read.
  const media::StreamOpener opener = test_support::watched_reads([&](std::size_t capacity, std::size_t) { asked.push_back(capacity); });
  auto src = DecodingSource::open(book.string(), 0.0, std::make_shared<SharedLevels>(), nullptr, opener);
  ASSERT_TRUE(src) << src.error();
  EXPECT_EQ(decode_all(**src).samples, 2 * 64000u);
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(*std::max_element(asked.begin(), asked.end()), 65536u);
  const auto whole_buffers = std::count(asked.begin(), asked.end(), std::size_t{65536});
  EXPECT_GE(whole_buffers, 3) << "the reads while playing fill the whole buffer";
  std::filesystem::remove_all(dir);
}

TEST(AudioDecodingSource, BackToTheStartOnTheSameContainerPlaysWhatAFreshOpenPlays) {
  // The encoder delay (MP3, the AAC priming packet of an MP4 edit list, the Opus pre-skip) is
  // trimmed again, and the decoder sees the same first packets, so the samples match exactly.
  struct Previous {
    const char* name;
    double start;
    std::size_t played;  // samples pulled before the seek; all of them when 0
  };
  const Previous kPrevious[] = {{"played to its end", 0.0, 0}, {"playing from 0.3 s", 0.3, 1000},
                                {"just opened at 0.1 s", 0.1, 1}};
  for (const char* name : {"tone.mp3", "aac.m4a", "adts.aac", "tone.flac", "vorbis.ogg", "opus.ogg", "alac.m4a",
                           "alac.caf", "pcm_s16.wav"}) {
    auto levels = std::make_shared<SharedLevels>();
    auto fresh = DecodingSource::open(fixture(name), 0.0, levels);
    ASSERT_TRUE(fresh) << name;
    const std::vector<float> expected = samples_of(**fresh);
    ASSERT_FALSE(expected.empty()) << name;
    for (const auto& p : kPrevious) {
      for (const double start : {0.0, -1.0}) {
        SCOPED_TRACE(std::string(name) + ", " + p.name + ", back to " + std::to_string(start));
        auto previous = DecodingSource::open(fixture(name), p.start, levels);
        ASSERT_TRUE(previous);
        if (p.played == 0) {
          (void)samples_of(**previous);
        } else {
          for (std::size_t i = 0; i < p.played; ++i) (void)next_sample_waiting(**previous);
        }
        auto again = DecodingSource::open(fixture(name), start, levels, std::move(previous.value()));
        ASSERT_TRUE(again);
        const std::vector<float> got = samples_of(**again);
        ASSERT_EQ(got.size(), expected.size());
        std::size_t differing = 0;
        for (std::size_t i = 0; i < got.size(); ++i) differing += got[i] != expected[i] ? 1 : 0;
        EXPECT_EQ(differing, 0u);
      }
    }
  }
}

// Files for the seek tests made from the committed ones: what no encoder at hand writes, and
// what a user's copy can turn into.
struct SeekBooks {
  test_support::TempDir dir;
  std::string vbri;  // a VBR MP3 whose first frame is a VBRI header
  std::string cut;   // a VBR MP3 cut off in the middle of a frame, its header still whole
  std::string wav;
  std::string joined_v1;  // three copies of a VBR MP3, each ending in an ID3v1 tag
  // Bytes before the first frame, after which the decoder takes no info frame.
  std::vector<std::string> junk_first;
  std::string zero_joined;  // two parts with zeros between them

  SeekBooks() {
    const std::string plain = test_support::read_file(fixture("seek_vbr_no_header.mp3"));
    // The first frame's header after the leading ID3v2 tag, as a template for the VBRI frame.
    const auto* b = reinterpret_cast<const std::uint8_t*>(plain.data());
    const std::size_t tag = 10 + ((std::size_t{b[6]} << 21) | (std::size_t{b[7]} << 14) | (std::size_t{b[8]} << 7) | b[9]);
    const std::optional<media::FrameHeader> h = media::parse_frame_header(media::FrameFormat::Mp3, b + tag);
    EXPECT_TRUE(h);
    std::string frame(h ? h->size : 0, '\0');
    std::copy_n(plain.begin() + static_cast<std::ptrdiff_t>(tag), 4, frame.begin());
    const auto put32 = [&](std::size_t at, std::uint64_t v) {
      for (int i = 0; i < 4; ++i) frame[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
    };
    frame.replace(36, 6, std::string("VBRI\0\1", 6));
    const std::size_t audio = plain.size() - tag;
    put32(46, audio + frame.size());
    put32(50, audio / 160);  // about right: the reader takes the count for the length only
    vbri = dir.file("vbri.mp3");
    std::ofstream(vbri, std::ios::binary) << plain.substr(0, tag) << frame << plain.substr(tag);
    const std::string whole = test_support::read_file(fixture("seek_vbr.mp3"));
    cut = dir.file("cut.mp3");
    std::ofstream(cut, std::ios::binary) << whole.substr(0, whole.size() / 2 + 7);
    joined_v1 = dir.file("joined_v1.mp3");
    std::string id3v1(128, ' ');
    id3v1.replace(0, 3, "TAG");
    std::ofstream(joined_v1, std::ios::binary) << whole << id3v1 << whole << id3v1 << whole << id3v1;
    using namespace test_support;
    const std::string zero(1, '\0');
    const std::string variants[] = {with_junk_before_audio(whole, zero),
                                    with_junk_before_audio(whole, std::string(60000, '\0')),
                                    with_junk_before_audio(whole, std::string(100000, '\0')),
                                    with_junk_before_audio(whole, std::string(70000, 'x')),
                                    with_junk_before_audio(without_tags(whole), zero),
                                    with_junk_before_audio(with_info_header_like_audio(whole), zero),
                                    // A leading tag (a cover) of a fifth of the file.
                                    id3v2_tag(std::string(whole.size() / 4, '\0')) + without_tags(whole)};
    for (const std::string& bytes : variants) {
      junk_first.push_back(dir.file("junk" + std::to_string(junk_first.size()) + ".mp3"));
      std::ofstream(junk_first.back(), std::ios::binary) << bytes;
    }
    zero_joined = dir.file("zero_joined.mp3");
    std::ofstream(zero_joined, std::ios::binary) << whole << std::string(500, '\0') << without_tags(whole);
    wav = dir.file("seek.wav");
    testing::write_wav(wav, 32000, 2, 16000, [](std::size_t f, std::uint16_t c) {
      return 0.4 * std::sin(0.00005 * static_cast<double>(f * f) + c);
    });
  }
};

TEST(AudioDecodingSource, ASeekLandsOnItsTargetWithTheDecoderPrimed) {
  // What plays after a seek is what a decode from the start plays from the target on: no
  // silence while a decoder that needs earlier packets (MP3's bit reservoir, the overlap of
  // transform codecs, Opus's pre-roll) catches up, and not a sample early or late. MP3 of
  // variable rate has no timestamps and no exact table of where a time lies; its frames are
  // found by their headers.
  const SeekBooks books;
  struct Case {
    std::string file;
    // A lossy decoder started earlier comes to the same samples, though not always bit for bit
    // (AAC's noise substitution, Opus's prediction). Far below what one sample early or late
    // makes of these sweeps (0.02 or more), let alone silence (0.5).
    float tolerance;
    std::vector<double> targets;
    // Frames a seek may land off the target: Matroska counts whole milliseconds.
    std::size_t slack = 0;
  };
  // Two-second sweeps, so that every target lies far enough in for a real seek; the VBR MP3
  // files run 12 s, a sweep that needs few bits, then noise that needs many (the joined one
  // three parts of 4 s), and the cut one 6 s.
  const std::vector<double> kShort = {0.7, 1.3, 1.7};
  const std::vector<double> kLong = {3.0, 5.0, 6.5, 9.7, 11.0};
  const Case kCases[] = {{fixture("seek.mp3"), 0.01f, kShort},
                         {fixture("seek_vbr.mp3"), 0.01f, kLong},
                         {fixture("seek_vbr_no_header.mp3"), 0.01f, kLong},
                         {fixture("seek_joined.mp3"), 0.01f, kLong},
                         {books.joined_v1, 0.01f, {3.0, 13.0, 25.5, 33.0}},
                         {books.vbri, 0.01f, kLong},
                         {books.cut, 0.01f, {1.0, 2.9, 4.7}},
                         {fixture("seek.m4a"), 0.01f, kShort},
                         {fixture("seek.aac"), 0.01f, kShort},
                         {fixture("seek.flac"), 0.0f, kShort},
                         {fixture("seek_vorbis.ogg"), 0.01f, kShort},
                         {fixture("seek_opus.ogg"), 0.01f, kShort},
                         {fixture("seek.mka"), 0.01f, kShort, 11},
                         {books.wav, 0.0f, kShort},
                         {books.zero_joined, 0.01f, {3.0, 12.5, 20.0}},
                         {fixture("rate_44100.mp3"), 0.01f, {0.3, 0.6}},
                         {fixture("rate_8000.mp3"), 0.01f, {0.3, 0.6}}};
  std::vector<Case> cases(std::begin(kCases), std::end(kCases));
  for (const std::string& junk : books.junk_first) cases.push_back({junk, 0.01f, kLong});
  for (const auto& c : cases) {
    auto levels = std::make_shared<SharedLevels>();
    auto whole = DecodingSource::open(c.file, 0.0, levels);
    ASSERT_TRUE(whole) << c.file;
    const std::uint16_t channels = (*whole)->channels();
    const std::uint32_t rate = (*whole)->sample_rate();
    const std::vector<float> expected = samples_of(**whole);
    for (const double target : c.targets) {
      for (const bool reused : {false, true}) {
        SCOPED_TRACE(std::filesystem::path(c.file).filename().string() + " at " + std::to_string(target) +
                     (reused ? ", same container" : ", fresh"));
        std::unique_ptr<DecodingSource> previous;
        if (reused) {
          auto playing = DecodingSource::open(c.file, 0.0, levels);
          ASSERT_TRUE(playing);
          for (int i = 0; i < 1000; ++i) (void)next_sample_waiting(**playing);
          previous = std::move(playing.value());
        }
        auto src = DecodingSource::open(c.file, target, levels, std::move(previous));
        ASSERT_TRUE(src) << src.error();
        const std::vector<float> got = samples_of(**src);
        const std::size_t skipped = static_cast<std::size_t>(std::llround(target * rate)) * channels;
        // A quarter of a second from the target (the very end may keep a little more of an MP3's
        // padding, whose trimming the reader works out from its labels).
        const std::size_t span = static_cast<std::size_t>(rate / 4) * channels;
        ASSERT_GE(got.size(), span);
        ASSERT_GE(expected.size(), skipped + span + c.slack * channels);
        // The best alignment within the slack; none but the exact one without.
        float worst = 1e9f;
        long landed = 0;
        for (long lag = -static_cast<long>(c.slack); lag <= static_cast<long>(c.slack); ++lag) {
          const long from = static_cast<long>(skipped) + lag * channels;
          if (from < 0) continue;
          float off = 0.0f;
          for (std::size_t i = 0; i < span && off <= worst; ++i) {
            off = std::max(off, std::fabs(got[i] - expected[static_cast<std::size_t>(from) + i]));
          }
          if (off < worst) worst = off, landed = lag;
        }
        EXPECT_LE(worst, c.tolerance) << "best alignment " << landed << " frames from the target";
        // And it ends where a decode from the start ends: an MP3's end padding trimmed as there.
        if (c.slack == 0) {
          EXPECT_EQ(got.size(), expected.size() - skipped);
        }
      }
    }
  }
}

TEST(AudioDecodingSource, JoinedPartsOfDifferentRatesPlayEachFrameAtItsOwnRate) {
  // The library labels the first frame after a change of rate (and after a flush) with the rate
  // before it; played at that rate the frame would run short and every time after it be off.
  const test_support::TempDir dir;
  const std::string file = dir.file("three_rates.mp3");
  std::ofstream(file, std::ios::binary) << test_support::parts_of_three_rates(fixture(""));
  const std::shared_ptr<const media::Mp3FrameIndex> index = media::Mp3FrameIndex::build(file);
  ASSERT_TRUE(index && index->length());
  auto levels = std::make_shared<SharedLevels>();
  auto whole = DecodingSource::open(file, 0.0, levels);
  ASSERT_TRUE(whole) << whole.error();
  ASSERT_EQ((*whole)->channels(), 1);
  // (rate, first sample) of each stretch of one rate, as the sink sees it.
  std::vector<std::pair<std::uint32_t, std::size_t>> stretches;
  std::vector<float> expected;
  while (auto s = next_sample_waiting(**whole)) {
    if (stretches.empty() || stretches.back().first != (*whole)->sample_rate()) {
      stretches.emplace_back((*whole)->sample_rate(), expected.size());
    }
    expected.push_back(*s);
  }
  ASSERT_EQ(stretches.size(), 3u);
  // The sample heard at `t` seconds of a decode from the start.
  const auto sample_at = [&](double t) {
    for (std::size_t i = 0; i < stretches.size(); ++i) {
      const std::size_t end = i + 1 < stretches.size() ? stretches[i + 1].second : expected.size();
      const double seconds = static_cast<double>(end - stretches[i].second) / stretches[i].first;
      if (t < seconds || i + 1 == stretches.size()) {
        return stretches[i].second + static_cast<std::size_t>(std::llround(t * stretches[i].first));
      }
      t -= seconds;
    }
    return expected.size();
  };
  EXPECT_EQ(sample_at(*index->length()), expected.size()) << "as long as the walk lists it";
  // Seeks land where a decode from the start plays the target, in every part, also on a decoder
  // that was playing another rate.
  for (const double target : {0.5, 1.5, 2.6}) {
    for (const bool reused : {false, true}) {
      SCOPED_TRACE(std::to_string(target) + (reused ? " s, same container" : " s, fresh"));
      std::unique_ptr<DecodingSource> previous;
      if (reused) {
        auto playing = DecodingSource::open(file, target < 2.0 ? 2.6 : 0.5, levels);
        ASSERT_TRUE(playing);
        for (int i = 0; i < 1000; ++i) (void)next_sample_waiting(**playing);
        previous = std::move(playing.value());
      }
      auto src = DecodingSource::open(file, target, levels, std::move(previous));
      ASSERT_TRUE(src) << src.error();
      const std::vector<float> got = samples_of(**src);
      const std::size_t from = sample_at(target);
      ASSERT_EQ(got.size(), expected.size() - from);
      float worst = 0.0f;
      for (std::size_t i = 0; i < std::min<std::size_t>(got.size(), 2000); ++i) {
        worst = std::max(worst, std::fabs(got[i] - expected[from + i]));
      }
      EXPECT_LE(worst, 0.01f);
    }
  }
}

TEST(AudioDecodingSource, BackToTheStartAfterSeeksByTheFrameIndexPlaysWhatAFreshOpenPlays) {
  // After seeks by the index the reader's own labels are stale; the way back to the start must
  // not go by them.
  for (const char* name : {"seek_vbr.mp3", "seek_joined.mp3"}) {
    SCOPED_TRACE(name);
    auto levels = std::make_shared<SharedLevels>();
    auto fresh = DecodingSource::open(fixture(name), 0.0, levels);
    ASSERT_TRUE(fresh);
    const std::vector<float> expected = samples_of(**fresh);
    auto previous = DecodingSource::open(fixture(name), 9.0, levels);
    ASSERT_TRUE(previous);
    for (int i = 0; i < 20000; ++i) (void)next_sample_waiting(**previous);
    for (const double at : {5.0, 2.0, 10.0}) {
      auto next = DecodingSource::open(fixture(name), at, levels, std::move(previous.value()));
      ASSERT_TRUE(next);
      for (int i = 0; i < 20000; ++i) (void)next_sample_waiting(**next);
      previous = std::move(next);
    }
    auto again = DecodingSource::open(fixture(name), 0.0, levels, std::move(previous.value()));
    ASSERT_TRUE(again);
    EXPECT_EQ(samples_of(**again), expected);
  }
}

TEST(AudioDecodingSource, AnMp3ChangedInPlaceIsIndexedAgain) {
  // The frame index is kept per path; a file rewritten under the same name must not be sought by
  // the frames of what it held before. Each content is checked against its own decode from 0.
  const test_support::TempDir dir;
  const std::string book = dir.file("book.mp3");
  auto levels = std::make_shared<SharedLevels>();
  int step = 0;
  for (const char* content : {"seek_vbr.mp3", "seek_joined.mp3", "seek_vbr_no_header.mp3"}) {
    SCOPED_TRACE(content);
    std::filesystem::copy_file(fixture(content), book, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::last_write_time(book, std::filesystem::file_time_type::clock::now() + std::chrono::seconds(++step));
    auto whole = DecodingSource::open(book, 0.0, levels);
    ASSERT_TRUE(whole);
    const std::uint32_t rate = (*whole)->sample_rate();
    const std::vector<float> expected = samples_of(**whole);
    auto src = DecodingSource::open(book, 9.0, levels);
    ASSERT_TRUE(src);
    const std::vector<float> got = samples_of(**src);
    const std::size_t skipped = 9 * rate;
    ASSERT_GE(got.size(), rate / 4);
    ASSERT_GE(expected.size(), skipped + rate / 4);
    float worst = 0.0f;
    for (std::size_t i = 0; i < rate / 4; ++i) worst = std::max(worst, std::fabs(got[i] - expected[skipped + i]));
    EXPECT_LE(worst, 0.01f);
  }
}

// Passes reads on to the file, noting the thread each ran on; while the gate is closed, a read
// on any thread but the one that opened the file waits until it opens (a disk that stalls).
struct ReadGate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = true;
  std::thread::id opener_thread = std::this_thread::get_id();
  std::vector<std::thread::id> readers;
  int waiting = 0;  // reads held at the gate now

  void set(bool now_open) {
    {
      std::lock_guard lock(mutex);
      open = now_open;
    }
    changed.notify_all();
  }
  media::StreamOpener opener() {
    class Gated final : public media::ByteStream {
     public:
      Gated(std::unique_ptr<media::ByteStream> inner, ReadGate& gate) : inner_(std::move(inner)), gate_(gate) {}
      std::error_code read(std::uint8_t* buffer, std::size_t capacity, std::size_t& got) override {
        {
          std::unique_lock lock(gate_.mutex);
          gate_.readers.push_back(std::this_thread::get_id());
          ++gate_.waiting;
          gate_.changed.wait(lock, [&] { return gate_.open || std::this_thread::get_id() == gate_.opener_thread; });
          --gate_.waiting;
        }
        return inner_->read(buffer, capacity, got);
      }
      std::error_code seek(std::uint64_t offset) override { return inner_->seek(offset); }
      std::uint64_t size() const override { return inner_->size(); }

     private:
      std::unique_ptr<media::ByteStream> inner_;
      ReadGate& gate_;
    };
    return [this](const std::filesystem::path& path, std::unique_ptr<media::ByteStream>& out) {
      std::unique_ptr<media::ByteStream> file;
      if (std::error_code error = media::open_file_stream(path, file)) return error;
      out = std::make_unique<Gated>(std::move(file), *this);
      return std::error_code{};
    };
  }
};

// Frame f of a 48 kHz stereo book: never silent, so every sounding output frame is counted.
float book_sample(std::size_t f, std::uint16_t c) { return 0.25f + 0.0001f * static_cast<float>((f * 7 + c) % 1000); }

TEST(AudioDecodingSource, TheOutputThreadNeverReadsTheFile) {
  const auto dir = std::filesystem::temp_directory_path() / "ostrel_audio_output_reads";
  std::filesystem::create_directories(dir);
  const auto book = dir / "book.wav";
  testing::write_wav(book, 3 * 48000, 2, 48000, book_sample);
  ReadGate gate;
  auto src = DecodingSource::open(book.string(), 0.0, std::make_shared<SharedLevels>(), nullptr, gate.opener());
  ASSERT_TRUE(src) << src.error();
  PlaybackSink sink(48000, 2);
  sink.append(std::move(src.value()));
  std::thread::id device;
  std::thread output([&] {
    device = std::this_thread::get_id();
    std::vector<float> buf(2 * 1024);
    while (!sink.empty()) {
      sink.render(buf.data(), 1024);
      std::this_thread::yield();
    }
  });
  output.join();
  std::lock_guard lock(gate.mutex);
  EXPECT_GT(gate.readers.size(), 3u);
  EXPECT_EQ(std::count(gate.readers.begin(), gate.readers.end(), device), 0);
  std::filesystem::remove_all(dir);
}

TEST(AudioDecodingSource, AStalledReadGivesSilenceAndPlaybackGoesOnWhereItStopped) {
  const auto dir = std::filesystem::temp_directory_path() / "ostrel_audio_stalled";
  std::filesystem::create_directories(dir);
  const auto book = dir / "book.wav";
  const std::size_t frames = 2 * 48000;  // far more than one read buffer
  testing::write_wav(book, frames, 2, 48000, book_sample);
  ReadGate gate;
  gate.open = false;  // the disk stalls as soon as the file is open
  auto levels = std::make_shared<SharedLevels>();
  auto src = DecodingSource::open(book.string(), 0.0, levels, nullptr, gate.opener());
  ASSERT_TRUE(src) << src.error();
  PlaybackSink sink(48000, 2);
  sink.append(std::move(src.value()));
  std::vector<float> buf(2 * 1024);
  std::vector<float> sound;
  const auto keep_sound = [&] {
    for (std::size_t f = 0; f < 1024; ++f) {
      if (buf[2 * f] != 0.0f) sound.insert(sound.end(), {buf[2 * f], buf[2 * f + 1]});
    }
  };
  const auto held = [&] {
    std::lock_guard lock(gate.mutex);
    return gate.waiting > 0;
  };
  for (int i = 0; i < 10000 && !held(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(held()) << "the decoding thread reads on and meets the stall";
  // What was read before the stall plays, then the output goes silent without ending.
  for (int i = 0; i < 1000 && sink.underruns() == 0; ++i) {
    sink.render(buf.data(), 1024);
    keep_sound();
  }
  ASSERT_GE(sink.underruns(), 1u);
  EXPECT_LT(sound.size(), 2 * frames);
  sink.render(buf.data(), 1024);
  EXPECT_EQ(std::count(buf.begin(), buf.end(), 0.0f), static_cast<std::ptrdiff_t>(buf.size()));
  EXPECT_FALSE(sink.empty());
  gate.set(true);
  for (int i = 0; i < 100000 && !sink.empty(); ++i) {
    sink.render(buf.data(), 1024);
    keep_sound();
    std::this_thread::yield();
  }
  ASSERT_TRUE(sink.empty());
  // Every frame once, in order (the last one only ends the interpolation).
  ASSERT_EQ(sound.size(), 2 * (frames - 1));
  for (std::size_t f = 0; f + 1 < frames; ++f) {
    ASSERT_NEAR(sound[2 * f], book_sample(f, 0), 1.0 / 32768) << f;
    ASSERT_NEAR(sound[2 * f + 1], book_sample(f, 1), 1.0 / 32768) << f;
  }
  std::filesystem::remove_all(dir);
}

TEST(AudioDecodingSource, AFormatChangeReachesTheSinkAndTheLevelsAsItIsPlayed) {
  auto levels = std::make_shared<SharedLevels>();
  auto src = DecodingSource::open(fixture("mono_then_stereo.aac"), 0.0, levels);
  ASSERT_TRUE(src) << src.error();
  EXPECT_EQ((*src)->channels(), 1);
  // (channels, samples) of each stretch of one format, as the sink sees it.
  std::vector<std::pair<std::uint16_t, std::size_t>> stretches;
  while (auto s = next_sample_waiting(**src)) {
    const std::uint16_t ch = (*src)->channels();
    if (stretches.empty() || stretches.back().first != ch) {
      stretches.emplace_back(ch, 0);
      EXPECT_EQ(levels->load().channels, ch) << "the levels follow the samples played, not the decoder";
    }
    ++stretches.back().second;
  }
  ASSERT_EQ(stretches.size(), 2u);
  EXPECT_EQ(stretches[0].first, 1);
  EXPECT_EQ(stretches[1].first, 2);
  EXPECT_EQ(stretches[1].second % 2, 0u);
  EXPECT_NEAR(static_cast<double>(stretches[0].second), 8000.0, 2048.0);
  EXPECT_NEAR(static_cast<double>(stretches[1].second / 2), 8000.0, 2048.0);
  EXPECT_EQ((*src)->sample_rate(), 16000u);
}

TEST(AudioDecodingSource, TotalDurationComesFromTheStream) {
  auto src = DecodingSource::open(fixture("pcm_s16.wav"), 0.0, std::make_shared<SharedLevels>());
  ASSERT_TRUE(src);
  ASSERT_TRUE((*src)->total_duration());
  EXPECT_EQ(*(*src)->total_duration(), std::chrono::milliseconds(500));
}

}  // namespace
}  // namespace ostrel::audio
