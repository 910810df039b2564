#pragma once
// The JSON value tree every part of the program reads and writes through.
//
// A tree parsed from file text keeps members in the order written, keeps repeated keys and
// carries the line and column of every value, so record readers report faults the way the
// file reads. A payload tree (parse_payload, or one built in code) has its object members in
// ascending byte order of the keys with each key once and no positions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"

namespace ostrel::json {

// 1-based line and column of a byte; line 0 means "not from text".
struct Position {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  bool known() const { return line != 0; }
};

enum class Type { Null, Boolean, Unsigned, Negative, Float, String, Array, Object };

struct Member;

class Value {
 public:
  using Array = std::vector<Value>;
  using Object = std::vector<Member>;

  // Constructors are defined below Member, which must be complete for them.
  Value();
  Value(std::nullptr_t);
  Value(bool b);
  Value(std::uint64_t u);
  // A negative integer keeps its own kind; zero and above are unsigned, as when read from text.
  Value(std::int64_t i);
  Value(int i);
  Value(double d);
  Value(std::string s);
  Value(std::string_view s);
  Value(const char* s);
  Value(Array a);
  Value(Object o);

  static Value array();
  static Value object();

  Type type() const { return static_cast<Type>(data_.index()); }
  bool is_null() const { return type() == Type::Null; }
  bool is_bool() const { return type() == Type::Boolean; }
  bool is_number() const;
  bool is_integer() const { return type() == Type::Unsigned || type() == Type::Negative; }
  bool is_string() const { return type() == Type::String; }
  bool is_array() const { return type() == Type::Array; }
  bool is_object() const { return type() == Type::Object; }

  // Accessors; each requires the matching type.
  bool as_bool() const { return std::get<bool>(data_); }
  std::uint64_t as_unsigned() const { return std::get<std::uint64_t>(data_); }
  std::int64_t as_negative() const { return std::get<std::int64_t>(data_); }
  double as_float() const { return std::get<double>(data_); }
  // Any number as a double (an integer converted to the nearest double).
  double as_double() const;
  const std::string& as_string() const { return std::get<std::string>(data_); }
  const Array& items() const;
  Array& items();
  const Object& members() const;
  Object& members();

  // The value of the last member named `key`, or nullptr (also when this is not an object).
  const Value* find(std::string_view key) const;

  // Building: append an element or a member (no ordering or de-duplication is done).
  Value& push_back(Value v);
  Value& add(std::string key, Value v);

  // Where the value starts and ends in the text it was parsed from.
  Position start;
  Position end;

  // In a tree read_text gave with a fault: a container that the fault left open.
  bool cut_short() const { return start.known() && !end.known(); }

 private:
  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> data_;
};

struct Member {
  std::string key;
  Position key_end;  // the key's closing quotation mark
  Value value;

  // In a tree read_text gave with a fault: the key was read, the fault came before its value.
  bool value_missing() const { return key_end.known() && !value.start.known(); }
};

// Defined here, where Member is complete.
inline Value::Value() = default;
inline Value::Value(std::nullptr_t) {}
inline Value::Value(bool b) : data_(b) {}
inline Value::Value(std::uint64_t u) : data_(u) {}
inline Value::Value(int i) : Value(static_cast<std::int64_t>(i)) {}
inline Value::Value(double d) : data_(d) {}
inline Value::Value(std::string s) : data_(std::move(s)) {}
inline Value::Value(std::string_view s) : data_(std::string(s)) {}
inline Value::Value(const char* s) : data_(std::string(s)) {}
inline Value::Value(Array a) : data_(std::move(a)) {}
inline Value::Value(Object o) : data_(std::move(o)) {}
inline Value Value::array() { return Value(Array{}); }
inline Value Value::object() { return Value(Object{}); }
inline const Value::Array& Value::items() const { return std::get<Array>(data_); }
inline Value::Array& Value::items() { return std::get<Array>(data_); }
inline const Value::Object& Value::members() const { return std::get<Object>(data_); }
inline Value::Object& Value::members() { return std::get<Object>(data_); }

// Strict reading of file text: exactly one value with optional blanks, tabs, line feeds and
// carriage returns around it; no byte-order mark; UTF-8 only; numbers that overflow a double
// refused; nesting at most kMaxDepth deep. Faults end with " at line L column C", except
// invalid UTF-8, which fails with "stream did not contain valid UTF-8".
inline constexpr int kMaxDepth = 128;
Result<Value> parse_text(std::string_view text);

// parse_text that keeps what it read before a fault, so that a record reader can report a
// fault of its own that comes earlier in the text. After a fault, `value` holds the values
// read before it: the containers still open have an unknown end (Value::cut_short), a member
// whose value was not reached keeps its key (Member::value_missing), and an array element
// that was not reached is left out. `value` has an unknown start when nothing was read.
struct TextRead {
  Value value;
  std::optional<std::string> fault;
};
TextRead read_text(std::string_view text);

// parse_text, then the payload form: members sorted by key bytes, a repeated key keeping its
// later value, positions cleared. Used for what the pages send.
Result<Value> parse_payload(std::string_view text);

// The payload form of a tree.
Value to_payload(Value v);

// "null", "boolean `true`", "integer `5`", "floating point `5.0`", "string \"x\"", "sequence",
// "map": how a reader's fault names the value it found.
std::string describe_unexpected(const Value& v);

}  // namespace ostrel::json
