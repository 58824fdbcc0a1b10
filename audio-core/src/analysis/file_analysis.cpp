#include "analysis/file_analysis.h"

#include <limits>
#include <optional>
#include <span>

#include "decoder/compressed/compressed_reader.h"
#include "decoder/pcm_reader.h"

namespace audio_core::analysis {

namespace {

using decoder::SampleReaderError;

// WAV and AIFF data read through the PCM reader.
class PcmSource final : public AnalysisSource {
 public:
  explicit PcmSource(decoder::PcmFileReader reader) : reader_(std::move(reader)) {}

  tl::expected<uint64_t, SampleReaderError> read_frames(float* out, size_t capacity) override {
    return reader_.read_frames(std::span<float>(out, capacity));
  }

 private:
  decoder::PcmFileReader reader_;
};

// MP3, AAC, M4A, Ogg Vorbis and FLAC through the decoder.
class CompressedSource final : public AnalysisSource {
 public:
  explicit CompressedSource(decoder::CompressedReader reader) : reader_(std::move(reader)) {}

  tl::expected<uint64_t, SampleReaderError> read_frames(float* out, size_t capacity) override {
    return reader_.read_frames(std::span<float>(out, capacity));
  }

 private:
  decoder::CompressedReader reader_;
};

}  // namespace

bool is_compressed_file_type(std::string_view t) {
  return t == "mp3" || t == "aac" || t == "m4a" || t == "ogg" || t == "flac";
}

tl::expected<std::unique_ptr<AnalysisSource>, SampleReaderError> open_analysis_reader(const std::string& path,
                                                                                         parser::AudioHeader header) {
  if (is_compressed(header.file_type)) {
    auto reader = decoder::CompressedReader::open(path, header);
    if (!reader) return tl::unexpected(reader.error());
    return std::make_unique<CompressedSource>(std::move(*reader));
  }
  auto reader = decoder::PcmFileReader::open(path, header);
  if (!reader) return tl::unexpected(reader.error());
  return std::make_unique<PcmSource>(std::move(*reader));
}

tl::expected<StreamingAnalysisResult, StreamingAnalysisError> analyze_audio_streaming(
    const std::string& path, const StreamingAnalysisOptions& options, const parser::AudioHeader& header) {
  StreamLayout layout;
  layout.sample_rate = header.sample_rate;
  layout.channels = header.channels;
  layout.channel_mask = header.channel_mask;
  layout.total_frames = header.total_samples;
  return analyze_stream(layout, options, [&]() { return open_analysis_reader(path, header); });
}

}  // namespace audio_core::analysis
