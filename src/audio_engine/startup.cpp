/*
 * Brings playback up on the PulseAudio output and decides which device it uses. The pieces meet in
 * AudioEngineState: selected_device_id says whether the user's choice or the server's default
 * rules, command_sender carries each SwitchDevice to the engine, and backend lists the devices.
 * Once restore_output_device has stored a selection, handle_default_device_changed ignores changes
 * of the default sink.
 */
#include "audio_engine/startup.h"

#include "app/app_context.h"
#include "app/error_keys.h"
#include "audio_engine/pulse_output.h"
#include "logging.h"
#include "playback/debug_log.h"
#include "support/json_write.h"

namespace tarn2::audio_engine {

namespace pb = audio_core::playback;

namespace {

constexpr std::string_view kTarget = "tarn2::commands::playback";

// Two rates and the default flag give "Name (44100/48000Hz, 2ch, default)"; an empty rate list
// leaves "(Hz, 2ch)".
std::string device_text(const pb::AudioDeviceInfo& d) {
  std::string rates;
  for (size_t i = 0; i < d.sample_rates.size(); ++i) {
    if (i > 0) rates += '/';
    rates += std::to_string(d.sample_rates[i]);
  }
  return d.name + " (" + rates + "Hz, " + std::to_string(d.channels) + "ch" + (d.is_default ? ", default" : "") + ")";
}

}  // namespace

std::shared_ptr<AudioEngineState> start_playback(commands::AppContext& ctx) {
  auto output = std::make_shared<PulseOutput>();
  auto state = start_audio_engine(output);
  state->event_emitter->set_app_handle(&ctx);
  ctx.manage(state);
  // The watch starts last, because its callback may come from another thread at once and needs a
  // state that is already complete. The captured shared_ptr keeps that state alive for as long as
  // the callback is held.
  output->watch_default_sink([state] { handle_default_device_changed(*state); });
  return state;
}

void handle_default_device_changed(AudioEngineState& state) {
  if (state.selected_device_id->get()) return;
  pb::push_debug_log("システムデフォルトデバイス変更を検知、自動切り替え");
  // The nullopt asks for the default device, whichever it is when the command is carried out, so
  // no name is passed on from here.
  if (!state.command_sender->send(cmd::SwitchDevice{std::nullopt})) {
    logging::error(kTarget, "デバイス切り替えコマンド送信失敗: sending on a disconnected channel",
                   {{"error_code", commands::keys::kDeviceWatcherSend}});
  }
}

void log_device_banner(AudioEngineState& state) {
  auto devices = state.backend->list_devices();
  if (!devices) {
    logging::warn(logging::kLoggingTarget, "オーディオデバイス一覧の取得に失敗: " + devices.error());
    return;
  }
  if (devices->empty()) {
    logging::info(logging::kLoggingTarget, "オーディオデバイス: (なし)");
    return;
  }
  std::string line = "オーディオデバイス: [";
  for (size_t i = 0; i < devices->size(); ++i) {
    if (i > 0) line += ", ";
    support::write_json_string(line, device_text((*devices)[i]));
  }
  logging::info(logging::kLoggingTarget, line + "]");
}

void restore_output_device(AudioEngineState& state, const config::ConfigResult<config::AppConfig>& settings) {
  // Settings that failed to load are treated like settings with no saved device.
  const std::optional<std::string> saved = settings ? settings->playback.device_id : std::nullopt;
  std::string announced;
  if (!saved) {
    auto devices = state.backend->list_devices();
    // This text stays when the list fails or marks no device as default. No command is sent in
    // this branch.
    announced = "(システムデフォルト)";
    if (devices) {
      for (const auto& d : *devices)
        if (d.is_default) announced = d.name + " (システムデフォルト)";
    }
  } else {
    auto devices = state.backend->list_devices();
    const pb::AudioDeviceInfo* found = nullptr;
    if (!devices) {
      logging::warn(kTarget, "デバイス一覧取得失敗（復元スキップ）: " + devices.error(),
                    {{"error_code", commands::keys::kPlaybackListDevices}});
    } else {
      for (const auto& d : *devices)
        if (d.id == *saved) found = &d;
    }
    // A failed list also ends up here, so it logs two warnings.
    if (found == nullptr) {
      logging::warn(kTarget, "保存されたデバイスが見つかりません、デフォルトにリセット");
      announced = "(不明)";
    } else {
      // The selection is stored before the command goes out, so that a default-sink change
      // arriving in between does not queue a switch to the default. It stays stored if the switch
      // fails.
      state.selected_device_id->set(*saved);
      if (auto sent = send_audio_command(*state.command_sender, cmd::SwitchDevice{*saved}); sent) {
        logging::info(kTarget, "設定からデバイスを復元: " + found->name);
      } else {
        logging::error(kTarget, "デバイス復元エラー (" + found->name + "): " + sent.error().render(),
                       {{"error_code", commands::keys::kPlaybackDeviceRestore}});
      }
      announced = found->name;
    }
  }
  logging::info(logging::kLoggingTarget, "使用デバイス: " + announced);
}

}  // namespace tarn2::audio_engine
