/*
 * Plain value records for what parsers find, followed by the tables that tie their members to JSON
 * keys. Parsers fill the records, and the codec in support uses the tables for writing and for
 * reading, so one entry serves both directions. Enums go through a table of words, nested records
 * through a RecordTraits of their own. A member without a table entry still takes part in
 * operator== but is lost on the way through JSON, so struct and table have to change together.
 */
#pragma once
// The descriptive metadata of an audio file (tags, information chunks, markers,
// loops, instrument and broadcast-wave data, chunks kept verbatim) and its JSON
// form. The JSON form leaves out absent fields and empty lists.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/json_codec.h"
#include "support/json_small_types.h"

namespace audio_core::parser {

// How a loop is played. The WAV conversion maps stored type 1 to PingPong, 2 to Backward and any
// other number to Forward.
enum class LoopType { Forward, PingPong, Backward };
// The container a verbatim chunk came from. The four id bytes alone do not say which one it was.
enum class ChunkFormat { Wav, Aiff };

// A named position in the audio. The WAV conversion fills the members by position, so their order
// here has to stay as it is.
struct Marker {
  // Ties the marker to its label and note in the WAV reader. Nothing here makes it unique: two cue
  // points with the same id get the same texts.
  uint32_t id = 0;
  uint64_t position = 0;  // sample frames from the start of the sample data
  // Absent when no label belongs to the marker. A label that exists but is empty gives an empty
  // string, which is a different value and is written to JSON.
  std::optional<std::string> name;
  std::optional<std::string> text;
  bool operator==(const Marker&) const = default;
};

// One loop of the sample, filled by position in the WAV conversion, so start and end must not
// trade places.
struct LoopInfo {
  LoopType loop_type = LoopType::Forward;
  // Both ends are copied as the file stores them. No order between start and end is checked, nor
  // that they lie inside the audio.
  uint64_t start = 0;
  uint64_t end = 0;
  uint32_t play_count = 0;  // 0: endless
  bool operator==(const LoopInfo&) const = default;
};

// How a sampler should map the sound to keys and velocities. The WAV conversion fills it by
// position, and several neighbours share the type uint8_t, so swapping two of them here would
// compile and silently mix up the values.
struct InstrumentInfo {
  uint8_t root_note = 0;
  int8_t fine_tune = 0;  // cents
  int16_t gain = 0;      // dB
  uint8_t key_low = 0;
  uint8_t key_high = 0;
  uint8_t velocity_low = 0;
  uint8_t velocity_high = 0;
  bool operator==(const InstrumentInfo&) const = default;
};

// Loudness figures as real numbers. WAV files hold them as signed hundredths: a stored -2300
// becomes -23.0 here. A figure the file lacks becomes 0, so 0 does not prove that it was measured.
// Equality compares floats exactly, and a record holding NaN is unequal even to itself.
struct LoudnessInfo {
  float value = 0;           // LUFS
  float range = 0;           // LU
  float max_true_peak = 0;   // dBTP
  float max_momentary = 0;   // LUFS
  float max_short_term = 0;  // LUFS
  bool operator==(const LoudnessInfo&) const = default;
};

// The data of a "bext" chunk. The plain strings are present even when empty, while the optional
// members tell apart "not given" and a value.
struct BroadcastInfo {
  std::string description;
  std::string originator;
  std::string originator_reference;
  std::string date;
  std::string time;
  // Kept in 64 bits because the chunk stores it as a 64-bit number.
  uint64_t time_reference = 0;
  uint16_t version = 0;
  std::optional<std::string> umid;
  // Absent as a whole when the file gives no loudness. The WAV reader takes the figures just from
  // chunks of version 2 or higher.
  std::optional<LoudnessInfo> loudness;
  // The WAV conversion leaves this absent when the history is empty, so an empty string does not
  // come from there.
  std::optional<std::string> coding_history;
  bool operator==(const BroadcastInfo&) const = default;
};

// A chunk no reader understood, kept so that its bytes are not lost.
struct UnknownChunk {
  // Raw bytes and not text, since an id from a file need not be printable.
  std::array<uint8_t, 4> id{};
  ChunkFormat source_format = ChunkFormat::Wav;
  std::vector<uint8_t> data;  // body without header and pad byte
  bool operator==(const UnknownChunk&) const = default;
};

// The record that the different tag sources share. Every single value is optional, so "not in the
// file" stays distinct from an empty text, and the lists express absence by being empty. It owns
// all its data and refers to no file buffer, which lets it outlive the bytes it was read from.
struct AudioMetadata {
  std::optional<std::string> title;
  std::optional<std::string> artist;
  std::optional<std::string> album;
  std::optional<std::string> copyright;
  std::optional<std::string> comment;
  std::optional<std::string> creation_date;
  std::optional<std::string> genre;
  std::optional<std::string> software;
  // Optional, so a stored number 0 is kept apart from no number.
  std::optional<uint32_t> track_number;
  std::optional<uint32_t> track_total;
  std::optional<uint32_t> disc_number;
  std::optional<uint32_t> disc_total;
  std::optional<std::string> album_artist;
  std::optional<std::string> composer;
  std::optional<std::string> lyricist;
  std::optional<std::string> performer;
  std::optional<std::string> conductor;
  std::optional<std::string> arranger;
  std::optional<std::string> producer;
  std::optional<std::string> engineer;
  std::optional<std::string> technician;
  std::optional<std::string> encoded_by;
  std::optional<std::string> publisher;
  std::optional<std::string> label;
  std::optional<std::string> isrc;
  std::optional<std::string> language;
  std::optional<std::string> license;
  std::optional<float> bpm;
  std::optional<std::string> initial_key;
  std::optional<std::string> mood;
  std::optional<std::string> grouping;
  // Three states: true, false and not given. An explicit false is written to JSON, an absent value
  // is left out.
  std::optional<bool> compilation;
  std::optional<std::string> keywords;
  std::optional<std::string> description;
  std::optional<std::string> lyrics;
  std::optional<std::string> organization;
  std::optional<std::string> location;
  std::optional<std::string> contact;
  std::optional<std::string> subject;
  std::optional<std::string> source_media;
  std::optional<std::string> archive_location;
  std::optional<std::string> commissioned;
  std::optional<std::string> cropped;
  std::optional<std::string> dimensions;
  std::optional<std::string> dots_per_inch;
  std::optional<std::string> lightness;
  std::optional<std::string> original_medium;
  std::optional<std::string> palette_setting;
  std::optional<std::string> source_form;
  // In the order of the file's cue points for WAV, which need not be the order of their positions.
  std::vector<Marker> markers;
  std::vector<LoopInfo> loops;
  std::optional<InstrumentInfo> instrument;
  std::optional<BroadcastInfo> broadcast;
  std::optional<std::string> ixml;
  // In file order, with repeated ids kept as separate entries. Equality compares the order as
  // well.
  std::vector<UnknownChunk> unknown_chunks;
  bool operator==(const AudioMetadata&) const = default;
};

// The seven texts the page shows.
struct MetadataSummary {
  std::optional<std::string> title;
  std::optional<std::string> artist;
  std::optional<std::string> comment;
  std::optional<std::string> copyright;
  std::optional<std::string> software;
  std::optional<std::string> creation_date;
  std::optional<std::string> genre;
  bool operator==(const MetadataSummary&) const = default;
};

// Appends the compact JSON object of the record.
void serialize_audio_metadata(const AudioMetadata& metadata, std::string& out);
// The record from its JSON text; absent for no text or any text that does not
// read as one (never a partial record).
std::optional<AudioMetadata> audio_metadata_from_json(const std::optional<std::string>& text);
// A deep copy: strings and lists are duplicated, so changing the clone leaves the source
// untouched.
AudioMetadata clone_audio_metadata(const AudioMetadata& metadata);

// Append the member "metadata" to an open object: null when absent.
void serialize_metadata_field(support::JsonOut& out, const std::optional<AudioMetadata>& metadata);
// Uses the same key as serialize_metadata_field, so an object takes one of the two calls; both
// would give it the key twice.
void serialize_metadata_summary(support::JsonOut& out, const std::optional<MetadataSummary>& summary);

}  // namespace audio_core::parser

namespace support {

// The words for LoopType in JSON. They are part of the stored format: renaming one makes older
// texts unreadable, while the enumerator itself can be renamed freely.
struct LoopTypeValues {
  static constexpr std::string_view name = "LoopType";
  // The count 3 has to follow the enum. A row too many does not compile, but a row too few does,
  // and leaves an entry that pairs Forward with an empty word.
  static constexpr std::array<std::pair<audio_core::parser::LoopType, std::string_view>, 3> values{{
      {audio_core::parser::LoopType::Forward, "forward"},
      {audio_core::parser::LoopType::PingPong, "pingpong"},
      {audio_core::parser::LoopType::Backward, "backward"},
  }};
};
// Specialisations like this one have to be declared before the first use that would instantiate
// the general template, so they stand ahead of the records that hold the type.
template <>
struct Codec<audio_core::parser::LoopType> : StringEnumCodec<audio_core::parser::LoopType, LoopTypeValues> {};

struct ChunkFormatValues {
  static constexpr std::string_view name = "ChunkFormat";
  // The count 2 must match the rows here too, for the same reason as in LoopTypeValues.
  static constexpr std::array<std::pair<audio_core::parser::ChunkFormat, std::string_view>, 2> values{{
      {audio_core::parser::ChunkFormat::Wav, "wav"},
      {audio_core::parser::ChunkFormat::Aiff, "aiff"},
  }};
};
template <>
struct Codec<audio_core::parser::ChunkFormat> : StringEnumCodec<audio_core::parser::ChunkFormat, ChunkFormatValues> {};

template <>
struct RecordTraits<audio_core::parser::Marker> {
  using R = audio_core::parser::Marker;
  static constexpr std::string_view name = "Marker";
  // An absent name or text leaves its key out, so a bare marker is written with id and position
  // alone.
  static inline const auto fields = std::make_tuple(required("id", &R::id), required("position", &R::position),
                                                    optional("name", &R::name).omitted(Omit::WhenNone),
                                                    optional("text", &R::text).omitted(Omit::WhenNone));
};

template <>
struct RecordTraits<audio_core::parser::LoopInfo> {
  using R = audio_core::parser::LoopInfo;
  static constexpr std::string_view name = "LoopInfo";
  // playCount is declared defaulted, unlike its required neighbours; the default in the struct is
  // 0, which means endless.
  static inline const auto fields = std::make_tuple(required("loopType", &R::loop_type), required("start", &R::start),
                                                    required("end", &R::end), defaulted("playCount", &R::play_count));
};

template <>
struct RecordTraits<audio_core::parser::InstrumentInfo> {
  using R = audio_core::parser::InstrumentInfo;
  static constexpr std::string_view name = "InstrumentInfo";
  static inline const auto fields = std::make_tuple(
      required("rootNote", &R::root_note), required("fineTune", &R::fine_tune), required("gain", &R::gain),
      required("keyLow", &R::key_low), required("keyHigh", &R::key_high), required("velocityLow", &R::velocity_low),
      required("velocityHigh", &R::velocity_high));
};

template <>
struct RecordTraits<audio_core::parser::LoudnessInfo> {
  using R = audio_core::parser::LoudnessInfo;
  static constexpr std::string_view name = "LoudnessInfo";
  static inline const auto fields = std::make_tuple(
      required("value", &R::value), required("range", &R::range), required("maxTruePeak", &R::max_true_peak),
      required("maxMomentary", &R::max_momentary), required("maxShortTerm", &R::max_short_term));
};

template <>
struct RecordTraits<audio_core::parser::BroadcastInfo> {
  using R = audio_core::parser::BroadcastInfo;
  static constexpr std::string_view name = "BroadcastInfo";
  // The required texts are written even when empty, so a reader of the JSON can count on those
  // keys.
  static inline const auto fields = std::make_tuple(
      required("description", &R::description), required("originator", &R::originator),
      required("originatorReference", &R::originator_reference), required("date", &R::date), required("time", &R::time),
      required("timeReference", &R::time_reference), required("version", &R::version),
      optional("umid", &R::umid).omitted(Omit::WhenNone), optional("loudness", &R::loudness).omitted(Omit::WhenNone),
      optional("codingHistory", &R::coding_history).omitted(Omit::WhenNone));
};

template <>
struct RecordTraits<audio_core::parser::UnknownChunk> {
  using R = audio_core::parser::UnknownChunk;
  static constexpr std::string_view name = "UnknownChunk";
  // Nothing is left out here: a chunk with an empty body still has its "data" key.
  static inline const auto fields = std::make_tuple(required("id", &R::id), required("sourceFormat", &R::source_format),
                                                    required("data", &R::data));
};

template <>
struct RecordTraits<audio_core::parser::MetadataSummary> {
  using R = audio_core::parser::MetadataSummary;
  static constexpr std::string_view name = "MetadataSummary";
  // The keys equal those AudioMetadata uses for the same texts, so a reader of either object finds
  // them under one name.
  static inline const auto fields = std::make_tuple(optional("title", &R::title).omitted(Omit::WhenNone),
                                                    optional("artist", &R::artist).omitted(Omit::WhenNone),
                                                    optional("comment", &R::comment).omitted(Omit::WhenNone),
                                                    optional("copyright", &R::copyright).omitted(Omit::WhenNone),
                                                    optional("software", &R::software).omitted(Omit::WhenNone),
                                                    optional("creationDate", &R::creation_date).omitted(Omit::WhenNone),
                                                    optional("genre", &R::genre).omitted(Omit::WhenNone));
};

namespace metadata_fields {
// Absent optional fields and empty lists are left out of the written object.
template <class R, class T>
Field<R, std::optional<T>> opt(std::string_view key, std::optional<T> R::*member) {
  return optional(key, member).omitted(Omit::WhenNone);
}
// Lists have no absent state, so emptiness takes that role: "markers" is missing from the JSON
// when there are none.
template <class R, class T>
Field<R, std::vector<T>> list(std::string_view key, std::vector<T> R::*member) {
  return defaulted(key, member).omitted(Omit::WhenEmpty);
}
}  // namespace metadata_fields

template <>
struct RecordTraits<audio_core::parser::AudioMetadata> {
  using R = audio_core::parser::AudioMetadata;
  static constexpr std::string_view name = "AudioMetadata";
  // Fixes R for the table below, so that T alone is deduced from the member. A vector passed to
  // opt, or an optional passed to list, does not compile. Both helpers must stay above the table,
  // whose initialiser can see just what is declared before it.
  template <class T>
  static Field<R, std::optional<T>> opt(std::string_view key, std::optional<T> R::*member) {
    return metadata_fields::opt(key, member);
  }
  template <class T>
  static Field<R, std::vector<T>> list(std::string_view key, std::vector<T> R::*member) {
    return metadata_fields::list(key, member);
  }
  static inline const auto fields = std::make_tuple(
      opt("title", &R::title), opt("artist", &R::artist), opt("album", &R::album), opt("copyright", &R::copyright),
      opt("comment", &R::comment), opt("creationDate", &R::creation_date), opt("genre", &R::genre),
      opt("software", &R::software), opt("trackNumber", &R::track_number), opt("trackTotal", &R::track_total),
      opt("discNumber", &R::disc_number), opt("discTotal", &R::disc_total), opt("albumArtist", &R::album_artist),
      opt("composer", &R::composer), opt("lyricist", &R::lyricist), opt("performer", &R::performer),
      opt("conductor", &R::conductor), opt("arranger", &R::arranger), opt("producer", &R::producer),
      opt("engineer", &R::engineer), opt("technician", &R::technician), opt("encodedBy", &R::encoded_by),
      opt("publisher", &R::publisher), opt("label", &R::label), opt("isrc", &R::isrc), opt("language", &R::language),
      opt("license", &R::license), opt("bpm", &R::bpm), opt("initialKey", &R::initial_key), opt("mood", &R::mood),
      opt("grouping", &R::grouping), opt("compilation", &R::compilation), opt("keywords", &R::keywords),
      opt("description", &R::description), opt("lyrics", &R::lyrics), opt("organization", &R::organization),
      opt("location", &R::location), opt("contact", &R::contact), opt("subject", &R::subject),
      opt("sourceMedia", &R::source_media), opt("archiveLocation", &R::archive_location),
      opt("commissioned", &R::commissioned), opt("cropped", &R::cropped), opt("dimensions", &R::dimensions),
      opt("dotsPerInch", &R::dots_per_inch), opt("lightness", &R::lightness),
      opt("originalMedium", &R::original_medium), opt("paletteSetting", &R::palette_setting),
      opt("sourceForm", &R::source_form), list("markers", &R::markers), list("loops", &R::loops),
      opt("instrument", &R::instrument), opt("broadcast", &R::broadcast), opt("ixml", &R::ixml),
      list("unknownChunks", &R::unknown_chunks));
};

}  // namespace support
