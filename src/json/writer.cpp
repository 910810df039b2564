#include "json/writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/utf8.h"
#include "json/value.h"

namespace ostrel::json {
namespace {

// Room for any number's layout: a sign, 17 digits, a point, up to five zeros after it and the
// exponent.
constexpr std::size_t kNumberRoom = 64;

// Lays out the shortest scientific digits that to_chars produced ("d.ddde±XX") at `out`, which
// has kNumberRoom bytes; answers the end.
char* layout_scientific(std::string_view sci, char* out) {
  const auto put = [&out](std::string_view text) { out = std::copy(text.begin(), text.end(), out); };
  if (!sci.empty() && sci.front() == '-') {
    *out++ = '-';
    sci.remove_prefix(1);
  }
  const std::size_t e = sci.find('e');
  char digit_buffer[32];
  std::size_t count = 0;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digit_buffer[count++] = c;
  }
  const std::string_view digits(digit_buffer, count);
  int exponent = 0;
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);
  if (digits == "0") {
    put("0.0");
    return out;
  }

  if (exponent >= -5 && exponent <= 15) {
    if (exponent >= 0) {
      const std::size_t whole = static_cast<std::size_t>(exponent) + 1;
      if (digits.size() <= whole) {
        put(digits);
        out = std::fill_n(out, whole - digits.size(), '0');
        put(".0");
      } else {
        put(digits.substr(0, whole));
        *out++ = '.';
        put(digits.substr(whole));
      }
    } else {
      put("0.");
      out = std::fill_n(out, -exponent - 1, '0');
      put(digits);
    }
    return out;
  }
  *out++ = digits[0];
  if (digits.size() > 1) {
    *out++ = '.';
    put(digits.substr(1));
  }
  put(exponent < 0 ? "e-" : "e+");
  return std::to_chars(out, out + 8, std::abs(exponent)).ptr;
}

// Writes the number's layout at `out` (kNumberRoom bytes); answers the end.
template <class F>
char* format_number(F value, char* out) {
  if (!std::isfinite(value)) {
    static constexpr std::string_view kNull = "null";
    return std::copy(kNull.begin(), kNull.end(), out);
  }
  char sci[kNumberRoom];
  const auto r = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  return layout_scientific(std::string_view(sci, static_cast<std::size_t>(r.ptr - sci)), out);
}

template <class F>
std::string format_number(F value) {
  char buffer[kNumberRoom];
  return std::string(buffer, format_number(value, buffer));
}

}  // namespace

std::string format_double(double d) { return format_number(d); }
std::string format_float(float f) { return format_number(f); }

namespace {

// Whether any of the bytes packed in `word` may need more than a copy: a control character, a
// quotation mark, a backslash or a byte of a multi-byte sequence. It may answer yes for plain
// bytes too (those are then looked at one by one), never no for such a byte.
template <class Word>
constexpr bool may_need_care(Word word) {
  constexpr Word kOnes = static_cast<Word>(0x0101010101010101);
  constexpr Word kHighs = static_cast<Word>(0x8080808080808080);
  const auto has_byte_below = [](Word w, Word n) { return static_cast<Word>((w - kOnes * n) & ~w & kHighs); };
  return (has_byte_below(word, 0x20) | has_byte_below(word ^ (kOnes * '"'), 1) |
          has_byte_below(word ^ (kOnes * '\\'), 1) | (word & kHighs)) != 0;
}

char* put(char* out, std::string_view s) {
  std::memcpy(out, s.data(), s.size());
  return out + s.size();
}

// The most bytes a JSON string literal of `n` bytes takes: six for each (a control character
// as "\u00XX"; U+FFFD for a single invalid byte takes three) and the quotation marks.
constexpr std::size_t quoted_room(std::size_t n) { return 6 * n + 2; }

// The bytes that go into a JSON string literal as they are, on their own.
constexpr auto kPlainByte = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return plain;
}();

// Writes the character at s[i], which is not a plain byte (see kPlainByte), as it goes into a
// JSON string literal at `out` and moves `i` past it; answers the end. An invalid UTF-8
// sequence becomes U+FFFD.
char* write_character(char* out, std::string_view s, std::size_t& i) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto c = static_cast<unsigned char>(s[i]);
  if (c >= 0x80) {
    std::size_t invalid = 0;
    const std::size_t length = utf8::sequence_length(s, i, invalid);
    if (length == 0) {
      i += invalid;
      return put(out, utf8::kReplacement);
    }
    out = put(out, s.substr(i, length));
    i += length;
    return out;
  }
  ++i;
  switch (c) {
    case '"': return put(out, "\\\"");
    case '\\': return put(out, "\\\\");
    case '\b': return put(out, "\\b");
    case '\t': return put(out, "\\t");
    case '\n': return put(out, "\\n");
    case '\f': return put(out, "\\f");
    case '\r': return put(out, "\\r");
    default:  // a control character
      out = put(out, "\\u00");
      *out++ = kHex[c >> 4];
      *out++ = kHex[c & 0xF];
      return out;
  }
}

// Copies the word at s[at] to out[at] when all its bytes are plain.
template <class Word>
bool copy_plain_word(char* out, std::string_view s, std::size_t at) {
  Word word;
  std::memcpy(&word, s.data() + at, sizeof word);
  if (may_need_care(word)) return false;
  std::memcpy(out + at, &word, sizeof word);
  return true;
}

// Copies `s` to `out` when every byte of it is plain, which is what most texts are, and answers
// the end; when one is not, answers nothing, with what was copied left for the caller to write
// over. Looked at and copied in words, the last one ending with the text and overlapping the
// one before it.
char* copy_if_plain(char* out, std::string_view s) {
  const std::size_t n = s.size();
  if (n >= 8) {
    for (std::size_t at = 0; at + 8 < n; at += 8) {
      if (!copy_plain_word<std::uint64_t>(out, s, at)) return nullptr;
    }
    return copy_plain_word<std::uint64_t>(out, s, n - 8) ? out + n : nullptr;
  }
  if (n >= 4) {
    return copy_plain_word<std::uint32_t>(out, s, 0) && copy_plain_word<std::uint32_t>(out, s, n - 4) ? out + n
                                                                                                     : nullptr;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (!kPlainByte[static_cast<unsigned char>(s[i])]) return nullptr;
    out[i] = s[i];
  }
  return out + n;
}

// Writes the text of `s` that goes between the quotation marks at `out`; answers the end. Plain
// bytes are copied as they are, eight at a time while they last.
char* write_escaped(char* out, std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::uint64_t word;
    while (s.size() - i >= sizeof word) {
      std::memcpy(&word, s.data() + i, sizeof word);
      if (may_need_care(word)) break;
      std::memcpy(out, &word, sizeof word);
      out += sizeof word;
      i += sizeof word;
    }
    while (i < s.size() && kPlainByte[static_cast<unsigned char>(s[i])]) *out++ = s[i++];
    if (i < s.size()) out = write_character(out, s, i);
  }
  return out;
}

// Writes `s` as a JSON string literal at `out` (quoted_room bytes); answers the end.
char* write_quoted(char* out, std::string_view s) {
  *out++ = '"';
  char* const plain_end = copy_if_plain(out, s);
  out = plain_end != nullptr ? plain_end : write_escaped(out, s);
  *out++ = '"';
  return out;
}

}  // namespace

std::string quote(std::string_view s) {
  Writer w;
  w.string(s);
  return w.take();
}

Writer::Writer(Style style, std::size_t capacity)
    : style_(style), capacity_(std::max<std::size_t>(capacity, 1)),
      buffer_(std::make_unique_for_overwrite<char[]>(capacity_)) {}

void Writer::grow(std::size_t n) {
  const std::size_t capacity = std::max(capacity_ * 2, size_ + n);
  auto grown = std::make_unique_for_overwrite<char[]>(capacity);
  std::memcpy(grown.get(), buffer_.get(), size_);
  buffer_ = std::move(grown);
  capacity_ = capacity;
}

std::string Writer::take() {
  std::string text(buffer_.get(), size_);
  size_ = 0;
  return text;
}

namespace {

// A line feed and the indentation of the usual depths: copied whole, which costs no more than
// its start, and only the start counts.
constexpr std::string_view kLineStart = "\n                               ";

}  // namespace

std::size_t Writer::line_room() const {
  return style_ == Style::Pretty ? std::max(kLineStart.size(), 1 + 2 * levels_.size()) : 0;
}

char* Writer::line_start(char* out) const {
  if (style_ != Style::Pretty) return out;
  const std::size_t length = 1 + 2 * levels_.size();
  if (length <= kLineStart.size()) {
    put(out, kLineStart);
  } else {
    *out = '\n';
    std::memset(out + 1, ' ', length - 1);
  }
  return out + length;
}

char* Writer::item_start(std::size_t n) {
  Level& level = levels_.back();
  char* out = room(1 + line_room() + n);
  if (level.has_items) *out++ = ',';
  level.has_items = true;
  return line_start(out);
}

char* Writer::value_start(std::size_t n) {
  if (after_key_) {
    after_key_ = false;
    return room(n);
  }
  if (levels_.empty()) return room(n);
  return item_start(n);
}

void Writer::null() { finish(put(value_start(4), "null")); }

void Writer::boolean(bool b) { finish(put(value_start(5), b ? "true" : "false")); }

void Writer::number(double d) { finish(format_number(d, value_start(kNumberRoom))); }

void Writer::number(float f) { finish(format_number(f, value_start(kNumberRoom))); }

namespace {

constexpr std::size_t kIntegerRoom = 24;

}  // namespace

void Writer::integer(std::uint64_t u) {
  char* out = value_start(kIntegerRoom);
  finish(std::to_chars(out, out + kIntegerRoom, u).ptr);
}

void Writer::integer(std::int64_t i) {
  char* out = value_start(kIntegerRoom);
  finish(std::to_chars(out, out + kIntegerRoom, i).ptr);
}

void Writer::string(std::string_view s) { finish(write_quoted(value_start(quoted_room(s.size())), s)); }

void Writer::begin_object() {
  finish(put(value_start(1), "{"));
  levels_.push_back({true, false});
}

void Writer::key(std::string_view k) {
  const std::string_view colon = style_ == Style::Pretty ? ": " : ":";
  finish(put(write_quoted(item_start(quoted_room(k.size()) + colon.size()), k), colon));
  after_key_ = true;
}

void Writer::end_container(char bracket) {
  const bool had_items = levels_.back().has_items;
  levels_.pop_back();
  char* out = room(line_room() + 1);
  if (had_items) out = line_start(out);
  *out++ = bracket;
  finish(out);
}

void Writer::end_object() { end_container('}'); }

void Writer::begin_array() {
  finish(put(value_start(1), "["));
  levels_.push_back({false, false});
}

void Writer::end_array() { end_container(']'); }

void Writer::value(const Value& v) {
  switch (v.type()) {
    case Type::Null: null(); break;
    case Type::Boolean: boolean(v.as_bool()); break;
    case Type::Unsigned: integer(v.as_unsigned()); break;
    case Type::Negative: integer(v.as_negative()); break;
    case Type::Float: number(v.as_float()); break;
    case Type::String: string(v.as_string()); break;
    case Type::Array:
      begin_array();
      for (const Value& item : v.items()) value(item);
      end_array();
      break;
    case Type::Object:
      begin_object();
      for (const Member& m : v.members()) {
        key(m.key);
        value(m.value);
      }
      end_object();
      break;
  }
}

std::string write_compact(const Value& v) {
  Writer w(Writer::Style::Compact);
  w.value(v);
  return w.take();
}

std::string write_pretty(const Value& v) {
  Writer w(Writer::Style::Pretty);
  w.value(v);
  return w.take();
}

}  // namespace ostrel::json
