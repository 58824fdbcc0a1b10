/*
 * Starts and cancels export jobs and passes their events to the windows. start_export checks the
 * request, registers a cancel flag under a new id, creates a scratch folder and hands everything
 * to a spawned job. cancel_export finds the job through the same ExportState registry by that id.
 * The job reports through a callback that ends in emit_export_event.
 */
#include "commands/export.h"

#include "app/error_keys.h"
#include "app/error_payload.h"
#include "commands/args.h"
#include "export/export_job.h"
#include "export/export_request.h"
#include "manifest/windows.h"
#include "paths.h"
#include "support/json_reader.h"

namespace tarn2::commands {

namespace fs = std::filesystem;
using exporting::ExportState;

tl::expected<fs::path, AppError> resolve_export_temp_dir(const AppContext& ctx) {
  // A data directory set in the context wins; the application's default directory is looked up
  // only when it is empty.
  if (!ctx.data_dir().empty()) return ctx.data_dir() / "export_temp";
  auto dir = app_data_dir();
  if (!dir) return tl::unexpected(app_error(keys::kExportAppDataDir, "ホームディレクトリを特定できません"));
  return *dir / "export_temp";
}

void emit_export_event(AppContext& ctx, const exporting::ExportEvent& event) {
  auto* shell = ctx.shell();
  // Without a shell there is no window to tell, so the event is dropped.
  if (shell == nullptr) return;
  const std::string payload = exporting::export_event_json(event);
  for (const auto& window : manifest::startup_windows()) shell->emit_to(window.label, exporting::kExportEvent, payload);
  // The help window is addressed by its own label, in addition to the startup windows.
  shell->emit_to(manifest::kHelpLabel, exporting::kExportEvent, payload);
}

void start_export(AppContext& ctx, const CommandCall& call, Reply& reply) {
  Args args(call);
  auto request = args.required<exporting::ExportStartRequest>("request");
  if (!request) return reply.err(request.error());
  auto state = ctx.state<ExportState>("state", call.name);
  if (!state) return reply.err(state.error());
  auto registry = *state;

  // Checked before anything is registered or created, so a rejected request leaves nothing to
  // undo.
  if (request->max_concurrent == 0) {
    return reply.err(app_error(keys::kExportInvalidConcurrency, "max_concurrent must be >= 1"));
  }
  const std::string id = exporting::new_export_id();
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  // Registered before the job is spawned, so a cancel can find the id as soon as the page learns
  // it. From here until the spawn, each failing path must remove the entry again.
  registry->insert(id, cancel);

  auto root = resolve_export_temp_dir(ctx);
  if (!root) {
    registry->remove(id);
    return reply.err(root.error());
  }
  const fs::path scratch = *root / id;
  std::error_code ec;
  // Creates missing parents too, and an existing folder is not an error. For id "abc" the folder
  // is export_temp/abc, so jobs do not share scratch space.
  fs::create_directories(scratch, ec);
  if (ec) {
    registry->remove(id);
    return reply.err(app_error(keys::kExportTempDir, support::IoError::from_errno(ec.value())));
  }

  exporting::ExportJob job;
  job.export_id = id;
  job.tasks = std::move(request->tasks);
  job.policy = request->conflict_policy;
  job.max_concurrent = request->max_concurrent;
  job.scratch_dir = scratch;
  // The job and the registry share one atomic flag, which is how a cancel from another call
  // reaches the running job.
  job.cancel = cancel;
  job.registry = registry;
  // Captures ctx by reference, so the context must outlive the job.
  job.emit = [&ctx](const exporting::ExportEvent& event) { emit_export_event(ctx, event); };
  // The job starts before the answer, so its first events may reach the page before the id.
  ctx.runtime().spawn([job = std::move(job)]() mutable { exporting::run_export_job(std::move(job)); });

  std::string out;
  support::write_json_string(out, id);
  reply.ok(std::move(out));
}

void cancel_export(AppContext& ctx, const CommandCall& call, Reply& reply) {
  auto state = ctx.state<ExportState>("state", call.name);
  if (!state) return reply.err(state.error());
  Args args(call);
  auto id = args.required<std::string>("exportId");
  if (!id) return reply.err(id.error());
  // The state is resolved before the argument is read, so with both missing the state error is the
  // one reported. An id the registry does not accept becomes an error that carries the id.
  if (!(*state)->cancel(*id)) return reply.err(app_error(keys::kExportJobNotFound, *id));
  reply.ok("null");
}

}  // namespace tarn2::commands
