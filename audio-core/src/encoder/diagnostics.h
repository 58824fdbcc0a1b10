#pragma once
// Debug-level diagnostics of the writers. The library does not log by itself:
// the application installs a handler that forwards to its log with the target.
#include <string_view>

namespace audio_core::encoder {

using DiagnosticHandler = void (*)(std::string_view target, std::string_view message);

// Installs the handler (nullptr: diagnostics are dropped). Call once at start-up,
// before any writer runs.
void set_diagnostic_handler(DiagnosticHandler handler);

void emit_debug(std::string_view target, std::string_view message);

}  // namespace audio_core::encoder
