#pragma once
// The streaming analysis of a file on disk: its samples come from the PCM
// reader (WAV, AIFF) or the compressed reader, opened from the file's header.
#include <memory>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "analysis/errors.h"
#include "analysis/streaming.h"
#include "decoder/errors.h"
#include "parser/header.h"

namespace audio_core::analysis {

// "mp3", "aac", "m4a", "ogg" and "flac", byte for byte.
bool is_compressed_file_type(std::string_view file_type);

// The reader for the header's file type, as a sample source.
tl::expected<std::unique_ptr<AnalysisSource>, decoder::SampleReaderError> open_analysis_reader(
    const std::string& path, parser::AudioHeader header);

// One pass over the file.
tl::expected<StreamingAnalysisResult, StreamingAnalysisError> analyze_audio_streaming(
    const std::string& path, const StreamingAnalysisOptions& options, const parser::AudioHeader& header);

}  // namespace audio_core::analysis
