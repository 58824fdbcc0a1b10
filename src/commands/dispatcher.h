#pragma once
// The command surface: the closed set of 81 commands the pages may invoke, how
// each runs (inside the dispatcher's call, or as a task on the async pool), and
// the handler that answers it.
//
// Wiring a command: write `void my_command(AppContext&, const CommandCall&, Reply&)`
// in the group's file under commands/, decode the arguments with `Args` one key
// after another in the command's reading order (injected states first, through
// ctx.state<T>()), run the operation (task commands move blocking work to
// ctx.runtime().run_blocking), and answer once with reply.ok(compact JSON) or
// reply.err(AppError) — the error is rendered there, never by the handler. Then
// put the handler in the command's row of the table in dispatcher.cpp.
#include <string_view>
#include <vector>

#include "app/app_context.h"
#include "app/command_call.h"
#include "commands/args.h"

namespace tarn2::commands {

enum class Exec { InCall, Task };

using Handler = void (*)(AppContext&, const CommandCall&, Reply&);

struct CommandSpec {
  std::string_view name;
  Exec exec;
  Handler handler;
};

const std::vector<CommandSpec>& command_table();
const CommandSpec* find_command(std::string_view name);

// Answers (or starts a task that answers) a known command and returns true;
// returns false without answering for any other name.
bool dispatch_command(AppContext& ctx, CommandCall call);

// The shell's text for a name the dispatcher does not know.
std::string command_not_found(std::string_view name);

// Answers a call whose handler returned without answering (each call gets one reply).
void answer_unanswered(const CommandCall& call);

}  // namespace tarn2::commands
