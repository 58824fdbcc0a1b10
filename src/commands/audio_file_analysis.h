#pragma once
// The two analysis commands outside the page's two phases: `extract_waveform`
// (a min/max overview of any width) and `analyze_audio_file` (header facts,
// loudness, peaks and a 200-bucket overview of the whole file). Both stream
// the file in blocks, and neither touches the cache.
#include <atomic>
#include <cstdint>
#include <string>

#include <tl/expected.hpp>

#include "analysis/file_report.h"
#include "analysis/result_json.h"
#include "app/app_context.h"
#include "app/command_call.h"

namespace tarn2::commands {

void extract_waveform(AppContext& ctx, const CommandCall& call, Reply& reply);
void analyze_audio_file(AppContext& ctx, const CommandCall& call, Reply& reply);

// The analyses of audio-core with their errors rendered for the page. Both end
// at their next block with an error once `stop` is raised (the process is ending).
tl::expected<audio_core::analysis::WaveformPeaks, AppError> extract_waveform_task(
    const std::string& path, uint32_t channels, uint32_t target_width, const std::atomic<bool>* stop = nullptr);

using audio_core::analysis::AnalysisTimings;
using audio_core::analysis::FileAnalysisReply;
using audio_core::analysis::FileInfoJson;
using audio_core::analysis::LoudnessJson;

tl::expected<FileAnalysisReply, AppError> analyze_audio_file_task(const std::string& path,
                                                                  const std::atomic<bool>* stop = nullptr);

}  // namespace tarn2::commands
