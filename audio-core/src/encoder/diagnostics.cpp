/*
 * Keeps one handler for the whole program in an atomic pointer and forwards messages to it while
 * it is set.
 */
#include "encoder/diagnostics.h"

#include <atomic>

namespace audio_core::encoder {
namespace {
std::atomic<DiagnosticHandler> g_handler{nullptr};
}

void set_diagnostic_handler(DiagnosticHandler handler) { g_handler.store(handler); }

void emit_debug(std::string_view target, std::string_view message) {
  if (auto h = g_handler.load()) h(target, message);
}

}  // namespace audio_core::encoder
