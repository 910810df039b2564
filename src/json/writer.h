#pragma once
// The one JSON writer: compact for answers to the pages, two-space indented for data files.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::json {

class Value;

// The number layout every JSON text of the program uses: the shortest digits that read back
// to the same value; plain decimal with at least one digit after the point when the first
// significant digit's power of ten is -5 to 15, else "1e+16", "2.5e-7"; not finite: "null".
std::string format_double(double d);
// The same layout from a 32-bit float's own shortest digits (0.8f is "0.8").
std::string format_float(float f);
// A JSON string literal: quotation mark, backslash and U+0000 to U+001F escaped, the rest as
// UTF-8, each invalid UTF-8 sequence replaced by U+FFFD.
std::string quote(std::string_view s);

// Writes into a buffer of its own that grows as needed; the text is kept until the writer goes.
class Writer {
 public:
  enum class Style { Compact, Pretty };
  // `capacity`: the bytes to start with, for a caller that knows about how long the text gets.
  explicit Writer(Style style = Style::Compact, std::size_t capacity = 128);

  void null();
  void boolean(bool b);
  void number(double d);
  void number(float f);
  void integer(std::uint64_t u);
  void integer(std::int64_t i);
  void string(std::string_view s);
  void begin_object();
  void key(std::string_view k);
  void end_object();
  void begin_array();
  void end_array();
  void value(const Value& v);

  // The text so far, valid until the next call that writes.
  std::string_view text() const { return {buffer_.get(), size_}; }
  // A copy of the text; the writer starts empty again.
  std::string take();

 private:
  // Makes room for `n` more bytes; answers where they go. What is written there counts once
  // finish is given its end.
  char* room(std::size_t n) {
    if (capacity_ - size_ < n) grow(n);
    return buffer_.get() + size_;
  }
  void grow(std::size_t n);
  void finish(char* end) { size_ = static_cast<std::size_t>(end - buffer_.get()); }
  // The bytes a line start takes at most, and the line start itself (nothing when compact).
  std::size_t line_room() const;
  char* line_start(char* out) const;
  // Room for an item of the innermost container, of at most `n` bytes, with the comma and the
  // line start before it written; answers where the item goes.
  char* item_start(std::size_t n);
  // As item_start for a value, which after a key or at the top has nothing before it.
  char* value_start(std::size_t n);
  void end_container(char bracket);

  struct Level {
    bool is_object;
    bool has_items;
  };
  Style style_;
  std::size_t size_ = 0;
  std::size_t capacity_;
  std::unique_ptr<char[]> buffer_;
  std::vector<Level> levels_;
  bool after_key_ = false;
};

std::string write_compact(const Value& v);
std::string write_pretty(const Value& v);

}  // namespace ostrel::json
