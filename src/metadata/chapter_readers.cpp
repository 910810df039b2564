#include "metadata/chapter_readers.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string_view>
#include <system_error>

#include "metadata/text.h"
#include "platform/platform.h"
#include "metadata/time_string.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <immintrin.h>
#define OSTREL_SSE2 1
#endif

namespace ostrel::metadata {
namespace {

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

std::uint64_t be64(const std::uint8_t* p) { return (std::uint64_t{be32(p)} << 32) | be32(p + 4); }

std::string_view as_chars(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Every occurrence of `word`, left to right in one pass, removed.
std::string remove_all(std::string_view text, std::string_view word) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(word, start);
    if (at == std::string_view::npos) break;
    out.append(text.substr(start, at - start));
    start = at + word.size();
  }
  out.append(text.substr(start));
  return out;
}

// The first place at or after `from` where the four letters of `word` stand, or npos. Tests 16
// places at a time by the word's first and last letters, which seldom both match in audio
// bytes: the raw scans search 16 MiB of them for a word that is mostly not there.
std::size_t find_word(std::string_view text, std::size_t from, std::string_view word) {
  const std::size_t n = text.size();
  if (from > n || n - from < 4) return std::string_view::npos;
  const char* b = text.data();
  std::size_t i = from;
#ifdef OSTREL_SSE2
  const __m128i first = _mm_set1_epi8(word[0]);
  const __m128i last = _mm_set1_epi8(word[3]);
  for (; n - i >= 16 + 3; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    const __m128i z = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i + 3));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(z, last))));
    while (mask != 0) {
      const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(mask));
      if (b[at + 1] == word[1] && b[at + 2] == word[2]) return at;
      mask &= mask - 1;
    }
  }
#endif
  for (; n - i >= 4; ++i) {
    if (std::memcmp(b + i, word.data(), 4) == 0) return i;
  }
  return std::string_view::npos;
}

// Notes the word at `at` if it is one of the raw scan's; `base` is where `b` lies in the bytes.
inline void note_raw_word(const char* b, std::size_t at, std::size_t base, RawWords& words) {
  // A buffer crowded with "CHAP" patterns is searched again past this many.
  constexpr std::size_t kMostChapWords = std::size_t{1} << 16;
  if (b[at] == 'c') {
    if (words.chpl == std::string::npos && std::memcmp(b + at, "chpl", 4) == 0) words.chpl = base + at;
  } else if (b[at] == 'C' && words.chap_until == std::string::npos && std::memcmp(b + at, "CHAP", 4) == 0) {
    if (words.chap.size() < kMostChapWords) words.chap.push_back(static_cast<std::uint32_t>(base + at));
    else words.chap_until = base + at;
  }
}

#if defined(OSTREL_SSE2) && defined(__GNUC__) && defined(__x86_64__)
#define OSTREL_AVX2 1
// As the loop below, 32 places at a time where the processor has the instructions for it.
__attribute__((target("avx2"))) std::size_t note_raw_words_avx2(const char* b, std::size_t i, std::size_t to,
                                                                   std::size_t base, RawWords& words) {
  const __m256i c = _mm256_set1_epi8('c');
  const __m256i l = _mm256_set1_epi8('l');
  const __m256i C = _mm256_set1_epi8('C');
  const __m256i P = _mm256_set1_epi8('P');
  for (; i + 32 <= to; i += 32) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
    const __m256i z = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i + 3));
    const __m256i hits = _mm256_or_si256(_mm256_and_si256(_mm256_cmpeq_epi8(a, c), _mm256_cmpeq_epi8(z, l)),
                                         _mm256_and_si256(_mm256_cmpeq_epi8(a, C), _mm256_cmpeq_epi8(z, P)));
    for (auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(hits)); mask != 0; mask &= mask - 1) {
      note_raw_word(b, i + static_cast<std::size_t>(std::countr_zero(mask)), base, words);
    }
  }
  return i;
}
#endif

// Notes the words that start at [from, to) in `text`, which holds at least 3 bytes past `to` and
// lies at `base` in the bytes searched.
void note_raw_words(std::string_view text, std::size_t from, std::size_t to, std::size_t base, RawWords& words) {
  const char* b = text.data();
  std::size_t i = from;
#ifdef OSTREL_AVX2
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) i = note_raw_words_avx2(b, i, to, base, words);
#endif
#ifdef OSTREL_SSE2
  const __m128i c = _mm_set1_epi8('c');
  const __m128i l = _mm_set1_epi8('l');
  const __m128i C = _mm_set1_epi8('C');
  const __m128i P = _mm_set1_epi8('P');
  for (; i + 16 <= to; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    const __m128i z = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i + 3));
    const __m128i hits = _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(a, c), _mm_cmpeq_epi8(z, l)),
                                      _mm_and_si128(_mm_cmpeq_epi8(a, C), _mm_cmpeq_epi8(z, P)));
    for (auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits)); mask != 0; mask &= mask - 1) {
      note_raw_word(b, i + static_cast<std::size_t>(std::countr_zero(mask)), base, words);
    }
  }
#endif
  for (; i < to; ++i) note_raw_word(b, i, base, words);
}

std::string default_title(std::size_t number) { return "Chapter " + std::to_string(number); }

// Answers "the first zero byte at or after x" for queries that mostly move forward, remembering
// the last answer: a crafted buffer of many "CHAP" patterns and few zero bytes would otherwise
// rescan to its end for every pattern.
class ZeroFinder {
 public:
  explicit ZeroFinder(RawBytes& bytes) : bytes_(bytes) {}

  // Index of the first zero byte at or after x, or the size when there is none or a read failed.
  std::size_t first_zero(std::size_t x) {
    if (known_ && from_ <= x && x <= at_) return at_;
    const std::size_t n = bytes_.size();
    at_ = n;
    for (std::size_t pos = x; pos < n;) {
      const std::size_t end = bytes_.piece_end(pos);
      if (!bytes_.need(pos, end)) break;
      if (const void* hit = std::memchr(bytes_.data() + pos, 0, end - pos)) {
        at_ = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - bytes_.data());
        break;
      }
      pos = end;
    }
    from_ = x;
    known_ = true;
    return at_;
  }

 private:
  RawBytes& bytes_;
  bool known_ = false;
  std::size_t from_ = 0;  // no zero byte lies in [from_, at_)
  std::size_t at_ = 0;
};

// A TIT2 text in UTF-16 (encoding 1 with its byte-order mark, 2 big-endian), up to its 0x0000
// terminator.
std::string decode_utf16_title(std::span<const std::uint8_t> bytes, bool big_endian) {
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    big_endian = false;
    bytes = bytes.subspan(2);
  } else if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
    big_endian = true;
    bytes = bytes.subspan(2);
  }
  std::vector<std::uint16_t> units = big_endian ? utf16be_units(bytes) : utf16le_units(bytes);
  const auto terminator = std::find(units.begin(), units.end(), std::uint16_t{0});
  units.erase(terminator, units.end());
  return utf16_lossy(units);
}

}  // namespace

std::vector<Chapter> read_comment_chapters(std::span<const TagItem> items, bool* cut) {
  if (cut != nullptr) *cut = false;
  struct Entry {
    std::optional<double> start;
    std::optional<std::string> name;
  };
  // Keyed by the chapter-number text, compared byte by byte ("10" before "2").
  std::map<std::string, Entry> entries;
  for (const TagItem& item : items) {
    const std::string upper = to_upper(item.key);
    if (!upper.starts_with("CHAPTER")) continue;
    const std::string value = item.text.value_or(std::string());
    if (upper.find("NAME") != std::string::npos) {
      const std::string number(trim_white_space(remove_all(remove_all(upper, "CHAPTER"), "NAME")));
      entries[number].name = value;
    } else {
      const std::string number(trim_white_space(remove_all(upper, "CHAPTER")));
      Entry& entry = entries[number];
      const Result<double> start = parse_time_string(value);
      if (start) entry.start = *start;
    }
  }
  std::vector<Chapter> chapters;
  std::size_t count = 0;
  for (const auto& [number, entry] : entries) {
    ++count;  // entries without a start still count for the default titles
    if (!entry.start) continue;
    if (chapters.size() == MAX_CHAPTERS) {
      if (cut != nullptr) *cut = true;
      break;
    }
    Chapter c;
    c.title = entry.name ? *entry.name : default_title(count);
    c.start_time = *entry.start;
    chapters.push_back(std::move(c));
  }
  return chapters;
}

std::optional<std::vector<Chapter>> parse_chpl(std::span<const std::uint8_t> bytes) {
  const std::size_t n = bytes.size();
  if (n < 12) return std::nullopt;
  const std::size_t header = bytes[4] == 1 ? 13 : 12;
  if (n < header) return std::nullopt;
  const std::uint32_t count = be32(bytes.data() + header - 4);
  if (count == 0 || count > MAX_CHPL_ENTRIES) return std::nullopt;
  std::vector<Chapter> chapters;
  std::size_t p = header;
  for (std::uint32_t k = 0; k < count; ++k) {
    if (p + 9 > n) break;
    const std::uint64_t ticks = be64(bytes.data() + p);  // 100 ns units
    const std::size_t length = bytes[p + 8];
    if (p + 9 + length > n) break;
    Chapter c;
    c.title = std::string(trim_white_space(utf8_lossy(bytes.subspan(p + 9, length))));
    if (c.title.empty()) c.title = default_title(k + 1);
    c.start_time = static_cast<double>(ticks) / 10'000'000.0;
    chapters.push_back(std::move(c));
    p += 9 + length;
  }
  return chapters;
}

RawWords find_raw_words(std::span<const std::uint8_t> buffer) {
  RawWords words;
  if (buffer.size() >= 4) note_raw_words(as_chars(buffer), 0, buffer.size() - 3, 0, words);
  return words;
}

namespace {

// The most bytes parse_chpl reads past the start of its box: the longest header and
// MAX_CHPL_ENTRIES entries of a time, a length byte and 255 bytes of title.
constexpr std::size_t kChplMostBytes = 13 + std::size_t{MAX_CHPL_ENTRIES} * (8 + 1 + 255);

// scan_id3_chap_frames over bytes that may be read as the parse reaches them; no chapters when
// a read fails.
std::vector<Chapter> chap_frames(RawBytes& bytes, const RawWords* words, bool* cut) {
  if (cut != nullptr) *cut = false;
  const std::size_t n = bytes.size();
  const std::uint8_t* b = bytes.data();
  const std::string_view chars(reinterpret_cast<const char*>(b), n);
  // The next "CHAP" at or after `from`: from the list where it holds them, else searched.
  std::size_t listed = 0;
  auto next_chap = [&](std::size_t from) -> std::size_t {
    if (words != nullptr) {
      while (listed < words->chap.size() && words->chap[listed] < from) ++listed;
      if (listed < words->chap.size()) return words->chap[listed];
      from = std::max(from, words->chap_until);
    }
    if (!bytes.need(from, n)) return std::string_view::npos;
    return find_word(chars, from, "CHAP");
  };
  ZeroFinder zeros(bytes);
  std::vector<Chapter> chapters;
  std::size_t pos = 0;
  while (pos <= n && n - pos >= 4) {
    const std::size_t p = next_chap(pos);
    if (p == std::string_view::npos) break;
    const std::size_t L = n - p;  // offsets below count from p
    if (L < 16) {
      pos = p + 4;
      continue;
    }
    if (!bytes.need(p, p + 16)) return {};
    const std::size_t e = zeros.first_zero(p + 10) - p;  // L when there is no zero byte
    if (bytes.failed()) return {};
    if (e + 17 > L) {
      pos = p + 4;
      continue;
    }
    if (!bytes.need(p + e, p + e + 17)) return {};
    // Plain 32-bit sizes, not sync-safe ones: what chapter writers put here in practice.
    const std::uint64_t S = be32(b + p + 4);
    const std::uint32_t start_ms = be32(b + p + e + 1);
    std::string title;
    const std::uint64_t E = std::min<std::uint64_t>(L, S + 10);
    if (E >= e + 17 + 4) {
      const std::size_t window_end = static_cast<std::size_t>(E);
      if (!bytes.need(p + e + 17, p + window_end)) return {};
      const std::size_t T_abs = find_word(chars.substr(p + e + 17, window_end - (e + 17)), 0, "TIT2");
      if (T_abs != std::string_view::npos) {
        const std::size_t T = e + 17 + T_abs;
        if (T + 11 < L) {
          if (!bytes.need(p + T, p + T + 11)) return {};
          const std::uint64_t TS = be32(b + p + T + 4);
          const std::size_t G = static_cast<std::size_t>(std::min<std::uint64_t>(T + 10 + TS, L));
          if (G > T + 10) {
            const std::uint8_t encoding = b[p + T + 10];
            const std::size_t text_start = p + T + 11;
            const std::span<const std::uint8_t> all(b, n);
            if (encoding == 1 || encoding == 2) {
              // UTF-16 stops at the chapter frame's end too, which keeps the scan linear.
              const std::size_t text_end = p + std::min<std::size_t>(G, window_end);
              if (text_end > text_start) {
                title = decode_utf16_title(all.subspan(text_start, text_end - text_start), encoding == 2);
              }
            } else {
              // Latin-1 (0) is decoded as UTF-8 like 3; writers end the text with a NUL.
              const std::size_t text_end = std::min(p + G, zeros.first_zero(text_start));
              if (bytes.failed()) return {};
              title = utf8_lossy(all.subspan(text_start, text_end - text_start));
            }
            title = std::string(trim_white_space(title));
          }
        }
      }
    }
    // Only a frame that parses counts past the bound, so a stray pattern after the last of
    // exactly MAX_CHAPTERS frames is not reported as a cut.
    if (chapters.size() == MAX_CHAPTERS) {
      if (cut != nullptr) *cut = true;
      break;
    }
    Chapter c;
    c.title = title.empty() ? "Chapter" : std::move(title);
    c.start_time = start_ms / 1000.0;
    chapters.push_back(std::move(c));
    const std::uint64_t next = std::uint64_t{p} + S + 10;
    if (next > n) break;
    pos = static_cast<std::size_t>(next);
  }
  if (bytes.failed()) return {};
  return chapters;
}

}  // namespace

std::vector<Chapter> scan_id3_chap_frames(std::span<const std::uint8_t> buffer, const RawWords* words, bool* cut) {
  RawBytes bytes(buffer);
  return chap_frames(bytes, words, cut);
}

std::vector<Chapter> scan_raw_bytes(RawBytes& bytes, const RawWords& words, bool* cut) {
  if (cut != nullptr) *cut = false;
  if (words.chpl != std::string::npos) {
    if (!bytes.need(words.chpl, words.chpl + kChplMostBytes)) return {};
    std::optional<std::vector<Chapter>> chapters =
        parse_chpl(std::span<const std::uint8_t>(bytes.data() + words.chpl, bytes.size() - words.chpl));
    if (chapters && !chapters->empty()) return std::move(*chapters);
  }
  return chap_frames(bytes, &words, cut);
}

std::vector<Chapter> scan_raw_buffer(std::span<const std::uint8_t> buffer, const RawWords* words) {
  std::optional<RawWords> found;
  if (words == nullptr) words = &found.emplace(find_raw_words(buffer));
  RawBytes bytes(buffer);
  return scan_raw_bytes(bytes, *words);
}

RawBytes::RawBytes(std::unique_ptr<media::ByteStream> stream, std::size_t size, std::size_t piece)
    : size_(size),
      piece_(std::max<std::size_t>(piece, 1)),
      stream_(std::move(stream)),
      // Only the pieces held or needed are written, and only they are touched.
      buffer_(media::make_read_buffer(size)),
      held_((size + piece_ - 1) / piece_, false) {
  data_ = buffer_.get();
}

bool RawBytes::need(std::size_t from, std::size_t to) {
  if (failed_) return false;
  to = std::min(to, size_);
  if (stream_ == nullptr || from >= to) return true;
  for (std::size_t k = from / piece_; k * piece_ < to; ++k) {
    if (held_[k]) continue;
    const std::size_t at = k * piece_;
    const std::size_t n = std::min(piece_, size_ - at);
    if (media::read_at(*stream_, at, buffer_.get() + at, n) != n) {
      failed_ = true;
      return false;
    }
    held_[k] = true;
  }
  return true;
}

void RawBytes::hold(std::size_t at, const std::uint8_t* bytes) {
  std::memcpy(buffer_.get() + at, bytes, std::min(piece_, size_ - at));
  held_[at / piece_] = true;
}

RawScanBytes read_raw_scan_bytes(const std::filesystem::path& file, const media::StreamOpener& opener, bool whole,
                                 std::size_t piece) {
  piece = std::max<std::size_t>(piece, 4);
  RawScanBytes out;
  std::unique_ptr<media::ByteStream> stream;
  if (media::open_stream(opener, file, stream)) return out;
  const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(stream->size(), RAW_SCAN_LIMIT));
  if (whole) {
    auto bytes = std::make_shared<media::KnownBytes>();
    bytes->size = size;
    // Left uninitialised: the read fills it, and clearing 16 MiB first would cost as much again.
    bytes->data = media::make_read_buffer(size);
    const std::string_view chars(reinterpret_cast<const char*>(bytes->data.get()), size);
    std::size_t searched = 0;
    // Searched a piece at a time, while it is still in the processor's cache from its read.
    for (std::size_t at = 0; at < size; at += piece) {
      const std::size_t n = std::min(piece, size - at);
      if (media::read_at(*stream, at, bytes->data.get() + at, n) != n) return RawScanBytes{};
      // Words that start up to 3 bytes before the end of what is read.
      const std::size_t to = at + n >= 3 ? at + n - 3 : 0;
      if (to > searched) note_raw_words(chars, searched, to, 0, out.words);
      searched = std::max(searched, to);
    }
    out.parse = std::make_unique<RawBytes>(std::span<const std::uint8_t>(bytes->data.get(), size));
    out.bytes = std::move(bytes);
    return out;
  }
  media::ByteStream& in = *stream;
  auto parse = std::make_unique<RawBytes>(std::move(stream), size, piece);
  // One piece at a time through a buffer that stays in the processor's cache, after the last
  // 3 bytes of the piece before it, where a word may start.
  constexpr std::size_t kCarry = 3;
  const media::ReadBuffer window = media::make_read_buffer(media::kReadAlignment + piece);
  std::uint8_t* const read_to = window.get() + media::kReadAlignment;
  std::size_t carried = 0;
  for (std::size_t at = 0; at < size; at += piece) {
    const std::size_t n = std::min(piece, size - at);
    if (media::read_at(in, at, read_to, n) != n) return RawScanBytes{};
    const std::uint8_t* const from = read_to - carried;
    const std::size_t filled = carried + n;
    const std::size_t chpl = out.words.chpl;
    const std::size_t chaps = out.words.chap.size();
    const std::size_t chap_until = out.words.chap_until;
    if (filled > kCarry) {
      note_raw_words(std::string_view(reinterpret_cast<const char*>(from), filled), 0, filled - kCarry, at - carried,
                     out.words);
    }
    if (out.words.chap.size() != chaps || out.words.chpl != chpl || out.words.chap_until != chap_until) {
      parse->hold(at, read_to);
    }
    carried = std::min(filled, kCarry);
    std::memmove(read_to - carried, from + filled - carried, carried);
  }
  out.parse = std::move(parse);
  return out;
}

std::vector<Chapter> scan_raw_chapters(const std::string& path) {
  std::filesystem::path file;
  if (platform::path_from_utf8(path, file)) return {};
  const RawScanBytes raw = read_raw_scan_bytes(file, {}, false);
  if (!raw.parse) return {};
  bool cut = false;
  std::vector<Chapter> chapters = scan_raw_bytes(*raw.parse, raw.words, &cut);
  if (cut) warn_chapters_cut(path);
  return chapters;
}

void warn_chapters_cut(const std::string& path) {
  std::fprintf(stderr, "Warning: %s holds more than %zu chapters; only the first %zu are listed\n",
               platform::display_path_text(path).c_str(), MAX_CHAPTERS, MAX_CHAPTERS);
}

void warn_chapters_after_end(const std::string& path, std::size_t count) {
  std::fprintf(stderr, "Warning: %s lists %zu %s after its end; %s left out\n", platform::display_path_text(path).c_str(),
               count, count == 1 ? "chapter that starts" : "chapters that start", count == 1 ? "it is" : "they are");
}

}  // namespace ostrel::metadata
