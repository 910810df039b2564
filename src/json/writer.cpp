#include "json/writer.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "base/utf8.h"
#include "json/value.h"

namespace ostrel::json {
namespace {

// Lays out the shortest scientific digits that to_chars produced ("d.ddde±XX").
std::string layout_scientific(std::string_view sci) {
  std::string out;
  if (!sci.empty() && sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);
  if (digits == "0") return out + "0.0";

  if (exponent >= -5 && exponent <= 15) {
    if (exponent >= 0) {
      const std::size_t whole = static_cast<std::size_t>(exponent) + 1;
      if (digits.size() <= whole) {
        out += digits;
        out.append(whole - digits.size(), '0');
        out += ".0";
      } else {
        out.append(digits, 0, whole);
        out += '.';
        out.append(digits, whole);
      }
    } else {
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    }
    return out;
  }
  out += digits[0];
  if (digits.size() > 1) {
    out += '.';
    out.append(digits, 1);
  }
  out += exponent < 0 ? "e-" : "e+";
  out += std::to_string(std::abs(exponent));
  return out;
}

template <class F>
std::string format_number(F value) {
  if (!std::isfinite(value)) return "null";
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  return layout_scientific(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

}  // namespace

std::string format_double(double d) { return format_number(d); }
std::string format_float(float f) { return format_number(f); }

namespace {

// Appends `s` as a JSON string literal; runs of plain bytes are copied in one go. Each invalid
// UTF-8 sequence becomes U+FFFD, so that everything written reads back.
void append_quoted(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      std::size_t invalid = 0;
      const std::size_t length = utf8::sequence_length(s, i, invalid);
      if (length != 0) {
        i += length - 1;
        continue;
      }
      out.append(s, run, i - run);
      out += utf8::kReplacement;
      i += invalid - 1;
      run = i + 1;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s, run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(s, run, s.size() - run);
  out += '"';
}

}  // namespace

std::string quote(std::string_view s) {
  std::string out;
  append_quoted(out, s);
  return out;
}

Writer::Writer(Style style) : style_(style) { out_.reserve(128); }

void Writer::newline_indent() {
  out_ += '\n';
  out_.append(levels_.size() * 2, ' ');
}

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (levels_.empty()) return;
  Level& level = levels_.back();
  if (level.has_items) out_ += ',';
  level.has_items = true;
  if (style_ == Style::Pretty) newline_indent();
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}

void Writer::number(double d) {
  before_value();
  out_ += format_double(d);
}

void Writer::number(float f) {
  before_value();
  out_ += format_float(f);
}

void Writer::integer(std::uint64_t u) {
  before_value();
  out_ += std::to_string(u);
}

void Writer::integer(std::int64_t i) {
  before_value();
  out_ += std::to_string(i);
}

void Writer::string(std::string_view s) {
  before_value();
  append_quoted(out_, s);
}

void Writer::begin_object() {
  before_value();
  out_ += '{';
  levels_.push_back({true, false});
}

void Writer::key(std::string_view k) {
  Level& level = levels_.back();
  if (level.has_items) out_ += ',';
  level.has_items = true;
  if (style_ == Style::Pretty) newline_indent();
  append_quoted(out_, k);
  out_ += style_ == Style::Pretty ? ": " : ":";
  after_key_ = true;
}

void Writer::end_object() {
  const bool had_items = levels_.back().has_items;
  levels_.pop_back();
  if (had_items && style_ == Style::Pretty) newline_indent();
  out_ += '}';
}

void Writer::begin_array() {
  before_value();
  out_ += '[';
  levels_.push_back({false, false});
}

void Writer::end_array() {
  const bool had_items = levels_.back().has_items;
  levels_.pop_back();
  if (had_items && style_ == Style::Pretty) newline_indent();
  out_ += ']';
}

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
