/*
 * Runs playback on one detached thread that owns the engine and takes commands from a channel, so
 * the engine calls made here need no lock of their own. start_audio_engine builds the shared state
 * and launches the thread; callers then reach the engine through send_audio_command. A device
 * change builds a second engine, copies the user's settings and position into it from a snapshot,
 * and only then replaces the first. Failures go to the log, and many also to the page as Error
 * events. Dispose ends the loop, after which the channel is closed and the engine destroyed.
 */
#include "audio_engine/engine_thread.h"

#include <thread>

#include "app/error_keys.h"
#include "app/error_payload.h"
#include "audio_engine/engine_state.h"
#include "logging.h"
#include "playback/debug_log.h"

namespace tarn2::audio_engine {

namespace pb = audio_core::playback;

namespace {

constexpr std::string_view kTarget = "tarn2::commands::playback";

// The sink holds a plain reference, so the emitter must outlive any engine given this sink.
// audio_engine_thread ensures that by holding the emitter's shared pointer until after its engine
// is reset.
pb::EventSink sink_of(PlaybackEventEmitter& emitter) {
  return [&emitter](const pb::PlaybackEvent& e) { emitter.emit_playback_event(e); };
}

pb::StatusSink status_sink() {
  return [](std::string line) { pb::push_debug_log(std::move(line)); };
}

// The prefix in `log_line` reaches the log only; the event carries the code and the bare error
// text.
void report(PlaybackEventEmitter& emitter, std::string_view log_line, std::string_view code, const std::string& text) {
  logging::error(kTarget, std::string(log_line) + text, {{"error_code", code}});
  emitter.emit_engine_event(pb::PlaybackEvent::error(commands::app_error(code, text).render()));
}

// The state that outlives an engine during a device switch. was_playing and was_paused are never
// both true, and both false means stopped. Positions and loop bounds are in file frames and pass
// to the new engine unscaled, unlike min_silence_frames.
struct Snapshot {
  bool was_playing = false;
  bool was_paused = false;
  std::optional<pb::LoadRequest> file;
  uint64_t file_position = 0;
  float volume = 1.0f;
  float gain_db = 0.0f;
  float speed = 1.0f;
  bool skip_enabled = false;
  float skip_threshold = 0.01f;
  uint64_t min_silence_frames = 0;
  uint32_t old_rate = 48000;
  pb::LoopRegion loop;
};

// Must run before engine_stop and before loaded_file is reset, since it reads the play flags, the
// position and the load request from the live engine.
Snapshot take_snapshot(const pb::PlaybackEngine& e) {
  const auto& s = *e.shared;
  Snapshot snap;
  // Pause wins when both flags are set: is_playing true with is_paused true gives was_playing
  // false and was_paused true.
  snap.was_playing = s.is_playing.load() && !s.is_paused.load();
  snap.was_paused = s.is_paused.load();
  if (e.loaded_file) snap.file = e.loaded_file->request;
  snap.file_position = pb::engine_file_position(e);
  snap.volume = s.volume.load();
  snap.gain_db = s.gain_db.load();
  snap.speed = s.playback_speed.load();
  snap.skip_enabled = s.skip_silence_enabled.load();
  snap.skip_threshold = s.skip_threshold.load();
  snap.min_silence_frames = s.min_silence_frames.load();
  // Needed to convert min_silence_frames: 4800 frames at 48000 Hz last 0.1 s, and become 4410 on a
  // 44100 Hz device.
  snap.old_rate = e.output_sample_rate;
  snap.loop = s.active_loop();
  return snap;
}

// Gives the new engine what the user set on the old one.
void restore_settings(pb::PlaybackEngine& e, const Snapshot& snap) {
  auto& s = *e.shared;
  pb::engine_set_volume(e, snap.volume);
  pb::engine_set_gain(e, snap.gain_db);
  // Stored directly because the snapshot already holds the engine's internal values, whereas
  // engine_set_skip_silence_settings takes decibels and seconds.
  s.playback_speed.store(snap.speed);
  s.skip_silence_enabled.store(snap.skip_enabled);
  s.skip_threshold.store(snap.skip_threshold);
  // The shortest silent run is kept as a duration, so it scales with the rate.
  s.min_silence_frames.store(pb::saturate_u64(static_cast<double>(snap.min_silence_frames) * e.output_sample_rate /
                                              std::max<uint32_t>(snap.old_rate, 1)));
}

// Reloads the file and brings back the loop, then the position and the playing or paused state. A
// failure here is logged and ends the restore, but engine_switch_device still returns success
// because the new device is open.
void restore_play(pb::PlaybackEngine& e, const Snapshot& snap) {
  if (!snap.file) return;
  if (auto loaded = pb::engine_load(e, *snap.file, false); !loaded) {
    logging::error(kTarget, "ファイル再ロードエラー: " + loaded.error(),
                   {{"error_code", commands::keys::kPlaybackLoad}});
    return;
  }
  // Set before the seek or play below, so the loop is already in place when playback starts.
  if (snap.loop.enabled) pb::engine_set_loop(e, snap.loop.start_file_frame, snap.loop.end_file_frame, true);
  if (!snap.was_playing && !snap.was_paused) {
    // Stopped: the position still carries over, as the page shows it.
    if (snap.file_position > 0) (void)pb::engine_seek(e, snap.file_position);
    return;
  }
  // A paused file is also played first and paused afterwards, so the new engine holds a started
  // playback that a later Resume can continue.
  auto played = pb::engine_play(e, snap.file_position);
  if (!played) {
    logging::error(kTarget, "再生再開エラー: " + played.error(), {{"error_code", commands::keys::kPlaybackPlay}});
    return;
  }
  if (snap.was_paused) pb::engine_pause(e);
}

}  // namespace

tl::expected<void, std::string> engine_switch_device(std::unique_ptr<pb::PlaybackEngine>& engine,
                                                     const std::optional<std::string>& device_id,
                                                     PlaybackEventEmitter& emitter) {
  const Snapshot snap = take_snapshot(*engine);
  pb::engine_stop(*engine);
  engine->loaded_file.reset();
  // The old engine is stopped but still alive here: its backend opens the new device, and it stays
  // in `engine` if no device opens.
  auto opened = pb::open_output_device(engine->backend, device_id, sink_of(emitter), status_sink());
  if (opened) {
    auto& fresh = **opened;
    // Settings go in before restore_play, which may start sound at once. The old engine is
    // destroyed only by the assignment that follows both calls.
    restore_settings(fresh, snap);
    restore_play(fresh, snap);
    engine = std::move(*opened);
    logging::info(kTarget, "デバイス切り替え完了: " + engine->device_label);
    pb::push_debug_log("デバイス切り替え完了: " + engine->device_label);
    return {};
  }
  const std::string error = opened.error();
  // The failure is logged and sent to the page here, which is why the thread loop discards the
  // returned error.
  logging::error(kTarget, "デバイス切り替えエラー: " + error, {{"error_code", commands::keys::kPlaybackDeviceSwitch}});
  emitter.emit_engine_event(
      pb::PlaybackEvent::error(commands::app_error(commands::keys::kPlaybackDeviceSwitch, error).render()));
  // With no device_id the default has just been tried, so a second attempt is made only after a
  // named device fails. The original error is returned even when the fallback opens.
  if (device_id) {
    if (auto fallback = pb::open_output_device(engine->backend, std::nullopt, sink_of(emitter), status_sink())) {
      engine = std::move(*fallback);
      pb::push_debug_log("デフォルトデバイスにフォールバック");
    }
  }
  return tl::unexpected(error);
}

void audio_engine_thread(std::shared_ptr<EngineChannel> channel, std::shared_ptr<PlaybackEventEmitter> emitter,
                         std::shared_ptr<pb::OutputBackend> backend) {
  logging::info(kTarget, "オーディオエンジンスレッド開始");
  std::unique_ptr<pb::PlaybackEngine> engine;
  if (auto opened = pb::open_output_device(*backend, std::nullopt, sink_of(*emitter), status_sink())) {
    engine = std::move(*opened);
    logging::info(kTarget, "オーディオエンジン初期化完了: デバイス=" + engine->device_label);
  } else {
    // No output yet (no server, or no sinks): the thread stays and opens the
    // device when a play needs it or a device switch names one.
    logging::error(kTarget, "オーディオエンジン初期化エラー: " + opened.error(),
                   {{"error_code", commands::keys::kPlaybackInit}});
    emitter->emit_engine_event(
        pb::PlaybackEvent::error(commands::app_error(commands::keys::kPlaybackLoad, opened.error()).render()));
    // Keeps `engine` non-null, because the command branches below dereference it without a check.
    engine = std::make_unique<pb::PlaybackEngine>(*backend, std::nullopt, sink_of(*emitter), status_sink());
  }

  for (;;) {
    AudioCommand command = channel->receive();
    // Tested outside the visitor, since the lambda could not break out of the loop.
    if (std::holds_alternative<cmd::Dispose>(command)) break;
    // The chain has no final else: a new command type without a branch here compiles and is
    // silently ignored.
    std::visit(
        [&](auto& c) {
          using T = std::decay_t<decltype(c)>;
          if constexpr (std::is_same_v<T, cmd::Load>) {
            if (auto r = pb::engine_load(*engine, c.request, c.crossfade); !r) {
              logging::error(kTarget, "ロードエラー: " + r.error(), {{"error_code", commands::keys::kPlaybackLoad}});
              emitter->emit_engine_event(
                  pb::PlaybackEvent::error(commands::app_error(commands::keys::kPlaybackLoad, r.error()).render()));
            }
          } else if constexpr (std::is_same_v<T, cmd::Play>) {
            if (auto r = pb::engine_play(*engine, c.start_file_frame); !r) {
              report(*emitter, "再生エラー: ", commands::keys::kPlaybackPlay, r.error());
            }
          } else if constexpr (std::is_same_v<T, cmd::Stop>) {
            pb::engine_stop(*engine);
            // This thread sends its own Stopped event for the Stop command only, not when it stops
            // the engine for a switch or at shutdown.
            emitter->emit_engine_event(pb::PlaybackEvent::stopped({pb::StopReason::Kind::UserRequest, {}}));
          } else if constexpr (std::is_same_v<T, cmd::Pause>) {
            pb::engine_pause(*engine);
          } else if constexpr (std::is_same_v<T, cmd::Resume>) {
            pb::engine_resume(*engine);
          } else if constexpr (std::is_same_v<T, cmd::Seek>) {
            // A failed seek is a warning in the log, with no Error event for the page.
            if (auto r = pb::engine_seek(*engine, c.file_frame); !r)
              logging::warn(kTarget, "シークエラー: " + r.error(), {{"error_code", commands::keys::kPlaybackSeek}});
          } else if constexpr (std::is_same_v<T, cmd::SetLoop>) {
            pb::engine_set_loop(*engine, c.start, c.end, c.enabled);
          } else if constexpr (std::is_same_v<T, cmd::SetVolume>) {
            pb::engine_set_volume(*engine, c.volume);
          } else if constexpr (std::is_same_v<T, cmd::SetGain>) {
            pb::engine_set_gain(*engine, c.gain_db);
          } else if constexpr (std::is_same_v<T, cmd::SetPlaybackSpeed>) {
            pb::engine_set_playback_speed(*engine, c.speed);
          } else if constexpr (std::is_same_v<T, cmd::SetSkipSilenceEnabled>) {
            pb::engine_set_skip_silence_enabled(*engine, c.enabled);
          } else if constexpr (std::is_same_v<T, cmd::SetSkipSilenceSettings>) {
            pb::engine_set_skip_silence_settings(*engine, c.threshold_db, c.min_duration_sec);
          } else if constexpr (std::is_same_v<T, cmd::GetState>) {
            // The reply is optional. The state is read when this command's turn comes, so it
            // reflects the commands handled before it.
            if (c.reply) c.reply->set_value(pb::engine_state(*engine));
          } else if constexpr (std::is_same_v<T, cmd::SwitchDevice>) {
            (void)engine_switch_device(engine, c.device_id, *emitter);
          }
        },
        command);
  }
  pb::engine_stop(*engine);
  engine->loaded_file.reset();
  // Closed once the loop has ended, so that later senders get command_send_error instead of
  // queueing for a thread that no longer receives.
  channel->close();
  logging::info(kTarget, "オーディオエンジンスレッド終了");
  engine.reset();
}

commands::AppError command_send_error() {
  return commands::app_error(commands::keys::kPlaybackCommandSend, "sending on a disconnected channel");
}

tl::expected<void, commands::AppError> send_audio_command(EngineChannel& channel, AudioCommand command) {
  if (!channel.send(std::move(command))) return tl::unexpected(command_send_error());
  return {};
}

std::shared_ptr<AudioEngineState> start_audio_engine(std::shared_ptr<pb::OutputBackend> backend) {
  auto state = std::make_shared<AudioEngineState>();
  state->command_sender = std::make_shared<EngineChannel>();
  state->event_emitter = std::make_shared<PlaybackEventEmitter>();
  // Not handed to the thread, which starts on the default device; a chosen device takes effect
  // through a SwitchDevice command.
  state->selected_device_id = std::make_shared<SelectedDevice>();
  state->backend = backend;
  // The thread holds its own shared pointers, so releasing the returned state neither stops it nor
  // invalidates what it uses; Dispose ends it.
  std::thread(audio_engine_thread, state->command_sender, state->event_emitter, std::move(backend)).detach();
  return state;
}

}  // namespace tarn2::audio_engine
