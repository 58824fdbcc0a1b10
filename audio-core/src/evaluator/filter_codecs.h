/*
 * Maps the filter records to and from JSON, along two reading paths: straight from a text reader,
 * or from an already parsed value. An enumeration goes by the position of its name in an array, a
 * plain record by a tuple that ties each key to a member, and a filter value by its tag, which
 * picks the payload record to use. Reading a preset nests these: the preset's table leads to the
 * condition list, each condition to its enumerations and its tagged value. Both paths share the
 * tables and name arrays, so a change to one of these reaches both. The specializations must be
 * seen before anything uses the codecs they replace.
 */
#pragma once
// Field tables and codecs of the filter records. Included by filter_records.h;
// the generic readers and writers in support/ do the rest.
#include <array>
#include <span>
#include <string>
#include <string_view>

#include "evaluator/condition_limit.h"
#include "support/json_codec.h"

namespace audio_core::evaluator {

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`": the list after "expected" in an
// unknown-variant error.
std::string expected_variants(std::span<const std::string_view> names);
// For MatchMode and the found text "some" this gives: unknown variant `some`, expected `all` or
// `any`.
std::string unknown_variant(std::string_view found, std::span<const std::string_view> names);

// Names of an enumeration in value order; the index is the enumerator.
template <class E>
struct EnumNames;

// Positions must equal enumerator values, because reading casts the index found here and writing
// indexes by the value. "any" stands at 1 and so reads as the enumerator whose value is 1;
// swapping the two names would silently swap the meaning of stored presets.
template <>
struct EnumNames<MatchMode> {
  static constexpr std::array<std::string_view, 2> names{"all", "any"};
};
template <>
struct EnumNames<DisplayType> {
  static constexpr std::array<std::string_view, 2> names{"highlightOnly", "showMatched"};
};
template <>
struct EnumNames<HighlightTarget> {
  static constexpr std::array<std::string_view, 2> names{"row", "cell"};
};
// Thirteen names, counted from 0: "between" is 6 and "notIn" is 12. A new operator needs its name
// at the index of its enumerator, and the array size raised with it. The same array supplies the
// list of choices in the unknown-variant error.
template <>
struct EnumNames<FilterOperator> {
  static constexpr std::array<std::string_view, 13> names{
      "equal",    "notEqual",   "lessThan", "greaterThan", "lessOrEqual", "greaterOrEqual", "between",
      "contains", "startsWith", "endsWith", "matches",     "in",          "notIn"};
};

// The "type" names of FilterValue, in the order of its variant alternatives.
inline constexpr std::array<std::string_view, 9> kFilterValueTypes{
    "number", "string", "boolean", "numberList", "stringList", "numberRange", "date", "dateRange", "relativeDays"};

// An enumeration written as one of its names.
template <class E>
struct EnumCodec {
  // Used for JSON of the wrong type; a string that is merely not a known name gets the
  // unknown-variant message instead.
  static std::string expected() { return "a string"; }

  // Compares exactly, so case matters. The output is written only on a match, and a failure leaves
  // the caller's value as it was. The message is handed back through error as well as in the
  // status, because the text path needs the bare words to attach its own position.
  static support::Status from_name(std::string_view text, E& out, std::string& error) {
    const auto& names = EnumNames<E>::names;
    for (size_t i = 0; i < names.size(); ++i) {
      if (names[i] == text) {
        out = static_cast<E>(i);
        return {};
      }
    }
    error = unknown_variant(text, names);
    return support::fail(support::json_error(error));
  }

  // Looks at the first character before parsing, so a number or an object is refused as a type
  // error and not as a malformed string.
  static support::Status read_text(support::JsonTextReader& rd, E& out) {
    if (rd.peek_ws() != '"') return support::type_error_at(rd, expected());
    std::string text;
    // A fault inside the string itself, such as a missing closing quote, is passed on unchanged
    // and is never judged as a name.
    if (auto s = rd.parse_string(text); !s) return s;
    std::string error;
    if (from_name(text, out, error)) return {};
    // The status from from_name is dropped and rebuilt from its message, so that the error carries
    // the reader's position, which is by now past the name.
    return support::fail(rd.error(error));
  }
  // A parsed value has no position in a text, so the status of from_name is returned as it is.
  static support::Status read_value(const support::Json& v, E& out) {
    if (!v.is_string())
      return support::fail(support::json_error(support::invalid_type(support::describe_value(v), expected())));
    std::string error;
    return from_name(v.get_ref<const std::string&>(), out, error);
  }
  // The value must be one of the named enumerators, since it indexes the array directly. The
  // returned view points into a static array and stays valid after the call.
  static std::string_view name(E v) { return EnumNames<E>::names[static_cast<size_t>(v)]; }
  static void write(support::JsonOut& o, E v) { o.string(name(v)); }
  static support::Json to_value(E v) { return support::Json(std::string(name(v))); }
};

}  // namespace audio_core::evaluator

namespace support {

// Codecs are looked up by exact type, so each enumeration needs its own specialization; inheriting
// is enough because the members are static.
template <>
struct Codec<audio_core::evaluator::MatchMode> : audio_core::evaluator::EnumCodec<audio_core::evaluator::MatchMode> {};
template <>
struct Codec<audio_core::evaluator::DisplayType>
    : audio_core::evaluator::EnumCodec<audio_core::evaluator::DisplayType> {};
template <>
struct Codec<audio_core::evaluator::HighlightTarget>
    : audio_core::evaluator::EnumCodec<audio_core::evaluator::HighlightTarget> {};
template <>
struct Codec<audio_core::evaluator::FilterOperator>
    : audio_core::evaluator::EnumCodec<audio_core::evaluator::FilterOperator> {};

template <>
struct RecordTraits<audio_core::evaluator::HighlightStyle> {
  static constexpr std::string_view name = "HighlightStyle";
  // The order of a field tuple is part of the format: fields are written in it, and a record given
  // as an array is read by it. Append or move entries with that in mind.
  static inline const auto fields = std::make_tuple(
      optional("backgroundColor", &audio_core::evaluator::HighlightStyle::background_color).omitted(Omit::WhenNone),
      optional("textColor", &audio_core::evaluator::HighlightStyle::text_color).omitted(Omit::WhenNone));
};

// The payloads of FilterValue's variants: the keys beside "type".
template <>
struct RecordTraits<audio_core::evaluator::FilterValue::Number> {
  static constexpr std::string_view name = "variant FilterValue::Number";
  static inline const auto fields = std::make_tuple(
      required("value", &audio_core::evaluator::FilterValue::Number::value));
};
// The key "value" is shared by seven of the nine payloads, so the JSON beside the tag does not say
// which variant is meant; only "type" decides.
template <>
struct RecordTraits<audio_core::evaluator::FilterValue::String> {
  static constexpr std::string_view name = "variant FilterValue::String";
  static inline const auto fields = std::make_tuple(
      required("value", &audio_core::evaluator::FilterValue::String::value));
};
template <>
struct RecordTraits<audio_core::evaluator::FilterValue::Boolean> {
  static constexpr std::string_view name = "variant FilterValue::Boolean";
  static inline const auto fields = std::make_tuple(
      required("value", &audio_core::evaluator::FilterValue::Boolean::value));
};
template <>
struct RecordTraits<audio_core::evaluator::FilterValue::NumberList> {
  static constexpr std::string_view name = "variant FilterValue::NumberList";
  static inline const auto fields = std::make_tuple(
      required("value", &audio_core::evaluator::FilterValue::NumberList::value));
};
template <>
struct RecordTraits<audio_core::evaluator::FilterValue::StringList> {
  static constexpr std::string_view name = "variant FilterValue::StringList";
  static inline const auto fields = std::make_tuple(
      required("value", &audio_core::evaluator::FilterValue::StringList::value));
};
template <>
struct RecordTraits<audio_core::evaluator::FilterValue::NumberRange> {
  static constexpr std::string_view name = "variant FilterValue::NumberRange";
  // In array form ["numberRange", 1, 5] the tag is taken off first and the rest, [1, 5], is read
  // in this order: min becomes 1 and max 5.
  static inline const auto fields = std::make_tuple(
      required("min", &audio_core::evaluator::FilterValue::NumberRange::min),
      required("max", &audio_core::evaluator::FilterValue::NumberRange::max));
};
template <>
struct RecordTraits<audio_core::evaluator::FilterValue::Date> {
  static constexpr std::string_view name = "variant FilterValue::Date";
  static inline const auto fields = std::make_tuple(
      required("value", &audio_core::evaluator::FilterValue::Date::value));
};
template <>
struct RecordTraits<audio_core::evaluator::FilterValue::DateRange> {
  static constexpr std::string_view name = "variant FilterValue::DateRange";
  static inline const auto fields = std::make_tuple(
      required("min", &audio_core::evaluator::FilterValue::DateRange::min),
      required("max", &audio_core::evaluator::FilterValue::DateRange::max));
};
template <>
struct RecordTraits<audio_core::evaluator::FilterValue::RelativeDays> {
  static constexpr std::string_view name = "variant FilterValue::RelativeDays";
  static inline const auto fields = std::make_tuple(
      required("value", &audio_core::evaluator::FilterValue::RelativeDays::value));
};

// A FilterValue is an object whose "type" names the variant and whose other
// keys are the variant's payload. Like other records it may also come as an
// array: the type name first, then the payload in field order.
template <>
struct Codec<audio_core::evaluator::FilterValue> {
  static std::string expected() { return "internally tagged enum FilterValue"; }
  // Checks the syntax of the whole value with rd, then uses copies of the reader taken at its
  // start: one to find the tag, one to read the payload. That is why {"value":3,"type":"number"}
  // works although the tag comes last. The array form is parsed into a value and handed to
  // read_value.
  static Status read_text(JsonTextReader& rd, audio_core::evaluator::FilterValue& out);
  // An object goes to the payload record whole, with "type" ignored there; an array goes without
  // its first element. An empty array is reported as a missing `type`.
  static Status read_value(const Json& v, audio_core::evaluator::FilterValue& out);
  // The active alternative's index picks the tag, so kFilterValueTypes must follow the variant's
  // order; a reordering would write one kind under another's name.
  static void write(JsonOut& o, const audio_core::evaluator::FilterValue& v);
  static Json to_value(const audio_core::evaluator::FilterValue& v);
};

template <>
struct RecordTraits<audio_core::evaluator::FilterCondition> {
  static constexpr std::string_view name = "FilterCondition";
  // The first four keys must be present. A condition without "highlightTarget" colours the row.
  // The operator and the value's type are read independently, so this table does not check that
  // they suit each other.
  static inline const auto fields = std::make_tuple(
      required("id", &audio_core::evaluator::FilterCondition::id),
      required("field", &audio_core::evaluator::FilterCondition::field),
      required("operator", &audio_core::evaluator::FilterCondition::op),
      required("value", &audio_core::evaluator::FilterCondition::value),
      defaulted("highlight", &audio_core::evaluator::FilterCondition::highlight),
      defaulted("highlightTarget", &audio_core::evaluator::FilterCondition::highlight_target,
                audio_core::evaluator::HighlightTarget::Row),
      optional("highlightStyle", &audio_core::evaluator::FilterCondition::highlight_style).omitted(Omit::WhenNone));
};

// A view style's conditions, refused when there are more than a view style may
// hold: counted before any of them is read, so a huge list costs one pass over
// its text and nothing is judged.
template <>
struct Codec<std::vector<audio_core::evaluator::FilterCondition>> : VectorCodec<audio_core::evaluator::FilterCondition> {
  using Base = VectorCodec<audio_core::evaluator::FilterCondition>;
  static Status read_text(JsonTextReader& rd, std::vector<audio_core::evaluator::FilterCondition>& out) {
    // Anything but an array skips the count and gets its type error from the base reader.
    if (rd.peek_ws() == '[') {
      // Counting runs on a copy, so rd still stands at the opening bracket: the base reader can
      // start from there, and a too-many error is placed at the list and not behind it.
      JsonTextReader counter = rd;
      // A list that cannot even be counted is left to the reader, which names its fault.
      if (auto n = audio_core::evaluator::count_conditions(counter); n && *n > audio_core::evaluator::kMaxConditions)
        return fail(rd.peek_error(audio_core::evaluator::too_many_conditions(*n)));
    }
    return Base::read_text(rd, out);
  }
  // The size is already known here, so no counting pass is needed. A list of exactly
  // kMaxConditions is accepted on both paths; one more is refused.
  static Status read_value(const Json& v, std::vector<audio_core::evaluator::FilterCondition>& out) {
    if (v.is_array() && v.size() > audio_core::evaluator::kMaxConditions)
      return fail(json_error(audio_core::evaluator::too_many_conditions(v.size())));
    return Base::read_value(v, out);
  }
};

template <>
struct RecordTraits<audio_core::evaluator::FilterPreset> {
  static constexpr std::string_view name = "FilterPreset";
  // A preset holding just "id", "name" and "conditions" reads as highlightOnly with match mode all
  // and both times 0. The condition limit applies through the type of the conditions member, whose
  // codec is specialized above.
  static inline const auto fields = std::make_tuple(
      required("id", &audio_core::evaluator::FilterPreset::id),
      required("name", &audio_core::evaluator::FilterPreset::name),
      required("conditions", &audio_core::evaluator::FilterPreset::conditions),
      defaulted("displayType", &audio_core::evaluator::FilterPreset::display_type,
                audio_core::evaluator::DisplayType::HighlightOnly),
      defaulted("matchMode", &audio_core::evaluator::FilterPreset::match_mode, audio_core::evaluator::MatchMode::All),
      optional("rowHighlightStyle", &audio_core::evaluator::FilterPreset::row_highlight_style).omitted(Omit::WhenNone),
      defaulted("isFavorite", &audio_core::evaluator::FilterPreset::is_favorite),
      defaulted("createdAt", &audio_core::evaluator::FilterPreset::created_at, int64_t{0}),
      defaulted("updatedAt", &audio_core::evaluator::FilterPreset::updated_at, int64_t{0}));
};

template <>
struct RecordTraits<audio_core::evaluator::FileEvalData> {
  static constexpr std::string_view name = "FileEvalData";
  // The nine required keys are also spelled out in kSmallestEntry, which decides whether a long
  // list can be read in strides. Keep the two in step: if a key becomes optional here but stays
  // there, lists of very short entries fall back to reading in order, with the same result but on
  // one core.
  static inline const auto fields = std::make_tuple(
      required("name", &audio_core::evaluator::FileEvalData::name),
      optional("duration", &audio_core::evaluator::FileEvalData::duration),
      optional("sampleRate", &audio_core::evaluator::FileEvalData::sample_rate),
      optional("bitDepth", &audio_core::evaluator::FileEvalData::bit_depth),
      optional("bitRate", &audio_core::evaluator::FileEvalData::bit_rate),
      optional("channels", &audio_core::evaluator::FileEvalData::channels),
      required("size", &audio_core::evaluator::FileEvalData::size),
      required("lastModified", &audio_core::evaluator::FileEvalData::last_modified),
      optional("fileType", &audio_core::evaluator::FileEvalData::file_type),
      optional("encoding", &audio_core::evaluator::FileEvalData::encoding),
      required("hasLoop", &audio_core::evaluator::FileEvalData::has_loop),
      optional("lufs", &audio_core::evaluator::FileEvalData::lufs),
      optional("truePeak", &audio_core::evaluator::FileEvalData::true_peak),
      optional("samplePeak", &audio_core::evaluator::FileEvalData::sample_peak),
      defaulted("gain", &audio_core::evaluator::FileEvalData::gain, 0.0),
      required("hasClip", &audio_core::evaluator::FileEvalData::has_clip),
      required("hasDistortion", &audio_core::evaluator::FileEvalData::has_distortion),
      required("hasNonZeroCross", &audio_core::evaluator::FileEvalData::has_non_zero_cross),
      required("hasSilence", &audio_core::evaluator::FileEvalData::has_silence),
      required("hasChannelMismatch", &audio_core::evaluator::FileEvalData::has_channel_mismatch));
};

// [id, FileEvalData]: a pair, exactly two elements.
template <>
struct Codec<audio_core::evaluator::FileEntry> {
  // Also completes the length errors: ["a"] gives "invalid length 1, expected a tuple of size 2".
  static std::string expected() { return "a tuple of size 2"; }
  // Fills a local entry and moves it to the output only after the closing bracket is accepted, so
  // a failed read leaves the output untouched.
  static Status read_text(JsonTextReader& rd, audio_core::evaluator::FileEntry& out);
  // Elements are judged in order, before the total length: [5] fails on the id's type and not on
  // its length, and an extra third element is reported only once the first two have been read.
  static Status read_value(const Json& v, audio_core::evaluator::FileEntry& out);
  static void write(JsonOut& o, const audio_core::evaluator::FileEntry& v);
  static Json to_value(const audio_core::evaluator::FileEntry& v);
};

// A long list of files whose text is already checked is read on several cores,
// a stride of files each; the answer and the first fault are those of reading in order.
template <>
struct Codec<std::vector<audio_core::evaluator::FileEntry>> : VectorCodec<audio_core::evaluator::FileEntry> {
  // Strides are used from kParallelFilterFrom entries up, and only if the text is long enough to
  // hold that many. The output is then sized up front and each stride fills its own slice, so the
  // threads share no element. On a fault the output is emptied; the reader moves to the list's end
  // only on success.
  static Status read_text(JsonTextReader& rd, std::vector<audio_core::evaluator::FileEntry>& out);
};

template <>
struct RecordTraits<audio_core::evaluator::ConditionResult> {
  static constexpr std::string_view name = "ConditionResult";
  // The two highlight keys are left out when unset, so a reader of the reply must treat them as
  // possibly absent.
  static inline const auto fields = std::make_tuple(
      required("conditionId", &audio_core::evaluator::ConditionResult::condition_id),
      required("field", &audio_core::evaluator::ConditionResult::field),
      required("matched", &audio_core::evaluator::ConditionResult::matched),
      optional("highlightTarget", &audio_core::evaluator::ConditionResult::highlight_target).omitted(Omit::WhenNone),
      optional("highlightStyle", &audio_core::evaluator::ConditionResult::highlight_style).omitted(Omit::WhenNone));
};

template <>
struct RecordTraits<audio_core::evaluator::FilterResult> {
  static constexpr std::string_view name = "FilterResult";
  static inline const auto fields = std::make_tuple(
      required("matched", &audio_core::evaluator::FilterResult::matched),
      required("conditionResults", &audio_core::evaluator::FilterResult::condition_results));
};

template <>
struct RecordTraits<audio_core::evaluator::CellHighlight> {
  static constexpr std::string_view name = "CellHighlight";
  // Unlike HighlightStyle, these colours carry no omission rule, and neither do the row colours of
  // FileFilterResult; adding one would change the shape of the list replies.
  static inline const auto fields = std::make_tuple(optional("bg", &audio_core::evaluator::CellHighlight::bg),
                                                    optional("text", &audio_core::evaluator::CellHighlight::text));
};

template <>
struct RecordTraits<audio_core::evaluator::FileFilterResult> {
  static constexpr std::string_view name = "FileFilterResult";
  static inline const auto fields = std::make_tuple(
      required("visible", &audio_core::evaluator::FileFilterResult::visible),
      optional("rowHighlightBg", &audio_core::evaluator::FileFilterResult::row_highlight_bg),
      optional("rowHighlightText", &audio_core::evaluator::FileFilterResult::row_highlight_text),
      required("cellHighlights", &audio_core::evaluator::FileFilterResult::cell_highlights));
};

}  // namespace support
