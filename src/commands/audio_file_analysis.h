#pragma once
// The two analysis commands outside the page's two phases: `extract_waveform`
// (a min/max overview of any width) and `analyze_audio_file` (header facts,
// loudness, peaks and a 200-bucket overview of the whole file). Both stream
// the file in blocks, and neither touches the cache.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "analysis/result_json.h"
#include "app/app_context.h"
#include "app/command_call.h"
#include "parser/metadata.h"
#include "support/json_codec.h"

namespace tarn2::commands {

void extract_waveform(AppContext& ctx, const CommandCall& call, Reply& reply);
void analyze_audio_file(AppContext& ctx, const CommandCall& call, Reply& reply);

// The overview is made with the file's own channel count whatever `channels`
// says, and `target_width` is capped at the file's frame count (and at 2^24
// buckets over all channels), so neither a caller's numbers nor a header's
// claimed length can over-read the buffer or reserve without bound. Ends at
// its next block with an error once `stop` is raised (the process is ending).
tl::expected<audio_core::analysis::WaveformPeaks, AppError> extract_waveform_task(
    const std::string& path, uint32_t channels, uint32_t target_width, const std::atomic<bool>* stop = nullptr);

struct FileInfoJson {
  std::string file_type;
  uint32_t sample_rate = 0;
  uint16_t bit_depth = 0;
  uint16_t channels = 0;
  double duration = 0.0;
  std::string encoding;
  uint64_t total_samples = 0;
  uint64_t data_offset = 0;
  std::optional<uint64_t> loop_start_sample;
  std::optional<uint64_t> loop_end_sample;
  std::optional<uint32_t> channel_mask;
  std::optional<audio_core::parser::MetadataSummary> metadata;
  uint32_t bit_rate = 0;
};

struct LoudnessJson {
  double integrated_lufs = 0.0;
  double true_peak_dbtp = 0.0;
  double sample_peak_db = 0.0;
};

struct AnalysisTimings {
  double file_read_ms = 0.0;
  double parse_ms = 0.0;
  double sample_extract_ms = 0.0;
  double analysis_ms = 0.0;
  double total_ms = 0.0;
};

struct FileAnalysisReply {
  FileInfoJson file_info;
  LoudnessJson loudness;
  audio_core::analysis::WaveformPeaks waveform;
  AnalysisTimings timing_ms;
};

// Ends at its next block with an error once `stop` is raised (the process is ending).
tl::expected<FileAnalysisReply, AppError> analyze_audio_file_task(const std::string& path,
                                                                  const std::atomic<bool>* stop = nullptr);

}  // namespace tarn2::commands

template <>
struct support::RecordTraits<tarn2::commands::FileInfoJson> {
  using R = tarn2::commands::FileInfoJson;
  static constexpr std::string_view name = "FileInfoJson";
  static inline const auto fields = std::make_tuple(
      support::required("fileType", &R::file_type), support::required("sampleRate", &R::sample_rate),
      support::required("bitDepth", &R::bit_depth), support::required("channels", &R::channels),
      support::required("duration", &R::duration), support::required("encoding", &R::encoding),
      support::required("totalSamples", &R::total_samples), support::required("dataOffset", &R::data_offset),
      support::optional("loopStartSample", &R::loop_start_sample),
      support::optional("loopEndSample", &R::loop_end_sample),
      support::optional("channelMask", &R::channel_mask).omitted(support::Omit::WhenNone),
      support::optional("metadata", &R::metadata).omitted(support::Omit::WhenNone),
      support::required("bitRate", &R::bit_rate));
};

template <>
struct support::RecordTraits<tarn2::commands::LoudnessJson> {
  using R = tarn2::commands::LoudnessJson;
  static constexpr std::string_view name = "LoudnessResult";
  static inline const auto fields = std::make_tuple(support::required("integratedLufs", &R::integrated_lufs),
                                                    support::required("truePeakDbtp", &R::true_peak_dbtp),
                                                    support::required("samplePeakDb", &R::sample_peak_db));
};

template <>
struct support::RecordTraits<tarn2::commands::AnalysisTimings> {
  using R = tarn2::commands::AnalysisTimings;
  static constexpr std::string_view name = "AnalysisTimings";
  static inline const auto fields = std::make_tuple(
      support::required("fileReadMs", &R::file_read_ms), support::required("parseMs", &R::parse_ms),
      support::required("sampleExtractMs", &R::sample_extract_ms), support::required("analysisMs", &R::analysis_ms),
      support::required("totalMs", &R::total_ms));
};

template <>
struct support::RecordTraits<tarn2::commands::FileAnalysisReply> {
  using R = tarn2::commands::FileAnalysisReply;
  static constexpr std::string_view name = "FileAnalysisReply";
  static inline const auto fields = std::make_tuple(
      support::required("fileInfo", &R::file_info), support::required("loudness", &R::loudness),
      support::required("waveform", &R::waveform), support::required("timingMs", &R::timing_ms));
};
