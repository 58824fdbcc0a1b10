#pragma once
// The audio engine thread: owns the playback engine, executes the commands
// of the channel one by one in arrival order, reports failures as log lines
// and Error events, and ends on Dispose.
#include <memory>

#include "audio_engine/engine_channel.h"
#include "audio_engine/event_emitter.h"
#include "playback/engine.h"
#include "playback/output.h"

namespace tarn2::audio_engine {

void audio_engine_thread(std::shared_ptr<EngineChannel> channel, std::shared_ptr<PlaybackEventEmitter> emitter,
                         std::shared_ptr<audio_core::playback::OutputBackend> backend);

// Moves playback to another device (none: the default): the file, the
// position, the loop, volume, gain, speed, skip-silence and the playing or
// paused state carry over. Returns the open error when the device could not be
// opened (the caller reports it); the held engine is then the default's, or
// the old one, stopped.
tl::expected<void, std::string> engine_switch_device(std::unique_ptr<audio_core::playback::PlaybackEngine>& engine,
                                                     const std::optional<std::string>& device_id,
                                                     PlaybackEventEmitter& emitter);

}  // namespace tarn2::audio_engine
