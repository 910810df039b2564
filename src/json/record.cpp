/*
 * Implements the scalar codecs and the fault texts they share. Each read checks the value's kind
 * and range before it assigns to out, so a failed read leaves out as it was. A fault takes its
 * position from the value, and ReadError::text adds the line and column only when that position is
 * known.
 */
#include "json/record.h"

namespace ostrel::json {

std::string ReadError::text() const {
  // Payload values have no positions, so their faults are the bare message.
  if (!at.known()) return message;
  return message + " at line " + std::to_string(at.line) + " column " + std::to_string(at.column);
}

// For [1, 2] the fault sits at the opening bracket; for "abc" it sits at the closing quotation
// mark.
Position fault_position(const Value& v) { return (v.is_array() || v.is_object()) ? v.start : v.end; }

ReadError invalid_type(const Value& found, std::string_view expected) {
  return {"invalid type: " + describe_unexpected(found) + ", expected " + std::string(expected), fault_position(found)};
}

ReadError invalid_value(const Value& found, std::string_view expected) {
  return {"invalid value: " + describe_unexpected(found) + ", expected " + std::string(expected), fault_position(found)};
}

ReadStatus Codec<double>::read(const Value& v, double& out) {
  if (!v.is_number()) return invalid_type(v, kExpected);
  out = v.as_double();
  return std::nullopt;
}

ReadStatus Codec<float>::read(const Value& v, float& out) {
  if (!v.is_number()) return invalid_type(v, kExpected);
  out = static_cast<float>(v.as_double());
  return std::nullopt;
}

namespace {

// A whole number from 0 to the largest T: a negative or larger one is the wrong value, anything
// else the wrong type.
template <class T>
ReadStatus read_unsigned(const Value& v, T& out) {
  // For u32: -1 is an invalid value, 1.5 and "1" are invalid types, and 4294967296 is an invalid
  // value because it exceeds the largest u32.
  if (v.type() == Type::Negative) return invalid_value(v, Codec<T>::kExpected);
  if (v.type() != Type::Unsigned) return invalid_type(v, Codec<T>::kExpected);
  if (v.as_unsigned() > std::numeric_limits<T>::max()) return invalid_value(v, Codec<T>::kExpected);
  out = static_cast<T>(v.as_unsigned());
  return std::nullopt;
}

}  // namespace

ReadStatus Codec<std::uint64_t>::read(const Value& v, std::uint64_t& out) { return read_unsigned(v, out); }

ReadStatus Codec<std::uint32_t>::read(const Value& v, std::uint32_t& out) { return read_unsigned(v, out); }

ReadStatus Codec<std::uint16_t>::read(const Value& v, std::uint16_t& out) { return read_unsigned(v, out); }

ReadStatus Codec<std::int64_t>::read(const Value& v, std::int64_t& out) {
  // Any Negative value fits, since the parser reads anything below -9223372036854775808 as a
  // float.
  if (v.type() == Type::Negative) {
    out = v.as_negative();
    return std::nullopt;
  }
  if (v.type() != Type::Unsigned) return invalid_type(v, kExpected);
  // 9223372036854775808 is one beyond the i64 maximum, so it is an invalid value rather than an
  // invalid type.
  if (v.as_unsigned() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return invalid_value(v, kExpected);
  }
  out = static_cast<std::int64_t>(v.as_unsigned());
  return std::nullopt;
}

ReadStatus Codec<bool>::read(const Value& v, bool& out) {
  if (!v.is_bool()) return invalid_type(v, kExpected);
  out = v.as_bool();
  return std::nullopt;
}

ReadStatus Codec<std::string>::read(const Value& v, std::string& out) {
  if (!v.is_string()) return invalid_type(v, kExpected);
  out = v.as_string();
  return std::nullopt;
}

}  // namespace ostrel::json
