#pragma once
// The seventeen playback commands. Fifteen queue one request for the audio
// engine thread and answer at once (audio_get_state waits up to 100 ms for the
// engine's answer); list_audio_devices and audio_get_debug_logs answer themselves.
#include "app/app_context.h"
#include "app/command_call.h"

namespace tarn2::commands {

void audio_load(AppContext& ctx, const CommandCall& call, Reply& reply);
void audio_play(AppContext& ctx, const CommandCall& call, Reply& reply);
void audio_pause(AppContext& ctx, const CommandCall& call, Reply& reply);
void audio_resume(AppContext& ctx, const CommandCall& call, Reply& reply);
void audio_stop(AppContext& ctx, const CommandCall& call, Reply& reply);
void audio_seek(AppContext& ctx, const CommandCall& call, Reply& reply);
void audio_set_loop(AppContext& ctx, const CommandCall& call, Reply& reply);
void audio_set_volume(AppContext& ctx, const CommandCall& call, Reply& reply);
void audio_set_gain(AppContext& ctx, const CommandCall& call, Reply& reply);
void audio_set_playback_speed(AppContext& ctx, const CommandCall& call, Reply& reply);
void audio_set_skip_silence_enabled(AppContext& ctx, const CommandCall& call, Reply& reply);
void audio_set_skip_silence_settings(AppContext& ctx, const CommandCall& call, Reply& reply);
void audio_get_state(AppContext& ctx, const CommandCall& call, Reply& reply);
void audio_get_debug_logs(AppContext& ctx, const CommandCall& call, Reply& reply);
void audio_dispose(AppContext& ctx, const CommandCall& call, Reply& reply);
void list_audio_devices(AppContext& ctx, const CommandCall& call, Reply& reply);
void set_audio_device(AppContext& ctx, const CommandCall& call, Reply& reply);

}  // namespace tarn2::commands
