#pragma once
// Every playback event leaves the back end here, as "audio:playback-event" to
// every window. Until the set-up step stores the application's context, events
// are dropped silently.
#include <memory>
#include <mutex>

#include "playback/events.h"

namespace tarn2::commands {
class AppContext;
}

namespace tarn2::audio_engine {

class PlaybackEventEmitter {
 public:
  void set_app_handle(commands::AppContext* ctx);
  // From the engine thread (its own Stopped and Error events).
  void emit_engine_event(const audio_core::playback::PlaybackEvent& event);
  // As an engine's event sink (Started, loop wraps, the end of a file).
  void emit_playback_event(const audio_core::playback::PlaybackEvent& event);

 private:
  void emit(const audio_core::playback::PlaybackEvent& event);
  std::mutex mutex_;
  commands::AppContext* ctx_ = nullptr;
};

}  // namespace tarn2::audio_engine
