#include "commands/audio_analysis.h"

#include <mutex>

#include "analysis/request.h"
#include "analysis/warnings.h"
#include "commands/args.h"
#include "logging.h"
#include "support/json_write.h"

namespace tarn2::commands {

namespace {

namespace analysis = audio_core::analysis;

void forward_warning(std::string_view target, std::string_view message) { logging::warn(target, message); }

}  // namespace

void install_analysis_logging() {
  static std::once_flag once;
  std::call_once(once, [] { analysis::set_warning_sink(&forward_warning); });
}

void get_detection_config_hash(AppContext&, const CommandCall& call, Reply& reply) {
  Args args(call);
  auto config = args.optional<analysis::DetectionConfig>("detectionConfig");
  if (!config) {
    reply.err(config.error());
    return;
  }
  std::string out;
  support::write_json_string(out, analysis::build_detection_config_hash(*config));
  reply.ok(std::move(out));
}

}  // namespace tarn2::commands
