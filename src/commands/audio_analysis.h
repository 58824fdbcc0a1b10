#pragma once
// The analysis commands that run without the cache: `analyze_audio_loudness`
// (the whole streaming analysis of one file) and `get_detection_config_hash`.
#include "commands/app_context.h"
#include "commands/command_call.h"

namespace tarn2::commands {

void get_detection_config_hash(AppContext& ctx, const CommandCall& call, Reply& reply);

// Sends the analysis library's warnings to the log under their own targets.
// Idempotent; the commands call it, start-up may call it earlier.
void install_analysis_logging();

}  // namespace tarn2::commands
