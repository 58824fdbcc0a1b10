#pragma once
// AudioEngineState: what the playback commands hold for the life of the
// process: the engine command channel, the event emitter, the output device
// the user chose (empty: follow the system default) and the output backend
// through which the devices are listed.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/error_payload.h"
#include "audio_engine/engine_channel.h"
#include "audio_engine/event_emitter.h"
#include "playback/output.h"

namespace tarn2::audio_engine {

struct SelectedDevice {
  std::mutex mutex;
  std::optional<std::string> id;

  std::optional<std::string> get() {
    std::lock_guard lock(mutex);
    return id;
  }
  void set(std::optional<std::string> value) {
    std::lock_guard lock(mutex);
    id = std::move(value);
  }
};

struct AudioEngineState {
  std::shared_ptr<EngineChannel> command_sender;
  std::shared_ptr<PlaybackEventEmitter> event_emitter;
  std::shared_ptr<SelectedDevice> selected_device_id;
  std::shared_ptr<audio_core::playback::OutputBackend> backend;
};

// The error of a failed send.
commands::AppError command_send_error();

// Puts the command on the channel; the error when the engine thread has ended.
tl::expected<void, commands::AppError> send_audio_command(EngineChannel& channel, AudioCommand command);

// Makes the channel, the emitter and the empty device cell, and starts the
// audio engine thread on `backend`.
std::shared_ptr<AudioEngineState> start_audio_engine(std::shared_ptr<audio_core::playback::OutputBackend> backend);

}  // namespace tarn2::audio_engine
