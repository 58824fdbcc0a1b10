/*
 * Checks exported files against their sources through audio_core::verify and shapes the outcome
 * for the page. The command moves its entries into a blocking task, which goes through them in
 * order and watches the runtime's stop flag. A check that could not be made becomes an AppError
 * keyed by the step it failed in, while a completed check becomes a VerifyResult whether it passed
 * or not.
 */
#include "commands/verify.h"

#include "app/error_keys.h"
#include "app/error_payload.h"
#include "commands/args.h"

namespace tarn2::commands {

namespace {

namespace verify = audio_core::verify;
using Step = verify::ExportCheckError::Step;

// The error of a check that could not be made, keyed by its step.
AppError check_error(const verify::ExportCheckError& e) {
  // std::get throws if the cause holds another type, so each step below must be paired with the
  // helper for the type it carries.
  const auto io = [&](std::string_view key) { return app_error(key, std::get<support::IoError>(e.cause)); };
  const auto decode = [&](std::string_view key) {
    return app_error(key, std::get<audio_core::parser::AudioParseError>(e.cause));
  };
  const auto message = [&](std::string_view key) { return app_error(key, std::get<std::string>(e.cause)); };
  switch (e.step) {
    case Step::SourceRead: return io(keys::kVerifySourceRead);
    case Step::OutputRead: return io(keys::kVerifyOutputRead);
    case Step::SourceParse: return decode(keys::kVerifySourceParse);
    case Step::OutputParse: return decode(keys::kVerifyOutputParse);
    case Step::SourceDecode: return decode(keys::kVerifySourceExtract);
    case Step::OutputDecode: return decode(keys::kVerifyOutputExtract);
    case Step::Resample: return message(keys::kAudioResample);
    // These two have no key of their own and share the task key, so their cause must be a string.
    case Step::Unverifiable:
    case Step::Stopped: break;
  }
  return message(keys::kVerifyTaskJoin);
}

}  // namespace

tl::expected<VerifyResult, AppError> verify_exported_file(const ExportLogEntry& entry, const std::atomic<bool>* stop) {
  // Only the paths, the gain and the stop flag take part in the check; file_id is just passed on
  // to the report.
  auto checked = verify::verify_exported_file(entry.source_path, entry.output_path, entry.gain_db, stop);
  if (!checked) return tl::unexpected(check_error(checked.error()));
  return VerifyResult{entry.file_id,
                      entry.source_path,
                      entry.output_path,
                      std::move(checked->audio),
                      std::move(checked->metadata),
                      checked->passed,
                      std::move(checked->issues)};
}

tl::expected<std::vector<VerifyResult>, AppError> verify_exported_files(const std::vector<ExportLogEntry>& entries,
                                                                        const std::atomic<bool>* stop) {
  std::vector<VerifyResult> results;
  results.reserve(entries.size());
  for (const auto& entry : entries) {
    auto r = verify_exported_file(entry, stop);
    // The first error discards the reports gathered so far: if the second of three entries fails,
    // the third is not checked and the first report is lost.
    if (!r) return tl::unexpected(std::move(r.error()));
    results.push_back(std::move(*r));
  }
  return results;
}

void verify_export(AppContext& ctx, const CommandCall& call, Reply& reply) {
  Args args(call);
  auto entries = args.required<std::vector<ExportLogEntry>>("entries");
  if (!entries) return reply.err(entries.error());
  auto done = ctx.runtime().run_blocking([entries = std::move(*entries), stop = &ctx.runtime().stop_flag()] {
    return verify_exported_files(entries, stop);
  });
  // There are two layers of failure: the outer one means the task itself did not finish, the inner
  // one that a check could not be made.
  if (!done) return reply.err(app_error(keys::kVerifyTaskJoin, done.error()));
  if (!*done) return reply.err(done->error());
  reply.ok(support::write_compact(**done));
}

}  // namespace tarn2::commands
