/*
 * Runs playback of one loaded file: engine_load fits it to the output format, engine_play starts a
 * detached feeder thread and an output stream that share a sample ring, and engine_stop ends both.
 * Control passes to them through the atomics of SharedPlaybackState. Positions there are output
 * frames, while callers speak in file frames; engine_factor gives the number of output frames per
 * file frame. Events of the render side travel through rt_events to EventThread, which calls the
 * sink outside the render path. Play and seek need a loaded file first.
 */
#include "playback/engine.h"

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdio>

#include "audio_log.h"
#include "support/json_write.h"

namespace audio_core::playback {

namespace {

constexpr std::string_view kTarget = "audio_core::playback::engine";
constexpr auto kAcq = std::memory_order_acquire;
constexpr auto kRel = std::memory_order_release;
constexpr uint16_t kMaxFileChannels = 256;

// Text beyond 63 characters would be cut, since snprintf never writes past the buffer.
std::string fixed(double value, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  return text;
}

void status(PlaybackEngine& e, std::string text) {
  if (e.status_sink) e.status_sink(std::move(text));
}

// Recomputes the loaded file's output figures for the engine's output format.
void install_file(PlaybackEngine& e, const LoadRequest& request) {
  // Built in a local first because request may refer to e.loaded_file's own request, as it does
  // when ensure_device calls this. The sample rate must not be 0 here; engine_load rejects that
  // before calling.
  LoadedFile file;
  file.request = request;
  file.ratio = static_cast<double>(e.output_sample_rate) / static_cast<double>(request.file_sample_rate);
  // A 24000 Hz file on a 48000 Hz output has ratio 2, so 24000 file frames become 48000 output
  // frames. Playback speed is left out of this total.
  file.total_output_frames = saturate_u64(static_cast<double>(request.total_file_frames) * file.ratio);
  file.output_sample_rate = e.output_sample_rate;
  file.output_channels = e.output_channels;
  e.loaded_file = std::move(file);
  e.shared->output_sample_rate.store(e.output_sample_rate, kRel);
  e.shared->output_channels.store(e.output_channels, kRel);
}

// Rewrites an enabled loop's output frames for the current factor.
void refresh_loop(PlaybackEngine& e) {
  // The file frames are the lasting form of a loop. The output frames are derived from them each
  // time, so repeated changes of speed or device add up no rounding error.
  LoopRegion loop = e.shared->active_loop();
  if (!loop.enabled) return;
  const double k = engine_factor(e);
  loop.start_output_frame = round_u64(static_cast<double>(loop.start_file_frame) * k);
  loop.end_output_frame = round_u64(static_cast<double>(loop.end_file_frame) * k);
  e.shared->publish_loop(loop);
}

void use_device(PlaybackEngine& e, const OutputDevice& device) {
  e.device = device;
  e.device_label = device.label;
  e.output_sample_rate = device.sample_rate;
  e.output_channels = device.channels;
  e.shared->output_sample_rate.store(device.sample_rate, kRel);
  e.shared->output_channels.store(device.channels, kRel);
  // A fade lasts a fifth of a second: 9600 frames at 48000 Hz.
  e.shared->fade_length.store(device.sample_rate / 5, kRel);
}

// An engine made while no output existed opens one when a play needs it.
tl::expected<void, std::string> ensure_device(PlaybackEngine& e) {
  if (e.device) return {};
  auto device = e.backend.open_device(std::nullopt);
  if (!device) return tl::unexpected(device.error());
  use_device(e, *device);
  status(e, "オーディオデバイス: " + device->label + " (" + std::to_string(device->channels) + "ch, " +
                std::to_string(device->sample_rate) + "Hz)");
  // A file loaded before the device was opened has its ratio and loop worked out for the earlier
  // output rate, so both are computed again.
  if (e.loaded_file) {
    install_file(e, e.loaded_file->request);
    refresh_loop(e);
  }
  return {};
}

uint64_t file_position_of(const PlaybackEngine& e, uint64_t position) {
  const double k = engine_factor(e);
  // Written as a negation so that a NaN factor also takes this way out instead of reaching the
  // division. With a factor of 2, output position 72000 is file frame 36000.
  if (!e.loaded_file || !(k > 0.0)) return position;
  return saturate_u64(static_cast<double>(position) / k);
}

}  // namespace

// Only the status passes through json_string; the remaining values are numbers or true/false and
// need no quoting.
std::string state_info_json(const PlaybackStateInfo& i) {
  std::string out = R"({"status":)" + support::json_string(i.status) + R"(,"fileFrame":)" +
                    std::to_string(i.file_frame) + R"(,"positionSeconds":)" + support::format_f64(i.position_seconds) +
                    R"(,"volume":)" + support::format_f32(i.volume) + R"(,"loopEnabled":)" +
                    (i.loop_enabled ? "true" : "false") + R"(,"loopStartFileFrame":)" +
                    std::to_string(i.loop_start_file_frame) + R"(,"loopEndFileFrame":)" +
                    std::to_string(i.loop_end_file_frame) + "}";
  return out;
}

EventThread::EventThread(std::shared_ptr<RtEventChannel> channel, std::shared_ptr<FeederFailure> failure,
                         EventSink sink)
    : channel_(std::move(channel)), failure_(std::move(failure)), sink_(std::move(sink)) {
  thread_ = std::thread([this] { run(); });
}

EventThread::~EventThread() {
  // The flag is set before the signal, so the woken thread finds it. The join then waits until the
  // sink has returned from its last call.
  quit_.store(true, kRel);
  channel_->wake.signal();
  thread_.join();
}

void EventThread::run() {
  for (;;) {
    // The sequence is read before the queue is emptied. A signal that comes after the last pop
    // therefore differs from the value given to wait, and its event isn't left lying until the
    // timeout.
    const uint32_t seen = channel_->wake.sequence();
    while (auto e = channel_->queue.pop()) {
      // Without a sink the events are still popped, which keeps the queue from filling up.
      if (!sink_) continue;
      switch (e->kind) {
        case RtEvent::Kind::LoopReached:
          sink_(PlaybackEvent::loop_reached(e->loop_count, e->loop_start_file_frame));
          break;
        case RtEvent::Kind::EndOfFile: sink_(PlaybackEvent::stopped({StopReason::Kind::EndOfFile, {}})); break;
        case RtEvent::Kind::FeederFailed: {
          std::string text;
          {
            // engine_play clears this text under the same mutex. It is copied here so that the
            // sink runs without the lock held.
            std::lock_guard lock(failure_->mutex);
            text = failure_->text;
          }
          std::string payload = "{\"code\":\"rustError.playback.play\",\"detail\":" + support::json_string(text) + "}";
          // A feeder failure yields two events in this order: the error with its JSON payload,
          // then the stop with the plain text.
          sink_(PlaybackEvent::error(std::move(payload)));
          sink_(PlaybackEvent::stopped({StopReason::Kind::Error, text}));
          break;
        }
      }
    }
    // Tested after the queue has been emptied, so events already queued at shutdown are still
    // delivered.
    if (quit_.load(kAcq)) return;
    channel_->wake.wait(seen, std::chrono::milliseconds(200));
  }
}

PlaybackEngine::PlaybackEngine(OutputBackend& b, std::optional<OutputDevice> d, EventSink events, StatusSink st)
    : backend(b),
      shared(std::make_shared<SharedPlaybackState>(d ? d->sample_rate : 48000)),
      event_sink(std::move(events)),
      status_sink(std::move(st)),
      rt_events(std::make_shared<RtEventChannel>()),
      feeder_failure(std::make_shared<FeederFailure>()) {
  if (d) use_device(*this, *d);
  // The thread starts running at once, so the channel and failure record it uses must exist by
  // now. It has its own copy of the sink, while engine_play calls event_sink on the caller's
  // thread; the sink must cope with both.
  event_thread = std::make_unique<EventThread>(rt_events, feeder_failure, event_sink);
}

// Stopping also reports through status_sink, so whatever the sink refers to must outlive the
// engine.
PlaybackEngine::~PlaybackEngine() { engine_stop(*this); }

tl::expected<std::unique_ptr<PlaybackEngine>, std::string> open_output_device(
    OutputBackend& backend, const std::optional<std::string>& device_id, EventSink events, StatusSink status_sink) {
  auto device = backend.open_device(device_id);
  if (!device) return tl::unexpected(device.error());
  if (status_sink)
    status_sink("オーディオデバイス: " + device->label + " (" + std::to_string(device->channels) + "ch, " +
                std::to_string(device->sample_rate) + "Hz)");
  return std::make_unique<PlaybackEngine>(backend, *device, std::move(events), std::move(status_sink));
}

// Reads the speed currently stored in the shared state. Code that changes the speed has to convert
// old positions before storing the new value.
double engine_factor(const PlaybackEngine& e) {
  const double ratio = e.loaded_file ? e.loaded_file->ratio : 1.0;
  return frame_factor(ratio, e.shared->playback_speed.load(kAcq));
}

uint64_t engine_file_position(const PlaybackEngine& e) { return file_position_of(e, e.shared->position.load(kAcq)); }

// Blocks the caller while a playing file fades out. A refused request returns after playback has
// been stopped and leaves the previous loaded_file in place.
tl::expected<void, std::string> engine_load(PlaybackEngine& e, const LoadRequest& request, bool crossfade) {
  SharedPlaybackState& s = *e.shared;
  if (crossfade && e.stream) {
    const bool was_playing = s.is_playing.load(kAcq);
    if (was_playing) {
      // The fade's start values are stored before the mode, so a reader that acquires the new mode
      // also sees position 0 and the cleared done flag.
      s.fade_position.store(0, kRel);
      s.fade_out_done.store(false, kRel);
      s.fade_mode.store(static_cast<uint8_t>(FadeMode::Out), kRel);
      const auto fade_ms = static_cast<int64_t>(static_cast<double>(s.fade_length.load(kAcq)) /
                                                static_cast<double>(std::max<uint32_t>(e.output_sample_rate, 1)) *
                                                1000.0);
      // With 9600 fade frames at 48000 Hz the fade takes 200 ms and the wait ends after 250 ms at
      // the latest, even if fade_out_done is never raised.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(fade_ms + 50);
      bool done = false;
      for (;;) {
        if (s.fade_out_done.exchange(false, std::memory_order_acq_rel)) {
          done = true;
          break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
          status(e, "フェードアウトタイムアウト、強制停止");
          break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
      if (done) {
        double seconds = 0.0;
        if (e.loaded_file) {
          // Read after the fade, so it is where the sound ended and not where the load was
          // requested. It also has to come before install_file, because the conversion uses the
          // old file's ratio.
          const uint64_t frame = engine_file_position(e);
          const uint32_t rate = e.loaded_file->request.file_sample_rate;
          seconds = rate == 0 ? 0.0 : static_cast<double>(frame) / rate;
        } else {
          const uint64_t rate = s.output_sample_rate.load(kAcq);
          seconds = rate == 0 ? 0.0 : static_cast<double>(s.position.load(kAcq)) / static_cast<double>(rate);
        }
        // Kept in seconds, not frames, because the next file may have another sample rate.
        // engine_play turns it into a frame of the new file.
        e.pending_resume_seconds = seconds;
        status(e, "フェードアウト完了: 位置 " + fixed(seconds, 3) + "秒");
      }
    }
    engine_stop(e);
    // Only a file that was playing is followed by a fade-in; engine_play uses up this flag.
    e.fade_in_pending = was_playing;
  } else if (crossfade) {
    engine_stop(e);
    e.fade_in_pending = false;
  } else {
    engine_stop(e);
    e.fade_in_pending = false;
    // A plain load forgets the resume point, so the new file starts at 0 unless engine_play is
    // given a frame. The crossfade branches keep it.
    e.pending_resume_seconds.reset();
  }
  if (request.file_sample_rate == 0) return tl::unexpected(std::string("ファイルのサンプルレートが0です"));
  if (request.channels == 0) return tl::unexpected(std::string("ファイルのチャンネル数が0です"));
  // A layout no real file has (a damaged header, a wrong page value) would only
  // make the feeder hold blocks of hundreds of megabytes.
  if (request.channels > kMaxFileChannels)
    return tl::unexpected("ファイルのチャンネル数が多すぎます: " + std::to_string(request.channels));
  install_file(e, request);
  status(e, "ファイルをロード: " + request.path + " [" + std::string(file_type_text(request.file_type)) + "] (" +
                std::to_string(request.file_sample_rate) + "Hz/" + std::to_string(request.channels) + "ch -> " +
                std::to_string(e.output_sample_rate) + "Hz/" + std::to_string(e.output_channels) +
                "ch, ratio=" + fixed(e.loaded_file->ratio, 4) + ")");
  // An enabled loop keeps its file frames across the load; its output frames must follow the new
  // ratio.
  refresh_loop(e);
  return {};
}

// The start is chosen in this order: the given file frame, then the resume point left by a
// crossfade, then 0.
tl::expected<void, std::string> engine_play(PlaybackEngine& e, std::optional<uint64_t> start_file_frame) {
  if (!e.loaded_file) return tl::unexpected(std::string("ファイルがロードされていません"));
  if (auto ready = ensure_device(e); !ready) return tl::unexpected(ready.error());
  if (e.stream || e.feeder) engine_stop(e);
  // Copied only after ensure_device, which may have replaced loaded_file with figures for the
  // newly opened device.
  const LoadedFile file = *e.loaded_file;
  struct stat st {};
  if (::stat(file.request.path.c_str(), &st) != 0)
    return tl::unexpected("ファイルが見つかりません: " + file.request.path);

  SharedPlaybackState& s = *e.shared;
  // From here to the seek request the shared state is prepared before the new feeder and stream
  // exist, so neither begins with flags left from the previous run.
  s.end_event_sent.exchange(false, std::memory_order_acq_rel);
  s.end_of_data.store(false, kRel);
  s.feeder_failed.store(false, kRel);
  s.loop_count.store(0, kRel);
  s.loop_prewraps.store(0, kRel);
  s.awaiting_start_data.store(true, kRel);
  s.silence_pending.store(false, kRel);
  s.flush_requested.store(false, kRel);

  const double k = engine_factor(e);
  uint64_t start = 0;
  if (start_file_frame) {
    // An explicit start discards the resume point, which would otherwise come into effect at a
    // later play.
    e.pending_resume_seconds.reset();
    start = saturate_u64(static_cast<double>(*start_file_frame) * k);
  } else if (e.pending_resume_seconds) {
    const double seconds = *e.pending_resume_seconds;
    e.pending_resume_seconds.reset();
    // Resuming at 1.5 seconds in a 24000 Hz file gives file frame 36000, and with a factor of 2
    // output frame 72000.
    const uint64_t frame = saturate_u64(static_cast<double>(file.request.file_sample_rate) * seconds);
    start = saturate_u64(static_cast<double>(frame) * k);
    status(e, "フェード切替: " + fixed(seconds, 3) + "秒 → file_frame=" + std::to_string(frame) +
                  ", output_frame=" + std::to_string(start));
  }
  s.position.store(start, kRel);
  s.seek_target.store(start, kRel);
  // The start position is handed over as a seek. The target is stored first, so whoever acquires
  // the request also sees the right target.
  s.seek_requested.store(true, kRel);

  // The ring is sized for half a second of interleaved samples: 24000 frames at 48000 Hz, times 2
  // channels, is 48000 samples. The fallbacks cover an output format of zeros.
  const size_t frames = e.output_sample_rate == 0 ? 24000 : e.output_sample_rate / 2;
  const size_t channels = e.output_channels == 0 ? 2 : e.output_channels;
  auto ring = std::make_shared<SampleRing>(frames * channels);
  auto signals = std::make_shared<FeederSignals>();
  e.producer = ring;
  e.feeder = signals;
  {
    std::lock_guard lock(e.feeder_failure->mutex);
    e.feeder_failure->text.clear();
  }
  // The thread is detached and never joined, so it works on the shared objects handed over here
  // and not on the engine. engine_stop can only ask it to end.
  std::thread(feeder_thread, FeederInputs{file, e.shared, ring, signals, e.feeder_failure}).detach();
  signals->request_fill();

  auto render = std::make_shared<RenderContext>();
  render->shared = e.shared;
  render->ring = ring;
  render->feeder = signals;
  render->events = e.rt_events;
  render->output_channels = e.output_channels;
  auto stream = e.backend.make_stream(*e.device, render);
  if (!stream) return tl::unexpected("ストリーム作成に失敗: " + stream.error());
  // Playing before the stream starts, so that its first calls take data.
  s.is_playing.store(true, kRel);
  s.is_paused.store(false, kRel);
  if (e.fade_in_pending) {
    s.fade_position.store(0, kRel);
    s.fade_out_done.store(false, kRel);
    s.fade_mode.store(static_cast<uint8_t>(FadeMode::In), kRel);
    e.fade_in_pending = false;
  }
  if (auto started = (*stream)->start(); !started) {
    // Takes back the early playing flag. The stream is kept all the same, and the next engine_stop
    // or engine_play drops it.
    s.is_playing.store(false, kRel);
    e.stream = std::move(*stream);
    return tl::unexpected("再生開始に失敗: " + started.error());
  }
  e.stream = std::move(*stream);
  if (e.event_sink)
    e.event_sink(
        PlaybackEvent::started(file.request.path, file.request.file_sample_rate, file.request.total_file_frames));
  return {};
}

// A stream that fails to pause is only logged; is_paused is set either way. is_playing stays true,
// which engine_state relies on.
void engine_pause(PlaybackEngine& e) {
  if (!e.stream) return;
  if (auto paused = e.stream->pause(); !paused)
    log_event(LogLevel::Warn, kTarget, "ストリーム一時停止に失敗: 一時停止に失敗: " + paused.error());
  e.shared->is_paused.store(true, kRel);
  status(e, "一時停止");
}

void engine_resume(PlaybackEngine& e) {
  if (!e.stream) return;
  // Cleared before the stream starts, so its first calls don't find playback still paused.
  e.shared->is_paused.store(false, kRel);
  if (auto started = e.stream->start(); !started)
    log_event(LogLevel::Warn, kTarget, "ストリーム再開に失敗: 再生開始に失敗: " + started.error());
  status(e, "再開");
}

// May be called with nothing running, as engine_load does before a first file; the status line is
// sent even then.
void engine_stop(PlaybackEngine& e) {
  if (e.feeder) {
    // The flag goes before the signal, so the feeder sees it when it wakes. Resetting the pointer
    // gives up only the engine's share of the signals.
    e.feeder->stop.store(true, kRel);
    e.feeder->wake.signal();
    e.feeder.reset();
  }
  e.stream.reset();
  SharedPlaybackState& s = *e.shared;
  clear_play_state(s);
  s.loop_prewraps.store(0, kRel);
  s.seek_requested.store(false, kRel);
  e.producer.reset();
  status(e, "再生停止");
}

tl::expected<void, std::string> engine_seek(PlaybackEngine& e, uint64_t file_frame) {
  if (!e.loaded_file) return tl::unexpected(std::string("ファイルがロードされていません"));
  SharedPlaybackState& s = *e.shared;
  const uint64_t total = e.loaded_file->request.total_file_frames;
  // The target is held inside the file: with 1000 frames, a request for 5000 goes to 999. An
  // unknown or empty length of 0 gives frame 0, which also avoids the underflow of total - 1.
  const uint64_t f = total == 0 ? 0 : std::min(file_frame, total - 1);
  s.end_event_sent.exchange(false, std::memory_order_acq_rel);
  s.end_of_data.store(false, kRel);
  s.loop_prewraps.store(0, kRel);
  s.silence_pending.store(false, kRel);
  const uint64_t target = saturate_u64(static_cast<double>(f) * engine_factor(e));
  // The flags and the new position are stored before seek_requested, which publishes them together
  // to an acquiring reader.
  s.flush_requested.store(true, kRel);
  s.awaiting_jump_data.store(true, kRel);
  s.position.store(target, kRel);
  s.seek_target.store(target, kRel);
  s.seek_requested.store(true, kRel);
  // What the output has buffered belongs to the old position.
  if (e.stream) e.stream->flush();
  if (e.feeder) e.feeder->request_fill();
  return {};
}

// A missing bound becomes 0. The region is stored even when disabled, but its output frames are
// then not refreshed on a later speed change.
void engine_set_loop(PlaybackEngine& e, std::optional<uint64_t> start, std::optional<uint64_t> end, bool enabled) {
  const double k = engine_factor(e);
  LoopRegion loop;
  loop.start_file_frame = start.value_or(0);
  loop.end_file_frame = end.value_or(0);
  loop.start_output_frame = round_u64(static_cast<double>(loop.start_file_frame) * k);
  loop.end_output_frame = round_u64(static_cast<double>(loop.end_file_frame) * k);
  loop.enabled = enabled;
  e.shared->publish_loop(loop);
  if (!enabled) e.shared->loop_prewraps.store(0, kRel);
}

// std::clamp hands NaN back unchanged, so it has to be tested separately. Infinities clamp to 0 or
// 1.
void engine_set_volume(PlaybackEngine& e, float volume) {
  // NaN is no level at all: silence rather than full scale.
  const float v = std::isnan(volume) ? 0.0f : std::clamp(volume, 0.0f, 1.0f);
  e.shared->volume.store(v, kRel);
}

void engine_set_gain(PlaybackEngine& e, float gain_db) {
  // NaN and infinite gains become 0 dB, which leaves the level unchanged.
  e.shared->gain_db.store(std::isfinite(gain_db) ? gain_db : 0.0f, kRel);
}

void engine_set_playback_speed(PlaybackEngine& e, float speed) {
  SharedPlaybackState& s = *e.shared;
  // A change too small to matter returns here, which spares the flush and seek below.
  if (std::fabs(s.playback_speed.load(kAcq) - speed) < 0.0001f) return;
  if (std::isnan(speed)) return;
  const double old_k = engine_factor(e);
  // The position must be taken back to file frames with the old factor before the new speed is
  // stored. If the factor goes from 2 to 4, output position 72000 is file frame 36000 and becomes
  // 144000.
  const double file_position = static_cast<double>(s.position.load(kAcq)) / (old_k > 0.0 ? old_k : 1.0);
  s.playback_speed.store(std::clamp(speed, 0.01f, 100.0f), kRel);
  const uint64_t position = saturate_u64(file_position * engine_factor(e));
  refresh_loop(e);
  s.position.store(position, kRel);
  s.flush_requested.store(true, kRel);
  s.awaiting_jump_data.store(true, kRel);
  s.seek_target.store(position, kRel);
  s.seek_requested.store(true, kRel);
  if (e.feeder) e.feeder->request_fill();
}

void engine_set_skip_silence_enabled(PlaybackEngine& e, bool enabled) {
  e.shared->skip_silence_enabled.store(enabled, kRel);
  // A skip already found but not yet carried out is dropped as well.
  if (!enabled) e.shared->silence_pending.store(false, kRel);
}

void engine_set_skip_silence_settings(PlaybackEngine& e, float threshold_db, float min_duration_sec) {
  // Decibels become a linear amplitude: -40 dB gives 0.01. The duration becomes output frames, so
  // 0.5 seconds at 48000 Hz is 24000.
  e.shared->skip_threshold.store(std::pow(10.0f, threshold_db / 20.0f), kRel);
  e.shared->min_silence_frames.store(
      saturate_u64(static_cast<double>(static_cast<float>(e.output_sample_rate) * min_duration_sec)), kRel);
}

PlaybackStateInfo engine_state(const PlaybackEngine& e) {
  const SharedPlaybackState& s = *e.shared;
  PlaybackStateInfo info;
  // Paused is tested first because a paused stream still has is_playing set.
  info.status = s.is_paused.load(kAcq) ? "paused" : s.is_playing.load(kAcq) ? "playing" : "stopped";
  const uint64_t position = s.position.load(kAcq);
  uint64_t rate = 0;
  if (e.loaded_file) {
    info.file_frame = file_position_of(e, position);
    rate = e.loaded_file->request.file_sample_rate;
  } else {
    // Without a file there is no ratio to convert by, so the position stays in output frames and
    // is divided by the output rate.
    info.file_frame = position;
    rate = s.output_sample_rate.load(kAcq);
  }
  info.position_seconds = rate == 0 ? 0.0 : static_cast<double>(info.file_frame) / static_cast<double>(rate);
  info.volume = s.volume.load(kAcq);
  const LoopRegion loop = s.active_loop();
  info.loop_enabled = loop.enabled;
  info.loop_start_file_frame = loop.start_file_frame;
  info.loop_end_file_frame = loop.end_file_frame;
  return info;
}

}  // namespace audio_core::playback
