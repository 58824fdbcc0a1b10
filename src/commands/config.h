#pragma once
// The settings commands: read the whole settings tree or one section, replace
// either, reset to the built-in defaults, and tell whether this start found no
// settings file. All run inside the dispatcher's call on the injected ConfigState.
#include "app/app_context.h"
#include "app/command_call.h"

namespace tarn2::commands {

void get_config(AppContext& ctx, const CommandCall& call, Reply& reply);
void get_config_section(AppContext& ctx, const CommandCall& call, Reply& reply);
void set_config(AppContext& ctx, const CommandCall& call, Reply& reply);
void set_config_section(AppContext& ctx, const CommandCall& call, Reply& reply);
void reset_config(AppContext& ctx, const CommandCall& call, Reply& reply);
void is_fresh_install(AppContext& ctx, const CommandCall& call, Reply& reply);
void get_debug_config(AppContext& ctx, const CommandCall& call, Reply& reply);

}  // namespace tarn2::commands
