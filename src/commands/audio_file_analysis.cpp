/*
 * Runs two whole-file analyses for the page, each split into a command and a task. The command
 * reads its arguments, runs the task on the blocking pool with the runtime's stop flag, and writes
 * the result as JSON. The task calls the analysis library and passes a failure through
 * analysis_error, so both commands report the same step under the same key.
 */
#include "commands/audio_file_analysis.h"

#include <utility>
#include <variant>

#include "analysis/file_report.h"
#include "analysis/result_json.h"
#include "app/error_keys.h"
#include "app/error_payload.h"
#include "commands/args.h"

namespace tarn2::commands {

namespace {

namespace analysis = audio_core::analysis;

using Step = analysis::FileAnalysisError::Step;

// The error of a failed analysis under the key the page has always received for its step.
AppError analysis_error(const analysis::FileAnalysisError& e) {
  // The switch has no default label, so a compiler that warns about unhandled enumerators can
  // point out a new Step. Until it gets its own case, such a step is reported under kAudioAnalyze.
  const auto key = [&]() -> std::string_view {
    switch (e.step) {
      case Step::FileRead: return keys::kFileRead;
      case Step::HeaderParse: return keys::kAudioHeaderParse;
      case Step::Parse: return keys::kAudioParse;
      case Step::ReaderCreate: return keys::kAudioReaderCreate;
      case Step::CompressedReaderCreate: return keys::kAudioCompressedReaderCreate;
      case Step::Extract: return keys::kAudioExtract;
      // These two steps have no key of their own and share the general one; the cause still tells
      // them apart in the text.
      case Step::Unanalysable:
      case Step::Stopped: break;
    }
    return keys::kAudioAnalyze;
  }();
  // The cause is a variant, and the generic lambda picks the app_error overload for the
  // alternative it holds. A new alternative without a matching overload does not compile.
  return std::visit([&](const auto& cause) { return app_error(key, cause); }, e.cause);
}

}  // namespace

tl::expected<analysis::WaveformPeaks, AppError> extract_waveform_task(const std::string& path, uint32_t channels,
                                                                      uint32_t target_width,
                                                                      const std::atomic<bool>* stop) {
  auto peaks = analysis::extract_waveform(path, channels, target_width, stop);
  if (!peaks) return tl::unexpected(analysis_error(peaks.error()));
  // The value is moved out by hand because the library's result and this return type differ in
  // their error type.
  return std::move(*peaks);
}

void extract_waveform(AppContext& ctx, const CommandCall& call, Reply& reply) {
  Args args(call);
  auto path = args.required<std::string>("path");
  if (!path) return reply.err(path.error());
  auto channels = args.required<uint32_t>("channels");
  if (!channels) return reply.err(channels.error());
  auto width = args.required<uint32_t>("targetWidth");
  if (!width) return reply.err(width.error());
  // The arguments are copied into the task, so it does not depend on this frame; the flag is
  // shared with the runtime.
  auto peaks = ctx.runtime().run_blocking([p = *path, c = *channels, w = *width, stop = &ctx.runtime().stop_flag()] {
    return extract_waveform_task(p, c, w, stop);
  });
  // A failure to run the task gets the thread key. The next check passes on an error from the
  // analysis, which already has its own key.
  if (!peaks) return reply.err(app_error(keys::kThread, peaks.error()));
  if (!*peaks) return reply.err(std::move(peaks->error()));
  std::string out;
  analysis::write_waveform_peaks_json(**peaks, out);
  reply.ok(std::move(out));
}

tl::expected<FileAnalysisReply, AppError> analyze_audio_file_task(const std::string& path,
                                                                  const std::atomic<bool>* stop) {
  auto report = analysis::analyze_whole_file(path, stop);
  if (!report) return tl::unexpected(analysis_error(report.error()));
  return std::move(*report);
}

void analyze_audio_file(AppContext& ctx, const CommandCall& call, Reply& reply) {
  Args args(call);
  auto path = args.required<std::string>("path");
  if (!path) return reply.err(path.error());
  auto result = ctx.runtime().run_blocking(
      [p = *path, stop = &ctx.runtime().stop_flag()] { return analyze_audio_file_task(p, stop); });
  if (!result) return reply.err(app_error(keys::kThread, result.error()));
  if (!*result) return reply.err(std::move(result->error()));
  reply.ok(support::write_compact(**result));
}

}  // namespace tarn2::commands
