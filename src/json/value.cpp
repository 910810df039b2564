/*
 * Holds the value tree and reads JSON text into it. read_text checks that the whole text is UTF-8,
 * then runs a recursive-descent parser that stops at its first fault and records a start and end
 * line and column on each value. The tree read so far survives a fault. parse_text turns any fault
 * into a failure, and parse_payload also strips positions and sorts and deduplicates object keys,
 * the form page arguments take.
 */
#include "json/value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "base/utf8.h"
#include "json/writer.h"

namespace ostrel::json {

// Non-negative integers are stored as Unsigned, so Value(5) built from an int64 has the same kind
// as one parsed from "5"; Negative holds only values below zero.
Value::Value(std::int64_t i) {
  if (i < 0) {
    data_ = i;
  } else {
    data_ = static_cast<std::uint64_t>(i);
  }
}

bool Value::is_number() const {
  return type() == Type::Unsigned || type() == Type::Negative || type() == Type::Float;
}

double Value::as_double() const {
  switch (type()) {
    case Type::Unsigned: return static_cast<double>(as_unsigned());
    case Type::Negative: return static_cast<double>(as_negative());
    default: return as_float();
  }
}

// Searching from the back returns the last member with that key, so a key repeated in parsed text
// yields its later value.
const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  const Object& object = members();
  for (auto it = object.rbegin(); it != object.rend(); ++it) {
    if (it->key == key) return &it->value;
  }
  return nullptr;
}

Value& Value::push_back(Value v) { return items().emplace_back(std::move(v)); }

Value& Value::add(std::string key, Value v) {
  return members().emplace_back(Member{std::move(key), {}, std::move(v)}).value;
}

namespace {

// index_ is a byte offset, line_ counts from 1 and line_start_ is the offset just after the last
// newline, so a column is the 1-based byte offset within its line.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  // On a fault, `out` keeps what was read before it (see TextRead).
  bool parse_document(Value& out) {
    if (!parse_value(out, 0)) return false;
    skip_whitespace();
    if (!at_end()) return fault("trailing characters", here());
    return true;
  }

  const std::string& error() const { return error_; }

 private:
  bool at_end() const { return index_ >= text_.size(); }
  char peek() const { return text_[index_]; }

  Position here() const {
    return {line_, static_cast<std::uint32_t>(index_ - line_start_ + 1)};
  }
  // Where an unexpected end of the text is reported: after the last byte read.
  Position end_position() const {
    // For "[1," the read ends at index 3 with line_start_ 0, so the fault lands on column 3, the
    // comma, where here() would give 4.
    return {line_, static_cast<std::uint32_t>(index_ - line_start_)};
  }

  bool fault(std::string_view message, Position p) {
    error_ = std::string(message) + " at line " + std::to_string(p.line) + " column " + std::to_string(p.column);
    return false;
  }
  bool fault_here(std::string_view message) { return fault(message, at_end() ? end_position() : here()); }

  void skip_whitespace() {
    while (!at_end()) {
      const char c = peek();
      // Only '\n' starts a new line; '\r' is skipped as plain whitespace, so CRLF text still
      // counts its lines correctly.
      if (c == '\n') {
        ++index_;
        ++line_;
        line_start_ = index_;
      } else if (c == ' ' || c == '\t' || c == '\r') {
        ++index_;
      } else {
        break;
      }
    }
  }

  bool parse_value(Value& out, int depth) {
    skip_whitespace();
    if (at_end()) return fault("EOF while parsing a value", end_position());
    const Position start = here();
    switch (peek()) {
      case '{': return parse_object(out, depth);
      case '[': return parse_array(out, depth);
      case '"': {
        std::string s;
        if (!parse_string(s)) return false;
        out = Value(std::move(s));
        finish(out, start);
        break;
      }
      case 't':
        if (!parse_literal("true")) return false;
        out = Value(true);
        finish(out, start);
        break;
      case 'f':
        if (!parse_literal("false")) return false;
        out = Value(false);
        finish(out, start);
        break;
      case 'n':
        if (!parse_literal("null")) return false;
        out = Value(nullptr);
        finish(out, start);
        break;
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) {
          if (!parse_number(out)) return false;
          break;
        }
        return fault("expected value", here());
    }
    return true;
  }

  // A scalar ends at the last byte read.
  void finish(Value& v, Position start) {
    v.start = start;
    // "true" at column 1 gets start column 1 and end column 4, because index_ is already one past
    // its last byte.
    v.end = {line_, static_cast<std::uint32_t>(index_ - line_start_)};
  }

  bool parse_literal(std::string_view word) {
    for (char expected : word) {
      if (at_end()) return fault("EOF while parsing a value", end_position());
      if (peek() != expected) return fault("expected ident", here());
      ++index_;
    }
    return true;
  }

  bool enter(int& depth) {
    // depth is a copy in each call, so it grows only with nesting, not with the number of sibling
    // containers.
    if (++depth > kMaxDepth) return fault("recursion limit exceeded", here());
    return true;
  }

  // A fault leaves `out` as the object read so far, with an unknown end; a member whose key
  // was read keeps it even when its value was not.
  bool parse_object(Value& out, int depth) {
    const Position start = here();
    if (!enter(depth)) return false;
    ++index_;
    // start is set before any member is read, so an object cut short by a fault still has a known
    // start, which parse_array and from_text both test.
    out = Value::object();
    out.start = start;
    Value::Object& members = out.members();
    skip_whitespace();
    if (!at_end() && peek() == '}') {
      ++index_;
    } else {
      while (true) {
        skip_whitespace();
        if (at_end()) return fault("EOF while parsing an object", end_position());
        // A '}' where a key should be can only follow a comma here, since an empty object was
        // handled above; for {"a":1,} this reports a trailing comma.
        if (peek() != '"') return fault(peek() == '}' ? "trailing comma" : "key must be a string", here());
        std::string key;
        if (!parse_string(key)) return false;
        // The member is stored before its value is parsed, so a fault inside the value still
        // leaves the key in the tree; key_end is the column of the key's closing quotation mark,
        // where a duplicate-field fault is placed.
        Member& m = members.emplace_back(Member{std::move(key), {line_, static_cast<std::uint32_t>(index_ - line_start_)}, {}});
        skip_whitespace();
        if (at_end()) return fault("EOF while parsing an object", end_position());
        if (peek() != ':') return fault("expected `:`", here());
        ++index_;
        if (!parse_value(m.value, depth)) return false;
        skip_whitespace();
        if (at_end()) return fault("EOF while parsing an object", end_position());
        if (peek() == ',') {
          ++index_;
          continue;
        }
        if (peek() == '}') {
          ++index_;
          break;
        }
        return fault("expected `,` or `}`", here());
      }
    }
    out.end = {line_, static_cast<std::uint32_t>(index_ - line_start_)};
    return true;
  }

  // A fault leaves `out` as the array read so far, with an unknown end; an element that was
  // not read is left out, one cut short by the fault is kept.
  bool parse_array(Value& out, int depth) {
    const Position start = here();
    if (!enter(depth)) return false;
    ++index_;
    out = Value::array();
    out.start = start;
    Value::Array& items = out.items();
    skip_whitespace();
    if (!at_end() && peek() == ']') {
      ++index_;
    } else {
      while (true) {
        skip_whitespace();
        // For [1,] the ']' after the comma is a trailing comma; an empty array was handled above.
        if (!at_end() && peek() == ']') return fault("trailing comma", here());
        Value item;
        const bool read = parse_value(item, depth);
        // A scalar gets its start only when it is read completely, while a container sets its
        // start on entry, so a failed scalar is dropped and a failed nested container is kept.
        if (item.start.known()) items.push_back(std::move(item));
        if (!read) return false;
        skip_whitespace();
        if (at_end()) return fault("EOF while parsing a list", end_position());
        if (peek() == ',') {
          ++index_;
          continue;
        }
        if (peek() == ']') {
          ++index_;
          break;
        }
        return fault("expected `,` or `]`", here());
      }
    }
    out.end = {line_, static_cast<std::uint32_t>(index_ - line_start_)};
    return true;
  }

  bool read_hex4(std::uint32_t& out) {
    out = 0;
    for (int k = 0; k < 4; ++k) {
      if (at_end()) return fault("EOF while parsing a string", end_position());
      const char c = peek();
      int digit;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
      } else {
        return fault("invalid escape", here());
      }
      out = out * 16 + static_cast<std::uint32_t>(digit);
      ++index_;
    }
    return true;
  }

  // The text is known to be valid UTF-8, so multi-byte characters are copied as they are.
  bool parse_string(std::string& out) {
    ++index_;  // opening quotation mark
    while (true) {
      const std::size_t run_start = index_;
      while (!at_end()) {
        const auto c = static_cast<unsigned char>(peek());
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++index_;
      }
      out.append(text_.substr(run_start, index_ - run_start));
      if (at_end()) return fault("EOF while parsing a string", end_position());
      const auto c = static_cast<unsigned char>(peek());
      if (c == '"') {
        ++index_;
        return true;
      }
      if (c < 0x20) return fault("control character (\\u0000-\\u001F) found while parsing a string", here());
      ++index_;  // backslash
      if (at_end()) return fault("EOF while parsing a string", end_position());
      const char e = peek();
      ++index_;
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          std::uint32_t cp;
          if (!read_hex4(cp)) return false;
          // A low surrogate with no high surrogate before it is refused, and the fault is placed
          // after its four hex digits.
          if (cp >= 0xDC00 && cp <= 0xDFFF) return fault("lone trailing surrogate in hex escape", end_position());
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (index_ + 1 >= text_.size() || text_[index_] != '\\' || text_[index_ + 1] != 'u') {
              return fault("lone leading surrogate in hex escape", end_position());
            }
            index_ += 2;
            std::uint32_t low;
            if (!read_hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return fault("lone leading surrogate in hex escape", end_position());
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          utf8::append_code_point(out, cp);
          break;
        }
        default:
          --index_;
          return fault("invalid escape", here());
      }
    }
  }

  bool digits() {
    const std::size_t from = index_;
    while (!at_end() && peek() >= '0' && peek() <= '9') ++index_;
    return index_ > from;
  }

  bool parse_number(Value& out) {
    const Position start = here();
    const std::size_t from = index_;
    const bool negative = peek() == '-';
    if (negative) ++index_;
    if (at_end()) return fault("EOF while parsing a value", end_position());
    // A leading zero cannot be followed by more digits: "01" fails at the '1', while "0.5" and
    // "0e1" go on.
    if (peek() == '0') {
      ++index_;
      if (!at_end() && peek() >= '0' && peek() <= '9') return fault("invalid number", here());
    } else if (!digits()) {
      return fault("invalid number", here());
    }
    bool is_float = false;
    if (!at_end() && peek() == '.') {
      ++index_;
      is_float = true;
      // "1." at the end of the text is an EOF fault; "1.x" is an invalid number at the 'x'.
      if (!digits()) return fault(at_end() ? "EOF while parsing a value" : "invalid number", at_end() ? end_position() : here());
    }
    bool negative_exponent = false;
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      ++index_;
      is_float = true;
      if (!at_end() && (peek() == '+' || peek() == '-')) {
        negative_exponent = peek() == '-';
        ++index_;
      }
      if (!digits()) return fault(at_end() ? "EOF while parsing a value" : "invalid number", at_end() ? end_position() : here());
    }
    const std::string_view number = text_.substr(from, index_ - from);
    const std::string_view magnitude = negative ? number.substr(1) : number;

    if (!is_float) {
      std::uint64_t u = 0;
      const auto r = std::from_chars(magnitude.data(), magnitude.data() + magnitude.size(), u);
      if (r.ec == std::errc()) {
        if (!negative) {
          out = Value(u);
        } else if (u == 0) {
          out = Value(-0.0);  // "-0" has no integer form
        } else if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
          out = Value(static_cast<std::int64_t>(0 - u));
        } else {
          is_float = true;
        }
      } else {
        is_float = true;  // an integer beyond 64 bits is read as a float
      }
    }
    if (is_float) {
      double d = 0;
      const auto r = std::from_chars(number.data(), number.data() + number.size(), d);
      // On an out-of-range result the number is read again as long double, to decide between
      // refusing it and keeping a tiny value.
      if (r.ec == std::errc::result_out_of_range) {
        // Too small for a double reads as zero; too large is refused, never read as infinity.
        long double wide = 0;
        const auto wr = std::from_chars(number.data(), number.data() + number.size(), wide);
        // When long double holds the number, its magnitude decides; when that read fails too, a
        // negative exponent means the number was too small. So "1e400" is refused and "1e-400"
        // reads as zero.
        const bool overflow = wr.ec == std::errc() ? std::fabs(wide) > std::numeric_limits<double>::max()
                                                   : !negative_exponent;
        if (overflow) return fault("number out of range", start);
        d = wr.ec == std::errc() ? static_cast<double>(wide) : 0.0;
        // copysign keeps the sign on a zero result, so "-1e-400" reads as -0.0.
        if (negative) d = std::copysign(d, -1.0);
      } else if (r.ec != std::errc()) {
        return fault("invalid number", start);
      }
      out = Value(d);
    }
    finish(out, start);
    return true;
  }

  std::string_view text_;
  std::size_t index_ = 0;
  std::uint32_t line_ = 1;
  std::size_t line_start_ = 0;
  std::string error_;
};

}  // namespace

TextRead read_text(std::string_view text) {
  TextRead read;
  // Checking the whole text first lets parse_string copy multi-byte runs without decoding them; a
  // text that fails the check yields no tree at all.
  if (!utf8::is_valid(text)) {
    read.fault = "stream did not contain valid UTF-8";
    return read;
  }
  Parser parser(text);
  // On a fault the partial tree stays in read.value beside the message, and from_text relies on
  // this to report a record fault that comes earlier in the text.
  if (!parser.parse_document(read.value)) read.fault = parser.error();
  return read;
}

Result<Value> parse_text(std::string_view text) {
  TextRead read = read_text(text);
  if (read.fault) return fail(std::move(*read.fault));
  return std::move(read.value);
}

// Positions are cleared at every level, and each object's members end up sorted by key, with one
// member per key.
Value to_payload(Value v) {
  v.start = {};
  v.end = {};
  if (v.is_array()) {
    for (Value& item : v.items()) item = to_payload(std::move(item));
  } else if (v.is_object()) {
    Value::Object& members = v.members();
    // The sort is stable, so members with the same key keep their text order, and the one written
    // last is the one that survives.
    std::stable_sort(members.begin(), members.end(),
                     [](const Member& a, const Member& b) { return a.key < b.key; });
    Value::Object unique;
    unique.reserve(members.size());
    for (Member& m : members) {
      m.key_end = {};
      m.value = to_payload(std::move(m.value));
      // {"b":1,"a":2,"b":3} becomes {"a":2,"b":3}, so a record read from a payload never meets a
      // duplicate field.
      if (!unique.empty() && unique.back().key == m.key) {
        unique.back() = std::move(m);  // the later value of a repeated key wins
      } else {
        unique.push_back(std::move(m));
      }
    }
    members = std::move(unique);
  }
  return v;
}

Result<Value> parse_payload(std::string_view text) {
  Result<Value> parsed = parse_text(text);
  if (!parsed) return parsed;
  return to_payload(std::move(parsed).value());
}

// These texts fill the {found} part of the codec faults, as in "invalid type: integer `5`,
// expected a string".
std::string describe_unexpected(const Value& v) {
  switch (v.type()) {
    case Type::Null: return "null";
    case Type::Boolean: return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Type::Unsigned: return "integer `" + std::to_string(v.as_unsigned()) + "`";
    case Type::Negative: return "integer `" + std::to_string(v.as_negative()) + "`";
    case Type::Float: return "floating point `" + format_double(v.as_float()) + "`";
    case Type::String: return "string " + quote(v.as_string());
    case Type::Array: return "sequence";
    case Type::Object: return "map";
  }
  return "value";
}

}  // namespace ostrel::json
