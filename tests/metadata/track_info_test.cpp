#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <taglib/apetag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

#include "bytes.h"
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}
#include "json/record.h"
#include "media/ffmpeg_input.h"
#include "metadata/track_info.h"
#include "support/files.h"
#include "support/mp3_variants.h"
#include "support/tag_books.h"
#include "support/temp_dir.h"

namespace ostrel::metadata {
namespace {

using namespace testing;
using test_support::TempDir;
using namespace std::literals;

const std::string kFixtures = std::string(OSTREL_SOURCE_DIR) + "/tests/fixtures/metadata/";

std::vector<std::uint8_t> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string data_url(const std::string& mime, const std::string& picture_file) {
  return "data:" + mime + ";base64," + base64_encode(file_bytes(kFixtures + picture_file));
}

using Titles = std::vector<std::pair<std::string, double>>;

void expect_tiling(const TrackInfo& info) {
  for (std::size_t i = 0; i < info.chapters.size(); ++i) {
    const Chapter& c = info.chapters[i];
    EXPECT_EQ(c.id, i + 1);
    if (i + 1 < info.chapters.size()) {
      EXPECT_EQ(c.end_time, info.chapters[i + 1].start_time);
    } else {
      EXPECT_EQ(c.end_time, info.duration);
    }
  }
}

Titles titles_of(const TrackInfo& info) {
  Titles out;
  for (const Chapter& c : info.chapters) out.emplace_back(c.title, c.start_time);
  return out;
}

const Titles kBookChapters = {{"Intro", 0}, {"Middle", 1}, {"Schluss f\xC3\xBCr heute", 2}};

TEST(MetadataTrackInfo, GeneratedFixtures) {
  struct Case {
    const char* file;
    std::optional<std::string> title;
    std::optional<std::string> artist;
    double duration;
    double tolerance;
    std::uint16_t channels;
    Titles chapters;
    std::optional<std::string> artwork;
  };
  const Case cases[] = {
      {"id3v23_chap.mp3", "Book Title", "Some Author", 3.0, 0.25, 1, kBookChapters, data_url("image/png", "cover.png")},
      {"id3v24_chap.mp3", "Book Title", "Some Author", 3.0, 0.25, 1, kBookChapters, data_url("image/jpeg", "cover.jpg")},
      // Mono AAC: the decoder library's count, not TagLib's 2.
      {"chapter_track.m4b", "Book Title", "Some Author", 3.0, 0.01, 1, kBookChapters, data_url("image/png", "cover.png")},
      {"chapter_track_only.m4b", "Book Title", "Some Author", 3.0, 0.01, 1, kBookChapters, std::nullopt},
      {"comments.flac", "Book Title", "Some Author", 3.0, 0.01, 1, kBookChapters, data_url("image/jpeg", "cover.jpg")},
      {"comments.ogg", "Book Title", "Some Author", 3.0, 0.01, 1, {{"Opening", 0}, {"Chapter 2", 1.5}}, std::nullopt},
      {"plain.wav", "plain", std::nullopt, 1.0, 0.001, 1, {}, std::nullopt},
      // Matroska (holding FLAC) and CAF have no TagLib reader: the container's own metadata.
      {"tagged.mka", "Matroska Book", "Mka Author", 3.0, 0.01, 1, {}, data_url("image/png", "cover.png")},
      {"tagged.caf", "Caf Book", "Caf Author", 3.0, 0.01, 1, {}, std::nullopt},
      // ADTS has no length field: its frames are counted, the encoder's priming and padding
      // with them, as a decode plays them.
      {"tagged.aac", "Raw Aac Book", "Aac Author", 3.2, 0.01, 1, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = kFixtures + c.file;
    const Result<TrackInfo> info = read_track_metadata(path);
    ASSERT_TRUE(info.ok()) << info.error();
    EXPECT_EQ(info->file_path, path);
    EXPECT_EQ(info->filename, c.file);
    EXPECT_EQ(info->title, c.title);
    EXPECT_EQ(info->artist, c.artist);
    EXPECT_NEAR(info->duration, c.duration, c.tolerance);
    EXPECT_EQ(info->channels, c.channels);
    EXPECT_EQ(titles_of(*info), c.chapters);
    EXPECT_EQ(info->artwork_data_url, c.artwork);
    EXPECT_FALSE(info->last_position.has_value());
    expect_tiling(*info);
  }
}

// Seconds of audio that a decode of the whole file from its start gives, straight from the
// decoder library, as playback hears them; and the length of its longest frame.
struct Decoded {
  double seconds = 0.0;
  double frame = 0.0;
};
Decoded decode_from_start(const std::string& path) {
  Decoded out;
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return out;
  const AVCodec* codec = nullptr;
  const int stream = avformat_find_stream_info(fmt, nullptr) < 0 ? -1 : av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
  AVCodecContext* decoder = stream < 0 ? nullptr : avcodec_alloc_context3(codec);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  if (decoder != nullptr && avcodec_parameters_to_context(decoder, fmt->streams[stream]->codecpar) >= 0 &&
      avcodec_open2(decoder, codec, nullptr) >= 0) {
    const auto drain = [&] {
      while (avcodec_receive_frame(decoder, frame) == 0) {
        // The decoder's rate, not the frame's: the MPEG audio decoder labels a frame after a change
        // of rate with the rate before it.
        const double s = static_cast<double>(frame->nb_samples) / decoder->sample_rate;
        out.frame = std::max(out.frame, s);
        out.seconds += s;
      }
    };
    while (av_read_frame(fmt, packet) >= 0) {
      if (packet->stream_index == stream) avcodec_send_packet(decoder, packet);
      av_packet_unref(packet);
      drain();
    }
    avcodec_send_packet(decoder, nullptr);
    drain();
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&decoder);
  avformat_close_input(&fmt);
  return out;
}

TEST(MetadataTrackInfo, TheLengthOfRawMp3AndAacIsWhatADecodeFromTheStartPlays) {
  // Neither keeps a trustworthy length: ADTS none at all, MP3 at most a count in its first
  // frame, which joined parts or a cut file contradict, and without one the decoder library
  // guesses from the first frames' bit rate.
  const TempDir dir;
  const std::string audio = std::string(OSTREL_SOURCE_DIR) + "/tests/fixtures/audio/";
  const std::vector<std::uint8_t> vbr = file_bytes(audio + "seek_vbr.mp3");
  const std::string cut = dir.file("cut.mp3");
  write_bytes(cut, std::vector<std::uint8_t>(vbr.begin(), vbr.begin() + static_cast<std::ptrdiff_t>(vbr.size() / 2 + 7)));
  // Three whole copies, each with its tag and header, and its parts as they were.
  std::vector<std::uint8_t> three;
  for (int i = 0; i < 3; ++i) three.insert(three.end(), vbr.begin(), vbr.end());
  const std::string joined = dir.file("joined.mp3");
  write_bytes(joined, three);
  // The same, each part ending in an ID3v1 tag.
  std::vector<std::uint8_t> id3v1(128, ' ');
  std::copy_n("TAG", 3, id3v1.begin());
  std::vector<std::uint8_t> tagged;
  for (int i = 0; i < 3; ++i) {
    tagged.insert(tagged.end(), vbr.begin(), vbr.end());
    tagged.insert(tagged.end(), id3v1.begin(), id3v1.end());
  }
  const std::string joined_v1 = dir.file("joined_v1.mp3");
  write_bytes(joined_v1, tagged);
  struct Case {
    const char* name;
    std::string path;
  };
  const Case cases[] = {
      {"VBR parts joined end to end", joined},
      {"VBR parts joined end to end, each with an ID3v1 tag", joined_v1},
      {"joined parts of different sound", audio + "seek_joined.mp3"},
      {"VBR without a header", audio + "seek_vbr_no_header.mp3"},
      {"VBR cut off in the middle, its header whole", cut},
      {"ADTS", audio + "seek.aac"},
      {"ADTS turning from mono to stereo", audio + "mono_then_stereo.aac"},
      {"ADTS after an ID3v2 tag", kFixtures + "tagged.aac"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded decoded = decode_from_start(c.path);
    ASSERT_GT(decoded.seconds, 0.0);
    const Result<TrackInfo> info = read_track_metadata(c.path);
    ASSERT_TRUE(info.ok()) << info.error();
    EXPECT_NEAR(info->duration, decoded.seconds, decoded.frame);
  }
}

// A book of whole seconds is listed as whole seconds, as a decode from the start plays it: the
// samples heard, less what the library trims, divided by the rate once. Two divisions listed the
// 8 kHz one a rounding short of 1 s, which the page shows a second short.
TEST(MetadataTrackInfo, ABookOfWholeSecondsIsListedAsWholeSeconds) {
  for (const char* rate : {"8000", "11025", "12000", "16000", "22050", "24000", "32000", "44100", "48000"}) {
    SCOPED_TRACE(rate);
    const Result<TrackInfo> info =
        read_track_metadata(std::string(OSTREL_SOURCE_DIR) + "/tests/fixtures/audio/rate_" + rate + ".mp3");
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info->duration, 1.0);
  }
}

TEST(MetadataTrackInfo, AnMp3IsListedAsLongAsADecodeFromTheStartPlays) {
  // To the millisecond: the encoder's delay and padding trimmed as the decoder trims them, at
  // every rate; bytes before the first frame, after which the decoder takes no info frame; and
  // an info frame whose frame count does not fit its bytes.
  using namespace test_support;
  const TempDir dir;
  const std::string audio = std::string(OSTREL_SOURCE_DIR) + "/tests/fixtures/audio/";
  const std::string vbr = read_file(audio + "seek_vbr.mp3");
  const std::string cd = read_file(audio + "rate_44100.mp3");
  struct Case {
    std::string name;
    std::string bytes;
  };
  std::vector<Case> cases;
  for (const char* rate : {"8000", "11025", "12000", "16000", "22050", "24000", "32000", "44100", "48000"}) {
    cases.push_back({"VBR at "s + rate + " Hz", read_file(audio + "rate_" + rate + ".mp3")});
  }
  for (const std::size_t gap : {std::size_t{1}, std::size_t{4}, std::size_t{60000}, std::size_t{100000}}) {
    cases.push_back({std::to_string(gap) + " zero bytes after the tag", with_junk_before_audio(vbr, std::string(gap, '\0'))});
  }
  cases.push_back({"1 zero byte after the tag at 44.1 kHz", with_junk_before_audio(cd, std::string(1, '\0'))});
  cases.push_back({"1 zero byte at the start of a file without a tag", with_junk_before_audio(without_tags(vbr), std::string(1, '\0'))});
  cases.push_back({"1 zero byte before an info frame written like the audio",
                   with_junk_before_audio(with_info_header_like_audio(vbr), std::string(1, '\0'))});
  cases.push_back({"an info frame written like the audio, right after the tag", with_info_header_like_audio(vbr)});
  cases.push_back({"70 KB of text after the tag", with_junk_before_audio(vbr, std::string(70000, 'x'))});
  cases.push_back({"parts joined with zeros between them", vbr + std::string(500, '\0') + without_tags(vbr)});
  // A leading tag (a cover) larger than a sixteenth of the file is no sign of joined parts.
  cases.push_back({"a tag of a fifth of the file", id3v2_tag(std::string(vbr.size() / 4, '\0')) + without_tags(vbr)});
  cases.push_back({"a tag twice the size of the audio", id3v2_tag(std::string(2 * vbr.size(), '\0')) + without_tags(vbr)});
  cases.push_back({"parts at 44.1, 16 and 8 kHz joined", parts_of_three_rates(audio)});
  cases.push_back({"an info frame counting 0.9 of the frames", with_info_frames_scaled(vbr, 0.9)});
  cases.push_back({"an info frame counting 1.1 of the frames", with_info_frames_scaled(vbr, 1.1)});
  // A few percent off: no sampling of a variable rate tells it, and the book's end would be cut.
  cases.push_back({"an info frame counting 0.97 of the frames", with_info_frames_scaled(vbr, 0.97)});
  cases.push_back({"an info frame counting 1.03 of the frames", with_info_frames_scaled(vbr, 1.03)});
  const std::string cbr = read_file(audio + "seek.mp3");
  cases.push_back({"a constant rate's info frame", cbr});
  cases.push_back({"a constant rate's info frame counting 0.97 of the frames", with_info_frames_scaled(cbr, 0.97)});
  cases.push_back({"a constant rate's info frame counting 1.03 of the frames", with_info_frames_scaled(cbr, 1.03)});
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::string path = dir.file("case" + std::to_string(i) + ".mp3");
    std::ofstream(path, std::ios::binary) << cases[i].bytes;
    const Decoded decoded = decode_from_start(path);
    ASSERT_GT(decoded.seconds, 0.0);
    const Result<TrackInfo> info = read_track_metadata(path);
    ASSERT_TRUE(info.ok()) << info.error();
    EXPECT_NEAR(info->duration, decoded.seconds, 0.001);
  }
}

TEST(MetadataTrackInfo, MissingFileIsTheOnlyError) {
  const std::string paths[] = {"/no/such/folder/book.mp3", kFixtures + "plain.wav/inside", ""};
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    const Result<TrackInfo> info = read_track_metadata(path);
    ASSERT_FALSE(info.ok());
    EXPECT_EQ(info.error(), "File does not exist: " + path);
  }
}

TEST(MetadataTrackInfo, UnknownTypes) {
  const TempDir tmp;
  std::filesystem::copy_file(kFixtures + "plain.wav", tmp.file("Mystery.xyz"));
  std::ofstream(tmp.file("notes.txt")) << "not audio at all\n";
  // No tag reader for the extension: the stem names it, the decoder library still knows the WAV.
  const Result<TrackInfo> wav = read_track_metadata(tmp.file("Mystery.xyz"));
  ASSERT_TRUE(wav.ok());
  EXPECT_EQ(wav->title, "Mystery");
  EXPECT_NEAR(wav->duration, 1.0, 0.001);
  EXPECT_EQ(wav->channels, 1);
  // A name that is not valid text is "Unknown" and gives no title.
  std::filesystem::copy_file(kFixtures + "plain.wav", tmp.file("bad\xFF.wav"));
  const Result<TrackInfo> bad_name = read_track_metadata(tmp.file("bad\xFF.wav"));
  ASSERT_TRUE(bad_name.ok());
  EXPECT_EQ(bad_name->filename, "Unknown");
  EXPECT_EQ(bad_name->title, std::nullopt);
  EXPECT_NEAR(bad_name->duration, 1.0, 0.001);
  // A folder exists, so it gets a record: its name as title and nothing read from it.
  std::filesystem::create_directory(tmp.file("Folder.mp3"));
  const Result<TrackInfo> folder = read_track_metadata(tmp.file("Folder.mp3"));
  ASSERT_TRUE(folder.ok());
  EXPECT_EQ(folder->filename, "Folder.mp3");
  EXPECT_EQ(folder->title, "Folder");
  EXPECT_EQ(folder->duration, 0.0);
  const Result<TrackInfo> text = read_track_metadata(tmp.file("notes.txt"));
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text->title, "notes");
  EXPECT_EQ(text->duration, 0.0);
  EXPECT_EQ(text->channels, 2);
  EXPECT_TRUE(text->chapters.empty());
}

TEST(MetadataTrackInfo, TitleFallsBackToTheStemOnlyWhenBlank) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    std::string title;
  };
  const Case cases[] = {
      {"spaces only", "   ", "book.part"},
      {"spaces kept around text", "  Spaced  ", "  Spaced  "},
      {"no title frame", std::nullopt, "book.part"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir tmp;
    const std::string path = tmp.file("book.part.mp3");
    std::filesystem::copy_file(kFixtures + "id3v23_chap.mp3", path);
    {
      TagLib::MPEG::File f(path.c_str());
      f.ID3v2Tag()->removeFrames("TIT2");
      if (c.stored) f.ID3v2Tag()->setTitle(TagLib::String(*c.stored, TagLib::String::UTF8));
      ASSERT_TRUE(f.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v3));
    }
    const Result<TrackInfo> info = read_track_metadata(path);
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info->title, c.title);
    EXPECT_EQ(info->artist, "Some Author");
    EXPECT_EQ(info->chapters.size(), 3u);  // the CHAP frames survive the rewrite
  }
}

TEST(MetadataTrackInfo, CoverFromTheFirstTagWithPicturesTextFromThePrimary) {
  const std::vector<std::uint8_t> png = file_bytes(kFixtures + "cover.png");
  struct Case {
    const char* name;
    bool keep_id3v2;
    std::string title;
  };
  const Case cases[] = {
      {"ID3v2 has text but no picture; the APE tag has the cover", true, "Book Title"},
      {"without ID3v2 the first listed tag gives the text", false, "Ape Title"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir tmp;
    const std::string path = tmp.file("multi.mp3");
    std::filesystem::copy_file(kFixtures + "id3v23_chap.mp3", path);
    {
      TagLib::MPEG::File f(path.c_str());
      f.ID3v2Tag()->removeFrames("APIC");
      TagLib::ByteVector cover("cover.png", 9);
      cover.append('\0');
      cover.append(TagLib::ByteVector(reinterpret_cast<const char*>(png.data()), static_cast<unsigned>(png.size())));
      f.APETag(true)->setData("COVER ART (FRONT)", cover);
      f.APETag()->setTitle("Ape Title");
      f.ID3v1Tag(true)->setTitle("V1 Title");
      const int tags = (c.keep_id3v2 ? TagLib::MPEG::File::ID3v2 : 0) | TagLib::MPEG::File::APE | TagLib::MPEG::File::ID3v1;
      ASSERT_TRUE(f.save(tags, TagLib::File::StripOthers, TagLib::ID3v2::v3, TagLib::File::DoNotDuplicate));
    }
    const Result<TrackInfo> info = read_track_metadata(path);
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info->title, c.title);
    EXPECT_EQ(info->artwork_data_url, data_url("image/png", "cover.png"));
  }
}

TEST(MetadataTrackInfo, PictureTypesOtherThanPngAreLabelledJpeg) {
  const std::vector<std::uint8_t> png = file_bytes(kFixtures + "cover.png");
  struct Case {
    const char* mime;
    const char* label;
  };
  const Case cases[] = {{"image/png", "image/png"}, {"image/gif", "image/jpeg"}, {"", "image/jpeg"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mime);
    const TempDir tmp;
    const std::string path = tmp.file("cover.mp3");
    std::filesystem::copy_file(kFixtures + "id3v23_chap.mp3", path);
    {
      TagLib::MPEG::File f(path.c_str());
      f.ID3v2Tag()->removeFrames("APIC");
      auto* frame = new TagLib::ID3v2::AttachedPictureFrame;
      frame->setMimeType(c.mime);
      frame->setPicture(TagLib::ByteVector(reinterpret_cast<const char*>(png.data()), static_cast<unsigned>(png.size())));
      f.ID3v2Tag()->addFrame(frame);
      ASSERT_TRUE(f.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v3));
    }
    const Result<TrackInfo> info = read_track_metadata(path);
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info->artwork_data_url, data_url(c.label, "cover.png"));
  }
}

TEST(MetadataTrackInfo, Mp4FilesTakeChaptersOnlyFromTheMp4Reader) {
  // An "ftyp" file whose only chapter data is an ID3v2 "CHAP" pattern in a free box.
  const Bytes frame = cat({text("CHAP"), be32(18), {0, 0}, text("c"), {0}, be32(5000), repeat(0, 12)});
  const Bytes file = cat({be32(16), text("ftypM4B \0\0\0\0"sv), be32(static_cast<std::uint32_t>(8 + frame.size())), text("free"), frame});
  Bytes not_mp4 = file;
  not_mp4[4] = 'x';  // the same bytes without "ftyp" are not MP4, so the raw scan runs
  const TempDir tmp;
  write_bytes(tmp.file("odd.m4b"), file);
  write_bytes(tmp.file("odd.bin"), not_mp4);
  const Result<TrackInfo> mp4 = read_track_metadata(tmp.file("odd.m4b"));
  ASSERT_TRUE(mp4.ok());
  EXPECT_TRUE(mp4->chapters.empty());
  const Result<TrackInfo> other = read_track_metadata(tmp.file("odd.bin"));
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(titles_of(*other), (Titles{{"Chapter", 5}}));
}

// The fixture FLAC (3 s) or Ogg Vorbis file (3 s) with its comments replaced by `comments`, each
// "KEY=value".
Bytes flac_with_comments(const std::vector<std::string>& comments) {
  const std::string book = test_support::tag_books::flac_with(test_support::tag_books::comment_block(comments));
  return Bytes(book.begin(), book.end());
}
// The same FLAC with a second comment block, of `second`, after the first: a stream should hold
// one, and a reader may take both.
Bytes flac_with_two_comment_blocks(const std::vector<std::string>& first, const std::vector<std::string>& second) {
  namespace books = test_support::tag_books;
  std::string book = books::flac_with(books::comment_block(first));
  for (std::size_t pos = 4; pos + 4 <= book.size();) {
    const auto h = static_cast<std::uint8_t>(book[pos]);
    const std::size_t length = books::get_be32(book, pos) & 0xFFFFFF;
    if ((h & 0x7F) == 4) {
      const std::string block = books::comment_block(second);
      book[pos] = static_cast<char>(h & 0x7F);  // the new one is last when this one was
      book.insert(pos + 4 + length, static_cast<char>(4 | (h & 0x80)) + books::be32(static_cast<std::uint32_t>(block.size())).substr(1) + block);
      break;
    }
    if ((h & 0x80) != 0) break;
    pos += 4 + length;
  }
  return Bytes(book.begin(), book.end());
}
Bytes ogg_with_comments(const std::vector<std::string>& comments) {
  const std::string book = test_support::tag_books::ogg_with(test_support::tag_books::comment_block(comments));
  return Bytes(book.begin(), book.end());
}

std::vector<std::string> chapter_comments(std::size_t count, const std::string& start = "00:00") {
  std::vector<std::string> out;
  for (std::size_t i = 1; i <= count; ++i) {
    const std::string number = std::to_string(100'000 + i);
    out.push_back("CHAPTER" + number + "=" + start);
    out.push_back("CHAPTER" + number + "NAME=Part " + std::to_string(i));
  }
  return out;
}

// Chapter comments stop at the one bound of every chapter source, and say so once; the length
// still comes out right, however many comments there are.
TEST(MetadataTrackInfo, ChapterCommentsStopAtTheBound) {
  const TempDir tmp;
  struct Case {
    std::size_t chapters;
    bool cut;
  };
  for (const Case& c : {Case{MAX_CHAPTERS, false}, Case{MAX_CHAPTERS + 1, true}}) {
    SCOPED_TRACE(c.chapters);
    const std::string file = tmp.file("many.flac");
    write_bytes(file, flac_with_comments(chapter_comments(c.chapters)));
    ::testing::internal::CaptureStderr();
    const Result<TrackInfo> info = read_track_metadata(file);
    const std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info->chapters.size(), MAX_CHAPTERS);
    EXPECT_EQ(info->chapters.back().title, "Part " + std::to_string(MAX_CHAPTERS));
    EXPECT_EQ(info->duration, 3.0);
    EXPECT_EQ(said, c.cut ? "Warning: " + file + " holds more than 10000 chapters; only the first 10000 are listed\n" : "");
  }
}

// A comment block of more comments than TagLib is given is read without it, and gives what
// TagLib gives of the same comments among few: names in any case, empty values and names that
// are no names passed over, the chapter comments in the order of their names.
TEST(MetadataTrackInfo, ManyCommentsAreReadAsTagLibReadsFew) {
  const std::vector<std::string> comments = {"title=", "Title=First Title", "TITLE=Second", "artist=Some Author",
                                             "chapter2=00:02", "Chapter2Name=Two", "CHAPTER1=00:01", "CHAPTER1NAME=",
                                             "CHAPTER1NAME=One", "CHAPTER3=00:00:02.5", "CHAP\x01TER4=00:01", "=x",
                                             "no separator"};
  const TempDir tmp;
  struct Kind {
    const char* extension;
    Bytes (*book)(const std::vector<std::string>&);
  };
  // A picture comment: a FLAC picture block of the PNG cover, in Base64.
  const std::vector<std::uint8_t> png = file_bytes(kFixtures + "cover.png");
  auto be = [](std::uint32_t v) { return be32(v); };
  const Bytes block = cat({be(3), be(9), text("image/png"), be(0), be(1), be(1), be(24), be(0),
                           be(static_cast<std::uint32_t>(png.size())), png});
  const std::string picture = "METADATA_BLOCK_PICTURE=" + base64_encode(block);
  for (const Kind& kind : {Kind{"flac", &flac_with_comments}, Kind{"ogg", &ogg_with_comments}}) {
    std::vector<std::optional<TrackInfo>> read;
    for (const std::size_t filler : {std::size_t{0}, std::size_t{2000}}) {
      SCOPED_TRACE(std::string(kind.extension) + " " + std::to_string(filler));
      std::vector<std::string> all(filler, "FILLER=x");
      all.insert(all.begin() + static_cast<std::ptrdiff_t>(filler / 2), comments.begin(), comments.end());
      all.push_back(picture);
      const std::string file = tmp.file("book" + std::to_string(filler) + "." + kind.extension);
      write_bytes(file, kind.book(all));
      Result<TrackInfo> info = read_track_metadata(file);
      ASSERT_TRUE(info.ok());
      EXPECT_EQ(titles_of(*info), (Titles{{"One", 1}, {"Two", 2}, {"Chapter 3", 2.5}}));
      EXPECT_EQ(info->duration, 3.0);
      read.push_back(std::move(*info));
    }
    ASSERT_EQ(read.size(), 2u);
    EXPECT_TRUE(read[0]->title && read[0]->artist);
    EXPECT_EQ(read[0]->title, read[1]->title);
    EXPECT_EQ(read[0]->artist, read[1]->artist);
    // The FLAC's own picture block comes first; the Ogg file's only picture is the comment.
    const bool ogg = std::string(kind.extension) == "ogg";
    EXPECT_EQ(read[0]->artwork_data_url, ogg ? data_url("image/png", "cover.png") : data_url("image/jpeg", "cover.jpg"));
    EXPECT_EQ(read[0]->artwork_data_url, read[1]->artwork_data_url);
  }
}

// An MP4 item list of more items than TagLib is given is read without it, and gives what TagLib
// gives of the same items among few: the first title and artist items (all their values), the
// first cover.
TEST(MetadataTrackInfo, ManyMp4ItemsAreReadAsTagLibReadsFew) {
  namespace books = test_support::tag_books;
  const std::vector<std::uint8_t> png = file_bytes(kFixtures + "cover.png");
  auto data = [](std::uint32_t type, const std::string& value) {
    return books::box("data", books::be32(type) + std::string(4, '\0') + value);
  };
  const books::Bytes wanted = books::box("\xA9nam", data(1, "Many Items")) + books::box("\xA9nam", data(1, "Later")) +
                              books::box("\xA9" "ART", data(1, "First") + data(1, "Second")) +
                              books::box("covr", data(14, std::string(png.begin(), png.end())));
  const TempDir tmp;
  std::vector<TrackInfo> read;
  for (const std::size_t filler : {std::size_t{0}, std::size_t{2000}}) {
    SCOPED_TRACE(filler);
    books::Bytes list;
    for (std::size_t i = 0; i < filler; ++i) list += books::box("\xA9" "cmt", data(1, "x"));
    list += wanted;
    const books::Bytes udta = books::box(
        "udta", books::box("meta", std::string(4, '\0') + books::box("hdlr", std::string(8, '\0') + "mdirappl" + std::string(9, '\0')) +
                                       books::box("ilst", list)));
    const std::string book = books::mp4_with(books::kFixtures + "metadata/chapter_track_only.m4b", [&](std::uint64_t) { return udta; }, "");
    const std::string file = tmp.file("book" + std::to_string(filler) + ".m4b");
    ASSERT_TRUE(test_support::write_file(file, book));
    Result<TrackInfo> info = read_track_metadata(file);
    ASSERT_TRUE(info.ok());
    read.push_back(std::move(*info));
  }
  EXPECT_EQ(read[0].title, "Many Items");
  EXPECT_EQ(read[0].artist, "First, Second");
  EXPECT_EQ(read[0].artwork_data_url, data_url("image/png", "cover.png"));
  EXPECT_EQ(read[1].title, read[0].title);
  EXPECT_EQ(read[1].artist, read[0].artist);
  EXPECT_EQ(read[1].artwork_data_url, read[0].artwork_data_url);
  EXPECT_EQ(titles_of(read[1]), titles_of(read[0]));
  EXPECT_EQ(read[1].duration, read[0].duration);
}

// Nor is the decoding library given thousands of comments or tag items to file one at a time,
// at scan or at load: it opens such a book with none of them, and a book of a few with them.
TEST(MetadataTrackInfo, TheDecodingLibraryIsGivenNoneOfThousandsOfTagItems) {
  namespace books = test_support::tag_books;
  // The item list in the movie's user data, or (which the library reads as well) in the movie box.
  auto items = [](std::size_t count, bool in_user_data = true) {
    books::Bytes list;
    for (std::size_t i = 0; i < count; ++i) {
      list += books::box("----", books::box("mean", std::string(4, '\0') + "com.apple.iTunes") +
                                     books::box("name", std::string(4, '\0') + "ITEM" + std::to_string(i)) +
                                     books::box("data", books::be32(1) + std::string(4, '\0') + "x"));
    }
    const books::Bytes meta = books::box("meta", std::string(4, '\0') + books::box("hdlr", std::string(8, '\0') + "mdirappl" + std::string(9, '\0')) +
                                                     books::box("ilst", list));
    const books::Bytes extra = in_user_data ? books::box("udta", meta) : meta;
    const std::string book = books::mp4_with(books::kFixtures + "metadata/chapter_track_only.m4b",
                                             [&](std::uint64_t) { return extra; }, "");
    return Bytes(book.begin(), book.end());
  };
  auto comments = [](std::size_t count) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back("ITEM" + std::to_string(i) + "=x");
    return out;
  };
  struct Case {
    std::string name;
    Bytes book;
    bool given;
  };
  const Case cases[] = {
      {"few.flac", flac_with_comments(comments(10)), true},
      {"many.flac", flac_with_comments(comments(2000)), false},
      {"many_in_a_second_block.flac", flac_with_two_comment_blocks(comments(5), comments(2000)), false},
      {"few.ogg", ogg_with_comments(comments(10)), true},
      {"many.ogg", ogg_with_comments(comments(2000)), false},
      {"few.m4b", items(10), true},
      {"many.m4b", items(2000), false},
      {"few_in_movie.m4b", items(10, false), true},
      {"many_in_movie.m4b", items(2000, false), false},
  };
  const TempDir tmp;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(tmp.file(c.name), c.book);
    auto opened = media::open_input(tmp.file(c.name));
    ASSERT_TRUE(std::holds_alternative<media::FormatPtr>(opened));
    AVFormatContext* ctx = std::get<media::FormatPtr>(opened).get();
    ASSERT_GE(media::first_audio_stream(ctx), 0);
    int entries = av_dict_count(ctx->metadata);
    for (unsigned i = 0; i < ctx->nb_streams; ++i) entries += av_dict_count(ctx->streams[i]->metadata);
    if (c.given) EXPECT_GE(entries, 10);
    else EXPECT_LT(entries, 10);
    const Result<TrackInfo> info = read_track_metadata(tmp.file(c.name));
    ASSERT_TRUE(info.ok());
    EXPECT_NEAR(info->duration, 3.0, 0.05);
  }
}

// A chapter that starts after the book's end cannot be played: it is left out, with one line
// for all of them; one that starts right at the end stays.
TEST(MetadataTrackInfo, ChaptersAfterTheEndAreLeftOutWithOneLine) {
  const TempDir tmp;
  const std::string file = tmp.file("late.flac");
  write_bytes(file, flac_with_comments({"CHAPTER1=00:00", "CHAPTER2=00:03", "CHAPTER3=01:30", "CHAPTER4=60:00",
                                        "CHAPTER5=1193:02:47"}));
  ::testing::internal::CaptureStderr();
  const Result<TrackInfo> info = read_track_metadata(file);
  const std::string said = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(titles_of(*info), (Titles{{"Chapter 1", 0}, {"Chapter 2", 3}}));
  EXPECT_EQ(said, "Warning: " + file + " lists 3 chapters that start after its end; they are left out\n");
}

// An ID3v2 frame: its id, its size (plain 32-bit in version 3, sync-safe in version 4), no flags.
std::string id3_frame(const std::string& id, const std::string& body, int version = 3) {
  std::string out = id;
  const int bits = version == 4 ? 7 : 8;
  for (int shift = 3 * bits; shift >= 0; shift -= bits) out.push_back(static_cast<char>((body.size() >> shift) & ((1 << bits) - 1)));
  return out + std::string(2, '\0') + body;
}

// An opener that notes every byte range read, in the file's offsets.
media::StreamOpener noting_reads(std::vector<std::pair<std::uint64_t, std::uint64_t>>& reads) {
  class Noting final : public media::ByteStream {
   public:
    Noting(std::unique_ptr<media::ByteStream> inner, std::vector<std::pair<std::uint64_t, std::uint64_t>>& reads)
        : inner_(std::move(inner)), reads_(reads) {}
    std::error_code read(std::uint8_t* buffer, std::size_t capacity, std::size_t& got) override {
      const std::error_code error = inner_->read(buffer, capacity, got);
      reads_.emplace_back(pos_, pos_ + got);
      pos_ += got;
      return error;
    }
    std::error_code seek(std::uint64_t offset) override {
      pos_ = offset;
      return inner_->seek(offset);
    }
    std::uint64_t size() const override { return inner_->size(); }

   private:
    std::unique_ptr<media::ByteStream> inner_;
    std::vector<std::pair<std::uint64_t, std::uint64_t>>& reads_;
    std::uint64_t pos_ = 0;
  };
  return [&reads](const std::filesystem::path& path, std::unique_ptr<media::ByteStream>& out) {
    std::unique_ptr<media::ByteStream> file;
    if (std::error_code error = media::open_file_stream(path, file)) return error;
    out = std::make_unique<Noting>(std::move(file), reads);
    return std::error_code{};
  };
}

// A VBR book whose leading tag holds a large private frame between its text, chapter and cover
// frames: the decoding library, at scan and at load, is given the file from after the tag, and
// reads none of the frame; the tag's other frames are still read, and the length is that of the book
// without the tag.
TEST(MetadataTrackInfo, TheDecodingLibraryIsNotGivenTheLeadingTag) {
  const std::string audio = test_support::without_tags(test_support::read_file(std::string(OSTREL_SOURCE_DIR) + "/tests/fixtures/audio/seek_vbr.mp3"));
  const std::string cover = test_support::read_file(kFixtures + "cover.png");
  const std::string priv = "x" + std::string(1, '\0') + std::string(4 << 20, 'P');
  const TempDir tmp;
  ASSERT_TRUE(test_support::write_file(tmp.file("plain.mp3"), audio));
  const Result<TrackInfo> plain = read_track_metadata(tmp.file("plain.mp3"));
  ASSERT_TRUE(plain.ok());
  for (const int version : {3, 4}) {
    SCOPED_TRACE(version);
    const std::string before = id3_frame("TIT2", std::string("\x03", 1) + "Big Book", version) +
                               id3_frame("TXXX", std::string("\x03", 1) + "CHAPTER1" + std::string(1, '\0') + "00:00:01", version);
    std::string tag = test_support::id3v2_tag(
        before + id3_frame("PRIV", priv, version) +
        id3_frame("APIC", std::string("\x00", 1) + "image/png" + std::string(1, '\0') + "\x03" + std::string(1, '\0') + cover, version) +
        id3_frame("TPE1", std::string("\x03", 1) + "Someone", version));
    tag[3] = static_cast<char>(version);
    // Past the first block the scan's own readers take of the file's start.
    const std::uint64_t priv_from = 10 + before.size() + 10 + (256 << 10);
    const std::uint64_t priv_to = 10 + before.size() + 10 + priv.size();
    const std::string book = tmp.file("tagged" + std::to_string(version) + ".mp3");
    ASSERT_TRUE(test_support::write_file(book, tag + audio));

    std::vector<std::pair<std::uint64_t, std::uint64_t>> reads;
    std::optional<media::MpegLayout> layout;
    auto opened = media::open_input(book, noting_reads(reads), layout);
    ASSERT_TRUE(std::holds_alternative<media::FormatPtr>(opened));
    EXPECT_EQ(media::reader_start(std::get<media::FormatPtr>(opened).get()), tag.size());
    std::uint64_t read_of_frame = 0;
    for (const auto& [from, to] : reads) {
      if (from < priv_to && to > priv_from) read_of_frame += std::min(to, priv_to) - std::max(from, priv_from);
    }
    EXPECT_EQ(read_of_frame, 0u);

    const Result<TrackInfo> tagged = read_track_metadata(book);
    ASSERT_TRUE(tagged.ok());
    EXPECT_EQ(tagged->title, "Big Book");
    EXPECT_EQ(tagged->artist, "Someone");
    EXPECT_EQ(tagged->artwork_data_url, data_url("image/png", "cover.png"));
    EXPECT_EQ(titles_of(*tagged), (Titles{{"Chapter 1", 1}}));
    EXPECT_EQ(tagged->duration, plain->duration);
    EXPECT_EQ(tagged->channels, plain->channels);
  }
}

TEST(MetadataChapters, FinalizeSortsNumbersAndTiles) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<Chapter> chapters;
    double duration;
    std::vector<std::pair<std::string, double>> ends;  // title, end, in the final order
  };
  const Case cases[] = {
      {"unknown duration", {{0, "A", 10, 0}}, 0, {{"A", 70}}},
      {"known duration", {{0, "A", 10, 0}}, 3600, {{"A", 3600}}},
      {"last starts at the duration", {{0, "A", 3600, 0}}, 3600, {{"A", 3660}}},
      {"sorted by start, reader ends replaced", {{0, "B", 5, 99}, {0, "A", 0, 99}}, 9, {{"A", 5}, {"B", 9}}},
      {"equal starts keep reader order", {{0, "X", 1, 0}, {0, "Y", 1, 0}, {0, "Z", 0, 0}}, 4, {{"Z", 1}, {"X", 1}, {"Y", 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Chapter> chapters = c.chapters;
    finalize_chapters(chapters, c.duration);
    std::vector<std::pair<std::string, double>> ends;
    for (std::size_t i = 0; i < chapters.size(); ++i) {
      EXPECT_EQ(chapters[i].id, i + 1);
      ends.emplace_back(chapters[i].title, chapters[i].end_time);
    }
    EXPECT_EQ(ends, c.ends);
  }
  // A start that is not a number goes last; the numeric ones keep their order.
  std::vector<Chapter> chapters = {{0, "N", nan, 0}, {0, "B", 2, 0}, {0, "A", 1, 0}};
  finalize_chapters(chapters, 10);
  ASSERT_EQ(chapters.size(), 3u);
  EXPECT_EQ(chapters[0].title, "A");
  EXPECT_EQ(chapters[1].title, "B");
  EXPECT_EQ(chapters[2].title, "N");
  EXPECT_TRUE(std::isnan(chapters[1].end_time));
}

TEST(MetadataJson, TrackInfoAndChapterForms) {
  TrackInfo info;
  info.file_path = "a/b\"c.mp3";
  info.filename = "b\"c.mp3";
  info.title = "T";
  info.duration = 3600;
  info.chapters = {{1, "One", 0, std::numeric_limits<double>::quiet_NaN()}, {2, "Two", 1.5, 3600}};
  info.channels = 1;
  EXPECT_EQ(json::to_compact(info),
            "{\"file_path\":\"a/b\\\"c.mp3\",\"filename\":\"b\\\"c.mp3\",\"title\":\"T\",\"artist\":null,"
            "\"duration\":3600.0,\"last_position\":null,\"chapters\":[{\"id\":1,\"title\":\"One\",\"start_time\":0.0,"
            "\"end_time\":null},{\"id\":2,\"title\":\"Two\",\"start_time\":1.5,\"end_time\":3600.0}],"
            "\"artwork_data_url\":null,\"channels\":1}");
  TrackInfo bare;
  bare.filename = "Unknown";
  bare.duration = std::numeric_limits<double>::infinity();
  bare.last_position = 12.5;
  bare.artwork_data_url = "data:image/png;base64,AA==";
  EXPECT_EQ(json::to_compact(bare),
            "{\"file_path\":\"\",\"filename\":\"Unknown\",\"title\":null,\"artist\":null,\"duration\":null,"
            "\"last_position\":12.5,\"chapters\":[],\"artwork_data_url\":\"data:image/png;base64,AA==\",\"channels\":2}");
}

TEST(MetadataBase64, StandardAlphabetWithPadding) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xFF\xFE", "//4="}};
  for (const auto& [plain, encoded] : cases) {
    SCOPED_TRACE(encoded);
    EXPECT_EQ(base64_encode(std::vector<std::uint8_t>(plain.begin(), plain.end())), encoded);
  }
  // Past the encoder's internal chunk of 3 MiB the text continues seamlessly.
  const std::string big = base64_encode(std::vector<std::uint8_t>(3 * 1024 * 1024 + 1, 0));
  EXPECT_EQ(big.size(), 4u * 1024 * 1024 + 4);
  EXPECT_EQ(big.find_first_not_of('A'), big.size() - 2);
  EXPECT_EQ(big.substr(big.size() - 4), "AA==");
}

}  // namespace
}  // namespace ostrel::metadata
