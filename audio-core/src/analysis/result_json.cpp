/*
 * Converts the analysers' results into the JSON-facing records and writes or reads those records
 * as text. A StreamingAnalysisResult passes through to_audio_analysis_result, which drops levels
 * that are not finite and converts the silence and anomaly parts with their own functions. The
 * writers share one helper that appends to the caller's string. Cache statuses travel as words,
 * looked up in one table for both directions.
 */
#include "analysis/result_json.h"

#include <cmath>

namespace audio_core::analysis {

namespace {

// Indexed by the numeric value of CacheStatus, so the words must stay in the enumerators' order:
// "stale" is at index 2 and stands for Stale.
constexpr std::string_view kCacheStatusWords[] = {"hit", "miss", "stale", "config_changed", "insufficient_data"};

// JSON has no notation for infinity or NaN, so such a level has to become an empty optional before
// it reaches a writer.
std::optional<double> finite_level(double v) {
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

AnomalyEventJson event_json(const AnomalyEvent& e, std::string_view type) {
  return AnomalyEventJson{std::string(type), e.channel, e.start, e.end};
}

// The value is written into a JsonOut of its own and then appended, so text the caller already has
// in `out` stays in front of it.
template <class T>
void append_compact(const T& value, std::string& out) {
  support::JsonOut o(false);
  support::Codec<T>::write(o, value);
  out += o.take();
}

// The match is exact, case included. Without a match `out` is left as it was, so the caller must
// check the result first.
bool cache_status_from_word(std::string_view word, CacheStatus& out) {
  for (size_t i = 0; i < std::size(kCacheStatusWords); ++i) {
    if (kCacheStatusWords[i] == word) {
      out = static_cast<CacheStatus>(i);
      return true;
    }
  }
  return false;
}

}  // namespace

// The status must be one of the five enumerators, because it indexes the table directly. The view
// points at static text and stays valid.
std::string_view cache_status_word(CacheStatus status) { return kCacheStatusWords[static_cast<size_t>(status)]; }

std::vector<AnomalyEventJson> anomaly_events_to_json(const std::vector<AnomalyEvent>& events) {
  std::vector<AnomalyEventJson> out;
  out.reserve(events.size());
  for (const auto& e : events) out.push_back(event_json(e, anomaly_kind_name(e.kind)));
  return out;
}

SilenceInfoJson silence_info_json(const SilenceInfo& info) {
  return SilenceInfoJson{info.leading_frames, info.trailing_frames, info.leading_ms, info.trailing_ms};
}

AnomalyInfoJson anomaly_info_json(const AnomalyInfo& info) {
  AnomalyInfoJson out;
  out.clip_events.reserve(info.clip_events.size());
  for (const auto& e : info.clip_events) out.clip_events.push_back(event_json(e, "clip"));
  out.distortion_events.reserve(info.distortion_events.size());
  for (const auto& e : info.distortion_events) out.distortion_events.push_back(event_json(e, "distortion"));
  out.has_non_zero_cross_start = info.has_non_zero_cross_start;
  out.non_zero_cross_start_value = info.start_value;
  out.has_non_zero_cross_end = info.has_non_zero_cross_end;
  out.non_zero_cross_end_value = info.end_value;
  out.has_channel_mismatch = info.has_channel_mismatch;
  return out;
}

AudioAnalysisResult to_audio_analysis_result(const StreamingAnalysisResult& analysis) {
  AudioAnalysisResult r;
  r.integrated_lufs = finite_level(analysis.integrated_loudness);
  r.true_peak_dbtp = finite_level(analysis.true_peak);
  r.sample_peak_db = finite_level(analysis.sample_peak);
  r.waveform = analysis.waveform;
  // The silence and anomaly parts are set on each call, even when nothing was found; their
  // emptiness shows in their own fields.
  r.silence_info = silence_info_json(analysis.silence());
  r.anomaly_info = anomaly_info_json(analysis.anomalies);
  return r;
}

void write_analysis_result(const AudioAnalysisResult& result, std::string& out) { append_compact(result, out); }

void write_cached_analysis_response(const CachedAnalysisResponse& response, std::string& out) {
  append_compact(response, out);
}

void write_waveform_peaks_json(const WaveformPeaks& peaks, std::string& out) { append_compact(peaks, out); }

support::Result<AnomalyInfoJson> read_anomaly_info_json(std::string_view text) {
  return support::read_from_text<AnomalyInfoJson>(text);
}

support::Result<SilenceInfoJson> read_silence_info_json(std::string_view text) {
  return support::read_from_text<SilenceInfoJson>(text);
}

}  // namespace audio_core::analysis

namespace support {

// The word is read as a plain string first, so a value of another type fails with the string
// codec's error; only a string outside the table gives "unknown variant". `out` changes only on
// success.
Status Codec<audio_core::analysis::CacheStatus>::read_text(JsonTextReader& rd, T& out) {
  std::string word;
  if (auto s = Codec<std::string>::read_text(rd, word); !s) return s;
  if (!audio_core::analysis::cache_status_from_word(word, out)) return fail(rd.error("unknown variant `" + word + "`"));
  return {};
}

// Same rules as read_text for a value that is already parsed; the error is built without a reader.
Status Codec<audio_core::analysis::CacheStatus>::read_value(const Json& v, T& out) {
  std::string word;
  if (auto s = Codec<std::string>::read_value(v, word); !s) return s;
  if (!audio_core::analysis::cache_status_from_word(word, out))
    return fail(json_error("unknown variant `" + word + "`"));
  return {};
}

}  // namespace support
