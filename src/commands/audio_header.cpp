#include "commands/audio_header.h"

#include "app/error_keys.h"
#include "app/error_payload.h"
#include "commands/args.h"
#include "parser/header_parser.h"

namespace tarn2::commands {

void parse_audio_header(AppContext& ctx, const CommandCall& call, Reply& reply) {
  Args args(call);
  auto path = args.required<std::string>("path");
  if (!path) return reply.err(path.error());

  // The task builds its own error text, so a failed parse never looks like a thread failure.
  auto done = ctx.runtime().run_blocking(
      [path = std::move(*path)]() -> tl::expected<audio_core::parser::AudioHeader, AppError> {
        auto header = audio_core::parser::parse_header_from_path(path);
        if (!header) return tl::unexpected(app_error(keys::kAudioHeaderParse, header.error()));
        return std::move(*header);
      });
  if (!done) return reply.err(app_error(keys::kThread, done.error()));
  if (!*done) return reply.err(done->error());
  reply.ok(audio_core::parser::header_to_json(**done));
}

}  // namespace tarn2::commands
