/*
 * Joins a file on disk to the stream analysis. The layout is copied from a header parsed
 * beforehand, and the samples come from the decoder's reader, wrapped as an AnalysisSource so that
 * the analysis depends on that interface alone.
 */
#include "analysis/file_analysis.h"

#include <limits>
#include <optional>
#include <span>

#include "decoder/sample_reader.h"

namespace audio_core::analysis {

namespace {

using decoder::SampleReaderError;

// Either sample reader as an analysis source.
class ReaderSource final : public AnalysisSource {
 public:
  explicit ReaderSource(decoder::SampleReader reader) : reader_(std::move(reader)) {}

  tl::expected<uint64_t, SampleReaderError> read_frames(float* out, size_t capacity) override {
    return reader_.read_frames(std::span<float>(out, capacity));
  }

 private:
  decoder::SampleReader reader_;
};

}  // namespace

bool is_compressed_file_type(std::string_view t) {
  return t == "mp3" || t == "aac" || t == "m4a" || t == "ogg" || t == "flac";
}

tl::expected<std::unique_ptr<AnalysisSource>, SampleReaderError> open_analysis_reader(const std::string& path,
                                                                                      parser::AudioHeader header) {
  auto reader = decoder::open_sample_reader(path, header);
  if (!reader) return tl::unexpected(reader.error());
  // The source takes over the reader, so the two share one lifetime.
  return std::make_unique<ReaderSource>(std::move(*reader));
}

tl::expected<StreamingAnalysisResult, StreamingAnalysisError> analyze_audio_streaming(
    const std::string& path, const StreamingAnalysisOptions& options, const parser::AudioHeader& header) {
  StreamLayout layout;
  layout.sample_rate = header.sample_rate;
  layout.channels = header.channels;
  layout.channel_mask = header.channel_mask;
  layout.total_frames = header.total_samples;
  // Opening is left to a callback, so analyze_stream decides when it happens and receives a
  // failure to open as a SampleReaderError. The lambda holds references to `path` and `header` and
  // is valid only during this call.
  return analyze_stream(layout, options, [&]() { return open_analysis_reader(path, header); });
}

}  // namespace audio_core::analysis
