#pragma once
// The export commands: start_export registers a job, creates its scratch folder
// and starts it without waiting; cancel_export raises a running job's cancel flag.
#include <filesystem>

#include <tl/expected.hpp>

#include "app/app_context.h"
#include "app/command_call.h"
#include "export/export_event.h"

namespace tarn2::commands {

// The root of every job's scratch folder: the data directory's "export_temp";
// the "rustError.export.appDataDir" error when it cannot be named.
tl::expected<std::filesystem::path, AppError> resolve_export_temp_dir(const AppContext& ctx);

// Sends an export event to every window of the shell.
void emit_export_event(AppContext& ctx, const exporting::ExportEvent& event);

void start_export(AppContext& ctx, const CommandCall& call, Reply& reply);
void cancel_export(AppContext& ctx, const CommandCall& call, Reply& reply);

}  // namespace tarn2::commands
