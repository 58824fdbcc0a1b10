#pragma once
// The engine command channel: any number of threads send AudioCommands, the
// audio engine thread receives them in arrival order. A send never blocks;
// once the engine thread has ended, every send fails and the command is dropped.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "playback/engine.h"
#include "playback/shared_state.h"

namespace tarn2::audio_engine {

namespace cmd {
struct Load {
  audio_core::playback::LoadRequest request;
  bool crossfade = false;
};
struct Play {
  std::optional<uint64_t> start_file_frame;
};
struct Stop {};
struct Pause {};
struct Resume {};
struct Seek {
  uint64_t file_frame = 0;
};
struct SetLoop {
  std::optional<uint64_t> start;
  std::optional<uint64_t> end;
  bool enabled = false;
};
struct SetVolume {
  float volume = 1.0f;
};
struct SetGain {
  float gain_db = 0.0f;
};
struct SetPlaybackSpeed {
  float speed = 1.0f;
};
struct SetSkipSilenceEnabled {
  bool enabled = false;
};
struct SetSkipSilenceSettings {
  float threshold_db = -40.0f;
  float min_duration_sec = 0.5f;
};
struct GetState {
  // Dropping the promise unanswered tells the waiting command that the engine is gone.
  std::shared_ptr<std::promise<audio_core::playback::PlaybackStateInfo>> reply;
};
struct SwitchDevice {
  std::optional<std::string> device_id;
};
struct Dispose {};
}  // namespace cmd

using AudioCommand = std::variant<cmd::Load, cmd::Play, cmd::Stop, cmd::Pause, cmd::Resume, cmd::Seek, cmd::SetLoop,
                                  cmd::SetVolume, cmd::SetGain, cmd::SetPlaybackSpeed, cmd::SetSkipSilenceEnabled,
                                  cmd::SetSkipSilenceSettings, cmd::GetState, cmd::SwitchDevice, cmd::Dispose>;

class EngineChannel {
 public:
  // False when the receiver is gone; the command is dropped.
  bool send(AudioCommand command) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      queue_.push_back(std::move(command));
    }
    ready_.notify_one();
    return true;
  }

  // Waits for the next command.
  AudioCommand receive() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return !queue_.empty(); });
    AudioCommand c = std::move(queue_.front());
    queue_.pop_front();
    return c;
  }

  // The receiver ends: later sends fail and the queued commands are dropped.
  void close() {
    std::deque<AudioCommand> dropped;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      dropped.swap(queue_);
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<AudioCommand> queue_;
  bool closed_ = false;
};

}  // namespace tarn2::audio_engine
