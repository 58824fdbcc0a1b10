#pragma once
// What an analysis request may carry: the detection thresholds and the level
// measurements wanted, the hash text that names the thresholds, and the flags
// that record what an analysis was asked for.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "support/json_codec.h"

namespace audio_core::analysis {

struct DetectionConfig {
  bool silence_enabled = true;
  bool anomaly_enabled = true;
  uint32_t clip_consecutive_samples = 0;
  float distortion_threshold_db = 0.0f;
  uint32_t distortion_consecutive_samples = 0;
  float non_zero_cross_threshold_db = 0.0f;
  std::string non_zero_cross_target = "both";
  float silence_threshold_db = 0.0f;
  float silence_report_threshold_ms = 0.0f;
  float channel_mismatch_correlation_percent = 0.0f;
  float merge_interval_ms = 0.0f;
  bool operator==(const DetectionConfig&) const = default;
};

struct AnalysisConfig {
  bool lufs = false;
  bool true_peak = false;
  bool sample_peak = false;
  bool operator==(const AnalysisConfig&) const = default;
};

struct AnalysisFlags {
  bool lufs = false;
  bool true_peak = false;
  bool sample_peak = false;
  bool silence = false;
  bool anomaly = false;
  bool operator==(const AnalysisFlags&) const = default;
};

// The argument `key` of a command's arguments: absent or null gives no record;
// an object or an array gives the record; anything else is refused with the
// JSON reader's reason.
tl::expected<std::optional<DetectionConfig>, support::JsonError> deserialize_detection_config(
    const support::Json& args, std::string_view key = "detectionConfig");
tl::expected<std::optional<AnalysisConfig>, support::JsonError> deserialize_analysis_config(
    const support::Json& args, std::string_view key = "analysisConfig");

// "default" without a record; otherwise every threshold, floats with one decimal.
std::string build_detection_config_hash(const std::optional<DetectionConfig>& config);

AnalysisFlags requested_analysis_flags(const std::optional<AnalysisConfig>& config);

// The stored text form: one compact object of the five flags.
std::string write_analysis_flags(const AnalysisFlags& flags);
// Never fails: a text that cannot be read is reported and gives no flags.
AnalysisFlags parse_analysis_flags(std::string_view text);

inline constexpr std::string_view kDatabaseTypesLogTarget = "tarn2::database::types";

}  // namespace audio_core::analysis

template <>
struct support::RecordTraits<audio_core::analysis::DetectionConfig> {
  using R = audio_core::analysis::DetectionConfig;
  static constexpr std::string_view name = "DetectionConfig";
  static inline const auto fields = std::make_tuple(
      support::defaulted("silenceEnabled", &R::silence_enabled, true),
      support::defaulted("anomalyEnabled", &R::anomaly_enabled, true),
      support::required("clipConsecutiveSamples", &R::clip_consecutive_samples),
      support::required("distortionThresholdDb", &R::distortion_threshold_db),
      support::required("distortionConsecutiveSamples", &R::distortion_consecutive_samples),
      support::required("nonZeroCrossThresholdDb", &R::non_zero_cross_threshold_db),
      support::defaulted("nonZeroCrossTarget", &R::non_zero_cross_target, std::string("both")),
      support::required("silenceThresholdDb", &R::silence_threshold_db),
      support::required("silenceReportThresholdMs", &R::silence_report_threshold_ms),
      support::required("channelMismatchCorrelationPercent", &R::channel_mismatch_correlation_percent),
      support::required("mergeIntervalMs", &R::merge_interval_ms));
};

template <>
struct support::RecordTraits<audio_core::analysis::AnalysisConfig> {
  using R = audio_core::analysis::AnalysisConfig;
  static constexpr std::string_view name = "AnalysisConfig";
  static inline const auto fields = std::make_tuple(support::required("lufs", &R::lufs),
                                                    support::required("truePeak", &R::true_peak),
                                                    support::required("samplePeak", &R::sample_peak));
};

template <>
struct support::RecordTraits<audio_core::analysis::AnalysisFlags> {
  using R = audio_core::analysis::AnalysisFlags;
  static constexpr std::string_view name = "AnalysisFlags";
  static inline const auto fields = std::make_tuple(
      support::required("lufs", &R::lufs), support::required("truePeak", &R::true_peak),
      support::required("samplePeak", &R::sample_peak), support::required("silence", &R::silence),
      support::required("anomaly", &R::anomaly));
};
