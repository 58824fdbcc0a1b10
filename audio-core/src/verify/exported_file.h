#pragma once
// The check of one exported file against its source: both files read, parsed
// and decoded whole, the source gained as the export gained it and, where the
// export changed the channel count or the rate, converted the same way; then
// the sample count, the samples (by value where nothing but the container
// changed, by waveform otherwise) and the metadata, as far as both formats
// carry it, compared.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "parser/errors.h"
#include "support/io_error.h"
#include "support/json_codec.h"
#include "verify/metadata_check.h"

namespace audio_core::verify {

struct AudioVerification {
  uint64_t source_samples = 0;
  uint64_t output_samples = 0;
  uint64_t expected_samples = 0;
  bool sample_count_ok = true;
  uint64_t diff_count = 0;
  float max_diff = 0.0f;
  float avg_diff = 0.0f;
  std::optional<double> snr_db;
  bool within_tolerance = true;
};

struct ExportVerification {
  AudioVerification audio;
  MetadataVerification metadata;
  bool passed = true;
  std::vector<std::string> issues;  // the audio's, then the metadata's
};

// Why a file could not be checked: the step that failed and what it reported
// (an I/O error for the reads, a parse error for parsing and decoding, a text
// for the rest).
struct ExportCheckError {
  enum class Step {
    SourceRead,
    OutputRead,
    SourceParse,
    OutputParse,
    SourceDecode,
    OutputDecode,
    Unverifiable,  // a file with no channels or a rate of 0
    Resample,
    Stopped,
  };
  Step step = Step::Unverifiable;
  std::variant<std::string, support::IoError, parser::AudioParseError> cause;
};

// Ends early with Step::Stopped once `stop` is raised: between its steps, and
// within the long ones (decoding, the search for a time lag) at their next block.
tl::expected<ExportVerification, ExportCheckError> verify_exported_file(const std::string& source_path,
                                                                        const std::string& output_path, float gain_db,
                                                                        const std::atomic<bool>* stop = nullptr);

}  // namespace audio_core::verify

namespace support {

template <>
struct RecordTraits<audio_core::verify::AudioVerification> {
  using R = audio_core::verify::AudioVerification;
  static constexpr std::string_view name = "AudioVerification";
  static inline const auto fields = std::make_tuple(
      required("sourceSamples", &R::source_samples), required("outputSamples", &R::output_samples),
      required("expectedSamples", &R::expected_samples), required("sampleCountOk", &R::sample_count_ok),
      required("diffCount", &R::diff_count), required("maxDiff", &R::max_diff), required("avgDiff", &R::avg_diff),
      optional("snrDb", &R::snr_db), required("withinTolerance", &R::within_tolerance));
};

}  // namespace support
