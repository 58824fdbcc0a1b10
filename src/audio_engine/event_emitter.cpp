#include "audio_engine/event_emitter.h"

#include "app/app_context.h"

namespace tarn2::audio_engine {

namespace {
// The windows that may listen; an event goes to each that exists.
constexpr const char* kWindows[] = {"main", "help", "splashscreen"};
}  // namespace

void PlaybackEventEmitter::set_app_handle(commands::AppContext* ctx) {
  std::lock_guard lock(mutex_);
  ctx_ = ctx;
}

void PlaybackEventEmitter::emit_engine_event(const audio_core::playback::PlaybackEvent& event) { emit(event); }

void PlaybackEventEmitter::emit_playback_event(const audio_core::playback::PlaybackEvent& event) { emit(event); }

void PlaybackEventEmitter::emit(const audio_core::playback::PlaybackEvent& event) {
  std::lock_guard lock(mutex_);
  if (ctx_ == nullptr || ctx_->shell() == nullptr) return;
  // The event's own text goes to the page as it is, keys in the order it was written.
  const std::string payload = audio_core::playback::event_to_json(event);
  shell::Shell* shell = ctx_->shell();
  bool sent = false;
  for (const char* window : kWindows) {
    if (!shell->has_window(window)) continue;
    shell->emit_to(window, audio_core::playback::kPlaybackEventName, payload);
    sent = true;
  }
  if (!sent) shell->emit_to("main", audio_core::playback::kPlaybackEventName, payload);
}

}  // namespace tarn2::audio_engine
