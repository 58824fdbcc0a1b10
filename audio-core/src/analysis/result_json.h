/*
 * Defines the records that carry an analysis result as JSON, together with the tables that map
 * their members to JSON keys. The conversion functions fill the records from the analysers' own
 * types, and the write and read functions pass them through the codec layer, which finds the keys
 * in the RecordTraits specialisations at the end. CacheStatus has a Codec of its own because it
 * travels as a word and not as a record. A new member has to be added both to its struct and to
 * the matching field table, or it will not appear in the JSON.
 */
#pragma once
// The analysis result as the page receives it and as the cache's text columns
// hold its silence and anomaly parts.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/anomaly.h"
#include "analysis/streaming.h"
#include "analysis/waveform.h"
#include "support/json_codec.h"

namespace audio_core::analysis {

struct AnomalyEventJson {
  // Comes either from the event's own kind or from the list it was found in, depending on which
  // conversion function built the record.
  std::string anomaly_type;
  uint32_t channel = 0;
  uint64_t start_sample = 0;
  uint64_t end_sample = 0;
  bool operator==(const AnomalyEventJson&) const = default;
};

struct AnomalyInfoJson {
  std::vector<AnomalyEventJson> clip_events;
  std::vector<AnomalyEventJson> distortion_events;
  bool has_non_zero_cross_start = false;
  // Copied whether or not the flag before it is set, so read the flag to know if a non-zero
  // crossing was reported; the same goes for the end value.
  float non_zero_cross_start_value = 0.0f;
  bool has_non_zero_cross_end = false;
  float non_zero_cross_end_value = 0.0f;
  bool has_channel_mismatch = false;
  bool operator==(const AnomalyInfoJson&) const = default;
};

// Start is the leading silence and end the trailing one. A stream without any sound counts in full
// at both ends: 48000 silent frames give 48000 in both members, so their sum can exceed the
// stream's length.
struct SilenceInfoJson {
  // Counted in frames, not in interleaved samples: one second of silence at 48000 Hz is 48000 for
  // mono and stereo alike.
  uint64_t start_silence_samples = 0;
  uint64_t end_silence_samples = 0;
  // 0 when the silence is shorter than the reporting threshold, although the count stays: 480
  // frames at 48000 Hz last 10 ms, and with a threshold of 100 ms this holds 0 while the count
  // holds 480.
  float start_silence_ms = 0.0f;
  float end_silence_ms = 0.0f;
  bool operator==(const SilenceInfoJson&) const = default;
};

// Each part can be absent on its own. An empty level means that it was not requested or had no
// finite value, which is different from a level of 0 dB.
struct AudioAnalysisResult {
  std::optional<double> integrated_lufs;
  std::optional<double> true_peak_dbtp;
  std::optional<double> sample_peak_db;
  std::optional<WaveformPeaks> waveform;
  std::optional<SilenceInfoJson> silence_info;
  std::optional<AnomalyInfoJson> anomaly_info;
};

// The numbers are indexes into the table of status words, so a new enumerator needs a word at the
// same position.
enum class CacheStatus : uint8_t { Hit = 0, Miss = 1, Stale = 2, ConfigChanged = 3, InsufficientData = 4 };
std::string_view cache_status_word(CacheStatus status);

struct CachedAnalysisResponse {
  // Held separately from cache_status, and nothing in this struct ties the two together; whoever
  // fills the response sets both. The defaults describe a miss.
  bool cache_hit = false;
  CacheStatus cache_status = CacheStatus::Miss;
  AudioAnalysisResult result;
};

// Two hints are equal only when both size and time match. As the time is in whole seconds, a
// change within the same second that keeps the size gives an equal hint.
struct FileHint {
  uint64_t file_size = 0;
  uint64_t modified_at = 0;  // whole seconds since 1970
  bool operator==(const FileHint&) const = default;
};

// Events named by their own kind.
std::vector<AnomalyEventJson> anomaly_events_to_json(const std::vector<AnomalyEvent>& events);
// Leading values go to the start members and trailing values to the end members, with frame counts
// and milliseconds copied unchanged.
SilenceInfoJson silence_info_json(const SilenceInfo& info);
// Clip-list events are named "clip" and distortion-list events "distortion".
AnomalyInfoJson anomaly_info_json(const AnomalyInfo& info);
// Levels that are not finite (not measured, or unmeasurable) become absent.
AudioAnalysisResult to_audio_analysis_result(const StreamingAnalysisResult& analysis);

// The three writers append to `out` and do not clear it, so a caller can build a larger text
// around the result.
void write_analysis_result(const AudioAnalysisResult& result, std::string& out);
void write_cached_analysis_response(const CachedAnalysisResponse& response, std::string& out);
void write_waveform_peaks_json(const WaveformPeaks& peaks, std::string& out);

// Both readers hand a parse failure back in the Result and leave the handling to the caller; no
// default record is substituted.
support::Result<AnomalyInfoJson> read_anomaly_info_json(std::string_view text);
support::Result<SilenceInfoJson> read_silence_info_json(std::string_view text);

}  // namespace audio_core::analysis

// Writes the status as its word, never as its number, so the numeric values can change without
// altering the JSON as long as the word table follows. Both readers accept exactly the words that
// the writers produce.
template <>
struct support::Codec<audio_core::analysis::CacheStatus> {
  using T = audio_core::analysis::CacheStatus;
  static std::string expected() { return "a cache status"; }
  static Status read_text(JsonTextReader& rd, T& out);
  static Status read_value(const Json& v, T& out);
  static void write(JsonOut& o, T v) { o.string(audio_core::analysis::cache_status_word(v)); }
  static Json to_value(T v) { return Json(std::string(audio_core::analysis::cache_status_word(v))); }
};

template <>
struct support::RecordTraits<audio_core::analysis::WaveformChannel> {
  using R = audio_core::analysis::WaveformChannel;
  static constexpr std::string_view name = "WaveformChannel";
  static inline const auto fields = std::make_tuple(support::required("min", &R::min),
                                                    support::required("max", &R::max));
};

template <>
struct support::RecordTraits<audio_core::analysis::WaveformPeaks> {
  using R = audio_core::analysis::WaveformPeaks;
  static constexpr std::string_view name = "WaveformPeaks";
  static inline const auto fields = std::make_tuple(support::required("channels", &R::channels),
                                                    support::required("totalSamples", &R::total_samples),
                                                    support::required("samplesPerPeak", &R::samples_per_peak));
};

// The camelCase keys are the external names and are independent of the member names: a member can
// be renamed freely, but a changed key no longer matches text written before.
template <>
struct support::RecordTraits<audio_core::analysis::AnomalyEventJson> {
  using R = audio_core::analysis::AnomalyEventJson;
  static constexpr std::string_view name = "AnomalyEventJson";
  static inline const auto fields = std::make_tuple(
      support::required("anomalyType", &R::anomaly_type), support::required("channel", &R::channel),
      support::required("startSample", &R::start_sample), support::required("endSample", &R::end_sample));
};

// All seven members are declared required, including the two crossing values whose flags may be
// false, so the writer and read_anomaly_info_json agree on one fixed shape.
template <>
struct support::RecordTraits<audio_core::analysis::AnomalyInfoJson> {
  using R = audio_core::analysis::AnomalyInfoJson;
  static constexpr std::string_view name = "AnomalyInfoJson";
  static inline const auto fields = std::make_tuple(
      support::required("clipEvents", &R::clip_events), support::required("distortionEvents", &R::distortion_events),
      support::required("hasNonZeroCrossStart", &R::has_non_zero_cross_start),
      support::required("nonZeroCrossStartValue", &R::non_zero_cross_start_value),
      support::required("hasNonZeroCrossEnd", &R::has_non_zero_cross_end),
      support::required("nonZeroCrossEndValue", &R::non_zero_cross_end_value),
      support::required("hasChannelMismatch", &R::has_channel_mismatch));
};

// The keys say samples, but the numbers under them are the frame counts taken from SilenceInfo.
template <>
struct support::RecordTraits<audio_core::analysis::SilenceInfoJson> {
  using R = audio_core::analysis::SilenceInfoJson;
  static constexpr std::string_view name = "SilenceInfoJson";
  static inline const auto fields = std::make_tuple(support::required("startSilenceSamples", &R::start_silence_samples),
                                                    support::required("endSilenceSamples", &R::end_silence_samples),
                                                    support::required("startSilenceMs", &R::start_silence_ms),
                                                    support::required("endSilenceMs", &R::end_silence_ms));
};

// Each member is declared optional to match its std::optional type, so a result without a level is
// still a valid record.
template <>
struct support::RecordTraits<audio_core::analysis::AudioAnalysisResult> {
  using R = audio_core::analysis::AudioAnalysisResult;
  static constexpr std::string_view name = "AudioAnalysisResult";
  static inline const auto fields = std::make_tuple(
      support::optional("integratedLufs", &R::integrated_lufs), support::optional("truePeakDbtp", &R::true_peak_dbtp),
      support::optional("samplePeakDb", &R::sample_peak_db), support::optional("waveform", &R::waveform),
      support::optional("silenceInfo", &R::silence_info), support::optional("anomalyInfo", &R::anomaly_info));
};

// cacheStatus goes through the Codec specialisation above, which must be declared before this
// record is used; result nests the whole AudioAnalysisResult record.
template <>
struct support::RecordTraits<audio_core::analysis::CachedAnalysisResponse> {
  using R = audio_core::analysis::CachedAnalysisResponse;
  static constexpr std::string_view name = "CachedAnalysisResponse";
  static inline const auto fields = std::make_tuple(support::required("cacheHit", &R::cache_hit),
                                                    support::required("cacheStatus", &R::cache_status),
                                                    support::required("result", &R::result));
};

template <>
struct support::RecordTraits<audio_core::analysis::FileHint> {
  using R = audio_core::analysis::FileHint;
  static constexpr std::string_view name = "FileHint";
  static inline const auto fields = std::make_tuple(support::required("fileSize", &R::file_size),
                                                    support::required("modifiedAt", &R::modified_at));
};
