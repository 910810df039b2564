#include "metadata/tag_reader.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>

#include <taglib/aifffile.h>
#include <taglib/apefile.h>
#include <taglib/apeitem.h>
#include <taglib/apetag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/speexfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tfilestream.h>
#include <taglib/trueaudiofile.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>
#include <taglib/xiphcomment.h>

#include "media/comment_block.h"
#include "media/ffmpeg_input.h"
#include "media/mpeg_frame_header.h"
#include "media/mpeg_frames.h"
#include "platform/platform.h"

namespace ostrel::metadata {
namespace {

// One tag of a file in the order the file's reader lists them.
struct TagRef {
  enum class Kind { Id3v2, Id3v1, Ape, Xiph, Mp4, RiffInfo };
  Kind kind;
  TagLib::Tag* tag;
};

struct OpenedFile {
  std::unique_ptr<TagLib::IOStream> stream;  // what `file` reads, when not the file itself
  // The comments of a FLAC or Ogg stream with more than kMostCommentsForReaders of them, read
  // here: TagLib, which files them one at a time into a map of texts, is given none.
  std::optional<std::vector<std::string>> own_comments;
  // The same for an MP4 item list of more than kMostCommentsForReaders items.
  std::optional<media::Mp4Items> own_mp4_items;
  std::unique_ptr<TagLib::File> file;
  std::vector<TagRef> tags;
  TagRef::Kind primary = TagRef::Kind::Id3v2;
};

std::string utf8(const TagLib::String& s) { return s.to8Bit(true); }

std::vector<std::uint8_t> bytes_of(const TagLib::ByteVector& v) {
  return std::vector<std::uint8_t>(reinterpret_cast<const std::uint8_t*>(v.data()),
                                   reinterpret_cast<const std::uint8_t*>(v.data()) + v.size());
}

bool is_png_mime(const TagLib::String& mime) { return utf8(mime.upper()) == "IMAGE/PNG"; }

// Readers without their own picture type (APE cover items) are labelled by content.
bool starts_with_png_signature(const TagLib::ByteVector& data) {
  return data.startsWith(TagLib::ByteVector("\x89PNG\r\n\x1a\n", 8));
}

template <class F>
std::unique_ptr<F> open(const std::string& path) {
  // Duration and channels come from the decoder library, so TagLib skips its audio properties.
  auto file = std::make_unique<F>(path.c_str(), false);
  if (!file->isValid()) return nullptr;
  return file;
}

// The argument type of a frame factory's hook: TagLib does not name its frame header type in
// public, and the hook's own signature gives it.
template <class Hook>
struct HookArgument;
template <class Factory, class Argument>
struct HookArgument<bool (Factory::*)(Argument) const> {
  using type = Argument;
};

class FrameFactoryHook : public TagLib::ID3v2::FrameFactory {
 protected:
  using FrameHeader = HookArgument<decltype(&FrameFactoryHook::updateFrame)>::type;
};

// TagLib's ID3v2 frames, but chapter frames and their table of contents kept as raw bytes:
// the chapters come from the raw scan, and parsing a long book's hundreds of them, each with
// frames of its own, was most of the time its tag read took.
class FramesButChapters final : public FrameFactoryHook {
 public:
  static FramesButChapters* instance() {
    static FramesButChapters factory;
    return &factory;
  }

 protected:
  bool updateFrame(FrameHeader header) const override {
    const TagLib::ByteVector id = header->frameID();
    if (id == "CHAP" || id == "CTOC") return false;  // an unknown frame, its bytes unread
    return FrameFactory::updateFrame(header);
  }
};

// The frames of a leading ID3v2 tag that the text fields, the free-form items and the cover come
// from: text frames and pictures.
bool frame_used(const std::uint8_t* id) { return id[0] == 'T' || std::memcmp(id, "APIC", 4) == 0; }

// The leading ID3v2 tag of `book` without the frames of other kinds that are larger than
// kMostUnusedFrameBytes, when it has any: TagLib reads a tag whole into memory, a 255 MiB private
// frame too. Only versions 3 and 4 without unsynchronisation or an extended header are rewritten;
// `tag_end` is where the tag ends in the file. Empty when nothing is left out.
constexpr std::uint64_t kMostUnusedFrameBytes = 1024 * 1024;
std::vector<std::uint8_t> compact_leading_tag(media::ByteStream& book, std::uint64_t& tag_end) {
  std::uint8_t h[10];
  if (media::read_at(book, 0, h, sizeof h) != sizeof h) return {};
  const std::uint64_t size = media::id3v2_tag_size(h);
  if (size == 0 || (h[3] != 3 && h[3] != 4) || (h[5] & 0xC0) != 0) return {};
  const std::uint64_t frames_end = std::min<std::uint64_t>(size - ((h[5] & 0x10) ? 10 : 0), book.size());
  auto frame_size = [&](const std::uint8_t* f) -> std::uint64_t {
    // Sync-safe in version 4, plain in version 3.
    const unsigned bits = h[3] == 4 ? 7 : 8;
    const unsigned mask = h[3] == 4 ? 0x7F : 0xFF;
    std::uint64_t n = 0;
    for (int i = 4; i < 8; ++i) n = n << bits | (f[i] & mask);
    return n;
  };
  std::vector<std::pair<std::uint64_t, std::uint64_t>> kept;  // [from, to) in the file
  bool left_out = false;
  std::uint64_t pos = 10;
  while (pos + 10 <= frames_end) {
    std::uint8_t f[10];
    if (media::read_at(book, pos, f, sizeof f) != sizeof f || f[0] == 0) break;  // the padding
    const std::uint64_t end = pos + 10 + frame_size(f);
    if (end > frames_end) {
      kept.emplace_back(pos, frames_end);  // as TagLib finds it
      break;
    }
    if (!frame_used(f) && end - pos > kMostUnusedFrameBytes) left_out = true;
    else kept.emplace_back(pos, end);
    pos = end;
  }
  if (!left_out) return {};
  std::vector<std::uint8_t> tag(h, h + 10);
  tag[5] &= static_cast<std::uint8_t>(~0x10);  // no footer
  for (const auto& [from, to] : kept) {
    const std::size_t at = tag.size();
    tag.resize(at + static_cast<std::size_t>(to - from));
    if (media::read_at(book, from, tag.data() + at, static_cast<std::size_t>(to - from)) != to - from) return {};
  }
  const std::uint64_t body = tag.size() - 10;
  if (body >= (std::uint64_t{1} << 28)) return {};
  for (int i = 0; i < 4; ++i) tag[6 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>((body >> (21 - 7 * i)) & 0x7F);
  tag_end = size;
  return tag;
}

// A file as TagLib reads it, where that is not the file itself. For an MPEG file, reads that
// begin between the first frames and the tags at the end find nothing (the gap): the reader
// looks for an ID3v2 tag until it meets a frame it knows, and it knows no raw AAC frame, so it
// would otherwise read a raw AAC file to its end. A leading tag may be read in a compacted form
// (`head`, in place of the file's first `head_replaces` bytes), all later bytes moved to follow
// it; and some bytes otherwise than the file holds them (patches).
class TagView final : public TagLib::IOStream {
 public:
  TagView(const std::string& path, std::vector<std::uint8_t> head, std::uint64_t head_replaces)
      : file_(path.c_str(), true),
        head_(reinterpret_cast<const char*>(head.data()), static_cast<unsigned>(head.size())),
        head_replaces_(head_replaces) {}
  // Where the file's byte `at` (past the head) lies in the view.
  std::uint64_t view_offset(std::uint64_t at) const { return at - std::min(at, head_replaces_) + head_.size(); }
  void set_gap(std::uint64_t gap_start, std::uint64_t gap_end) {
    gap_start_ = gap_start;
    gap_end_ = gap_end;
  }
  // Bytes read otherwise than the file holds them, at file offsets past the head.
  void set_patches(std::vector<media::BytePatch> patches) { patches_ = std::move(patches); }

  TagLib::FileName name() const override { return file_.name(); }
  TagLib::ByteVector readBlock(unsigned long length) override {
    if (pos_ >= gap_start_ && pos_ < gap_end_) return TagLib::ByteVector();
    TagLib::ByteVector out;
    if (pos_ < head_.size()) {
      const auto take = static_cast<unsigned>(std::min<std::uint64_t>(length, head_.size() - pos_));
      out = head_.mid(static_cast<unsigned>(pos_), take);
      pos_ += take;
      length -= take;
    }
    if (length > 0) {
      const std::uint64_t at = pos_ - head_.size() + head_replaces_;
      file_.seek(static_cast<long>(at));
      TagLib::ByteVector rest = file_.readBlock(length);
      if (!patches_.empty() && !rest.isEmpty()) {
        media::apply_patches(patches_, at, reinterpret_cast<std::uint8_t*>(rest.data()), rest.size());
      }
      pos_ += rest.size();
      if (out.isEmpty()) return rest;
      out.append(rest);
    }
    return out;
  }
  void writeBlock(const TagLib::ByteVector&) override {}
  void insert(const TagLib::ByteVector&, unsigned long, unsigned long) override {}
  void removeBlock(unsigned long, unsigned long) override {}
  bool readOnly() const override { return true; }
  bool isOpen() const override { return file_.isOpen(); }
  void seek(long offset, Position p) override {
    const std::int64_t base = p == Beginning ? 0 : p == Current ? static_cast<std::int64_t>(pos_) : length_of_view();
    pos_ = static_cast<std::uint64_t>(std::max<std::int64_t>(0, base + offset));
  }
  void clear() override { file_.clear(); }
  long tell() const override { return static_cast<long>(pos_); }
  long length() override { return static_cast<long>(length_of_view()); }
  void truncate(long) override {}

 private:
  std::int64_t length_of_view() {
    const auto file = static_cast<std::uint64_t>(std::max(0L, file_.length()));
    return static_cast<std::int64_t>(view_offset(std::max(file, head_replaces_)));
  }

  TagLib::FileStream file_;
  TagLib::ByteVector head_;
  std::uint64_t head_replaces_;
  std::uint64_t pos_ = 0;
  std::uint64_t gap_start_ = 0;
  std::uint64_t gap_end_ = 0;
  std::vector<media::BytePatch> patches_;
};

// The view for an MPEG or raw AAC file whose first frames, of the kind its name gives, begin
// early, else nothing. `frames` is the layout found.
std::unique_ptr<TagLib::IOStream> mpeg_tag_view(const std::string& path, media::ByteStream& book,
                                                media::FrameFormat format, MpegFrames& frames) {
  frames.layout = media::read_layout(book, format);
  frames.looked = true;
  const std::optional<media::MpegLayout>& layout = frames.layout;
  if (!layout) return nullptr;
  std::uint64_t tag_end = 0;
  std::vector<std::uint8_t> head = compact_leading_tag(book, tag_end);
  auto view = std::make_unique<TagView>(path, std::move(head), tag_end);
  if (!view->isOpen()) return nullptr;
  // Room after the first frame for the reader's check of the next, and before the end tags for
  // reads that start a little ahead of them.
  constexpr std::uint64_t kMargin = 64 * 1024;
  const std::uint64_t gap_start = layout->first_frame + kMargin;
  const std::uint64_t tail = layout->tail_tags + kMargin;
  const std::uint64_t gap_end = book.size() > tail ? book.size() - tail : 0;
  view->set_gap(view->view_offset(gap_start), view->view_offset(std::max(gap_start, gap_end)));
  return view;
}

// Bytes of comments read at most: as many as a FLAC comment block can hold.
constexpr std::uint64_t kMostCommentBytes = 16 * 1024 * 1024;

// For a FLAC or Ogg stream at `start` with more comments than kMostCommentsForReaders: a view of
// the file in which it has none, and its comments read here, into `out`. Nothing otherwise.
std::unique_ptr<TagView> view_without_comments(const std::string& path, media::ByteStream& book,
                                                   std::uint64_t start, OpenedFile& out) {
  const std::optional<media::CommentBlock> block = media::find_comment_block(book, start);
  if (!block || block->count <= media::kMostCommentsForReaders) return nullptr;
  std::vector<media::BytePatch> patches = media::comments_hidden(book, *block);
  std::optional<std::vector<std::string>> comments = media::read_comments(book, *block, kMostCommentBytes);
  if (patches.empty() || !comments) return nullptr;
  auto view = std::make_unique<TagView>(path, std::vector<std::uint8_t>{}, 0);
  if (!view->isOpen()) return nullptr;
  view->set_patches(std::move(patches));
  out.own_comments = std::move(comments);
  return view;
}

// The first picture among comments read without TagLib, given to `comment` as TagLib's comment
// reader would have made it: a FLAC picture block in Base64 ("METADATA_BLOCK_PICTURE"), or the
// older bare picture in Base64 ("COVERART"). Only the first is used, so only it is decoded.
void add_own_picture(const std::vector<std::string>& comments, TagLib::Ogg::XiphComment* comment) {
  if (comment == nullptr) return;
  for (const std::string& c : comments) {
    const std::size_t separator = c.find('=');
    if (separator == std::string::npos) continue;
    std::string key = c.substr(0, separator);
    for (char& ch : key) {
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    }
    if (key != "METADATA_BLOCK_PICTURE" && key != "COVERART") continue;
    const TagLib::ByteVector data = TagLib::ByteVector::fromBase64(
        TagLib::ByteVector(c.data() + separator + 1, static_cast<unsigned>(c.size() - separator - 1)));
    if (data.isEmpty()) continue;
    auto picture = std::make_unique<TagLib::FLAC::Picture>();
    if (key == "COVERART") {
      picture->setData(data);
      picture->setMimeType("image/");
      picture->setType(TagLib::FLAC::Picture::Other);
    } else if (!picture->parse(data)) {
      continue;
    }
    comment->addPicture(picture.release());
    return;
  }
}

// Opens a file of type F by its path, or through `view` when there is one (kept in `out`).
template <class F, class... Args>
std::unique_ptr<F> open_maybe_through(const std::string& path, std::unique_ptr<TagView>& view, Args... args) {
  if (!view) return open<F>(path);
  auto file = std::make_unique<F>(view.get(), args..., false);
  if (!file->isValid()) return nullptr;
  return file;
}

void add_mpeg_style(std::vector<TagRef>& tags, TagLib::ID3v2::Tag* id3v2, bool has_id3v2, TagLib::APE::Tag* ape,
                    bool has_ape, TagLib::ID3v1::Tag* id3v1, bool has_id3v1) {
  if (has_id3v2) tags.push_back({TagRef::Kind::Id3v2, id3v2});
  if (has_ape) tags.push_back({TagRef::Kind::Ape, ape});
  if (has_id3v1) tags.push_back({TagRef::Kind::Id3v1, id3v1});
}

std::optional<OpenedFile> open_by_extension(const std::string& path, media::ByteStream& book, MpegFrames& frames) {
  using Kind = TagRef::Kind;
  const std::string ext = lower_extension(path);
  auto is = [&](std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), ext) != names.end();
  };
  OpenedFile out;
  if (is({"mp3", "mp2", "mp1", "aac"})) {
    // Raw AAC (ADTS) has no tag format of its own; a leading ID3v2 tag is read like MP3's.
    const media::FrameFormat format = ext == "aac" ? media::FrameFormat::Adts : media::FrameFormat::Mp3;
    std::unique_ptr<TagLib::IOStream> view = mpeg_tag_view(path, book, format, frames);
    if (!view) return std::nullopt;
    auto f = std::make_unique<TagLib::MPEG::File>(view.get(), FramesButChapters::instance(), false);
    if (!f->isValid()) return std::nullopt;
    add_mpeg_style(out.tags, f->ID3v2Tag(), f->hasID3v2Tag(), f->APETag(), f->hasAPETag(), f->ID3v1Tag(),
                   f->hasID3v1Tag());
    out.primary = Kind::Id3v2;
    out.stream = std::move(view);
    out.file = std::move(f);
  } else if (is({"flac"})) {
    // TagLib's FLAC and Ogg readers search the file for where their audio begins, to its end when
    // it is not there: a file whose audio does not begin within the first few MiB after its tags
    // is read as one that cannot be read.
    const std::optional<std::uint64_t> start = media::find_audio_start(book, media::audio_start::kFlacStream);
    if (!start) return std::nullopt;
    std::unique_ptr<TagView> view = view_without_comments(path, book, *start, out);
    auto f = open_maybe_through<TagLib::FLAC::File>(path, view, TagLib::ID3v2::FrameFactory::instance());
    if (!f) return std::nullopt;
    out.stream = std::move(view);
    if (out.own_comments && f->hasXiphComment()) add_own_picture(*out.own_comments, f->xiphComment());
    // The file's picture blocks are listed with its comment block.
    if (f->hasXiphComment() || !f->pictureList().isEmpty()) out.tags.push_back({Kind::Xiph, f->xiphComment(true)});
    if (f->hasID3v2Tag()) out.tags.push_back({Kind::Id3v2, f->ID3v2Tag()});
    if (f->hasID3v1Tag()) out.tags.push_back({Kind::Id3v1, f->ID3v1Tag()});
    out.primary = Kind::Xiph;
    out.file = std::move(f);
  } else if (is({"tta"})) {
    auto f = open<TagLib::TrueAudio::File>(path);
    if (!f) return std::nullopt;
    add_mpeg_style(out.tags, f->ID3v2Tag(), f->hasID3v2Tag(), nullptr, false, f->ID3v1Tag(), f->hasID3v1Tag());
    out.primary = Kind::Id3v2;
    out.file = std::move(f);
  } else if (is({"ogg", "oga", "opus", "spx"})) {
    const std::optional<std::uint64_t> start = media::find_audio_start(book, media::audio_start::kOggPage);
    if (!start) return std::nullopt;
    std::unique_ptr<TagView> view = view_without_comments(path, book, *start, out);
    std::unique_ptr<TagLib::File> f;
    TagLib::Ogg::XiphComment* comment = nullptr;
    if (ext == "oga") {
      // Ogg audio of any codec: FLAC first, then Vorbis.
      if (auto flac = open_maybe_through<TagLib::Ogg::FLAC::File>(path, view)) {
        comment = flac->tag();
        f = std::move(flac);
      } else if (auto v = open_maybe_through<TagLib::Ogg::Vorbis::File>(path, view)) {
        comment = v->tag();
        f = std::move(v);
      }
    } else if (ext == "ogg") {
      auto v = open_maybe_through<TagLib::Ogg::Vorbis::File>(path, view);
      if (v) comment = v->tag();
      f = std::move(v);
    } else if (ext == "opus") {
      auto o = open_maybe_through<TagLib::Ogg::Opus::File>(path, view);
      if (o) comment = o->tag();
      f = std::move(o);
    } else {
      auto s = open_maybe_through<TagLib::Ogg::Speex::File>(path, view);
      if (s) comment = s->tag();
      f = std::move(s);
    }
    if (!f) return std::nullopt;
    out.stream = std::move(view);
    if (out.own_comments) add_own_picture(*out.own_comments, comment);
    if (comment != nullptr) out.tags.push_back({Kind::Xiph, comment});
    out.primary = Kind::Xiph;
    out.file = std::move(f);
  } else if (is({"m4a", "m4b", "mp4", "m4p", "m4r", "m4v", "3gp", "3g2"})) {
    // An item list of more than kMostCommentsForReaders items is read here, not by TagLib.
    std::unique_ptr<TagView> view;
    if (const std::optional<media::Mp4ItemList> list = media::find_mp4_item_list(book);
        list && list->items > media::kMostCommentsForReaders) {
      if (std::optional<media::Mp4Items> items = media::read_mp4_items(book, *list)) {
        view = std::make_unique<TagView>(path, std::vector<std::uint8_t>{}, 0);
        if (!view->isOpen()) return std::nullopt;
        view->set_patches(media::mp4_items_hidden(*list));
        out.own_mp4_items = std::move(items);
      }
    }
    auto f = open_maybe_through<TagLib::MP4::File>(path, view);
    if (!f) return std::nullopt;
    out.stream = std::move(view);
    if (f->hasMP4Tag()) out.tags.push_back({Kind::Mp4, f->tag()});
    out.primary = Kind::Mp4;
    out.file = std::move(f);
  } else if (is({"wav", "wave"})) {
    auto f = open<TagLib::RIFF::WAV::File>(path);
    if (!f) return std::nullopt;
    if (f->hasID3v2Tag()) out.tags.push_back({Kind::Id3v2, f->ID3v2Tag()});
    if (f->hasInfoTag()) out.tags.push_back({Kind::RiffInfo, f->InfoTag()});
    out.primary = Kind::Id3v2;
    out.file = std::move(f);
  } else if (is({"aif", "aiff", "aifc", "afc"})) {
    auto f = open<TagLib::RIFF::AIFF::File>(path);
    if (!f) return std::nullopt;
    if (f->hasID3v2Tag()) out.tags.push_back({Kind::Id3v2, f->tag()});
    out.primary = Kind::Id3v2;
    out.file = std::move(f);
  } else if (is({"ape", "wv", "mpc", "mp+", "mpp"})) {
    TagLib::APE::Tag* ape = nullptr;
    TagLib::ID3v1::Tag* id3v1 = nullptr;
    bool has_ape = false;
    bool has_id3v1 = false;
    std::unique_ptr<TagLib::File> f;
    if (ext == "ape") {
      if (auto a = open<TagLib::APE::File>(path)) {
        ape = a->APETag(), id3v1 = a->ID3v1Tag(), has_ape = a->hasAPETag(), has_id3v1 = a->hasID3v1Tag();
        f = std::move(a);
      }
    } else if (ext == "wv") {
      if (auto w = open<TagLib::WavPack::File>(path)) {
        ape = w->APETag(), id3v1 = w->ID3v1Tag(), has_ape = w->hasAPETag(), has_id3v1 = w->hasID3v1Tag();
        f = std::move(w);
      }
    } else {
      if (auto m = open<TagLib::MPC::File>(path)) {
        ape = m->APETag(), id3v1 = m->ID3v1Tag(), has_ape = m->hasAPETag(), has_id3v1 = m->hasID3v1Tag();
        f = std::move(m);
      }
    }
    if (!f) return std::nullopt;
    add_mpeg_style(out.tags, nullptr, false, ape, has_ape, id3v1, has_id3v1);
    out.primary = Kind::Ape;
    out.file = std::move(f);
  } else {
    return std::nullopt;
  }
  return out;
}

std::optional<Picture> first_picture(const TagRef& ref, TagLib::File* file) {
  using Kind = TagRef::Kind;
  switch (ref.kind) {
    case Kind::Id3v2: {
      auto* tag = static_cast<TagLib::ID3v2::Tag*>(ref.tag);
      for (TagLib::ID3v2::Frame* frame : tag->frameList("APIC")) {
        if (auto* apic = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame)) {
          return Picture{is_png_mime(apic->mimeType()) ? "image/png" : "image/jpeg", bytes_of(apic->picture())};
        }
      }
      return std::nullopt;
    }
    case Kind::Xiph: {
      if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(file)) {
        const TagLib::List<TagLib::FLAC::Picture*> blocks = flac->pictureList();
        if (!blocks.isEmpty()) {
          const TagLib::FLAC::Picture* p = blocks.front();
          return Picture{is_png_mime(p->mimeType()) ? "image/png" : "image/jpeg", bytes_of(p->data())};
        }
      }
      const TagLib::List<TagLib::FLAC::Picture*> pictures = static_cast<TagLib::Ogg::XiphComment*>(ref.tag)->pictureList();
      if (pictures.isEmpty()) return std::nullopt;
      const TagLib::FLAC::Picture* p = pictures.front();
      return Picture{is_png_mime(p->mimeType()) ? "image/png" : "image/jpeg", bytes_of(p->data())};
    }
    case Kind::Mp4: {
      auto* tag = static_cast<TagLib::MP4::Tag*>(ref.tag);
      if (!tag->contains("covr")) return std::nullopt;
      const TagLib::MP4::CoverArtList covers = tag->item("covr").toCoverArtList();
      if (covers.isEmpty()) return std::nullopt;
      const TagLib::MP4::CoverArt& art = covers.front();
      return Picture{art.format() == TagLib::MP4::CoverArt::PNG ? "image/png" : "image/jpeg", bytes_of(art.data())};
    }
    case Kind::Ape: {
      // Cover items hold a file name, a NUL, then the picture.
      const TagLib::APE::ItemListMap& items = static_cast<TagLib::APE::Tag*>(ref.tag)->itemListMap();
      for (const auto& [key, item] : items) {
        if (item.type() != TagLib::APE::Item::Binary || !key.startsWith("COVER ART")) continue;
        const TagLib::ByteVector raw = item.binaryData();
        const int nul = raw.find('\0');
        if (nul < 0) continue;
        const TagLib::ByteVector data = raw.mid(static_cast<unsigned>(nul) + 1);
        return Picture{starts_with_png_signature(data) ? "image/png" : "image/jpeg", bytes_of(data)};
      }
      return std::nullopt;
    }
    case Kind::Id3v1:
    case Kind::RiffInfo:
      return std::nullopt;
  }
  return std::nullopt;
}

std::vector<TagItem> free_form_items(const TagRef& ref) {
  using Kind = TagRef::Kind;
  std::vector<TagItem> items;
  switch (ref.kind) {
    case Kind::Id3v2:
      // User text frames are the free-form items; their description is the field name.
      for (TagLib::ID3v2::Frame* frame : static_cast<TagLib::ID3v2::Tag*>(ref.tag)->frameList("TXXX")) {
        if (auto* txxx = dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame*>(frame)) {
          const TagLib::StringList fields = txxx->fieldList();
          items.push_back({utf8(txxx->description()), fields.size() > 1 ? utf8(fields[1]) : std::string()});
        }
      }
      break;
    case Kind::Xiph:
      // Every comment field is text. No standard field name begins with "CHAPTER", so the
      // standard fields need not be told apart from free-form ones here.
      for (const auto& [key, values] : static_cast<TagLib::Ogg::XiphComment*>(ref.tag)->fieldListMap()) {
        for (const TagLib::String& value : values) items.push_back({utf8(key), utf8(value)});
      }
      break;
    case Kind::Ape:
      for (const auto& [key, item] : static_cast<TagLib::APE::Tag*>(ref.tag)->itemListMap()) {
        std::optional<std::string> text;
        if (item.type() == TagLib::APE::Item::Text) text = utf8(item.toString());
        items.push_back({utf8(item.key()), std::move(text)});
      }
      break;
    case Kind::Mp4:
      // MP4 free-form items are named "----:mean:name", which never begins with "CHAPTER".
    case Kind::Id3v1:
    case Kind::RiffInfo:
      break;
  }
  return items;
}

std::optional<std::string> first_text(const TagLib::PropertyMap& properties, const char* key) {
  const auto it = properties.find(key);
  if (it == properties.end() || it->second.isEmpty()) return std::nullopt;
  return utf8(it->second.front());
}

// The text fields and the chapter comments of comments read without TagLib, as TagLib's comment
// reader gives them: a field name of printable ASCII other than "=", upper-cased; empty values
// passed over; the items in the order of their names, each name's values in the file's order.
void read_own_comments(const std::vector<std::string>& comments, TagSummary& summary) {
  for (const std::string& comment : comments) {
    const std::size_t separator = comment.find('=');
    if (separator == 0 || separator == std::string::npos || separator + 1 == comment.size()) continue;
    std::string key = comment.substr(0, separator);
    if (!std::all_of(key.begin(), key.end(), [](char c) { return c >= 0x20 && c <= 0x7D; })) continue;
    for (char& c : key) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    const bool title = key == "TITLE";
    const bool artist = key == "ARTIST";
    // Only these take part in what the items serve; none of the others begins so.
    const bool chapter = key.starts_with("CHAPTER");
    if (!title && !artist && !chapter) continue;
    std::string value = comment.substr(separator + 1);
    // TagLib's text of bytes that are not all ASCII: invalid UTF-8 comes out as TagLib makes it.
    if (!std::all_of(value.begin(), value.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
      value = utf8(TagLib::String(value, TagLib::String::UTF8));
    }
    // TagLib gives a comment's text field as all its values, one space between each.
    if (std::optional<std::string>& field = title ? summary.title : summary.artist; title || artist) {
      field = field ? *field + " " + value : value;
    }
    if (chapter) summary.items.push_back({std::move(key), std::move(value)});
  }
  const auto by_key = [](const TagItem& a, const TagItem& b) { return a.key < b.key; };
  // Writers list them in order mostly: sorting them again took a quarter of a full block's read.
  if (!std::is_sorted(summary.items.begin(), summary.items.end(), by_key)) {
    std::stable_sort(summary.items.begin(), summary.items.end(), by_key);
  }
}

// The text fields and the cover of an MP4 item list read without TagLib, as TagLib gives them:
// all values of the first title and artist items, ", " between each; the first cover of a known
// format. MP4 free-form items are never chapter comments.
TagSummary own_mp4_summary(const media::Mp4Items& items) {
  TagSummary summary;
  const auto joined = [](const std::optional<std::vector<std::string>>& values) -> std::optional<std::string> {
    if (!values || values->empty()) return std::nullopt;
    std::string text;
    for (std::size_t i = 0; i < values->size(); ++i) {
      if (i > 0) text += ", ";
      text += utf8(TagLib::String((*values)[i], TagLib::String::UTF8));
    }
    return text;
  };
  summary.title = joined(items.title);
  summary.artist = joined(items.artist);
  if (items.covers) {
    for (const auto& [kind, data] : *items.covers) {
      // JPEG, PNG, BMP, GIF or unstated, as TagLib takes them.
      if (kind != 13 && kind != 14 && kind != 27 && kind != 12 && kind != 0) continue;
      summary.cover = Picture{kind == 14 ? "image/png" : "image/jpeg", std::vector<std::uint8_t>(data.begin(), data.end())};
      break;
    }
  }
  return summary;
}

}  // namespace

std::string lower_extension(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

std::optional<TagSummary> read_tags(const std::string& path) {
  std::filesystem::path file;
  std::unique_ptr<media::ByteStream> book;
  if (platform::path_from_utf8(path, file) || media::open_file_stream(file, book)) return std::nullopt;
  MpegFrames unused;
  return read_tags(path, *book, unused);
}

std::optional<TagSummary> read_tags(const std::string& path, media::ByteStream& book, MpegFrames& frames) {
  frames = {};
  std::optional<OpenedFile> opened = open_by_extension(path, book, frames);
  if (!opened) return std::nullopt;
  TagSummary summary;
  if (opened->own_mp4_items) return own_mp4_summary(*opened->own_mp4_items);
  for (const TagRef& ref : opened->tags) {
    if ((summary.cover = first_picture(ref, opened->file.get()))) break;
  }
  const TagRef* text_tag = nullptr;
  for (const TagRef& ref : opened->tags) {
    if (ref.kind == opened->primary) {
      text_tag = &ref;
      break;
    }
  }
  if (text_tag == nullptr && !opened->tags.empty()) text_tag = &opened->tags.front();
  if (text_tag != nullptr && text_tag->kind == TagRef::Kind::Xiph && opened->own_comments) {
    read_own_comments(*opened->own_comments, summary);
  } else if (text_tag != nullptr) {
    const TagLib::PropertyMap properties = text_tag->tag->properties();
    summary.title = first_text(properties, "TITLE");
    summary.artist = first_text(properties, "ARTIST");
    summary.items = free_form_items(*text_tag);
  }
  return summary;
}

}  // namespace ostrel::metadata
