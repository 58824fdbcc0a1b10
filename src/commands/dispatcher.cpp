#include "commands/dispatcher.h"

#include <unordered_map>

#include "commands/audio_analysis.h"
#include "commands/audio_file_analysis.h"
#include "commands/audio_header.h"
#include "commands/config.h"
#include "commands/database.h"
#include "app/error_keys.h"
#include "app/error_payload.h"
#include "commands/export.h"
#include "commands/file_dialogs.h"
#include "commands/file_documents.h"
#include "commands/file_intake.h"
#include "commands/file_reads.h"
#include "commands/file_tools.h"
#include "commands/file_validation.h"
#include "commands/file_association.h"
#include "commands/filter.h"
#include "commands/playback.h"
#include "commands/system.h"
#include "commands/verify.h"
#include "commands/window.h"

namespace tarn2::commands {

namespace {

// A record argument whose record type is not built yet: only its outer form is checked.
tl::expected<void, std::string> check_record_form(const Args& args, const ArgSpec& spec, bool allow_null) {
  auto raw = allow_null ? args.optional<support::Json>(spec.key).map([](auto v) { return v.value_or(nullptr); })
                        : args.required<support::Json>(spec.key);
  if (!raw) return tl::unexpected(raw.error());
  if (raw->is_object() || raw->is_array() || (allow_null && raw->is_null())) return {};
  return tl::unexpected(invalid_args(spec.key, args.call().name,
                                     support::invalid_type(support::describe_value(*raw),
                                                           "struct " + std::string(spec.record))));
}

tl::expected<void, std::string> check_argument(const Args& args, const ArgSpec& spec) {
  auto drop = [](const auto& r) -> tl::expected<void, std::string> {
    if (!r) return tl::unexpected(r.error());
    return {};
  };
  switch (spec.kind) {
    case ArgKind::String: return drop(args.required<std::string>(spec.key));
    case ArgKind::OptString: return drop(args.optional<std::string>(spec.key));
    case ArgKind::StringList: return drop(args.required<std::vector<std::string>>(spec.key));
    case ArgKind::U64: return drop(args.required<uint64_t>(spec.key));
    case ArgKind::OptU64: return drop(args.optional<uint64_t>(spec.key));
    case ArgKind::U32: return drop(args.required<uint32_t>(spec.key));
    case ArgKind::OptU32: return drop(args.optional<uint32_t>(spec.key));
    case ArgKind::U16: return drop(args.required<uint16_t>(spec.key));
    case ArgKind::Size: return drop(args.required<support::Usize>(spec.key));
    case ArgKind::F32: return drop(args.required<float>(spec.key));
    case ArgKind::Bool: return drop(args.required<bool>(spec.key));
    case ArgKind::OptBool: return drop(args.optional<bool>(spec.key));
    case ArgKind::Record: return check_record_form(args, spec, false);
    case ArgKind::OptRecord: return check_record_form(args, spec, true);
    case ArgKind::RecordList: {
      auto list = args.required<std::vector<support::Json>>(spec.key);
      if (!list) return tl::unexpected(list.error());
      for (const auto& e : *list) {
        if (!e.is_object() && !e.is_array())
          return tl::unexpected(invalid_args(spec.key, args.call().name,
                                             support::invalid_type(support::describe_value(e),
                                                                   "struct " + std::string(spec.record))));
      }
      return {};
    }
    case ArgKind::PairList: {
      auto list = args.required<std::vector<support::Json>>(spec.key);
      if (!list) return tl::unexpected(list.error());
      for (const auto& e : *list) {
        if (!e.is_array())
          return tl::unexpected(invalid_args(spec.key, args.call().name,
                                             support::invalid_type(support::describe_value(e), "a tuple of size 2")));
      }
      return {};
    }
    case ArgKind::Any: return drop(args.required<support::Json>(spec.key));
    case ArgKind::Channel: return drop(args.channel(spec.key));
  }
  return {};
}

// Commands whose subsystem is not built yet still read their arguments in order,
// so the page gets the same refusals it will get from the real command.
void not_available(const CommandSpec& spec, const CommandCall& call, Reply& reply) {
  Args args(call);
  for (const auto& arg : spec.args) {
    if (auto ok = check_argument(args, arg); !ok) {
      reply.err(ok.error());
      return;
    }
  }
  reply.err("Command " + call.name + " is not available yet");
}

void run(AppContext& ctx, const CommandSpec& spec, const CommandCall& call) {
  Reply& reply = *call.reply;
  try {
    if (spec.handler == nullptr) {
      not_available(spec, call, reply);
    } else {
      spec.handler(ctx, call, reply);
    }
  } catch (...) {
    // No exception crosses a command boundary: it is reported like a failed task.
    const auto error = Runtime::join_error(next_task_id(), std::current_exception());
    reply.err(error_json_join(keys::kThread, error));
  }
  if (!reply.replied()) reply.err("Command " + call.name + " ended without a reply");
}

}  // namespace

const std::vector<CommandSpec>& command_table() {
  static const std::vector<CommandSpec> table = {
      {"close_splashscreen", Exec::Task, {}, close_splashscreen},
      {"copy_files_to_clipboard", Exec::InCall, {{"paths", ArgKind::StringList}}, copy_files_to_clipboard},
      {"get_file_metadata", Exec::InCall, {{"path", ArgKind::String}}, get_file_metadata},
      {"get_license_text", Exec::InCall, {}, get_license_text},
      {"get_log_dir", Exec::InCall, {}, get_log_dir},
      {"get_os_locale", Exec::InCall, {}, get_os_locale},
      {"get_os_theme", Exec::InCall, {}, get_os_theme},
      {"is_ctrl_pressed", Exec::InCall, {}, is_ctrl_pressed},
      {"is_directory", Exec::InCall, {{"path", ArgKind::String}}, is_directory},
      {"open_help_window", Exec::Task, {{"lang", ArgKind::String}, {"theme", ArgKind::String}}, open_help_window},
      {"set_titlebar_color", Exec::Task, {{"colorHex", ArgKind::String}}, set_titlebar_color},
      {"show_splashscreen", Exec::Task, {}, show_splashscreen},
      {"take_pending_open_files", Exec::InCall, {}, take_pending_open_files},
      {"analyze_audio_cached", Exec::Task, {{"path", ArgKind::String}, {"analysisConfig", ArgKind::OptRecord, "AnalysisConfig"}, {"detectionConfig", ArgKind::OptRecord, "DetectionConfig"}, {"fileHint", ArgKind::OptRecord, "FileHint"}}, analyze_audio_cached},
      {"analyze_audio_file", Exec::Task, {{"path", ArgKind::String}}, analyze_audio_file},
      {"analyze_audio_loudness", Exec::Task, {{"path", ArgKind::String}, {"analysisConfig", ArgKind::OptRecord, "AnalysisConfig"}, {"detectionConfig", ArgKind::OptRecord, "DetectionConfig"}}, analyze_audio_loudness},
      {"check_cache_batch", Exec::Task, {{"files", ArgKind::RecordList, "FileWithHint"}, {"analysisConfig", ArgKind::OptRecord, "AnalysisConfig"}, {"detectionConfig", ArgKind::OptRecord, "DetectionConfig"}}, check_cache_batch},
      {"clear_db_cache", Exec::Task, {{"olderThanDays", ArgKind::OptU32}}, clear_db_cache},
      {"extract_waveform", Exec::Task, {{"path", ArgKind::String}, {"channels", ArgKind::U32}, {"targetWidth", ArgKind::U32}}, extract_waveform},
      {"get_cache_ids_batch", Exec::Task, {{"paths", ArgKind::StringList}}, get_cache_ids_batch},
      {"get_db_schema_version", Exec::InCall, {}, get_db_schema_version},
      {"get_db_stats", Exec::InCall, {}, get_db_stats},
      {"get_detection_config_hash", Exec::InCall, {{"detectionConfig", ArgKind::OptRecord, "DetectionConfig"}}, get_detection_config_hash},
      {"parse_audio_header", Exec::Task, {{"path", ArgKind::String}}, parse_audio_header},
      {"verify_and_fetch_batch", Exec::Task, {{"entries", ArgKind::RecordList, "VerifyFileEntry"}, {"configChanged", ArgKind::Bool}, {"detectionConfig", ArgKind::OptRecord, "DetectionConfig"}}, verify_and_fetch_batch},
      {"cancel_validation_task", Exec::InCall, {}, cancel_validation_task},
      {"check_directory_exists", Exec::InCall, {{"path", ArgKind::String}}, check_directory_exists},
      {"classify_paths", Exec::Task, {{"paths", ArgKind::StringList}}, classify_paths},
      {"decode_audio_range", Exec::Task, {{"path", ArgKind::String}, {"offset", ArgKind::U64}, {"length", ArgKind::U64}, {"bitDepth", ArgKind::U16}, {"encoding", ArgKind::String}, {"bigEndian", ArgKind::Bool}}, decode_audio_range},
      {"get_document_dir", Exec::InCall, {}, get_document_dir},
      {"list_audio_files", Exec::Task, {{"path", ArgKind::String}, {"recursive", ArgKind::Bool}}, list_audio_files},
      {"list_audio_files_batch", Exec::Task, {{"directories", ArgKind::StringList}, {"recursive", ArgKind::Bool}}, list_audio_files_batch},
      {"load_trn2_file", Exec::Task, {{"path", ArgKind::String}}, load_trn2_file},
      {"load_view_style_file", Exec::Task, {}, load_view_style_file},
      {"open_audio_file_dialog", Exec::Task, {}, open_audio_file_dialog},
      {"open_audio_files_dialog", Exec::Task, {}, open_audio_files_dialog},
      {"open_folder", Exec::Task, {{"path", ArgKind::String}}, open_folder},
      {"open_in_external_editor", Exec::Task, {{"editorPath", ArgKind::String}, {"filePaths", ArgKind::StringList}}, open_in_external_editor},
      {"open_trn2_load_dialog", Exec::Task, {}, open_trn2_load_dialog},
      {"open_trn2_save_dialog", Exec::Task, {{"defaultName", ArgKind::OptString}}, open_trn2_save_dialog},
      {"pick_external_editor", Exec::Task, {{"defaultPath", ArgKind::OptString}}, pick_external_editor},
      {"read_file", Exec::Task, {{"path", ArgKind::String}}, read_file},
      {"read_file_range", Exec::Task, {{"path", ArgKind::String}, {"offset", ArgKind::U64}, {"length", ArgKind::U64}}, read_file_range},
      {"save_trn2_file", Exec::Task, {{"path", ArgKind::String}, {"content", ArgKind::String}}, save_trn2_file},
      {"save_view_style_file", Exec::Task, {{"content", ArgKind::String}}, save_view_style_file},
      {"show_file_properties", Exec::Task, {{"paths", ArgKind::StringList}}, show_file_properties},
      {"show_in_file_manager", Exec::Task, {{"path", ArgKind::String}}, show_in_file_manager},
      {"validate_audio_file", Exec::Task, {{"path", ArgKind::String}}, validate_audio_file},
      {"validate_audio_files_streaming", Exec::Task, {{"paths", ArgKind::StringList}, {"batchSize", ArgKind::Size}, {"onProgress", ArgKind::Channel}}, validate_audio_files_streaming},
      {"get_config", Exec::InCall, {}, get_config},
      {"get_config_section", Exec::InCall, {{"section", ArgKind::String}}, get_config_section},
      {"get_debug_config", Exec::InCall, {}, get_debug_config},
      {"is_fresh_install", Exec::InCall, {}, is_fresh_install},
      {"reset_config", Exec::InCall, {}, reset_config},
      {"set_config", Exec::InCall, {{"config", ArgKind::Record, "AppConfig"}}, set_config},
      {"set_config_section", Exec::InCall, {{"section", ArgKind::String}, {"value", ArgKind::Any}}, set_config_section},
      {"audio_dispose", Exec::InCall, {}, audio_dispose},
      {"audio_get_debug_logs", Exec::InCall, {}, audio_get_debug_logs},
      {"audio_get_state", Exec::InCall, {}, audio_get_state},
      {"audio_load", Exec::InCall, {{"path", ArgKind::String}, {"fileType", ArgKind::String}, {"sampleRate", ArgKind::U32}, {"channels", ArgKind::U16}, {"bitDepth", ArgKind::U16}, {"encoding", ArgKind::String}, {"totalFileFrames", ArgKind::U64}, {"dataOffset", ArgKind::U64}, {"bigEndian", ArgKind::Bool}, {"crossfade", ArgKind::OptBool}}, audio_load},
      {"audio_pause", Exec::InCall, {}, audio_pause},
      {"audio_play", Exec::InCall, {{"startFileFrame", ArgKind::OptU64}}, audio_play},
      {"audio_resume", Exec::InCall, {}, audio_resume},
      {"audio_seek", Exec::InCall, {{"fileFrame", ArgKind::U64}}, audio_seek},
      {"audio_set_gain", Exec::InCall, {{"gainDb", ArgKind::F32}}, audio_set_gain},
      {"audio_set_loop", Exec::InCall, {{"start", ArgKind::OptU64}, {"end", ArgKind::OptU64}, {"enabled", ArgKind::Bool}}, audio_set_loop},
      {"audio_set_playback_speed", Exec::InCall, {{"playbackSpeed", ArgKind::F32}}, audio_set_playback_speed},
      {"audio_set_skip_silence_enabled", Exec::InCall, {{"enabled", ArgKind::Bool}}, audio_set_skip_silence_enabled},
      {"audio_set_skip_silence_settings", Exec::InCall, {{"thresholdDb", ArgKind::F32}, {"minDurationSec", ArgKind::F32}}, audio_set_skip_silence_settings},
      {"audio_set_volume", Exec::InCall, {{"volume", ArgKind::F32}}, audio_set_volume},
      {"audio_stop", Exec::InCall, {}, audio_stop},
      {"list_audio_devices", Exec::InCall, {}, list_audio_devices},
      {"set_audio_device", Exec::InCall, {{"deviceId", ArgKind::OptString}}, set_audio_device},
      {"evaluate_filter", Exec::InCall, {{"data", ArgKind::Record, "FileEvalData"}, {"preset", ArgKind::Record, "FilterPreset"}}, &evaluate_filter},
      {"evaluate_filter_batch", Exec::InCall, {{"files", ArgKind::PairList}, {"preset", ArgKind::Record, "FilterPreset"}}, &evaluate_filter_batch},
      {"filter_file_list", Exec::InCall, {{"files", ArgKind::PairList}, {"preset", ArgKind::OptRecord, "FilterPreset"}, {"searchText", ArgKind::String}}, &filter_file_list},
      {"filter_matches_search", Exec::InCall, {{"name", ArgKind::String}, {"searchText", ArgKind::String}}, &filter_matches_search},
      {"cancel_export", Exec::Task, {{"exportId", ArgKind::String}}, cancel_export},
      {"open_export_folder_dialog", Exec::Task, {{"defaultPath", ArgKind::OptString}}, open_export_folder_dialog},
      {"start_export", Exec::Task, {{"request", ArgKind::Record, "ExportStartRequest"}}, start_export},
      {"verify_export", Exec::Task, {{"entries", ArgKind::RecordList, "ExportLogEntry"}}, verify_export},
  };
  return table;
}

const CommandSpec* find_command(std::string_view name) {
  static const auto index = [] {
    std::unordered_map<std::string_view, const CommandSpec*> map;
    for (const auto& spec : command_table()) map.emplace(spec.name, &spec);
    return map;
  }();
  auto it = index.find(name);
  return it == index.end() ? nullptr : it->second;
}

bool dispatch_command(AppContext& ctx, CommandCall call) {
  const CommandSpec* spec = find_command(call.name);
  if (spec == nullptr) return false;
  if (spec->exec == Exec::InCall) {
    run(ctx, *spec, call);
    return true;
  }
  ctx.runtime().spawn([&ctx, spec, call = std::move(call)] { run(ctx, *spec, call); });
  return true;
}

std::string command_not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

}  // namespace tarn2::commands
