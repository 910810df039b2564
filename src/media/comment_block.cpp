#include "media/comment_block.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "media/byte_order.h"

namespace ostrel::media {

std::uint32_t ogg_page_checksum(const std::uint8_t* p, std::size_t n) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t r = i << 24;
      for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
      t[i] = r;
    }
    return t;
  }();
  std::uint32_t crc = 0;
  for (std::size_t i = 0; i < n; ++i) crc = (crc << 8) ^ table[((crc >> 24) ^ p[i]) & 0xFF];
  return crc;
}

namespace {

// The block whose vendor length is at `at`, when its count lies within [at, end).
std::optional<CommentBlock> block_at(ByteStream& stream, std::uint64_t at, std::uint64_t end) {
  std::uint8_t word[4];
  if (at + 4 > end || read_at(stream, at, word, 4) != 4) return std::nullopt;
  const std::uint64_t count_at = at + 4 + le32(word);
  if (count_at + 4 > end || read_at(stream, count_at, word, 4) != 4) return std::nullopt;
  CommentBlock block;
  block.count = le32(word);
  block.count_at = count_at;
  return block;
}

// The comment blocks of a FLAC stream, in file order, each none when it cannot be read. A stream
// holds one; a reader that takes every block would take a second as well.
std::vector<std::optional<CommentBlock>> flac_blocks(ByteStream& stream, std::uint64_t at) {
  std::vector<std::optional<CommentBlock>> found;
  std::uint64_t pos = at + 4;
  for (int blocks = 0; blocks < 1024; ++blocks) {
    std::uint8_t h[4];
    if (read_at(stream, pos, h, 4) != 4) break;
    const std::uint64_t length = std::uint64_t{h[1]} << 16 | std::uint64_t{h[2]} << 8 | h[3];
    if ((h[0] & 0x7F) == 4) {
      const std::uint64_t end = std::min(pos + 4 + length, stream.size());
      std::optional<CommentBlock> block = block_at(stream, pos + 4, end);
      if (block) block->pieces.emplace_back(block->count_at + 4, end);
      found.push_back(std::move(block));
    }
    if ((h[0] & 0x80) != 0) break;
    pos += 4 + length;
  }
  return found;
}

constexpr std::size_t kPageHeader = 27;

// One Ogg page's header and segment table.
struct Page {
  std::uint64_t at = 0;
  std::uint32_t serial = 0;
  bool continued = false;
  std::vector<std::uint8_t> lacing;
  std::uint64_t body_at = 0;
  std::uint64_t body = 0;
  std::uint64_t next() const { return body_at + body; }
};

std::optional<Page> read_page(ByteStream& stream, std::uint64_t at) {
  std::uint8_t h[kPageHeader];
  if (read_at(stream, at, h, kPageHeader) != kPageHeader || std::memcmp(h, "OggS", 4) != 0 || h[4] != 0) return std::nullopt;
  Page page;
  page.at = at;
  page.serial = le32(h + 14);
  page.continued = (h[5] & 1) != 0;
  page.lacing.resize(h[26]);
  if (read_at(stream, at + kPageHeader, page.lacing.data(), page.lacing.size()) != page.lacing.size()) return std::nullopt;
  page.body_at = at + kPageHeader + page.lacing.size();
  for (const std::uint8_t l : page.lacing) page.body += l;
  if (page.next() > stream.size()) return std::nullopt;  // cut off
  return page;
}

// The second packet of the first logical stream, found on the page where it begins; the pieces of
// the rest of it on the pages after, up to its end.
std::optional<CommentBlock> ogg_block(ByteStream& stream, std::uint64_t at) {
  std::optional<std::uint32_t> serial;
  std::size_t prefix = 0;  // of the comment packet, before its vendor length
  char kind = 0;
  int packets = 0;  // of the stream, ended before the segment looked at
  std::optional<CommentBlock> block;
  std::uint64_t pos = at;
  for (int pages = 0; pages < 4096; ++pages) {
    const std::optional<Page> page = read_page(stream, pos);
    if (!page) break;
    pos = page->next();
    if (!serial) {
      // The first packet names the codec and so where the comments begin.
      std::uint8_t first[8] = {};
      const std::size_t n = read_at(stream, page->body_at, first, std::min<std::uint64_t>(page->body, 8));
      if (n >= 7 && std::memcmp(first, "\x01vorbis", 7) == 0) prefix = 7, kind = 'V';
      else if (n >= 8 && std::memcmp(first, "OpusHead", 8) == 0) prefix = 8, kind = 'O';
      else if (n >= 5 && std::memcmp(first, "\x7F" "FLAC", 5) == 0) prefix = 4, kind = 'F';
      else if (n >= 8 && std::memcmp(first, "Speex   ", 8) == 0) prefix = 0, kind = 'S';
      else return std::nullopt;
      serial = page->serial;
    }
    if (page->serial != *serial) continue;
    std::uint64_t offset = 0;
    bool in_packet = page->continued;  // a segment before this page's first packet start
    for (std::size_t i = 0; i < page->lacing.size(); ++i) {
      const std::uint64_t length = page->lacing[i];
      if (block) {
        // The comment packet goes on here until a segment shorter than 255 bytes ends it.
        if (!in_packet) return block;
        if (length > 0) block->pieces.emplace_back(page->body_at + offset, page->body_at + offset + length);
        if (length < 255) return block;
      } else if (!in_packet && packets == 1) {
        std::uint64_t on_page = 0;  // the packet's bytes on this page
        for (std::size_t k = i; k < page->lacing.size(); ++k) {
          on_page += page->lacing[k];
          if (page->lacing[k] < 255) break;
        }
        const std::uint64_t start = page->body_at + offset;
        std::uint8_t head[8] = {};
        const std::size_t n = read_at(stream, start, head, std::min<std::uint64_t>(on_page, 8));
        const bool typed = kind == 'O'   ? n >= 8 && std::memcmp(head, "OpusTags", 8) == 0
                           : kind == 'V' ? n >= 7 && std::memcmp(head, "\x03vorbis", 7) == 0
                           : kind == 'F' ? n >= 4 && (head[0] & 0x7F) == 4
                                         : true;
        if (!typed) return std::nullopt;
        block = block_at(stream, start + prefix, start + on_page);
        if (!block) return std::nullopt;
        block->page_at = page->at;
        // Its first piece runs over the segments that follow on this page.
        std::uint64_t end = offset;
        std::size_t k = i;
        for (; k < page->lacing.size(); ++k) {
          end += page->lacing[k];
          if (page->lacing[k] < 255) break;
        }
        block->pieces.emplace_back(block->count_at + 4, page->body_at + end);
        if (k < page->lacing.size()) return block;  // it ends on this page
        break;                                     // it goes on on the next page
      }
      offset += length;
      in_packet = length == 255;
      if (!in_packet) ++packets;
      if (packets > 1 && !block) return std::nullopt;
    }
  }
  return block;
}

// The boxes in [from, to), one after another; `visit` takes each (where it starts, where its
// payload starts, where it ends, its type) and answers whether to go on.
template <class Visit>
void each_box(ByteStream& stream, std::uint64_t from, std::uint64_t to, Visit&& visit) {
  for (std::uint64_t pos = from; pos + 8 <= to;) {
    std::uint8_t h[16];
    if (read_at(stream, pos, h, 8) != 8) return;
    std::uint64_t size = be32(h);
    std::uint64_t header = 8;
    if (size == 1) {
      if (pos + 16 > to || read_at(stream, pos + 8, h + 8, 8) != 8) return;
      size = std::uint64_t{be32(h + 8)} << 32 | be32(h + 12);
      header = 16;
    } else if (size == 0) {
      size = to - pos;
    }
    if (size < header || size > to - pos || !visit(BoxPlace{pos, pos + header, pos + size}, h + 4)) return;
    pos += size;
  }
}

std::optional<BoxPlace> child_box(ByteStream& stream, std::uint64_t from, std::uint64_t to, const char* type) {
  std::optional<BoxPlace> found;
  each_box(stream, from, to, [&](const BoxPlace& box, const std::uint8_t* t) {
    if (std::memcmp(t, type, 4) == 0) found = box;
    return !found;
  });
  return found;
}

}  // namespace

void apply_patches(const std::vector<BytePatch>& patches, std::uint64_t at, std::uint8_t* buffer, std::size_t got) {
  for (const BytePatch& patch : patches) {
    const std::uint64_t from = std::max(at, patch.at);
    const std::uint64_t to = std::min(at + got, patch.at + patch.bytes.size());
    if (from < to) std::memcpy(buffer + (from - at), patch.bytes.data() + (from - patch.at), to - from);
  }
}

std::optional<CommentBlock> find_comment_block(ByteStream& stream, std::uint64_t at) {
  std::uint8_t magic[4];
  if (read_at(stream, at, magic, 4) != 4) return std::nullopt;
  if (std::memcmp(magic, "fLaC", 4) == 0) {
    std::vector<std::optional<CommentBlock>> blocks = flac_blocks(stream, at);
    return blocks.empty() ? std::nullopt : std::move(blocks.front());
  }
  if (std::memcmp(magic, "OggS", 4) == 0) return ogg_block(stream, at);
  return std::nullopt;
}

std::vector<CommentBlock> find_comment_blocks(ByteStream& stream, std::uint64_t at) {
  std::vector<CommentBlock> out;
  std::uint8_t magic[4];
  if (read_at(stream, at, magic, 4) == 4 && std::memcmp(magic, "fLaC", 4) == 0) {
    for (std::optional<CommentBlock>& block : flac_blocks(stream, at)) {
      if (block) out.push_back(std::move(*block));
    }
  } else if (std::optional<CommentBlock> block = find_comment_block(stream, at)) {
    out.push_back(std::move(*block));
  }
  return out;
}

std::vector<BytePatch> comments_hidden(ByteStream& stream, const CommentBlock& block) {
  std::vector<BytePatch> patches{{block.count_at, {0, 0, 0, 0}}};
  if (!block.page_at) return patches;
  const std::optional<Page> page = read_page(stream, *block.page_at);
  if (!page) return {};
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(page->next() - page->at));
  if (read_at(stream, page->at, bytes.data(), bytes.size()) != bytes.size()) return {};
  apply_patches(patches, page->at, bytes.data(), bytes.size());
  std::memset(bytes.data() + 22, 0, 4);
  const std::uint32_t crc = ogg_page_checksum(bytes.data(), bytes.size());
  patches.push_back({page->at + 22, {static_cast<std::uint8_t>(crc), static_cast<std::uint8_t>(crc >> 8),
                                     static_cast<std::uint8_t>(crc >> 16), static_cast<std::uint8_t>(crc >> 24)}});
  return patches;
}

namespace {

// The item list of the "meta" box among the children of `parent`, its items counted.
std::optional<Mp4ItemList> item_list_in(ByteStream& stream, const BoxPlace& parent) {
  const auto meta = child_box(stream, parent.payload, parent.end, "meta");
  if (!meta) return std::nullopt;
  // A full box in MP4, a plain one in QuickTime: its first child then starts at once.
  std::uint8_t word[4];
  const bool full = read_at(stream, meta->payload, word, 4) == 4 && be32(word) == 0;
  const auto ilst = child_box(stream, meta->payload + (full ? 4 : 0), meta->end, "ilst");
  if (!ilst) return std::nullopt;
  Mp4ItemList list{*ilst, 0};
  each_box(stream, ilst->payload, ilst->end, [&](const BoxPlace&, const std::uint8_t*) {
    return ++list.items <= kMostCommentsForReaders;
  });
  return list;
}

}  // namespace

std::optional<Mp4ItemList> find_mp4_item_list(ByteStream& stream) {
  const auto moov = child_box(stream, 0, stream.size(), "moov");
  const auto udta = moov ? child_box(stream, moov->payload, moov->end, "udta") : std::nullopt;
  return udta ? item_list_in(stream, *udta) : std::nullopt;
}

std::vector<Mp4ItemList> find_mp4_item_lists(ByteStream& stream) {
  std::vector<Mp4ItemList> lists;
  const auto moov = child_box(stream, 0, stream.size(), "moov");
  if (!moov) return lists;
  if (auto list = item_list_in(stream, *moov)) lists.push_back(*list);
  // The movie's user data and each track's: a movie holds a few tracks, so a crafted movie box
  // of millions of boxes is searched no further than its first 1,024.
  int boxes = 0;
  each_box(stream, moov->payload, moov->end, [&](const BoxPlace& box, const std::uint8_t* t) {
    const bool track = std::memcmp(t, "trak", 4) == 0;
    std::optional<BoxPlace> udta;
    if (std::memcmp(t, "udta", 4) == 0) udta = box;
    else if (track) udta = child_box(stream, box.payload, box.end, "udta");
    if (udta) {
      if (auto list = item_list_in(stream, *udta)) lists.push_back(*list);
    }
    return ++boxes < 1024;
  });
  return lists;
}

std::vector<BytePatch> mp4_items_hidden(const Mp4ItemList& list) { return {BytePatch{list.box.at + 4, {'f', 'r', 'e', 'e'}}}; }

std::optional<Mp4Items> read_mp4_items(ByteStream& stream, const Mp4ItemList& list) {
  Mp4Items out;
  std::uint64_t read = 0;
  bool failed = false;
  // The data boxes of an item, each as (its type, its value); none when one cannot be read.
  auto data_of = [&](const BoxPlace& item) {
    std::vector<std::pair<std::uint32_t, std::string>> values;
    each_box(stream, item.payload, item.end, [&](const BoxPlace& box, const std::uint8_t* t) {
      if (std::memcmp(t, "data", 4) != 0 || box.end - box.payload < 8) return true;
      std::string value(static_cast<std::size_t>(box.end - box.payload), '\0');
      read += value.size();
      if (read > kMostItemBytes ||
          read_at(stream, box.payload, reinterpret_cast<std::uint8_t*>(value.data()), value.size()) != value.size()) {
        failed = true;
        return false;
      }
      values.emplace_back(be32(reinterpret_cast<const std::uint8_t*>(value.data())), value.substr(8));
      return true;
    });
    return values;
  };
  each_box(stream, list.box.payload, list.box.end, [&](const BoxPlace& item, const std::uint8_t* t) {
    const std::string type(reinterpret_cast<const char*>(t), 4);
    std::optional<std::vector<std::string>>* texts = type == "\xA9nam" ? &out.title : type == "\xA9" "ART" ? &out.artist : nullptr;
    // The first item of a kind counts; a later one of the same kind is passed over.
    if (texts != nullptr && !*texts) {
      std::vector<std::string> values;
      bool all_text = true;
      for (auto& [kind, value] : data_of(item)) {
        all_text = all_text && kind == 1;  // UTF-8
        values.push_back(std::move(value));
      }
      *texts = all_text ? std::move(values) : std::vector<std::string>{};
    } else if (type == "covr" && !out.covers) {
      out.covers.emplace();
      for (auto& [kind, value] : data_of(item)) out.covers->emplace_back(kind, std::move(value));
    }
    return !failed;
  });
  if (failed) return std::nullopt;
  return out;
}

std::optional<std::vector<std::string>> read_comments(ByteStream& stream, const CommentBlock& block,
                                                      std::uint64_t most_bytes) {
  std::string bytes;
  for (const auto& [from, to] : block.pieces) {
    const std::uint64_t n = std::min<std::uint64_t>(to - from, most_bytes - bytes.size());
    const std::size_t at = bytes.size();
    bytes.resize(at + static_cast<std::size_t>(n));
    if (read_at(stream, from, reinterpret_cast<std::uint8_t*>(bytes.data() + at), static_cast<std::size_t>(n)) != n) {
      return std::nullopt;
    }
    if (bytes.size() == most_bytes) break;
  }
  std::vector<std::string> comments;
  std::size_t pos = 0;
  for (std::uint32_t i = 0; i < block.count && bytes.size() - pos >= 4; ++i) {
    const std::uint32_t length = le32(reinterpret_cast<const std::uint8_t*>(bytes.data() + pos));
    pos += 4;
    if (length > bytes.size() - pos) break;
    comments.emplace_back(bytes, pos, length);
    pos += length;
  }
  return comments;
}

}  // namespace ostrel::media
