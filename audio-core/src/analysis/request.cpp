/*
 * Turns a command's JSON arguments into optional detection and analysis records, then derives from
 * them a text that names the thresholds and a set of flags. Both deserializers go through one
 * template that keeps "no record" apart from "unreadable record". The flags are written as compact
 * JSON and come back through a reader that logs a failure and carries on with every flag false.
 */
#include "analysis/request.h"

#include <cstdio>

#include "audio_log.h"

namespace audio_core::analysis {

namespace {

template <class R>
tl::expected<std::optional<R>, support::JsonError> read_optional_argument(const support::Json& args,
                                                                          std::string_view key) {
  // Arguments that are not an object at all are treated like a missing key, not as an error.
  if (!args.is_object()) return std::optional<R>{};
  const auto it = args.find(std::string(key));
  if (it == args.end() || it->is_null()) return std::optional<R>{};
  auto rec = support::read_from_value<R>(*it);
  if (!rec) return tl::unexpected(rec.error());
  return std::optional<R>(std::move(*rec));
}

// Fixed notation with one decimal, rounded from the float's exact value.
std::string one_decimal(float v) {
  // The largest finite float has 39 integer digits, so with sign, point, one decimal and
  // terminator it needs 43 bytes and is not cut.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(v));
  return buf;
}

}  // namespace

tl::expected<std::optional<DetectionConfig>, support::JsonError> deserialize_detection_config(const support::Json& args,
                                                                                              std::string_view key) {
  return read_optional_argument<DetectionConfig>(args, key);
}

tl::expected<std::optional<AnalysisConfig>, support::JsonError> deserialize_analysis_config(const support::Json& args,
                                                                                            std::string_view key) {
  return read_optional_argument<AnalysisConfig>(args, key);
}

std::string build_detection_config_hash(const std::optional<DetectionConfig>& config) {
  if (!config) return "default";
  const DetectionConfig& c = *config;
  // A result looks like "clip:2,dist:-0.5/3,zc:-60.0/both,sil:-60.0/100.0,ch:95.0,merge:50.0";
  // changing the order, labels or rounding changes the text for the same thresholds.
  std::string out;
  out += "clip:" + std::to_string(c.clip_consecutive_samples);
  out += ",dist:" + one_decimal(c.distortion_threshold_db) + "/" + std::to_string(c.distortion_consecutive_samples);
  out += ",zc:" + one_decimal(c.non_zero_cross_threshold_db) + "/" + c.non_zero_cross_target;
  out += ",sil:" + one_decimal(c.silence_threshold_db) + "/" + one_decimal(c.silence_report_threshold_ms);
  out += ",ch:" + one_decimal(c.channel_mismatch_correlation_percent);
  out += ",merge:" + one_decimal(c.merge_interval_ms);
  return out;
}

AnalysisFlags requested_analysis_flags(const std::optional<AnalysisConfig>& config) {
  // Without a config all five stay set; a config replaces only the three levels, so silence and
  // anomaly are true either way.
  AnalysisFlags flags{true, true, true, true, true};
  if (config) {
    flags.lufs = config->lufs;
    flags.true_peak = config->true_peak;
    flags.sample_peak = config->sample_peak;
  }
  return flags;
}

std::string write_analysis_flags(const AnalysisFlags& flags) { return support::write_compact(flags); }

AnalysisFlags parse_analysis_flags(std::string_view text) {
  auto flags = support::read_from_text<AnalysisFlags>(text);
  if (flags) return *flags;
  log_event(LogLevel::Warn, kDatabaseTypesLogTarget, "AnalysisFlags のJSONパースに失敗: " + flags.error().to_string());
  return AnalysisFlags{};
}

}  // namespace audio_core::analysis
