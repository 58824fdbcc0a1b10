/*
 * Answers two analysis commands with JSON text, refusing bad arguments before any work starts. The
 * hash command computes its answer on the calling thread; the loudness command moves its arguments
 * into a task for the runtime's blocking pool, where analyze_audio_loudness_task reads the file.
 * That task returns its result or a finished AppError, and the command turns either into the
 * reply.
 */
#include "commands/audio_analysis.h"

#include "analysis/file_analysis.h"
#include "analysis/request.h"
#include "app/error_keys.h"
#include "app/error_payload.h"
#include "commands/args.h"
#include "parser/header_parser.h"
#include "support/json_write.h"

namespace tarn2::commands {

namespace {

namespace analysis = audio_core::analysis;

}  // namespace

void get_detection_config_hash(AppContext&, const CommandCall& call, Reply& reply) {
  Args args(call);
  // Missing or null settings are not refused: the empty optional goes into the hash builder as it
  // is.
  auto config = args.optional<analysis::DetectionConfig>("detectionConfig");
  if (!config) {
    reply.err(config.error());
    return;
  }
  std::string out;
  support::write_json_string(out, analysis::build_detection_config_hash(*config));
  reply.ok(std::move(out));
}

tl::expected<analysis::AudioAnalysisResult, AppError> analyze_audio_loudness_task(
    const std::string& path, const std::optional<analysis::AnalysisConfig>& analysis_config,
    const std::optional<analysis::DetectionConfig>& detection_config, const std::atomic<bool>* stop) {
  // The header comes first because the options depend on its sample rate, and the analysis itself
  // takes the header too.
  auto header = audio_core::parser::parse_header_from_path(path);
  if (!header) return tl::unexpected(app_error(keys::kAudioHeaderParse, header.error()));
  auto options = analysis::build_streaming_options(detection_config, analysis_config, header->sample_rate);
  options.stop = stop;
  auto result = analysis::analyze_audio_streaming(path, options, *header);
  if (!result) return tl::unexpected(app_error(keys::kAudioStreaming, result.error()));
  return analysis::to_audio_analysis_result(*result);
}

void analyze_audio_loudness(AppContext& ctx, const CommandCall& call, Reply& reply) {
  Args args(call);
  auto path = args.required<std::string>("path");
  if (!path) return reply.err(path.error());
  auto analysis_config = args.optional<analysis::AnalysisConfig>("analysisConfig");
  if (!analysis_config) return reply.err(analysis_config.error());
  auto detection_config = args.optional<analysis::DetectionConfig>("detectionConfig");
  if (!detection_config) return reply.err(detection_config.error());

  // The task owns its arguments by move; only the stop flag is shared, by a pointer into the
  // runtime.
  auto outcome = ctx.runtime().run_blocking(
      [path = std::move(*path), ac = std::move(*analysis_config), dc = std::move(*detection_config),
       stop = &ctx.runtime().stop_flag()] { return analyze_audio_loudness_task(path, ac, dc, stop); });
  // There are two layers of failure: the outer one means the task could not be run to its end, the
  // inner one carries the error the task built itself.
  if (!outcome) return reply.err(app_error(keys::kThread, outcome.error()));
  if (!*outcome) return reply.err(std::move(outcome->error()));
  std::string out;
  analysis::write_analysis_result(**outcome, out);
  reply.ok(std::move(out));
}

}  // namespace tarn2::commands
