#pragma once
// The commands that show a native file dialog and answer the chosen path(s), and
// the Documents folder. The dialog is built on the caller's task with the main
// window as its parent, then waited for on the blocking pool while the shell
// shows it where its windows live.
#include <string>

#include <tl/expected.hpp>

#include "app/app_context.h"
#include "app/command_call.h"
#include "platform/file_dialog.h"

namespace tarn2::commands {

// The fixed filter sets of the dialogs.
std::vector<platform::DialogFilter> audio_filters();
std::vector<platform::DialogFilter> list_document_filters();
std::vector<platform::DialogFilter> editor_filters();

// Shows the dialog (parented to the main window when it exists) and waits for it;
// a dialog that cannot be shown is "rustError.dialog.thread".
tl::expected<platform::DialogAnswer, AppError> run_file_dialog(AppContext& ctx, platform::FileDialogRequest request);

void open_audio_files_dialog(AppContext& ctx, const CommandCall& call, Reply& reply);
void open_audio_file_dialog(AppContext& ctx, const CommandCall& call, Reply& reply);
void open_trn2_save_dialog(AppContext& ctx, const CommandCall& call, Reply& reply);
void open_trn2_load_dialog(AppContext& ctx, const CommandCall& call, Reply& reply);
void pick_external_editor(AppContext& ctx, const CommandCall& call, Reply& reply);
void open_export_folder_dialog(AppContext& ctx, const CommandCall& call, Reply& reply);
void get_document_dir(AppContext& ctx, const CommandCall& call, Reply& reply);

}  // namespace tarn2::commands
