#pragma once
// The request of an export as the page sends it: the files, what to do when an
// output name is taken, and how many files are converted at once. Decoded whole
// by the field tables before anything of the export starts.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "encoder/output_format.h"
#include "support/json_codec.h"
#include "support/json_small_types.h"

namespace tarn2::exporting {

enum class ConflictPolicy { Overwrite, Rename, Skip };

// The container of the outputs: the source's own (by its extension) or one to convert to.
enum class ExportFormat { Original, Wav, Aiff, Flac, Mp3, Aac, Ogg, M4a };

// The container that a named format writes; none for Original.
std::optional<audio_core::encoder::OutputFormat> output_format_of(ExportFormat format);

// An unknown format or bit depth does not refuse the request: it fails its own
// task, with the text as sent (see support::Named).
struct ExportFormatSettings {
  support::Named<ExportFormat> format;  // "original", or an output extension in any letter case
  std::optional<uint16_t> channels;
  std::optional<support::Named<audio_core::encoder::OutputSampleFormat>> bit_depth;
  std::optional<uint32_t> bit_rate;     // kbit/s
  std::optional<uint32_t> sample_rate;  // Hz
};

struct MetadataStripOptions {
  bool ixml = false;
  bool bwf = false;
  bool tags = false;
  bool markers = false;
  bool other = false;

  bool any() const { return ixml || bwf || tags || markers || other; }
};

struct ExportTask {
  std::string file_id;
  std::string source_path;
  std::string output_dir;
  std::string output_filename;
  ExportFormatSettings format;
  float gain_db = 0.0f;
  std::string output_subdir;  // "" for none; parts separated by "/"
  MetadataStripOptions metadata_strip;
};

struct ExportStartRequest {
  std::vector<ExportTask> tasks;
  ConflictPolicy conflict_policy = ConflictPolicy::Overwrite;
  uint64_t max_concurrent = 1;
};

}  // namespace tarn2::exporting

namespace support {

struct ConflictPolicyValues {
  static constexpr std::string_view name = "ConflictPolicy";
  static constexpr std::array<std::pair<tarn2::exporting::ConflictPolicy, std::string_view>, 3> values{{
      {tarn2::exporting::ConflictPolicy::Overwrite, "overwrite"},
      {tarn2::exporting::ConflictPolicy::Rename, "rename"},
      {tarn2::exporting::ConflictPolicy::Skip, "skip"},
  }};
};
template <>
struct Codec<tarn2::exporting::ConflictPolicy>
    : StringEnumCodec<tarn2::exporting::ConflictPolicy, ConflictPolicyValues> {};

struct ExportFormatValues {
  using F = tarn2::exporting::ExportFormat;
  static constexpr std::string_view name = "ExportFormat";
  static constexpr std::array<std::pair<F, std::string_view>, 8> values{{
      {F::Original, "original"},
      {F::Wav, "wav"},
      {F::Aiff, "aiff"},
      {F::Flac, "flac"},
      {F::Mp3, "mp3"},
      {F::Aac, "aac"},
      {F::Ogg, "ogg"},
      {F::M4a, "m4a"},
  }};
};
template <>
struct Codec<tarn2::exporting::ExportFormat> : StringEnumCodec<tarn2::exporting::ExportFormat, ExportFormatValues> {
  // "original" exactly as written; an output extension ("aif" too) in any
  // letter case, after full Unicode lower-casing.
  static bool lookup(std::string_view text, tarn2::exporting::ExportFormat& out);
};

struct ExportBitDepthValues {
  using S = audio_core::encoder::OutputSampleFormat;
  static constexpr std::string_view name = "OutputSampleFormat";
  static constexpr std::array<std::pair<S, std::string_view>, 6> values{{
      {S::Int8, "8"},
      {S::Int16, "16"},
      {S::Int24, "24"},
      {S::Int32, "32"},
      {S::Float32, "32f"},
      {S::Float64, "64f"},
  }};
};
template <>
struct Codec<audio_core::encoder::OutputSampleFormat>
    : StringEnumCodec<audio_core::encoder::OutputSampleFormat, ExportBitDepthValues> {};

template <>
struct RecordTraits<tarn2::exporting::ExportFormatSettings> {
  using R = tarn2::exporting::ExportFormatSettings;
  static constexpr std::string_view name = "ExportFormatSettings";
  static inline const auto fields = std::make_tuple(
      required("format", &R::format), optional("channels", &R::channels), optional("bitDepth", &R::bit_depth),
      optional("bitRate", &R::bit_rate), optional("sampleRate", &R::sample_rate));
};

template <>
struct RecordTraits<tarn2::exporting::MetadataStripOptions> {
  using R = tarn2::exporting::MetadataStripOptions;
  static constexpr std::string_view name = "MetadataStripOptions";
  static inline const auto fields = std::make_tuple(defaulted("ixml", &R::ixml), defaulted("bwf", &R::bwf),
                                                    defaulted("tags", &R::tags), defaulted("markers", &R::markers),
                                                    defaulted("other", &R::other));
};

template <>
struct RecordTraits<tarn2::exporting::ExportTask> {
  using R = tarn2::exporting::ExportTask;
  static constexpr std::string_view name = "ExportTask";
  static inline const auto fields = std::make_tuple(
      required("fileId", &R::file_id), required("sourcePath", &R::source_path), required("outputDir", &R::output_dir),
      required("outputFilename", &R::output_filename), required("format", &R::format), required("gainDb", &R::gain_db),
      defaulted("outputSubdir", &R::output_subdir), defaulted("metadataStrip", &R::metadata_strip));
};

template <>
struct RecordTraits<tarn2::exporting::ExportStartRequest> {
  using R = tarn2::exporting::ExportStartRequest;
  static constexpr std::string_view name = "ExportStartRequest";
  static inline const auto fields = std::make_tuple(required("tasks", &R::tasks),
                                                    required("conflictPolicy", &R::conflict_policy),
                                                    required("maxConcurrent", &R::max_concurrent));
};

}  // namespace support
