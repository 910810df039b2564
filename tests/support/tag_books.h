#pragma once
// Books with large tags, made from the committed fixtures in a test or a benchmark: a FLAC
// comment block, an Ogg Vorbis comment packet or a box in an MP4 movie box of one's own.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "media/comment_block.h"
#include "support/files.h"

namespace ostrel::test_support::tag_books {

using Bytes = std::string;
namespace fs = std::filesystem;

inline const std::string kFixtures = std::string(OSTREL_SOURCE_DIR) + "/tests/fixtures/";

inline Bytes be32(std::uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
inline Bytes le32(std::uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }
inline Bytes box(const std::string& type, const Bytes& payload) { return be32(static_cast<std::uint32_t>(8 + payload.size())) + type + payload; }
inline std::uint32_t get_be32(const Bytes& b, std::size_t at) {
  return std::uint32_t{static_cast<std::uint8_t>(b[at])} << 24 | std::uint32_t{static_cast<std::uint8_t>(b[at + 1])} << 16 |
         std::uint32_t{static_cast<std::uint8_t>(b[at + 2])} << 8 | static_cast<std::uint8_t>(b[at + 3]);
}

inline Bytes comment_block(const std::vector<Bytes>& comments) {
  Bytes out = le32(1) + "x" + le32(static_cast<std::uint32_t>(comments.size()));
  for (const Bytes& c : comments) out += le32(static_cast<std::uint32_t>(c.size())) + c;
  return out;
}

// The FLAC fixture with its comment block replaced by `block`.
inline Bytes flac_with(const Bytes& block) {
  const Bytes original = read_file(kFixtures + "metadata/comments.flac");
  Bytes out = original.substr(0, 4);
  for (std::size_t pos = 4; pos + 4 <= original.size();) {
    const auto h = static_cast<std::uint8_t>(original[pos]);
    const std::size_t length = get_be32(original, pos) & 0xFFFFFF;
    if ((h & 0x7F) == 4) out += static_cast<char>(h) + be32(static_cast<std::uint32_t>(block.size())).substr(1) + block;
    else out += original.substr(pos, 4 + length);
    pos += 4 + length;
    if (h & 0x80) {
      out += original.substr(pos);
      break;
    }
  }
  return out;
}

inline std::uint32_t ogg_crc(const Bytes& page) {
  return media::ogg_page_checksum(reinterpret_cast<const std::uint8_t*>(page.data()), page.size());
}

// The Ogg Vorbis fixture with its comment packet replaced: its header packets paged anew, its
// audio pages numbered on after them.
inline Bytes ogg_with(const Bytes& comment_body) {
  const Bytes original = read_file(kFixtures + "metadata/comments.ogg");
  struct Page {
    Bytes header;  // 27 bytes
    std::vector<std::uint8_t> lacing;
    Bytes body;
  };
  std::vector<Page> pages;
  for (std::size_t pos = 0; pos + 27 <= original.size();) {
    Page p{original.substr(pos, 27), {}, {}};
    const std::size_t segments = static_cast<std::uint8_t>(original[pos + 26]);
    std::size_t body = 0;
    for (std::size_t i = 0; i < segments; ++i) {
      p.lacing.push_back(static_cast<std::uint8_t>(original[pos + 27 + i]));
      body += p.lacing.back();
    }
    p.body = original.substr(pos + 27 + segments, body);
    pos += 27 + segments + body;
    pages.push_back(std::move(p));
  }
  // The packets of the header pages: the first page holds the first; the next ones hold the
  // comment and setup packets.
  std::vector<Bytes> packets;
  Bytes packet;
  std::size_t header_pages = 0;
  for (std::size_t k = 0; k < pages.size() && packets.size() < 3; ++k, ++header_pages) {
    std::size_t at = 0;
    for (const std::uint8_t l : pages[k].lacing) {
      packet += pages[k].body.substr(at, l);
      at += l;
      if (l < 255) packets.push_back(std::move(packet)), packet.clear();
    }
  }
  packets[1] = "\x03vorbis" + comment_body + "\x01";
  auto page_out = [](Bytes header, const std::vector<std::uint8_t>& lacing, const Bytes& body, std::uint32_t sequence) {
    header[26] = static_cast<char>(lacing.size());
    const Bytes seq = le32(sequence);
    header.replace(18, 4, seq);
    header.replace(22, 4, Bytes(4, '\0'));
    Bytes page = header + Bytes(lacing.begin(), lacing.end()) + body;
    page.replace(22, 4, le32(ogg_crc(page)));
    return page;
  };
  Bytes out = original.substr(0, 27 + pages[0].lacing.size() + pages[0].body.size());
  // Header pages: granule 0, continued where a packet goes on.
  Bytes header = pages[1].header;
  std::uint32_t sequence = 1;
  std::vector<std::uint8_t> lacing;
  Bytes body;
  bool continued = false;
  for (std::size_t k = 1; k < 3; ++k) {
    const Bytes& p = packets[k];
    std::size_t at = 0;
    while (true) {
      const std::size_t l = std::min<std::size_t>(255, p.size() - at);
      lacing.push_back(static_cast<std::uint8_t>(l));
      body += p.substr(at, l);
      at += l;
      const bool ends = l < 255;
      if (lacing.size() == 255) {
        header[5] = static_cast<char>(continued ? 1 : 0);
        out += page_out(header, lacing, body, sequence++);
        continued = !ends;
        lacing.clear();
        body.clear();
      }
      if (ends) break;
    }
  }
  if (!lacing.empty()) {
    header[5] = static_cast<char>(continued ? 1 : 0);
    out += page_out(header, lacing, body, sequence++);
  }
  for (std::size_t k = header_pages; k < pages.size(); ++k) out += page_out(pages[k].header, pages[k].lacing, pages[k].body, sequence++);
  return out;
}

// The M4B `base` (its movie box at its end) with one more box in its movie box in place of its
// user data, and `data` after it; `extra` is told where `data` begins.
inline Bytes mp4_with(const fs::path& base, const std::function<Bytes(std::uint64_t data_at)>& extra, const Bytes& data) {
  const Bytes original = read_file(base);
  std::size_t pos = 0;
  while (pos + 8 <= original.size() && original.substr(pos + 4, 4) != "moov") pos += get_be32(original, pos);
  const std::size_t moov_size = get_be32(original, pos);
  const Bytes before = original.substr(0, pos);
  Bytes moov_payload;
  for (std::size_t at = pos + 8; at + 8 <= pos + moov_size;) {
    const std::size_t size = get_be32(original, at);
    if (size < 8) break;
    if (original.substr(at + 4, 4) != "udta") moov_payload += original.substr(at, size);
    at += size;
  }
  // The length of the added box does not depend on where the data lies.
  const std::size_t added = extra(0).size();
  const std::uint64_t data_at = before.size() + 8 + moov_payload.size() + added + (original.size() - pos - moov_size);
  moov_payload += extra(data_at);
  return before + box("moov", moov_payload) + original.substr(pos + moov_size) + data;
}

// A text track of `samples` chapter titles, the first track that is one, its samples at `at`.
inline Bytes chapter_trak(std::uint32_t samples, std::uint64_t at) {
  auto full = [](const std::string& type, const Bytes& payload) { return box(type, Bytes(4, '\0') + payload); };
  // 20 µs each, so that all of them start within the book.
  const Bytes stbl = box("stbl", full("stts", be32(1) + be32(samples) + be32(20)) +
                                     full("stsz", be32(8) + be32(samples)) +
                                     full("stco", be32(1) + be32(static_cast<std::uint32_t>(at))) +
                                     full("stsc", be32(1) + be32(1) + be32(samples) + be32(1)));
  const Bytes mdia = box("mdia", full("mdhd", Bytes(8, '\0') + be32(1'000'000) + be32(0) + Bytes(4, '\0')) +
                                     full("hdlr", Bytes(4, '\0') + "text" + Bytes(12, '\0')) + box("minf", stbl));
  return box("trak", full("tkhd", Bytes(8, '\0') + be32(99) + Bytes(4, '\0')) + mdia);
}

}  // namespace ostrel::test_support::tag_books
