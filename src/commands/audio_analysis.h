#pragma once
// The analysis commands that run without the cache: `analyze_audio_loudness`
// (the whole streaming analysis of one file) and `get_detection_config_hash`.
#include <atomic>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "analysis/request.h"
#include "analysis/result_json.h"
#include "app/app_context.h"
#include "app/command_call.h"

namespace tarn2::commands {

void analyze_audio_loudness(AppContext& ctx, const CommandCall& call, Reply& reply);
void get_detection_config_hash(AppContext& ctx, const CommandCall& call, Reply& reply);

// The blocking part of analyze_audio_loudness: header, options, streaming
// analysis. Fails with the command's error text; ends early once `stop` is raised.
tl::expected<audio_core::analysis::AudioAnalysisResult, AppError> analyze_audio_loudness_task(
    const std::string& path, const std::optional<audio_core::analysis::AnalysisConfig>& analysis_config,
    const std::optional<audio_core::analysis::DetectionConfig>& detection_config,
    const std::atomic<bool>* stop = nullptr);

}  // namespace tarn2::commands
