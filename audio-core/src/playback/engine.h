#pragma once
// The playback engine: one file at a time on one output device. Only the
// audio engine thread calls these operations; the feeder and the render
// thread see the engine through the shared state, the ring and their signals.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <tl/expected.hpp>

#include "playback/events.h"
#include "playback/feeder.h"
#include "playback/output.h"
#include "playback/render.h"
#include "playback/shared_state.h"

namespace audio_core::playback {

using StatusSink = std::function<void(std::string)>;

// What audio_get_state answers.
struct PlaybackStateInfo {
  std::string status;  // "stopped", "playing", "paused"
  uint64_t file_frame = 0;
  double position_seconds = 0.0;
  float volume = 1.0f;
  bool loop_enabled = false;
  uint64_t loop_start_file_frame = 0;
  uint64_t loop_end_file_frame = 0;
};
std::string state_info_json(const PlaybackStateInfo& info);

// Turns the render thread's records into events on an ordinary thread.
class EventThread {
 public:
  EventThread(std::shared_ptr<RtEventChannel> channel, std::shared_ptr<FeederFailure> failure, EventSink sink);
  ~EventThread();
  EventThread(const EventThread&) = delete;
  EventThread& operator=(const EventThread&) = delete;

 private:
  void run();
  std::shared_ptr<RtEventChannel> channel_;
  std::shared_ptr<FeederFailure> failure_;
  EventSink sink_;
  std::atomic<bool> quit_{false};
  std::thread thread_;
};

struct PlaybackEngine {
  PlaybackEngine(OutputBackend& backend, std::optional<OutputDevice> device, EventSink events, StatusSink status);
  ~PlaybackEngine();
  PlaybackEngine(const PlaybackEngine&) = delete;
  PlaybackEngine& operator=(const PlaybackEngine&) = delete;

  OutputBackend& backend;
  std::optional<OutputDevice> device;  // none: no output yet, tried again at play
  std::string device_label;
  uint32_t output_sample_rate = 48000;
  uint16_t output_channels = 2;
  std::shared_ptr<SharedPlaybackState> shared;
  std::optional<LoadedFile> loaded_file;
  std::optional<double> pending_resume_seconds;
  bool fade_in_pending = false;
  EventSink event_sink;
  StatusSink status_sink;

  // The current play.
  std::unique_ptr<OutputStream> stream;
  std::shared_ptr<FeederSignals> feeder;
  std::shared_ptr<SampleRing> producer;

  std::shared_ptr<RtEventChannel> rt_events;
  std::shared_ptr<FeederFailure> feeder_failure;
  std::unique_ptr<EventThread> event_thread;
};

// Chooses the device and makes an engine on it; the error text when there is no device.
tl::expected<std::unique_ptr<PlaybackEngine>, std::string> open_output_device(
    OutputBackend& backend, const std::optional<std::string>& device_id, EventSink events, StatusSink status);

// The output-frame factor of the loaded file at the current speed (ratio 1 without a file).
double engine_factor(const PlaybackEngine& engine);

tl::expected<void, std::string> engine_load(PlaybackEngine& engine, const LoadRequest& request, bool crossfade);
tl::expected<void, std::string> engine_play(PlaybackEngine& engine, std::optional<uint64_t> start_file_frame);
void engine_pause(PlaybackEngine& engine);
void engine_resume(PlaybackEngine& engine);
void engine_stop(PlaybackEngine& engine);
tl::expected<void, std::string> engine_seek(PlaybackEngine& engine, uint64_t file_frame);
void engine_set_loop(PlaybackEngine& engine, std::optional<uint64_t> start, std::optional<uint64_t> end, bool enabled);
void engine_set_volume(PlaybackEngine& engine, float volume);
void engine_set_gain(PlaybackEngine& engine, float gain_db);
void engine_set_playback_speed(PlaybackEngine& engine, float speed);
void engine_set_skip_silence_enabled(PlaybackEngine& engine, bool enabled);
void engine_set_skip_silence_settings(PlaybackEngine& engine, float threshold_db, float min_duration_sec);
PlaybackStateInfo engine_state(const PlaybackEngine& engine);

// The current file position (file frames) and whether the engine plays or is paused.
uint64_t engine_file_position(const PlaybackEngine& engine);

}  // namespace audio_core::playback
