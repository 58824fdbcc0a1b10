#pragma once
// parse_audio_header: the header of one audio file, read on the blocking pool.
#include "app/app_context.h"
#include "app/command_call.h"

namespace tarn2::commands {

void parse_audio_header(AppContext& ctx, const CommandCall& call, Reply& reply);

}  // namespace tarn2::commands
