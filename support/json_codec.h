#pragma once
// Reading and writing values and records through one codec per type. A record
// is described once by a field table (RecordTraits); the generic code here reads
// it from text or from a value tree and writes it compact, indented or as a
// value, with the error texts the page and the settings file rely on.
//
// Each Codec<T> provides:
//   static std::string expected();                        // "a string", "u32", "struct X"
//   static Status read_text(JsonTextReader&, T&);
//   static Status read_value(const Json&, T&);           // errors carry no position
//   static void write(JsonOut&, const T&);
//   static Json to_value(const T&);
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "support/json_reader.h"
#include "support/json_write.h"

namespace support {

template <class T, class Enable = void>
struct Codec;

// Text reader: reports the value at hand as the wrong type.
inline Status type_error_at(JsonTextReader& rd, std::string_view expected) {
  auto found = rd.describe_found();
  if (!found) return fail(found.error());
  return fail(rd.error(invalid_type(*found, expected)));
}

// ---- scalars ---------------------------------------------------------------

template <>
struct Codec<bool> {
  static std::string expected() { return "a boolean"; }
  static Status read_text(JsonTextReader& rd, bool& out) {
    const int c = rd.peek_ws();
    if (c == 't' || c == 'f') {
      auto v = rd.parse_bool();
      if (!v) return fail(v.error());
      out = *v;
      return {};
    }
    return type_error_at(rd, expected());
  }
  static Status read_value(const Json& v, bool& out) {
    if (!v.is_boolean()) return fail(json_error(invalid_type(describe_value(v), expected())));
    out = v.get<bool>();
    return {};
  }
  static void write(JsonOut& o, bool v) { o.boolean(v); }
  static Json to_value(bool v) { return Json(v); }
};

// Shared by every numeric codec: text and value readers reduce to a JsonNumber.
template <class T, class Rules>
struct NumberCodec {
  static std::string expected() { return Rules::expected(); }
  static Status read_text(JsonTextReader& rd, T& out) {
    const int c = rd.peek_ws();
    if (c < 0) return fail(rd.peek_error("EOF while parsing a value"));
    if (c == '-' || (c >= '0' && c <= '9')) {
      auto n = rd.parse_number();
      if (!n) return fail(n.error());
      auto s = Rules::convert(*n, out);
      if (!s) return fail(rd.error(s.error().message));
      return {};
    }
    auto found = rd.describe_found();
    if (!found) return fail(found.error());
    return fail(rd.error(invalid_type(*found, expected())));
  }
  static Status read_value(const Json& v, T& out) {
    JsonNumber n;
    if (v.is_number_unsigned()) {
      n.kind = JsonNumber::Kind::Unsigned;
      n.u = v.get<uint64_t>();
    } else if (v.is_number_integer()) {
      const auto i = v.get<int64_t>();
      if (i >= 0) {
        n.kind = JsonNumber::Kind::Unsigned;
        n.u = static_cast<uint64_t>(i);
      } else {
        n.kind = JsonNumber::Kind::Signed;
        n.i = i;
      }
    } else if (v.is_number_float()) {
      n.kind = JsonNumber::Kind::Float;
      n.f = v.get<double>();
    } else {
      return fail(json_error(invalid_type(describe_value(v), expected())));
    }
    return Rules::convert(n, out);
  }
  static void write(JsonOut& o, T v) { Rules::write(o, v); }
  static Json to_value(T v) { return Rules::to_value(v); }
};

// Unsigned integers within [0, Max]; fractions are a type error, range a value error.
template <class T, const char* Name>
struct UnsignedRules {
  static std::string expected() { return Name; }
  static Status convert(const JsonNumber& n, T& out) {
    switch (n.kind) {
      case JsonNumber::Kind::Unsigned:
        if (n.u > std::numeric_limits<T>::max()) return fail(json_error(invalid_value(describe_number(n), Name)));
        out = static_cast<T>(n.u);
        return {};
      case JsonNumber::Kind::Signed: return fail(json_error(invalid_value(describe_number(n), Name)));
      case JsonNumber::Kind::Float: break;
    }
    return fail(json_error(invalid_type(describe_number(n), Name)));
  }
  static void write(JsonOut& o, T v) { o.u64(v); }
  static Json to_value(T v) { return Json(static_cast<uint64_t>(v)); }
};

template <class T, const char* Name>
struct SignedRules {
  static std::string expected() { return Name; }
  static Status convert(const JsonNumber& n, T& out) {
    switch (n.kind) {
      case JsonNumber::Kind::Unsigned:
        if (n.u > static_cast<uint64_t>(std::numeric_limits<T>::max()))
          return fail(json_error(invalid_value(describe_number(n), Name)));
        out = static_cast<T>(n.u);
        return {};
      case JsonNumber::Kind::Signed:
        if (n.i < std::numeric_limits<T>::min()) return fail(json_error(invalid_value(describe_number(n), Name)));
        out = static_cast<T>(n.i);
        return {};
      case JsonNumber::Kind::Float: break;
    }
    return fail(json_error(invalid_type(describe_number(n), Name)));
  }
  static void write(JsonOut& o, T v) { o.i64(v); }
  static Json to_value(T v) { return Json(static_cast<int64_t>(v)); }
};

template <class T, const char* Name>
struct FloatRules {
  static std::string expected() { return Name; }
  static Status convert(const JsonNumber& n, T& out) {
    switch (n.kind) {
      case JsonNumber::Kind::Unsigned: out = static_cast<T>(n.u); break;
      case JsonNumber::Kind::Signed: out = static_cast<T>(n.i); break;
      case JsonNumber::Kind::Float: out = static_cast<T>(n.f); break;
    }
    return {};
  }
  static void write(JsonOut& o, T v) {
    if constexpr (std::is_same_v<T, float>) {
      o.f32(v);
    } else {
      o.f64(v);
    }
  }
  static Json to_value(T v) {
    if (!std::isfinite(v)) return Json(nullptr);
    return Json(static_cast<double>(v));
  }
};

inline constexpr char kU16[] = "u16";
inline constexpr char kU32[] = "u32";
inline constexpr char kU64[] = "u64";
inline constexpr char kI32[] = "i32";
inline constexpr char kI64[] = "i64";
inline constexpr char kF32[] = "f32";
inline constexpr char kF64[] = "f64";
inline constexpr char kUsize[] = "usize";

template <>
struct Codec<uint16_t> : NumberCodec<uint16_t, UnsignedRules<uint16_t, kU16>> {};
template <>
struct Codec<uint32_t> : NumberCodec<uint32_t, UnsignedRules<uint32_t, kU32>> {};
template <>
struct Codec<uint64_t> : NumberCodec<uint64_t, UnsignedRules<uint64_t, kU64>> {};
template <>
struct Codec<int32_t> : NumberCodec<int32_t, SignedRules<int32_t, kI32>> {};
template <>
struct Codec<int64_t> : NumberCodec<int64_t, SignedRules<int64_t, kI64>> {};
template <>
struct Codec<float> : NumberCodec<float, FloatRules<float, kF32>> {};
template <>
struct Codec<double> : NumberCodec<double, FloatRules<double, kF64>> {};

// A size argument: the same as u64 but named "usize" in errors.
struct Usize {
  size_t value = 0;
  bool operator==(const Usize&) const = default;
};
struct UsizeRules {
  static std::string expected() { return kUsize; }
  static Status convert(const JsonNumber& n, Usize& out) {
    return UnsignedRules<size_t, kUsize>::convert(n, out.value);
  }
  static void write(JsonOut& o, Usize v) { o.u64(v.value); }
  static Json to_value(Usize v) { return Json(static_cast<uint64_t>(v.value)); }
};
template <>
struct Codec<Usize> : NumberCodec<Usize, UsizeRules> {};

template <>
struct Codec<std::string> {
  static std::string expected() { return "a string"; }
  static Status read_text(JsonTextReader& rd, std::string& out) {
    if (rd.peek_ws() == '"') {
      out.clear();
      return rd.parse_string(out);
    }
    return type_error_at(rd, expected());
  }
  static Status read_value(const Json& v, std::string& out) {
    if (!v.is_string()) return fail(json_error(invalid_type(describe_value(v), expected())));
    out = v.get<std::string>();
    return {};
  }
  static void write(JsonOut& o, const std::string& v) { o.string(v); }
  static Json to_value(const std::string& v) { return Json(v); }
};

// Any JSON value, kept as a tree (nesting counted when read from text).
template <>
struct Codec<Json> {
  static std::string expected() { return "any valid JSON value"; }
  static Status read_text(JsonTextReader& rd, Json& out) {
    auto v = rd.parse_value();
    if (!v) return fail(v.error());
    out = std::move(*v);
    return {};
  }
  static Status read_value(const Json& v, Json& out) {
    out = v;
    return {};
  }
  static void write(JsonOut& o, const Json& v) { o.value(v); }
  static Json to_value(const Json& v) { return v; }
};

// ---- containers ------------------------------------------------------------

template <class T>
struct Codec<std::optional<T>> {
  static std::string expected() { return Codec<T>::expected(); }
  static Status read_text(JsonTextReader& rd, std::optional<T>& out) {
    if (rd.peek_ws() == 'n') {
      if (auto s = rd.parse_null(); !s) return s;
      out.reset();
      return {};
    }
    T value{};
    if (auto s = Codec<T>::read_text(rd, value); !s) return s;
    out = std::move(value);
    return {};
  }
  static Status read_value(const Json& v, std::optional<T>& out) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    T value{};
    if (auto s = Codec<T>::read_value(v, value); !s) return s;
    out = std::move(value);
    return {};
  }
  static void write(JsonOut& o, const std::optional<T>& v) {
    if (v) {
      Codec<T>::write(o, *v);
    } else {
      o.null();
    }
  }
  static Json to_value(const std::optional<T>& v) { return v ? Codec<T>::to_value(*v) : Json(nullptr); }
};

// A list, read in text order. A list of records whose text is already checked
// is sized at once from its layout when that costs no more than its text.
template <class T>
struct VectorCodec {
  static std::string expected() { return "a sequence"; }
  static Status read_text(JsonTextReader& rd, std::vector<T>& out) {
    if (rd.peek_ws() != '[') return type_error_at(rd, expected());
    if (auto s = rd.enter(); !s) return s;
    out.clear();
    if (const ArrayLayout* layout = rd.layout_here(); layout && fits_in_text(*layout)) out.reserve(layout->count);
    rd.eat();
    bool first = true;
    while (true) {
      auto more = rd.next_element(first);
      if (!more) return fail(more.error());
      if (!*more) break;
      T item{};
      if (auto s = Codec<T>::read_text(rd, item); !s) return s;
      out.push_back(std::move(item));
    }
    if (auto s = rd.end_array(); !s) return s;
    rd.leave();
    return {};
  }
  static Status read_value(const Json& v, std::vector<T>& out) {
    if (!v.is_array()) return fail(json_error(invalid_type(describe_value(v), expected())));
    out.clear();
    out.reserve(v.size());
    for (const auto& e : v) {
      T item{};
      if (auto s = Codec<T>::read_value(e, item); !s) return s;
      out.push_back(std::move(item));
    }
    return {};
  }
  static void write(JsonOut& o, const std::vector<T>& v) {
    if constexpr (std::is_same_v<T, float>) {
      o.f32_array(v);  // waveforms: thousands of values, laid out in one pass
    } else {
      o.begin_array();
      for (const auto& e : v) {
        o.element();
        Codec<T>::write(o, e);
      }
      o.end_array();
    }
  }
  static Json to_value(const std::vector<T>& v) {
    Json arr = Json::array();
    for (const auto& e : v) arr.push_back(Codec<T>::to_value(e));
    return arr;
  }
  // A hostile "[0,0,...]" read as a list of large records must not allocate
  // for all of them before the first one fails.
  static bool fits_in_text(const ArrayLayout& layout) { return layout.count * sizeof(T) <= layout.end - layout.begin; }
};

template <class T>
struct Codec<std::vector<T>> : VectorCodec<T> {};

// True when the array's text is long enough to hold its `count` elements at
// `smallest` bytes each, the least text one valid element can take, with the
// commas between them. A list that cannot be what it claims is left to the reader
// in order, which stops at its first fault before anything is sized for the rest.
inline bool text_holds(const ArrayLayout& layout, size_t smallest) {
  const size_t text = layout.end - layout.begin;  // "[" to "]"
  return layout.count <= text / (smallest + 1);
}

// The number of elements in one stride of a long array whose layout is known.
inline size_t stride_size(const ArrayLayout& layout, size_t stride) {
  return std::min(ArrayLayout::kStride, layout.count - stride * ArrayLayout::kStride);
}

// One stride of a long array whose layout is known (see ArrayLayout), read into
// out[0 .. stride_size): strides can be read on several cores.
template <class T>
Status read_stride(const JsonTextReader& at_array, const ArrayLayout& layout, size_t stride, T* out) {
  JsonTextReader rd = at_array.inside(layout.starts[stride]);
  const size_t n = stride_size(layout, stride);
  for (size_t k = 0; k < n; ++k) {
    if (k > 0) {
      bool not_first = false;
      if (auto more = rd.next_element(not_first); !more) return fail(more.error());
    }
    if (auto s = Codec<T>::read_text(rd, out[k]); !s) return s;
  }
  return {};
}

template <class T>
struct Codec<std::map<std::string, T>> {
  static std::string expected() { return "a map"; }
  static Status read_text(JsonTextReader& rd, std::map<std::string, T>& out) {
    if (rd.peek_ws() != '{') return type_error_at(rd, expected());
    out.clear();
    auto on_key = [&](std::string_view key) -> Status {
      if (rd.refuses_repeated_keys() && out.contains(std::string(key)))
        return fail(rd.error("duplicate field `" + std::string(key) + "`"));
      return {};
    };
    return for_each_member(rd, on_key, [&](std::string_view key) -> Status {
      T item{};
      if (auto s = Codec<T>::read_text(rd, item); !s) return s;
      out.insert_or_assign(std::string(key), std::move(item));  // a file may repeat a key: the last counts
      return {};
    });
  }
  static Status read_value(const Json& v, std::map<std::string, T>& out) {
    if (!v.is_object()) return fail(json_error(invalid_type(describe_value(v), expected())));
    out.clear();
    for (const auto& [k, e] : v.items()) {
      T item{};
      if (auto s = Codec<T>::read_value(e, item); !s) return s;
      out.emplace(k, std::move(item));
    }
    return {};
  }
  static void write(JsonOut& o, const std::map<std::string, T>& v) {
    o.begin_object();
    for (const auto& [k, e] : v) {
      o.key(k);
      Codec<T>::write(o, e);
    }
    o.end_object();
  }
  static Json to_value(const std::map<std::string, T>& v) {
    Json obj = Json::object();
    for (const auto& [k, e] : v) obj[k] = Codec<T>::to_value(e);
    return obj;
  }
};

// ---- records ---------------------------------------------------------------

// What a reader does when a field's key is missing.
enum class Presence {
  Required,   // "missing field `key`"
  Defaulted,  // takes the field's absent value
  Optional,   // becomes none (std::optional fields only)
};

// When a writer leaves a field out. Settings records write every field; some
// records of the page omit absent or empty ones.
enum class Omit {
  Never,
  WhenNone,   // an empty std::optional
  WhenEmpty,  // an empty std::optional, text, list or map
};

template <class R, class T>
struct Field {
  using Record = R;
  using Type = T;
  std::string_view key;
  T R::*member;
  Presence presence = Presence::Required;
  T absent{};
  std::string_view alias{};
  Omit omit = Omit::Never;

  constexpr Field with_alias(std::string_view a) const {
    Field f = *this;
    f.alias = a;
    return f;
  }
  constexpr Field omitted(Omit o) const {
    Field f = *this;
    f.omit = o;
    return f;
  }
};

template <class R, class T>
Field<R, T> required(std::string_view key, T R::*member) {
  return Field<R, T>{key, member, Presence::Required, T{}, {}, Omit::Never};
}

template <class R, class T, class V>
Field<R, T> defaulted(std::string_view key, T R::*member, V absent) {
  return Field<R, T>{key, member, Presence::Defaulted, T(std::move(absent)), {}, Omit::Never};
}

// A field whose absent value is the type's own default (false, 0, "", empty list).
template <class R, class T>
Field<R, T> defaulted(std::string_view key, T R::*member) {
  return Field<R, T>{key, member, Presence::Defaulted, T{}, {}, Omit::Never};
}

template <class R, class T>
Field<R, std::optional<T>> optional(std::string_view key, std::optional<T> R::*member) {
  return Field<R, std::optional<T>>{key, member, Presence::Optional, std::nullopt, {}, Omit::Never};
}

// Specialise for every record:
//   template <> struct support::RecordTraits<MyRecord> {
//     static constexpr std::string_view name = "MyRecord";
//     static inline const auto fields = std::make_tuple(support::required("a", &MyRecord::a), ...);
//   };
template <class R>
struct RecordTraits;

template <class R, class = void>
struct IsRecord : std::false_type {};
template <class R>
struct IsRecord<R, std::void_t<decltype(RecordTraits<R>::name)>> : std::true_type {};

namespace detail {

template <class R>
constexpr size_t field_count() {
  return std::tuple_size_v<std::decay_t<decltype(RecordTraits<R>::fields)>>;
}

// Calls fn(field, index) for each field in declaration order; stops at the first
// failed Status and returns it.
template <class R, class Fn>
Status for_each_field(Fn&& fn) {
  Status result;
  std::apply(
      [&](const auto&... f) {
        size_t i = 0;
        ((result ? (result = fn(f, i++), void()) : void()), ...);
      },
      RecordTraits<R>::fields);
  return result;
}

template <class R, class Fn>
void visit_fields(Fn&& fn) {
  std::apply([&](const auto&... f) { (fn(f), ...); }, RecordTraits<R>::fields);
}

template <class T>
bool is_empty_value(const T& v, Omit omit) {
  if (omit == Omit::Never) return false;
  if constexpr (requires { v.has_value(); }) {
    if (!v.has_value()) return true;
    if (omit == Omit::WhenEmpty) {
      if constexpr (requires { v->empty(); }) return v->empty();
    }
    return false;
  } else if constexpr (requires { v.empty(); }) {
    return omit == Omit::WhenEmpty && v.empty();
  } else {
    return false;
  }
}

}  // namespace detail

// Field number for a key (aliases included), or the field count for no field.
template <class R>
size_t field_index(std::string_view key) {
  // Built once per record type; records are read per file in long lists, so a
  // key costs one hash lookup rather than a walk over the fields.
  static const auto index = [] {
    std::unordered_map<std::string_view, size_t> map;
    size_t i = 0;
    detail::visit_fields<R>([&](const auto& f) {
      map.emplace(f.key, i);
      if (!f.alias.empty()) map.emplace(f.alias, i);
      ++i;
    });
    return map;
  }();
  auto it = index.find(key);
  return it == index.end() ? detail::field_count<R>() : it->second;
}

namespace detail {

// The main keys of a record in field order.
template <class R>
const std::array<std::string_view, field_count<R>()>& main_keys() {
  static const auto keys = [] {
    std::array<std::string_view, field_count<R>()> out{};
    size_t i = 0;
    visit_fields<R>([&](const auto& f) { out[i++] = f.key; });
    return out;
  }();
  return keys;
}

// Field number for a key, trying first the field after the one just read:
// writers nearly always give the fields in their table's order.
template <class R>
size_t next_field_index(std::string_view key, size_t guess) {
  const auto& keys = main_keys<R>();
  if (guess < keys.size() && keys[guess].size() == key.size()) {
    // Keys are a few bytes long: compared here rather than by a library call
    // for every key of every record in a long list.
    const std::string_view expected = keys[guess];
    size_t i = 0;
    while (i < key.size() && expected[i] == key[i]) ++i;
    if (i == key.size()) return guess;
  }
  return field_index<R>(key);
}

}  // namespace detail

template <class R>
std::string record_expected() {
  return "struct " + std::string(RecordTraits<R>::name);
}

template <class R>
std::string record_array_expected() {
  constexpr size_t n = detail::field_count<R>();
  return record_expected<R>() + " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
}

namespace detail {

// Settles the fields that the input did not give; `missing` builds the error.
template <class R, class MakeError>
Status settle_fields(R& rec, const std::array<bool, field_count<R>()>& seen, MakeError&& missing) {
  return for_each_field<R>([&](const auto& f, size_t i) -> Status {
    if (seen[i]) return {};
    switch (f.presence) {
      case Presence::Required: return fail(missing("missing field `" + std::string(f.key) + "`"));
      case Presence::Defaulted: rec.*(f.member) = f.absent; return {};
      case Presence::Optional: rec.*(f.member) = f.absent; return {};
    }
    return {};
  });
}

template <class R, size_t I>
Status read_member_text_at(JsonTextReader& rd, R& rec) {
  const auto& f = std::get<I>(RecordTraits<R>::fields);
  using T = typename std::decay_t<decltype(f)>::Type;
  return Codec<T>::read_text(rd, rec.*(f.member));
}

template <class R, size_t I>
Status read_member_value_at(const Json& v, R& rec) {
  const auto& f = std::get<I>(RecordTraits<R>::fields);
  using T = typename std::decay_t<decltype(f)>::Type;
  return Codec<T>::read_value(v, rec.*(f.member));
}

template <class R, size_t... I>
auto text_readers(std::index_sequence<I...>) {
  return std::array<Status (*)(JsonTextReader&, R&), sizeof...(I)>{&read_member_text_at<R, I>...};
}

template <class R, size_t... I>
auto value_readers(std::index_sequence<I...>) {
  return std::array<Status (*)(const Json&, R&), sizeof...(I)>{&read_member_value_at<R, I>...};
}

template <class R>
Status read_member_text(JsonTextReader& rd, R& rec, size_t index) {
  static const auto readers = text_readers<R>(std::make_index_sequence<field_count<R>()>());
  return readers[index](rd, rec);
}

template <class R>
Status read_member_value(const Json& v, R& rec, size_t index) {
  static const auto readers = value_readers<R>(std::make_index_sequence<field_count<R>()>());
  return readers[index](v, rec);
}

template <class R>
std::string_view main_key(size_t index) {
  std::string_view key;
  size_t i = 0;
  visit_fields<R>([&](const auto& f) {
    if (i++ == index) key = f.key;
  });
  return key;
}

template <class R>
Status read_record_object_text(JsonTextReader& rd, R& out) {
  constexpr size_t n = field_count<R>();
  R rec{};
  std::array<bool, n> seen{};
  size_t idx = n;
  size_t guess = 0;
  auto on_key = [&](std::string_view key) -> Status {
    idx = next_field_index<R>(key, guess);
    guess = idx + 1;
    if (idx == n) return {};
    if (seen[idx]) return fail(rd.error("duplicate field `" + std::string(main_key<R>(idx)) + "`"));
    seen[idx] = true;
    return {};
  };
  auto on_value = [&](std::string_view) -> Status {
    if (idx == n) return rd.skip_value();
    return read_member_text(rd, rec, idx);
  };
  if (auto s = for_each_member(rd, on_key, on_value); !s) return s;
  if (auto s = settle_fields(rec, seen, [&](std::string m) { return rd.error(std::move(m)); }); !s) return s;
  out = std::move(rec);
  return {};
}

template <class R>
Status read_record_array_text(JsonTextReader& rd, R& out) {
  constexpr size_t n = field_count<R>();
  if (auto s = rd.enter(); !s) return s;
  rd.eat();
  R rec{};
  bool first = true;
  bool ended = false;
  std::optional<JsonError> short_error;
  Status st = for_each_field<R>([&](const auto& f, size_t i) -> Status {
    using T = typename std::decay_t<decltype(f)>::Type;
    if (!ended) {
      auto more = rd.next_element(first);
      if (!more) return fail(more.error());
      ended = !*more;
      if (!ended) return Codec<T>::read_text(rd, rec.*(f.member));
    }
    if (f.presence == Presence::Defaulted) {
      rec.*(f.member) = f.absent;
      return {};
    }
    short_error = json_error("invalid length " + std::to_string(i) + ", expected " + record_array_expected<R>());
    return fail(*short_error);
  });
  if (!st && !short_error) return st;
  if (auto s = rd.end_fixed_array(n); !s) return s;
  rd.leave();
  if (short_error) return fail(rd.error(short_error->message));
  out = std::move(rec);
  return {};
}

}  // namespace detail

template <class R>
struct Codec<R, std::enable_if_t<IsRecord<R>::value>> {
  static std::string expected() { return record_expected<R>(); }

  static Status read_text(JsonTextReader& rd, R& out) {
    const int c = rd.peek_ws();
    if (c == '{') return detail::read_record_object_text(rd, out);
    if (c == '[') return detail::read_record_array_text(rd, out);
    if (c < 0) return fail(rd.peek_error("EOF while parsing a value"));
    return type_error_at(rd, expected());
  }

  static Status read_value(const Json& v, R& out) {
    constexpr size_t n = detail::field_count<R>();
    R rec{};
    if (v.is_object()) {
      std::array<bool, n> seen{};
      for (const auto& [k, e] : v.items()) {
        const size_t idx = field_index<R>(k);
        if (idx == n) continue;
        if (seen[idx]) return fail(json_error("duplicate field `" + std::string(detail::main_key<R>(idx)) + "`"));
        seen[idx] = true;
        if (auto s = detail::read_member_value(e, rec, idx); !s) return s;
      }
      if (auto s = detail::settle_fields(rec, seen, [](std::string m) { return json_error(std::move(m)); }); !s)
        return s;
    } else if (v.is_array()) {
      Status st = detail::for_each_field<R>([&](const auto& f, size_t i) -> Status {
        using T = typename std::decay_t<decltype(f)>::Type;
        if (i < v.size()) return Codec<T>::read_value(v[i], rec.*(f.member));
        if (f.presence == Presence::Defaulted) {
          rec.*(f.member) = f.absent;
          return {};
        }
        return fail(json_error("invalid length " + std::to_string(i) + ", expected " + record_array_expected<R>()));
      });
      if (!st) return st;
      if (v.size() > n)
        return fail(json_error("invalid length " + std::to_string(v.size()) + ", expected fewer elements in array"));
    } else {
      return fail(json_error(invalid_type(describe_value(v), expected())));
    }
    out = std::move(rec);
    return {};
  }

  static void write(JsonOut& o, const R& rec) {
    o.begin_object();
    detail::visit_fields<R>([&](const auto& f) {
      using T = typename std::decay_t<decltype(f)>::Type;
      const T& value = rec.*(f.member);
      if (detail::is_empty_value(value, f.omit)) return;
      o.key(f.key);
      Codec<T>::write(o, value);
    });
    o.end_object();
  }

  static Json to_value(const R& rec) {
    Json obj = Json::object();
    detail::visit_fields<R>([&](const auto& f) {
      using T = typename std::decay_t<decltype(f)>::Type;
      const T& value = rec.*(f.member);
      if (detail::is_empty_value(value, f.omit)) return;
      obj[std::string(f.key)] = Codec<T>::to_value(value);
    });
    return obj;
  }
};

// ---- entry points ----------------------------------------------------------

// A whole document: the value, then only white space.
template <class T>
Result<T> read_from_text(std::string_view text) {
  JsonTextReader rd(text);
  T value{};
  if (auto s = Codec<T>::read_text(rd, value); !s) return fail(s.error());
  if (auto s = rd.end(); !s) return fail(s.error());
  return value;
}

template <class T>
Result<T> read_from_value(const Json& v) {
  T value{};
  if (auto s = Codec<T>::read_value(v, value); !s) return fail(s.error());
  return value;
}

template <class T>
std::string write_compact(const T& value) {
  JsonOut o(false);
  Codec<T>::write(o, value);
  return o.take();
}

template <class T>
std::string write_pretty(const T& value) {
  JsonOut o(true);
  Codec<T>::write(o, value);
  return o.take();
}

template <class T>
Json write_to_value(const T& value) {
  return Codec<T>::to_value(value);
}

}  // namespace support
