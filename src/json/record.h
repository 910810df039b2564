#pragma once
// Typed reading and writing on top of the value tree.
//
// Codec<T> reads a T from a Value and writes it to a Writer. A record declares its fields once
// (name, member, default) and gets both forms: an object read by field name or an array of
// the fields in declared order. A value from file text carries positions, and its faults end
// with " at line L column C"; a payload value has none, and its faults carry no position.
//
// Fault texts: "missing field `x`", "duplicate field `x`", "invalid type: {found}, expected
// {expected}", "invalid value: {found}, expected {expected}", "invalid length N, expected ...".

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/result.h"
#include "json/value.h"
#include "json/writer.h"

namespace ostrel::json {

// A reader's fault with the place it was found (unknown for payload values).
struct ReadError {
  std::string message;
  Position at;
  std::string text() const;
};

using ReadStatus = std::optional<ReadError>;  // nullopt: success

// Where a fault about a value is placed: the last byte of a scalar, the first of a container.
Position fault_position(const Value& v);

ReadError invalid_type(const Value& found, std::string_view expected);
ReadError invalid_value(const Value& found, std::string_view expected);

template <class T>
struct Codec;  // specialised per type: static ReadStatus read(const Value&, T&); static void write(Writer&, const T&)

template <>
struct Codec<double> {
  static constexpr std::string_view kExpected = "f64";
  static ReadStatus read(const Value& v, double& out);
  static void write(Writer& w, double d) { w.number(d); }
};

// The nearest 32-bit value; a magnitude beyond its range becomes infinite.
template <>
struct Codec<float> {
  static constexpr std::string_view kExpected = "f32";
  static ReadStatus read(const Value& v, float& out);
  static void write(Writer& w, float f) { w.number(f); }
};

template <>
struct Codec<std::uint64_t> {
  static constexpr std::string_view kExpected = "u64";
  static ReadStatus read(const Value& v, std::uint64_t& out);
  static void write(Writer& w, std::uint64_t u) { w.integer(u); }
};

template <>
struct Codec<std::uint32_t> {
  static constexpr std::string_view kExpected = "u32";
  static ReadStatus read(const Value& v, std::uint32_t& out);
  static void write(Writer& w, std::uint32_t u) { w.integer(static_cast<std::uint64_t>(u)); }
};

template <>
struct Codec<std::uint16_t> {
  static constexpr std::string_view kExpected = "u16";
  static ReadStatus read(const Value& v, std::uint16_t& out);
  static void write(Writer& w, std::uint16_t u) { w.integer(static_cast<std::uint64_t>(u)); }
};

template <>
struct Codec<std::int64_t> {
  static constexpr std::string_view kExpected = "i64";
  static ReadStatus read(const Value& v, std::int64_t& out);
  static void write(Writer& w, std::int64_t i) { w.integer(i); }
};

template <>
struct Codec<bool> {
  static constexpr std::string_view kExpected = "a boolean";
  static ReadStatus read(const Value& v, bool& out);
  static void write(Writer& w, bool b) { w.boolean(b); }
};

template <>
struct Codec<std::string> {
  static constexpr std::string_view kExpected = "a string";
  static ReadStatus read(const Value& v, std::string& out);
  static void write(Writer& w, const std::string& s) { w.string(s); }
};

// null (and, for record fields, an absent key) is "none".
template <class T>
struct Codec<std::optional<T>> {
  static constexpr std::string_view kExpected = Codec<T>::kExpected;
  static ReadStatus read(const Value& v, std::optional<T>& out) {
    if (v.is_null()) {
      out.reset();
      return std::nullopt;
    }
    T inner{};
    if (ReadStatus e = Codec<T>::read(v, inner)) return e;
    out = std::move(inner);
    return std::nullopt;
  }
  static void write(Writer& w, const std::optional<T>& o) {
    if (o) {
      Codec<T>::write(w, *o);
    } else {
      w.null();
    }
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static constexpr std::string_view kExpected = "a sequence";
  static ReadStatus read(const Value& v, std::vector<T>& out) {
    if (!v.is_array()) return invalid_type(v, kExpected);
    out.clear();
    out.reserve(v.items().size());
    for (const Value& item : v.items()) {
      T element{};
      if (ReadStatus e = Codec<T>::read(item, element)) return e;
      out.push_back(std::move(element));
    }
    return std::nullopt;
  }
  static void write(Writer& w, const std::vector<T>& list) {
    w.begin_array();
    for (const T& element : list) Codec<T>::write(w, element);
    w.end_array();
  }
};

// A map from text keys: members read in order, a repeated key keeping its later value.
template <class T>
struct Codec<std::map<std::string, T>> {
  static constexpr std::string_view kExpected = "a map";
  static ReadStatus read(const Value& v, std::map<std::string, T>& out) {
    if (!v.is_object()) return invalid_type(v, kExpected);
    out.clear();
    for (const Member& m : v.members()) {
      if (m.value_missing()) break;
      T element{};
      if (ReadStatus e = Codec<T>::read(m.value, element)) return e;
      out.insert_or_assign(m.key, std::move(element));
    }
    return std::nullopt;
  }
  static void write(Writer& w, const std::map<std::string, T>& map) {
    w.begin_object();
    for (const auto& [key, element] : map) {
      w.key(key);
      Codec<T>::write(w, element);
    }
    w.end_object();
  }
};

// ---- records ---------------------------------------------------------------------------

// One field of record R: its JSON name, its member and, when it has one, the value it takes
// when absent (in the array form: when the array ends before it).
template <class R, class M>
struct Field {
  std::string_view name;
  M R::*member;
  std::optional<M> fallback;
};

template <class R, class M>
Field<R, M> required(std::string_view name, M R::*member) {
  return {name, member, std::nullopt};
}

template <class R, class M, class D>
Field<R, M> defaulted(std::string_view name, M R::*member, D fallback) {
  return {name, member, M(std::move(fallback))};
}

// A record type R opts in with
//   template <> struct json::Codec<R> : json::RecordCodec<R> {
//     static constexpr std::string_view kName = "R";
//     static const auto& fields() { static const auto f = std::make_tuple(json::required(...), ...); return f; }
//   };
template <class R>
struct RecordCodec {
  static ReadStatus read(const Value& v, R& out) {
    using Self = Codec<R>;
    if (v.is_object()) return read_object(v, out, Self::fields());
    if (v.is_array()) return read_array(v, out, Self::fields());
    return invalid_type(v, "struct " + std::string(Self::kName));
  }

  static void write(Writer& w, const R& r) {
    w.begin_object();
    std::apply(
        [&](const auto&... field) {
          ((w.key(field.name), Codec<std::remove_cvref_t<decltype(r.*(field.member))>>::write(w, r.*(field.member))),
           ...);
        },
        Codec<R>::fields());
    w.end_object();
  }

 private:
  template <class Fields>
  static ReadStatus read_object(const Value& v, R& out, const Fields& fields) {
    constexpr std::size_t kCount = std::tuple_size_v<Fields>;
    bool met[kCount] = {};
    for (const Member& m : v.members()) {
      ReadStatus status;
      bool known = false;
      [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((!known && std::get<I>(fields).name == m.key
              ? (known = true, status = read_member(m, out, std::get<I>(fields), met[I]), 0)
              : 0),
         ...);
      }(std::make_index_sequence<kCount>{});
      if (status) return status;
    }
    // Cut short by a fault in the text: what the object lacks is not known yet.
    if (v.cut_short()) return std::nullopt;
    ReadStatus missing;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((missing || met[I] ? 0 : (missing = take_default(out, std::get<I>(fields), v), 0)), ...);
    }(std::make_index_sequence<kCount>{});
    return missing;
  }

  template <class M>
  static ReadStatus read_member(const Member& m, R& out, const Field<R, M>& field, bool& met) {
    // Found before the member's value is read.
    if (met) return ReadError{"duplicate field `" + std::string(field.name) + "`", m.key_end};
    met = true;
    if (m.value_missing()) return std::nullopt;
    return Codec<M>::read(m.value, out.*(field.member));
  }

  template <class M>
  static ReadStatus take_default(R& out, const Field<R, M>& field, const Value& object) {
    if (!field.fallback) return ReadError{"missing field `" + std::string(field.name) + "`", object.end};
    out.*(field.member) = *field.fallback;
    return std::nullopt;
  }

  template <class Fields>
  static ReadStatus read_array(const Value& v, R& out, const Fields& fields) {
    constexpr std::size_t kCount = std::tuple_size_v<Fields>;
    const Value::Array& items = v.items();
    ReadStatus status;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((status ? 0 : (status = read_element(items, I, out, std::get<I>(fields), v), 0)), ...);
    }(std::make_index_sequence<kCount>{});
    if (status) return status;
    if (items.size() > kCount) {
      // From text the reader expects the closing bracket after the last field.
      if (v.start.known()) return ReadError{"trailing characters", items[kCount].start};
      return ReadError{"invalid length " + std::to_string(items.size()) + ", expected fewer elements in array", {}};
    }
    return std::nullopt;
  }

  template <class M>
  static ReadStatus read_element(const Value::Array& items, std::size_t index, R& out, const Field<R, M>& field,
                                 const Value& array) {
    if (index < items.size()) return Codec<M>::read(items[index], out.*(field.member));
    if (array.cut_short()) return std::nullopt;  // the length is not known yet
    if (field.fallback) {
      out.*(field.member) = *field.fallback;
      return std::nullopt;
    }
    return ReadError{"invalid length " + std::to_string(index) + ", expected struct " + std::string(Codec<R>::kName) +
                         " with " + std::to_string(std::tuple_size_v<std::remove_cvref_t<decltype(Codec<R>::fields())>>) +
                         " elements",
                     array.end};
  }
};

// ---- entry points ------------------------------------------------------------------------

// Reads a T from file text (faults end with their position). The first fault in the text
// ends the read: a fault of the record in what was read before a syntax fault wins over it.
template <class T>
Result<T> from_text(std::string_view text) {
  TextRead read = read_text(text);
  T out{};
  if (read.value.start.known()) {
    if (ReadStatus e = Codec<T>::read(read.value, out)) return fail(e->text());
  }
  if (read.fault) return fail(std::move(*read.fault));
  return out;
}

// Reads a T from a value tree (a payload value: faults carry no position).
template <class T>
Result<T> from_value(const Value& v) {
  T out{};
  if (ReadStatus e = Codec<T>::read(v, out)) return fail(e->text());
  return out;
}

template <class T>
std::string to_compact(const T& value) {
  Writer w(Writer::Style::Compact);
  Codec<T>::write(w, value);
  return w.take();
}

template <class T>
std::string to_pretty(const T& value) {
  Writer w(Writer::Style::Pretty);
  Codec<T>::write(w, value);
  return w.take();
}

}  // namespace ostrel::json
