/*
 * Maps command names to handlers and runs them. A call enters through dispatch_command, which
 * looks the name up in an index built once from the static table, then either runs the handler on
 * the spot or moves the call into a task. Both ways go through run, which turns an escaping
 * exception into an error reply and then makes sure that the call was answered. The table and the
 * index are not changed after they are built, so pointers to rows stay valid for tasks that
 * outlive the dispatching call.
 */
#include "commands/dispatcher.h"

#include <unordered_map>

#include "app/error_keys.h"
#include "app/error_payload.h"
#include "commands/audio_analysis.h"
#include "commands/audio_file_analysis.h"
#include "commands/audio_header.h"
#include "commands/config.h"
#include "commands/database.h"
#include "commands/export.h"
#include "commands/file_association.h"
#include "commands/file_dialogs.h"
#include "commands/file_documents.h"
#include "commands/file_intake.h"
#include "commands/file_reads.h"
#include "commands/file_tools.h"
#include "commands/file_validation.h"
#include "commands/filter.h"
#include "commands/playback.h"
#include "commands/system.h"
#include "commands/verify.h"
#include "commands/window.h"

namespace tarn2::commands {

namespace {

// The single place where a handler is called, for in-call commands and tasks alike, so both get
// the same exception handling and the same check for a missing reply.
void run(AppContext& ctx, const CommandSpec& spec, const CommandCall& call) {
  // The reply belongs to the call and is reached through its pointer, so a task that holds the
  // call can still answer after the dispatcher has returned.
  Reply& reply = *call.reply;
  try {
    spec.handler(ctx, call, reply);
  } catch (...) {
    // No exception crosses a command boundary: it is reported like a failed task.
    const auto error = Runtime::join_error(next_task_id(), std::current_exception());
    // Runs inside the catch block because std::current_exception yields the exception only while
    // it is being handled. A task id is drawn here even for an in-call command, since the error is
    // worded as a task failure.
    reply.err(app_error(keys::kThread, error));
  }
  // Placed after the try block so that it also covers a handler that returns early on a path where
  // it forgot to reply.
  answer_unanswered(call);
}

}  // namespace

// Built on the first call and shared from then on. C++ makes the initialization of a local static
// thread-safe, so no lock is needed here.
const std::vector<CommandSpec>& command_table() {
  // Each row holds the name the page sends, the way to run it and the handler. An InCall handler
  // holds up the caller until it returns, so a command that waits or does long work belongs under
  // Task. A handler written with or without & gives the same function pointer.
  static const std::vector<CommandSpec> table = {
      {"close_splashscreen", Exec::Task, close_splashscreen},
      {"copy_files_to_clipboard", Exec::InCall, copy_files_to_clipboard},
      {"get_file_metadata", Exec::InCall, get_file_metadata},
      {"get_license_text", Exec::InCall, get_license_text},
      {"get_log_dir", Exec::InCall, get_log_dir},
      {"get_os_locale", Exec::InCall, get_os_locale},
      {"get_os_theme", Exec::InCall, get_os_theme},
      {"is_ctrl_pressed", Exec::InCall, is_ctrl_pressed},
      {"is_directory", Exec::InCall, is_directory},
      {"open_help_window", Exec::Task, open_help_window},
      {"set_titlebar_color", Exec::Task, set_titlebar_color},
      {"show_splashscreen", Exec::Task, show_splashscreen},
      {"take_pending_open_files", Exec::InCall, take_pending_open_files},
      {"analyze_audio_cached", Exec::Task, analyze_audio_cached},
      {"analyze_audio_file", Exec::Task, analyze_audio_file},
      {"analyze_audio_loudness", Exec::Task, analyze_audio_loudness},
      {"check_cache_batch", Exec::Task, check_cache_batch},
      {"clear_db_cache", Exec::Task, clear_db_cache},
      {"extract_waveform", Exec::Task, extract_waveform},
      {"get_cache_ids_batch", Exec::Task, get_cache_ids_batch},
      {"get_db_schema_version", Exec::InCall, get_db_schema_version},
      {"get_db_stats", Exec::InCall, get_db_stats},
      {"get_detection_config_hash", Exec::InCall, get_detection_config_hash},
      {"parse_audio_header", Exec::Task, parse_audio_header},
      {"verify_and_fetch_batch", Exec::Task, verify_and_fetch_batch},
      {"cancel_validation_task", Exec::InCall, cancel_validation_task},
      {"check_directory_exists", Exec::InCall, check_directory_exists},
      {"classify_paths", Exec::Task, classify_paths},
      {"decode_audio_range", Exec::Task, decode_audio_range},
      {"get_document_dir", Exec::InCall, get_document_dir},
      {"list_audio_files", Exec::Task, list_audio_files},
      {"list_audio_files_batch", Exec::Task, list_audio_files_batch},
      {"load_trn2_file", Exec::Task, load_trn2_file},
      {"load_view_style_file", Exec::Task, load_view_style_file},
      {"open_audio_file_dialog", Exec::Task, open_audio_file_dialog},
      {"open_audio_files_dialog", Exec::Task, open_audio_files_dialog},
      {"open_folder", Exec::Task, open_folder},
      {"open_in_external_editor", Exec::Task, open_in_external_editor},
      {"open_trn2_load_dialog", Exec::Task, open_trn2_load_dialog},
      {"open_trn2_save_dialog", Exec::Task, open_trn2_save_dialog},
      {"pick_external_editor", Exec::Task, pick_external_editor},
      {"read_file", Exec::Task, read_file},
      {"read_file_range", Exec::Task, read_file_range},
      {"save_trn2_file", Exec::Task, save_trn2_file},
      {"save_view_style_file", Exec::Task, save_view_style_file},
      {"show_file_properties", Exec::Task, show_file_properties},
      {"show_in_file_manager", Exec::Task, show_in_file_manager},
      {"validate_audio_file", Exec::Task, validate_audio_file},
      {"validate_audio_files_streaming", Exec::Task, validate_audio_files_streaming},
      {"get_config", Exec::InCall, get_config},
      {"get_config_section", Exec::InCall, get_config_section},
      {"get_debug_config", Exec::InCall, get_debug_config},
      {"is_fresh_install", Exec::InCall, is_fresh_install},
      {"reset_config", Exec::InCall, reset_config},
      {"set_config", Exec::InCall, set_config},
      {"set_config_section", Exec::InCall, set_config_section},
      {"audio_dispose", Exec::InCall, audio_dispose},
      {"audio_get_debug_logs", Exec::InCall, audio_get_debug_logs},
      {"audio_get_state", Exec::InCall, audio_get_state},
      {"audio_load", Exec::InCall, audio_load},
      {"audio_pause", Exec::InCall, audio_pause},
      {"audio_play", Exec::InCall, audio_play},
      {"audio_resume", Exec::InCall, audio_resume},
      {"audio_seek", Exec::InCall, audio_seek},
      {"audio_set_gain", Exec::InCall, audio_set_gain},
      {"audio_set_loop", Exec::InCall, audio_set_loop},
      {"audio_set_playback_speed", Exec::InCall, audio_set_playback_speed},
      {"audio_set_skip_silence_enabled", Exec::InCall, audio_set_skip_silence_enabled},
      {"audio_set_skip_silence_settings", Exec::InCall, audio_set_skip_silence_settings},
      {"audio_set_volume", Exec::InCall, audio_set_volume},
      {"audio_stop", Exec::InCall, audio_stop},
      {"list_audio_devices", Exec::InCall, list_audio_devices},
      {"set_audio_device", Exec::InCall, set_audio_device},
      {"evaluate_filter", Exec::InCall, &evaluate_filter},
      {"evaluate_filter_batch", Exec::InCall, &evaluate_filter_batch},
      {"filter_file_list", Exec::InCall, &filter_file_list},
      {"filter_matches_search", Exec::InCall, &filter_matches_search},
      {"cancel_export", Exec::Task, cancel_export},
      {"open_export_folder_dialog", Exec::Task, open_export_folder_dialog},
      {"start_export", Exec::Task, start_export},
      {"verify_export", Exec::Task, verify_export},
  };
  return table;
}

// Returns a pointer into the static table, which the caller must not free, or nullptr for an
// unknown name. The match is exact and case-sensitive: "get_config" is found, "Get_Config" is not.
const CommandSpec* find_command(std::string_view name) {
  static const auto index = [] {
    // The keys are views of the names in the table and the values point at its rows; neither is
    // copied. This holds because the table is static and const, so its rows never move.
    std::unordered_map<std::string_view, const CommandSpec*> map;
    // emplace keeps the first entry for a key, so if two rows had the same name the later one
    // would be unreachable, without any error.
    for (const auto& spec : command_table()) map.emplace(spec.name, &spec);
    return map;
  }();
  auto it = index.find(name);
  return it == index.end() ? nullptr : it->second;
}

// Takes the call by value so that it can be moved into a task. For a task, true means that it was
// started, not that the command succeeded or has been answered.
bool dispatch_command(AppContext& ctx, CommandCall call) {
  const CommandSpec* spec = find_command(call.name);
  // The call is left unanswered here; the caller has to reply itself, for which command_not_found
  // supplies the text.
  if (spec == nullptr) return false;
  if (spec->exec == Exec::InCall) {
    run(ctx, *spec, call);
    return true;
  }
  // The lambda owns the call, since the caller's frame is gone by the time the task runs. spec may
  // be a bare pointer because it refers to the static table, but ctx is held by reference and must
  // outlive every task spawned here.
  ctx.runtime().spawn([&ctx, spec, call = std::move(call)] { run(ctx, *spec, call); });
  return true;
}

void answer_unanswered(const CommandCall& call) {
  // The replied() test makes this harmless after a normal answer: the error is sent only when
  // nothing has been sent before.
  if (!call.reply->replied()) call.reply->err(AppError::text("Command " + call.name + " ended without a reply"));
}

std::string command_not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

}  // namespace tarn2::commands
