#pragma once
// What start-up does for playback: start the engine thread on the sound
// server's output and follow its default sink, write the output devices into
// the session banner, and restore the output device saved in the settings.
#include <memory>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "audio_engine/engine_state.h"
#include "config/config_state.h"

namespace tarn2::commands {
class AppContext;
}

namespace tarn2::audio_engine {

// Starts the engine and the default-device watcher, manages AudioEngineState
// and gives the emitter the application's context.
std::shared_ptr<AudioEngineState> start_playback(commands::AppContext& ctx);

// Follows the default output: while the user has chosen no device, each real
// change of the default moves playback there.
void handle_default_device_changed(AudioEngineState& state);

// The banner's device line ("オーディオデバイス: [...]"), logged by the caller.
void log_device_banner(AudioEngineState& state);

// Sends SwitchDevice for the saved device when the list has it; logs "使用デバイス: {}".
void restore_output_device(AudioEngineState& state, const config::ConfigResult<config::AppConfig>& settings);

}  // namespace tarn2::audio_engine
