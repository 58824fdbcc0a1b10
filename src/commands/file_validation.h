#pragma once
// Checking files before they join a list: each path gets a ValidationOutcome
// (valid, unsupported with a code, or unreadable with a code). Large drops are
// checked by a background run per progress channel that reports batch by batch.
#include <string>
#include <string_view>
#include <vector>

#include "app/app_context.h"
#include "app/command_call.h"

namespace tarn2::commands {

struct ValidationOutcome {
  enum class Kind { Valid, Unsupported, CannotRead };
  Kind kind = Kind::Valid;
  std::string_view code;  // one of the fixed codes; empty when valid

  static ValidationOutcome valid() { return {}; }
  static ValidationOutcome unsupported(std::string_view c) { return {Kind::Unsupported, c}; }
  static ValidationOutcome cannot_read(std::string_view c) { return {Kind::CannotRead, c}; }
  bool operator==(const ValidationOutcome&) const = default;
};

// Blocking: reads the header and, for AAC and M4A, decodes a first block.
ValidationOutcome validate_audio_path(const std::string& path);

// The progress message of one batch, in its fixed key order.
std::string validation_progress_json(const std::vector<std::string>& paths,
                                     const std::vector<ValidationOutcome>& outcomes, size_t progress, size_t total,
                                     bool done);

void validate_audio_file(AppContext& ctx, const CommandCall& call, Reply& reply);
void validate_audio_files_streaming(AppContext& ctx, const CommandCall& call, Reply& reply);
void cancel_validation_task(AppContext& ctx, const CommandCall& call, Reply& reply);

}  // namespace tarn2::commands
