#include "media/ffmpeg_input.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "media/comment_block.h"
#include "media/mpeg_layout.h"
#include "platform/platform.h"

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

namespace ostrel::media {
namespace {

using Clock = std::chrono::steady_clock;

// What the container's read context carries: the stream and its position.
struct StreamState {
  std::unique_ptr<ByteStream> stream;
  // Where the reader's byte 0 lies in the file: after the leading ID3v2 tags, which the library
  // would otherwise parse, turning a large private frame into text byte by byte.
  std::uint64_t base = 0;
  std::vector<BytePatch> patches;  // what it reads otherwise than the file holds it
  std::uint64_t position = 0;  // the reader's, from `base`
  bool failed = false;  // a read failed: the stream ends there
  // While the container is probed: when the probe must have ended, and the bytes it may still
  // read (no limit until the streams' parameters are looked for).
  bool probing = false;
  Clock::time_point deadline;
  std::uint64_t reads_left = std::numeric_limits<std::uint64_t>::max();
  bool timed_out = false;
  bool read_too_much = false;
  // Where the file ends for the reader (end_reads_at).
  std::uint64_t read_end = std::numeric_limits<std::uint64_t>::max();
};

// Whether the probe has run past its bounds; FFmpeg's loops ask this between reads too.
int probe_interrupted(void* opaque) {
  auto* state = static_cast<StreamState*>(opaque);
  if (!state->probing) return 0;
  if (!state->timed_out && Clock::now() >= state->deadline) state->timed_out = true;
  return state->timed_out || state->read_too_much ? 1 : 0;
}

int read_packet(void* opaque, std::uint8_t* buffer, int capacity) {
  auto* state = static_cast<StreamState*>(opaque);
  if (state->failed || capacity <= 0) return AVERROR_EOF;
  if (state->probing) {
    // A raw stream's parser reads on until it finds a frame: without this, all of a large file.
    if (state->reads_left == 0) state->read_too_much = true;
    if (probe_interrupted(state)) return AVERROR_EXIT;
    capacity = static_cast<int>(std::min<std::uint64_t>(static_cast<std::uint64_t>(capacity), state->reads_left));
  }
  const std::uint64_t at = state->base + state->position;
  if (at >= state->read_end) return AVERROR_EOF;
  capacity = static_cast<int>(std::min<std::uint64_t>(static_cast<std::uint64_t>(capacity), state->read_end - at));
  std::size_t got = 0;
  if (std::error_code error = state->stream->read(buffer, static_cast<std::size_t>(capacity), got)) {
    state->failed = true;
    return error.category() == std::system_category() || error.category() == std::generic_category()
               ? AVERROR(error.value())
               : AVERROR(EIO);
  }
  apply_patches(state->patches, at, buffer, got);
  state->position += got;
  if (state->probing && state->reads_left != std::numeric_limits<std::uint64_t>::max()) state->reads_left -= got;
  return got == 0 ? AVERROR_EOF : static_cast<int>(got);
}

std::int64_t seek_stream(void* opaque, std::int64_t offset, int whence) {
  auto* state = static_cast<StreamState*>(opaque);
  const std::uint64_t file_size = state->stream->size();
  const auto size = static_cast<std::int64_t>(std::min<std::uint64_t>(
      file_size - std::min(file_size, state->base), static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
  if (whence == AVSEEK_SIZE) return size;
  std::int64_t base = 0;
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = static_cast<std::int64_t>(state->position); break;
    case SEEK_END: base = size; break;
    default: return AVERROR(EINVAL);
  }
  if ((offset > 0 && base > std::numeric_limits<std::int64_t>::max() - offset) || base + offset < 0) {
    return AVERROR(EINVAL);
  }
  const std::int64_t target = base + offset;
  if (std::error_code error = state->stream->seek(state->base + static_cast<std::uint64_t>(target))) return AVERROR(EIO);
  state->position = static_cast<std::uint64_t>(target);
  state->failed = false;
  return target;
}

bool flac_frame_header(const std::uint8_t* p) {
  return p[0] == 0xFF && (p[1] & 0xFE) == 0xF8 && (p[2] >> 4) != 0 && (p[2] & 0x0F) != 0x0F && (p[3] >> 4) < 11 &&
         ((p[3] >> 1) & 7) != 3 && ((p[3] >> 1) & 7) != 7 && (p[3] & 1) == 0;
}

// The longest FLAC frame header: 4 fixed bytes, a 7-byte frame number, 2 + 2 bytes of block size
// and rate, the checksum.
constexpr std::size_t kFlacHeaderMax = 16;

// A FLAC frame header at `p` (`n` bytes readable) whose own checksum holds: the 4 bytes of
// flac_frame_header, the frame or sample number, the sizes its codes point to, then CRC-8.
bool flac_checked_header(const std::uint8_t* p, std::size_t n) {
  if (n < 6 || !flac_frame_header(p)) return false;
  std::size_t len = 4;
  // The number, coded as UTF-8 is, up to 7 bytes.
  const std::uint8_t lead = p[len];
  std::size_t extra = 0;
  if ((lead & 0x80) == 0) extra = 0;
  else if ((lead & 0xE0) == 0xC0) extra = 1;
  else if ((lead & 0xF0) == 0xE0) extra = 2;
  else if ((lead & 0xF8) == 0xF0) extra = 3;
  else if ((lead & 0xFC) == 0xF8) extra = 4;
  else if ((lead & 0xFE) == 0xFC) extra = 5;
  else if (lead == 0xFE) extra = 6;
  else return false;
  if (len + 1 + extra > n) return false;
  for (std::size_t i = 1; i <= extra; ++i) {
    if ((p[len + i] & 0xC0) != 0x80) return false;
  }
  len += 1 + extra;
  const unsigned block_code = p[2] >> 4;
  const unsigned rate_code = p[2] & 0x0F;
  len += block_code == 6 ? 1 : block_code == 7 ? 2 : 0;
  len += rate_code == 12 ? 1 : rate_code == 13 || rate_code == 14 ? 2 : 0;
  if (len + 1 > n) return false;
  std::uint8_t crc = 0;
  for (std::size_t i = 0; i < len; ++i) {
    crc ^= p[i];
    for (int b = 0; b < 8; ++b) crc = static_cast<std::uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
  }
  return crc == p[len];
}

// How far the next frame of a raw FLAC stream may lie: far above the largest frame an encoder writes.
constexpr std::size_t kFlacConfirmWindow = 1024 * 1024;

// True when the checked FLAC frame header at `pos` is followed, within kFlacConfirmWindow, by
// another of the same stream (same blocking strategy, rate, channels and sample size): one
// header alone is a pattern that random bytes hold every few megabytes. `w` is the caller's
// buffer for the window, sized here once for all the candidates of one search.
bool flac_frames_confirmed(ByteStream& stream, std::uint64_t pos, std::vector<std::uint8_t>& w) {
  w.resize(kFlacConfirmWindow + kFlacHeaderMax);
  const std::size_t n = read_at(stream, pos, w.data(), w.size());
  if (n < kFlacHeaderMax || !flac_checked_header(w.data(), n)) return false;
  for (std::size_t i = 6; i + 6 <= n; ++i) {
    const std::uint8_t* q = w.data() + i;
    if (q[0] != 0xFF || q[1] != w[1] || (q[2] & 0x0F) != (w[2] & 0x0F) || q[3] != w[3]) continue;
    if (flac_checked_header(q, n - i)) return true;
  }
  return false;
}

// A top-level MP4 box header: a size (0 for "to the end", 1 for a 64-bit size, else at least the
// header's 8 bytes) and a type of lower-case letters and digits ("ftyp", "moov", "free").
bool mp4_box_header(const std::uint8_t* p) {
  const std::uint32_t size = std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
  if (size != 0 && size != 1 && size < 8) return false;
  return std::all_of(p + 4, p + 8, [](std::uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

// Where the leading ID3v2 tags end, by their declared sizes.
std::uint64_t tags_end(ByteStream& stream) {
  const std::uint64_t size = stream.size();
  std::uint64_t at = 0;
  // Tags follow each other; a few is all a real file has.
  for (int tags = 0; tags < 64 && at < size; ++tags) {
    std::uint8_t h[10];
    const std::uint64_t tag = read_at(stream, at, h, sizeof h) == sizeof h ? id3v2_tag_size(h) : 0;
    if (tag == 0) break;
    at += tag;
  }
  return at;
}

// What the library is not given to parse of the stream that begins at `at`: the comments of a
// FLAC or Ogg stream, or the items of an MP4 file's tag, when they are more than
// kMostCommentsForReaders.
std::vector<BytePatch> hidden_tags(ByteStream& stream, std::uint64_t at) {
  std::uint8_t head[8];
  if (at == 0 && read_at(stream, 0, head, 8) == 8 && std::memcmp(head + 4, "ftyp", 4) == 0) {
    std::vector<BytePatch> patches;
    for (const Mp4ItemList& list : find_mp4_item_lists(stream)) {
      if (list.items <= kMostCommentsForReaders) continue;
      std::vector<BytePatch> hidden = mp4_items_hidden(list);
      patches.insert(patches.end(), hidden.begin(), hidden.end());
    }
    return patches;
  }
  std::vector<BytePatch> patches;
  for (const CommentBlock& block : find_comment_blocks(stream, at)) {
    if (block.count <= kMostCommentsForReaders) continue;
    std::vector<BytePatch> hidden = comments_hidden(stream, block);
    patches.insert(patches.end(), hidden.begin(), hidden.end());
  }
  return patches;
}

// The starts of audio that FFmpeg's reader of a raw stream looks for, by the reader's name; 0
// for a container.
unsigned raw_stream_kinds(std::string_view demuxer) {
  if (demuxer == "mp3") return audio_start::kMpegFrames;
  if (demuxer == "aac") return audio_start::kAdtsFrames;
  if (demuxer == "flac") return audio_start::kFlacStream | audio_start::kFlacFrames;
  return 0;
}

// Frees a read context made by open_input, with its buffer and its stream.
void free_read_context(AVIOContext* pb) {
  if (pb == nullptr) return;
  delete static_cast<StreamState*>(pb->opaque);
  av_freep(&pb->buffer);
  avio_context_free(&pb);
}

}  // namespace

std::optional<std::uint64_t> find_audio_start(ByteStream& stream, unsigned kinds) {
  std::optional<MpegLayout> unused;
  return find_audio_start(stream, kinds, unused);
}

std::optional<std::uint64_t> find_audio_start(ByteStream& stream, unsigned kinds, std::optional<MpegLayout>& mpeg_layout) {
  using namespace audio_start;
  mpeg_layout.reset();
  const std::uint64_t size = stream.size();
  const std::uint64_t at = tags_end(stream);
  if (at >= size) return std::nullopt;
  std::optional<std::uint64_t> first;
  for (const auto& [kind, format] : {std::pair{kMpegFrames, FrameFormat::Mp3}, std::pair{kAdtsFrames, FrameFormat::Adts}}) {
    if ((kinds & kind) == 0) continue;
    if (std::optional<MpegLayout> layout = read_layout(stream, format)) {
      first = std::min(first.value_or(layout->first_frame), layout->first_frame);
      if (format == FrameFormat::Mp3) mpeg_layout = std::move(layout);
    }
  }
  if ((kinds & ~(kMpegFrames | kAdtsFrames)) == 0) return first;
  // The earlier of the frames found above and a start found here.
  auto earliest = [&](std::uint64_t pos) { return first ? std::min(*first, pos) : pos; };
  // A header that only counts right at the start needs only the first bytes.
  if ((kinds & ~(kMp4Box | kRiffWave | kMpegFrames | kAdtsFrames)) == 0) {
    std::uint8_t h[12];
    if (at != 0 || read_at(stream, 0, h, sizeof h) != sizeof h) return first;
    const bool riff = std::memcmp(h, "RIFF", 4) == 0 || std::memcmp(h, "RF64", 4) == 0 || std::memcmp(h, "BW64", 4) == 0;
    if (((kinds & kMp4Box) != 0 && mp4_box_header(h)) || ((kinds & kRiffWave) != 0 && riff && std::memcmp(h + 8, "WAVE", 4) == 0)) {
      return 0;
    }
    return first;
  }
  // Read a piece at a time, as real audio begins at once; each piece has room past its end for
  // the bytes of a start that begins near it.
  constexpr std::size_t kPiece = 128 * 1024;
  constexpr std::size_t kSlack = 16;
  std::vector<std::uint8_t> piece(kPiece + kSlack);
  std::vector<std::uint8_t> flac_window;
  for (std::uint64_t from = 0; from < kAudioStartWindow && at + from < size; from += kPiece) {
    const std::size_t n = read_at(stream, at + from, piece.data(), piece.size());
    const std::uint64_t base = at + from;
    const std::uint8_t* w = piece.data();
    for (std::size_t i = 0; i < std::min(n, kPiece); ++i) {
      const std::uint8_t* p = w + i;
      if (*p == 0xFF) {
        if ((kinds & kFlacFrames) != 0 && i + 4 <= n && flac_checked_header(p, n - i) &&
            flac_frames_confirmed(stream, base + i, flac_window)) {
          return earliest(base + i);
        }
      } else if (i + 4 <= n) {
        if ((kinds & kMp4Box) != 0 && base + i == 0 && i + 8 <= n && mp4_box_header(p)) return 0;
        if ((kinds & kFlacStream) != 0 && std::memcmp(p, "fLaC", 4) == 0) return earliest(base + i);
        if ((kinds & kOggPage) != 0 && i + 5 <= n && std::memcmp(p, "OggS", 4) == 0 && p[4] == 0) return earliest(base + i);
      }
    }
    if (n <= kPiece) break;  // the end of the file: every byte was a candidate
  }
  return first;
}

void quiet_ffmpeg() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

std::string av_error_text(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof buf);
  return buf;
}

void FormatCloser::operator()(AVFormatContext* ctx) const {
  AVIOContext* pb = ctx->pb;
  const bool ours = (ctx->flags & AVFMT_FLAG_CUSTOM_IO) != 0;
  avformat_close_input(&ctx);
  if (ours) free_read_context(pb);
}

std::variant<FormatPtr, OpenError> open_input(const std::string& path, const StreamOpener& opener) {
  std::optional<MpegLayout> unused;
  return open_input(path, opener, unused);
}

std::uint64_t reader_start(const AVFormatContext* ctx) {
  if (ctx == nullptr || ctx->pb == nullptr || (ctx->flags & AVFMT_FLAG_CUSTOM_IO) == 0) return 0;
  return static_cast<const StreamState*>(ctx->pb->opaque)->base;
}

void end_reads_at(AVFormatContext* ctx, std::uint64_t end) {
  if (ctx == nullptr || ctx->pb == nullptr || (ctx->flags & AVFMT_FLAG_CUSTOM_IO) == 0) return;
  static_cast<StreamState*>(ctx->pb->opaque)->read_end = end;
}

std::variant<FormatPtr, OpenError> open_input(const std::string& path, const StreamOpener& opener,
                                              std::optional<MpegLayout>& mp3_layout,
                                              const std::optional<MpegLayout>* named_frames) {
  quiet_ffmpeg();
  mp3_layout.reset();
  std::filesystem::path file;
  if (std::error_code error = platform::path_from_utf8(path, file)) {
    return OpenError{OpenError::Kind::File, platform::error_text(error)};
  }
  std::error_code ec;
  const auto status = std::filesystem::status(file, ec);
  if (ec) return OpenError{OpenError::Kind::File, platform::os_error_text(ec.value())};
  if (!std::filesystem::is_regular_file(status)) {
    const int code = std::filesystem::is_directory(status) ? EISDIR : EINVAL;
    return OpenError{OpenError::Kind::File, platform::os_error_text(code)};
  }
  auto state = std::make_unique<StreamState>();
  if (std::error_code error = open_stream(opener, file, state->stream)) {
    return OpenError{OpenError::Kind::File, platform::error_text(error)};
  }
  // Our own read context, so the read buffer has the size we want and every read goes through
  // the opener's stream.
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(kReadBufferBytes));
  AVIOContext* pb = buffer == nullptr ? nullptr
                                      : avio_alloc_context(buffer, static_cast<int>(kReadBufferBytes), 0, nullptr,
                                                           &read_packet, nullptr, &seek_stream);
  if (pb == nullptr) {
    av_free(buffer);
    return OpenError{OpenError::Kind::Format, av_error_text(AVERROR(ENOMEM))};
  }
  StreamState* probe = state.release();  // from here on freed with the read context
  pb->opaque = probe;
  // The reader is given the file from after its leading tags: the tag reader reads them.
  const std::uint64_t tags_until = tags_end(*probe->stream);
  probe->base = std::min(tags_until, probe->stream->size());
  probe->patches = hidden_tags(*probe->stream, probe->base);
  probe->probing = true;
  probe->deadline = Clock::now() + kOpenDeadline;
  AVFormatContext* raw = avformat_alloc_context();
  if (raw == nullptr) {
    free_read_context(pb);
    return OpenError{OpenError::Kind::Format, av_error_text(AVERROR(ENOMEM))};
  }
  raw->pb = pb;
  raw->flags |= AVFMT_FLAG_CUSTOM_IO;
  raw->interrupt_callback = AVIOInterruptCB{&probe_interrupted, probe};
  // Readers that search for their first frame (raw AAC) search as far as the probe size: while
  // the header is read, no further than the audio of any file may begin.
  const std::int64_t stream_info_probesize = raw->probesize;
  raw->probesize = static_cast<std::int64_t>(kAudioStartWindow);
  // A file named as a raw stream whose audio does not begin early, as an Ogg file without an
  // early page, or as an MP4 or WAV file that does not begin with its header, is either no audio at all or another format under the wrong name, which
  // the probe knows from its first bytes: the probe then looks no further than those, instead
  // of trying every format on a MiB of junk.
  std::string ext = file.extension().string();
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  const unsigned named_kinds = raw_stream_kinds(ext == ".mp3" || ext == ".mp2" || ext == ".mp1" ? "mp3"
                                                : ext == ".aac"                                 ? "aac"
                                                : ext == ".flac"                                ? "flac"
                                                                                                : "");
  const bool mp4_name = ext == ".m4a" || ext == ".m4b" || ext == ".mp4" || ext == ".m4p" || ext == ".m4r" ||
                        ext == ".m4v" || ext == ".3gp" || ext == ".3g2" || ext == ".mov";
  const bool ogg_name = ext == ".ogg" || ext == ".oga" || ext == ".opus" || ext == ".spx";
  const bool wav_name = ext == ".wav" || ext == ".wave";
  const unsigned expected = named_kinds != 0 ? named_kinds
                            : mp4_name       ? audio_start::kMp4Box
                            : ogg_name       ? audio_start::kOggPage
                            : wav_name       ? audio_start::kRiffWave
                                             : 0;
  std::optional<MpegLayout> named_layout;
  bool named_without_audio = false;
  if (named_frames != nullptr && (named_kinds == audio_start::kMpegFrames || named_kinds == audio_start::kAdtsFrames)) {
    named_without_audio = !named_frames->has_value();
    if (named_kinds == audio_start::kMpegFrames) named_layout = *named_frames;
  } else {
    named_without_audio = expected != 0 && !find_audio_start(*probe->stream, expected, named_layout);
  }
  if (named_without_audio) {
    // The reader begins after the leading tags.
    constexpr std::uint64_t kFirstBytes = 64 * 1024;
    const std::uint64_t first_bytes = kFirstBytes;
    raw->format_probesize = static_cast<int>(first_bytes);
    raw->probesize = static_cast<std::int64_t>(first_bytes);
  }
  // The name is only the probe's hint and the base of names inside the file: "file:" keeps one
  // such as "concat:a|b" or "http:x" from choosing another protocol, and the whitelist keeps a
  // playlist inside the file from reaching anything but local files.
  const std::string url = "file:" + path;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  // An MP3 whose frames begin right after its tags is read as one without trying every format
  // on its first bytes (about a tenth of a long book's scan): no other format starts that way.
  const AVInputFormat* known_format = nullptr;
  if (named_kinds == audio_start::kMpegFrames && named_layout && named_layout->first_frame == tags_until) {
    known_format = av_find_input_format("mp3");
  }
  if (probe->stream->seek(probe->base)) probe->failed = true;
  const int rc = avformat_open_input(&raw, url.c_str(), known_format, &options);
  av_dict_free(&options);
  if (rc < 0) {
    const bool timed_out = probe->timed_out;
    // On failure FFmpeg has freed the container but not our read context.
    free_read_context(pb);
    if (timed_out) return OpenError{OpenError::Kind::File, platform::os_error_text(ETIMEDOUT)};
    // A read that failed for a reason of the system's own is a file error, not damaged audio.
    for (int code : {EACCES, EIO, ENXIO, EPERM}) {
      if (rc == AVERROR(code)) return OpenError{OpenError::Kind::File, platform::os_error_text(code)};
    }
    return OpenError{OpenError::Kind::Format, av_error_text(rc)};
  }
  FormatPtr ctx(raw);
  // A raw stream's reader, finding no frame where the audio should begin, would have its parser
  // search the rest of the file for one: a file of zeros or text of any size is refused here.
  if (const unsigned kinds = raw_stream_kinds(ctx->iformat->name); kinds != 0) {
    std::optional<MpegLayout> layout;
    const bool found = kinds == named_kinds ? !named_without_audio : find_audio_start(*probe->stream, kinds, layout).has_value();
    if (kinds == named_kinds) layout = std::move(named_layout);
    if (kinds == audio_start::kMpegFrames) mp3_layout = std::move(layout);
    // Back where the container's reader left the stream.
    if (probe->stream->seek(probe->base + probe->position)) probe->failed = true;
    if (!found) return OpenError{OpenError::Kind::Format, av_error_text(AVERROR_INVALIDDATA)};
  }
  ctx->probesize = stream_info_probesize;
  probe->reads_left = kStreamInfoReadLimit;
  const int info = avformat_find_stream_info(ctx.get(), nullptr);
  const bool timed_out = probe->timed_out;
  const bool read_too_much = probe->read_too_much;
  probe->probing = false;
  probe->reads_left = std::numeric_limits<std::uint64_t>::max();
  if (timed_out) return OpenError{OpenError::Kind::File, platform::os_error_text(ETIMEDOUT)};
  // Cut off, the search answers with what it found: a short stretch of audio before a long run
  // of zeros (a download that stopped) still plays, and the reader ends where the search did.
  if (info < 0) return OpenError{OpenError::Kind::Format, av_error_text(read_too_much ? AVERROR_INVALIDDATA : info)};
  return ctx;
}

int first_audio_stream(const AVFormatContext* ctx) {
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    if (ctx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace ostrel::media
