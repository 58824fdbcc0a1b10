#pragma once
// The two analyses of one file outside the list's two phases: a min/max
// overview of any width, and a report of the header's facts, loudness, peaks
// and a 200-bucket overview of the whole file. Both stream the file in blocks;
// neither holds it whole.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <tl/expected.hpp>

#include "analysis/result_json.h"
#include "decoder/errors.h"
#include "parser/errors.h"
#include "parser/metadata.h"
#include "support/io_error.h"
#include "support/json_codec.h"

namespace audio_core::analysis {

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
  std::optional<parser::MetadataSummary> metadata;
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
  WaveformPeaks waveform;
  AnalysisTimings timing_ms;
};

// Why a file could not be analysed: the step that failed and what it reported.
struct FileAnalysisError {
  enum class Step {
    FileRead,                // opening the file, or reading its header's bytes
    HeaderParse,             // the overview's header
    Parse,                   // the report's header
    ReaderCreate,            // a PCM file's sample reader
    CompressedReaderCreate,  // a compressed file's sample reader
    Extract,                 // reading or decoding the samples
    Unanalysable,            // no channels, a rate of 0, no samples
    Stopped,
  };
  using Cause = std::variant<std::string, support::IoError, parser::AudioParseError, parser::HeaderError,
                             decoder::SampleReaderError>;
  Step step = Step::Unanalysable;
  Cause cause;
};

// The overview is made with the file's own channel count whatever `channels`
// says, and `target_width` is capped at the file's frame count (and at 2^24
// buckets over all channels), so neither a caller's numbers nor a header's
// claimed length can over-read the buffer or reserve without bound. Ends at
// its next block with Step::Stopped once `stop` is raised.
tl::expected<WaveformPeaks, FileAnalysisError> extract_waveform(const std::string& path, uint32_t channels,
                                                                uint32_t target_width,
                                                                const std::atomic<bool>* stop = nullptr);

// Loudness (every channel weighted 1.0), sample and true peak and a 200-bucket
// overview in one pass, with the header's facts and the time each stage took.
// Ends at its next block with Step::Stopped once `stop` is raised.
tl::expected<FileAnalysisReply, FileAnalysisError> analyze_whole_file(const std::string& path,
                                                                      const std::atomic<bool>* stop = nullptr);

}  // namespace audio_core::analysis

template <>
struct support::RecordTraits<audio_core::analysis::FileInfoJson> {
  using R = audio_core::analysis::FileInfoJson;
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
struct support::RecordTraits<audio_core::analysis::LoudnessJson> {
  using R = audio_core::analysis::LoudnessJson;
  static constexpr std::string_view name = "LoudnessResult";
  static inline const auto fields = std::make_tuple(support::required("integratedLufs", &R::integrated_lufs),
                                                    support::required("truePeakDbtp", &R::true_peak_dbtp),
                                                    support::required("samplePeakDb", &R::sample_peak_db));
};

template <>
struct support::RecordTraits<audio_core::analysis::AnalysisTimings> {
  using R = audio_core::analysis::AnalysisTimings;
  static constexpr std::string_view name = "AnalysisTimings";
  static inline const auto fields = std::make_tuple(
      support::required("fileReadMs", &R::file_read_ms), support::required("parseMs", &R::parse_ms),
      support::required("sampleExtractMs", &R::sample_extract_ms), support::required("analysisMs", &R::analysis_ms),
      support::required("totalMs", &R::total_ms));
};

template <>
struct support::RecordTraits<audio_core::analysis::FileAnalysisReply> {
  using R = audio_core::analysis::FileAnalysisReply;
  static constexpr std::string_view name = "FileAnalysisReply";
  static inline const auto fields = std::make_tuple(
      support::required("fileInfo", &R::file_info), support::required("loudness", &R::loudness),
      support::required("waveform", &R::waveform), support::required("timingMs", &R::timing_ms));
};
