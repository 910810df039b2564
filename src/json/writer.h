#pragma once
// The one JSON writer: compact for answers to the pages, two-space indented for data files.

#include <cstdint>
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

class Writer {
 public:
  enum class Style { Compact, Pretty };
  explicit Writer(Style style = Style::Compact);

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

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void newline_indent();

  struct Level {
    bool is_object;
    bool has_items;
  };
  Style style_;
  std::string out_;
  std::vector<Level> levels_;
  bool after_key_ = false;
};

std::string write_compact(const Value& v);
std::string write_pretty(const Value& v);

}  // namespace ostrel::json
