#pragma once
// Codecs for the small integer types that metadata records hold (u8, i8, i16),
// for fixed four-byte identifiers, for enumerations written as strings, and
// for names of such an enumeration kept as sent, which the shared codec set lacks.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "support/json_codec.h"

namespace support {

inline constexpr char kU8[] = "u8";
inline constexpr char kI8[] = "i8";
inline constexpr char kI16[] = "i16";

template <>
struct Codec<uint8_t> : NumberCodec<uint8_t, UnsignedRules<uint8_t, kU8>> {};
template <>
struct Codec<int8_t> : NumberCodec<int8_t, SignedRules<int8_t, kI8>> {};
template <>
struct Codec<int16_t> : NumberCodec<int16_t, SignedRules<int16_t, kI16>> {};

// Exactly four bytes, written as an array of four numbers.
template <>
struct Codec<std::array<uint8_t, 4>> {
  using Id = std::array<uint8_t, 4>;
  static std::string expected() { return "an array of length 4"; }
  static JsonError length_error(size_t n) {
    return json_error("invalid length " + std::to_string(n) + ", expected " + expected());
  }
  static Status read_text(JsonTextReader& rd, Id& out) {
    if (rd.peek_ws() != '[') return type_error_at(rd, expected());
    if (auto s = rd.enter(); !s) return s;
    rd.eat();
    bool first = true;
    size_t n = 0;
    while (true) {
      auto more = rd.next_element(first);
      if (!more) return fail(more.error());
      if (!*more) break;
      if (n == 4) return fail(rd.error(length_error(5).message));
      if (auto s = Codec<uint8_t>::read_text(rd, out[n]); !s) return s;
      ++n;
    }
    if (n != 4) return fail(rd.error(length_error(n).message));
    if (auto s = rd.end_array(); !s) return s;
    rd.leave();
    return {};
  }
  static Status read_value(const Json& v, Id& out) {
    if (!v.is_array()) return fail(json_error(invalid_type(describe_value(v), expected())));
    if (v.size() != 4) return fail(length_error(v.size()));
    for (size_t i = 0; i < 4; ++i) {
      if (auto s = Codec<uint8_t>::read_value(v[i], out[i]); !s) return s;
    }
    return {};
  }
  static void write(JsonOut& o, const Id& id) {
    o.begin_array();
    for (const uint8_t b : id) {
      o.element();
      o.u64(b);
    }
    o.end_array();
  }
  static Json to_value(const Id& id) {
    Json arr = Json::array();
    for (const uint8_t b : id) arr.push_back(static_cast<uint64_t>(b));
    return arr;
  }
};

// An enumeration written as one of a fixed set of strings.
// Traits: static constexpr std::array<std::pair<E, std::string_view>, N> values; name.
template <class E, class Traits>
struct StringEnumCodec {
  static std::string expected() { return "enum " + std::string(Traits::name); }
  static std::string unknown(std::string_view found) {
    // Appended piece by piece: GCC 12 at -O3 misreads `literal + string` as an overlapping copy.
    std::string m = "unknown variant `";
    m += found;
    m += "`, expected one of ";
    bool first = true;
    for (const auto& [value, text] : Traits::values) {
      if (!first) m += ", ";
      first = false;
      m += '`';
      m += text;
      m += '`';
    }
    return m;
  }
  static bool lookup(std::string_view s, E& out) {
    for (const auto& [value, text] : Traits::values) {
      if (text == s) {
        out = value;
        return true;
      }
    }
    return false;
  }
  static std::string_view text_of(E e) {
    for (const auto& [value, text] : Traits::values) {
      if (value == e) return text;
    }
    return {};
  }
  // Both readers look up through Codec<E>, so that a codec built on this one
  // may accept more spellings by giving its own lookup.
  static Status read_text(JsonTextReader& rd, E& out) {
    if (rd.peek_ws() != '"') return type_error_at(rd, expected());
    std::string s;
    if (auto st = rd.parse_string(s); !st) return st;
    if (!Codec<E>::lookup(s, out)) return fail(rd.error(unknown(s)));
    return {};
  }
  static Status read_value(const Json& v, E& out) {
    if (!v.is_string()) return fail(json_error(invalid_type(describe_value(v), expected())));
    const auto s = v.get<std::string>();
    if (!Codec<E>::lookup(s, out)) return fail(json_error(unknown(s)));
    return {};
  }
  static void write(JsonOut& o, E e) { o.string(text_of(e)); }
  static Json to_value(E e) { return Json(std::string(text_of(e))); }
};

// A name of an enumeration value as a request sent it, for a request that is
// read whole before its parts are judged one by one: any string reads (with
// the errors of a plain string field), `value` is the value it names by
// Codec<E>::lookup, and an unknown name is refused where it is used, with the
// text as sent.
template <class E>
struct Named {
  std::string text;
  std::optional<E> value;  // none when the text names no value

  Named() = default;
  Named(std::string sent) : text(std::move(sent)) {
    E found{};
    if (Codec<E>::lookup(text, found)) value = found;
  }
  Named(const char* sent) : Named(std::string(sent)) {}
};

template <class E>
struct Codec<Named<E>> {
  static std::string expected() { return Codec<std::string>::expected(); }
  static Status read_text(JsonTextReader& rd, Named<E>& out) {
    std::string s;
    if (auto st = Codec<std::string>::read_text(rd, s); !st) return st;
    out = Named<E>(std::move(s));
    return {};
  }
  static Status read_value(const Json& v, Named<E>& out) {
    std::string s;
    if (auto st = Codec<std::string>::read_value(v, s); !st) return st;
    out = Named<E>(std::move(s));
    return {};
  }
  static void write(JsonOut& o, const Named<E>& n) { Codec<std::string>::write(o, n.text); }
  static Json to_value(const Named<E>& n) { return Codec<std::string>::to_value(n.text); }
};

}  // namespace support
