#pragma once
// Handing files to other programs: a folder or an item to the file manager, the
// information windows of items, and files to the external editor. Each command
// answers once the other program has been asked and never waits for it.
#include "app/app_context.h"
#include "app/command_call.h"

namespace tarn2::commands {

void open_folder(AppContext& ctx, const CommandCall& call, Reply& reply);
void show_in_file_manager(AppContext& ctx, const CommandCall& call, Reply& reply);
void show_file_properties(AppContext& ctx, const CommandCall& call, Reply& reply);
void open_in_external_editor(AppContext& ctx, const CommandCall& call, Reply& reply);

}  // namespace tarn2::commands
