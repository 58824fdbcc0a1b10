#include "evaluator/filter_records.h"

#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include <tbb/parallel_for.h>

#include "evaluator/file_list_filter.h"

namespace audio_core::evaluator {

std::string_view to_json_name(MatchMode v) { return EnumCodec<MatchMode>::name(v); }
std::string_view to_json_name(DisplayType v) { return EnumCodec<DisplayType>::name(v); }
std::string_view to_json_name(HighlightTarget v) { return EnumCodec<HighlightTarget>::name(v); }
std::string_view to_json_name(FilterOperator v) { return EnumCodec<FilterOperator>::name(v); }

std::string expected_variants(std::span<const std::string_view> names) {
  auto quoted = [](std::string_view n) { return "`" + std::string(n) + "`"; };
  if (names.empty()) return "there are no variants";
  if (names.size() == 1) return quoted(names[0]);
  if (names.size() == 2) return quoted(names[0]) + " or " + quoted(names[1]);
  std::string out = "one of ";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += quoted(names[i]);
  }
  return out;
}

std::string unknown_variant(std::string_view found, std::span<const std::string_view> names) {
  return "unknown variant `" + std::string(found) + "`, expected " + expected_variants(names);
}

}  // namespace audio_core::evaluator

namespace support {

namespace {

using audio_core::evaluator::FileEntry;
using audio_core::evaluator::FileEvalData;
using audio_core::evaluator::FilterValue;
using audio_core::evaluator::kFilterValueTypes;

constexpr size_t kVariantCount = std::variant_size_v<FilterValue::Variant>;
static_assert(kVariantCount == kFilterValueTypes.size());

// The variant named by the "type" key's value.
Status read_type_tag(const Json& tag, size_t& index) {
  if (!tag.is_string()) return fail(json_error(invalid_type(describe_value(tag), "variant identifier")));
  const auto& name = tag.get_ref<const std::string&>();
  for (size_t i = 0; i < kFilterValueTypes.size(); ++i) {
    if (kFilterValueTypes[i] == name) {
      index = i;
      return {};
    }
  }
  return fail(json_error(audio_core::evaluator::unknown_variant(name, kFilterValueTypes)));
}

template <size_t I>
Status read_alternative(const Json& payload, FilterValue& out) {
  using Alt = std::variant_alternative_t<I, FilterValue::Variant>;
  Alt alt{};
  if (auto s = Codec<Alt>::read_value(payload, alt); !s) return s;
  out.v = std::move(alt);
  return {};
}

template <size_t... I>
Status read_payload(size_t index, const Json& payload, FilterValue& out, std::index_sequence<I...>) {
  using Reader = Status (*)(const Json&, FilterValue&);
  static constexpr Reader kReaders[] = {&read_alternative<I>...};
  return kReaders[index](payload, out);
}

Status read_payload(size_t index, const Json& payload, FilterValue& out) {
  return read_payload(index, payload, out, std::make_index_sequence<kVariantCount>{});
}

}  // namespace

Status Codec<FilterValue>::read_value(const Json& v, FilterValue& out) {
  size_t index = 0;
  if (v.is_object()) {
    const auto tag = v.find("type");
    if (tag == v.end()) return fail(json_error("missing field `type`"));
    if (auto s = read_type_tag(*tag, index); !s) return s;
    // The payload keys stand beside "type"; the payload record ignores "type".
    return read_payload(index, v, out);
  }
  if (v.is_array()) {
    if (v.empty()) return fail(json_error("missing field `type`"));
    if (auto s = read_type_tag(v[0], index); !s) return s;
    Json rest = Json::array();
    for (size_t i = 1; i < v.size(); ++i) rest.push_back(v[i]);
    return read_payload(index, rest, out);
  }
  return fail(json_error(invalid_type(describe_value(v), expected())));
}

namespace {

// The variant named by a "type" key that stands somewhere in the object at the
// reader: its other members are skipped, and a second "type" is refused.
Status find_type_tag(JsonTextReader rd, size_t& index) {
  bool seen = false;
  auto on_value = [&](std::string_view key) -> Status {
    if (key != "type") return rd.skip_value();
    if (seen) return fail(json_error("duplicate field `type`"));
    seen = true;
    if (rd.peek_ws() != '"') {
      auto found = rd.describe_found();
      if (!found) return fail(found.error());
      return fail(json_error(invalid_type(*found, "variant identifier")));
    }
    std::string name;
    if (auto s = rd.parse_string(name); !s) return s;
    return read_type_tag(Json(std::move(name)), index);
  };
  if (auto s = for_each_member(rd, on_value); !s) return s;
  if (!seen) return fail(json_error("missing field `type`"));
  return {};
}

template <size_t I>
Status read_alternative_text(JsonTextReader& rd, FilterValue& out) {
  using Alt = std::variant_alternative_t<I, FilterValue::Variant>;
  Alt alt{};
  if (auto s = Codec<Alt>::read_text(rd, alt); !s) return s;
  out.v = std::move(alt);
  return {};
}

template <size_t... I>
Status read_payload_text(size_t index, JsonTextReader& rd, FilterValue& out, std::index_sequence<I...>) {
  using Reader = Status (*)(JsonTextReader&, FilterValue&);
  static constexpr Reader kReaders[] = {&read_alternative_text<I>...};
  return kReaders[index](rd, out);
}

}  // namespace

// The payload may come before "type": the object is walked once for the tag,
// then read again from its start as the payload record, which passes over
// "type" like any key it does not know and refuses its own keys given twice.
// Errors other than syntax are placed after the whole value.
Status Codec<FilterValue>::read_text(JsonTextReader& rd, FilterValue& out) {
  const int c = rd.peek_ws();
  if (c < 0) return fail(rd.peek_error("EOF while parsing a value"));
  if (c != '{' && c != '[') return type_error_at(rd, expected());
  JsonTextReader start = rd;
  if (c == '[') {
    // The array form holds no keys; it is small, so it goes through a value.
    auto value = rd.parse_value();
    if (!value) return fail(value.error());
    if (auto s = read_value(*value, out); !s) return fail(rd.error(s.error().message));
    return {};
  }
  if (auto s = rd.check_value(); !s) return s;
  size_t index = 0;
  Status st = find_type_tag(start, index);
  if (st) st = read_payload_text(index, start, out, std::make_index_sequence<kVariantCount>{});
  if (!st) return fail(rd.error(st.error().message));
  return {};
}

void Codec<FilterValue>::write(JsonOut& o, const FilterValue& v) {
  o.begin_object();
  o.key("type");
  o.string(kFilterValueTypes[v.v.index()]);
  std::visit(
      [&](const auto& alt) {
        using Alt = std::decay_t<decltype(alt)>;
        detail::visit_fields<Alt>([&](const auto& f) {
          using T = typename std::decay_t<decltype(f)>::Type;
          o.key(f.key);
          Codec<T>::write(o, alt.*(f.member));
        });
      },
      v.v);
  o.end_object();
}

Json Codec<FilterValue>::to_value(const FilterValue& v) {
  Json obj = std::visit([](const auto& alt) { return write_to_value(alt); }, v.v);
  obj["type"] = std::string(kFilterValueTypes[v.v.index()]);
  return obj;
}

Status Codec<FileEntry>::read_value(const Json& v, FileEntry& out) {
  if (!v.is_array()) return fail(json_error(invalid_type(describe_value(v), expected())));
  if (v.empty()) return fail(json_error("invalid length 0, expected " + expected()));
  FileEntry entry;
  if (auto s = Codec<std::string>::read_value(v[0], entry.id); !s) return s;
  if (v.size() < 2) return fail(json_error("invalid length 1, expected " + expected()));
  if (auto s = Codec<FileEvalData>::read_value(v[1], entry.data); !s) return s;
  if (v.size() > 2)
    return fail(json_error("invalid length " + std::to_string(v.size()) + ", expected fewer elements in array"));
  out = std::move(entry);
  return {};
}

Status Codec<FileEntry>::read_text(JsonTextReader& rd, FileEntry& out) {
  const int c = rd.peek_ws();
  if (c < 0) return fail(rd.peek_error("EOF while parsing a value"));
  if (c != '[') return type_error_at(rd, expected());
  if (auto s = rd.enter(); !s) return s;
  rd.eat();
  FileEntry entry;
  bool first = true;
  for (size_t i = 0; i < 2; ++i) {
    auto more = rd.next_element(first);
    if (!more) return fail(more.error());
    if (!*more) {
      rd.eat();
      return fail(rd.error("invalid length " + std::to_string(i) + ", expected " + expected()));
    }
    const Status s = i == 0 ? Codec<std::string>::read_text(rd, entry.id)
                            : Codec<FileEvalData>::read_text(rd, entry.data);
    if (!s) return s;
  }
  if (auto s = rd.end_fixed_array(2); !s) return s;
  rd.leave();
  out = std::move(entry);
  return {};
}

namespace {

// Runs read_stride_at(stride) for every stride of a long list on several cores;
// each stops at its first fault, and the earliest stride's is the first in the
// text, which is the fault reading in order reports.
template <class ReadStride>
Status read_strides_in_parallel(const ArrayLayout& layout, ReadStride&& read_stride_at) {
  std::vector<std::optional<JsonError>> faults(layout.starts.size());
  tbb::parallel_for(size_t{0}, layout.starts.size(), [&](size_t stride) {
    if (auto s = read_stride_at(stride); !s) faults[stride] = std::move(s.error());
  });
  for (auto& fault : faults) {
    if (fault) return fail(std::move(*fault));
  }
  return {};
}

// The least text of a file entry: an empty id and name, zeros, and every other
// field that must be there at its shortest. Lists whose text could not hold that
// much per entry are not lists of files.
constexpr std::string_view kSmallestEntry =
    R"(["",{"name":"","size":0,"lastModified":0,"hasLoop":true,"hasClip":true,"hasDistortion":true,)"
    R"("hasNonZeroCross":true,"hasSilence":true,"hasChannelMismatch":true}])";

// The layout of a long list at the reader, when it is to be read in strides. The
// choice goes by what the text can hold, never by the entry's size in memory:
// pages leave out the fields a view style does not read, and shorter requests
// must not cost more than longer ones. Sized up front, such a list takes at most
// sizeof(FileEntry) / kSmallestEntry.size() times its text.
const ArrayLayout* long_list_here(JsonTextReader& rd) {
  const ArrayLayout* layout = rd.layout_here();
  if (layout == nullptr || layout->count < audio_core::evaluator::kParallelFilterFrom ||
      !text_holds(*layout, kSmallestEntry.size()))
    return nullptr;
  return layout;
}

}  // namespace

Status Codec<std::vector<FileEntry>>::read_text(JsonTextReader& rd, std::vector<FileEntry>& out) {
  const ArrayLayout* layout = long_list_here(rd);
  if (layout == nullptr) return VectorCodec<FileEntry>::read_text(rd, out);
  out.clear();
  out.resize(layout->count);
  auto read = read_strides_in_parallel(*layout, [&](size_t stride) {
    return read_stride(rd, *layout, stride, out.data() + stride * ArrayLayout::kStride);
  });
  if (!read) {
    out.clear();
    return read;
  }
  rd.skip_to(layout->end);
  return {};
}

void Codec<FileEntry>::write(JsonOut& o, const FileEntry& v) {
  o.begin_array();
  o.element();
  o.string(v.id);
  o.element();
  Codec<FileEvalData>::write(o, v.data);
  o.end_array();
}

Json Codec<FileEntry>::to_value(const FileEntry& v) { return Json::array({v.id, write_to_value(v.data)}); }

}  // namespace support

namespace audio_core::evaluator {

support::Status read_file_strides(support::JsonTextReader& rd, const std::function<void(size_t strides)>& prepare,
                                  const std::function<void(size_t stride, std::span<FileEntry> files)>& use) {
  const support::ArrayLayout* layout = support::long_list_here(rd);
  if (layout == nullptr) {
    std::vector<FileEntry> files;
    if (auto s = support::Codec<std::vector<FileEntry>>::read_text(rd, files); !s) return s;
    prepare(1);
    use(0, files);
    return {};
  }
  prepare(layout->starts.size());
  auto read = support::read_strides_in_parallel(*layout, [&](size_t stride) -> support::Status {
    std::vector<FileEntry> files(support::stride_size(*layout, stride));
    if (auto s = support::read_stride(rd, *layout, stride, files.data()); !s) return s;
    use(stride, files);
    return {};
  });
  if (!read) return read;
  rd.skip_to(layout->end);
  return {};
}

}  // namespace audio_core::evaluator
