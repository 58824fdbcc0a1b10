/*
 * Forwards log events to one atomically stored hook.
 */
#include "audio_log.h"

#include <atomic>

namespace audio_core {
namespace {
std::atomic<LogHook> g_hook{nullptr};
}  // namespace

void set_log_hook(LogHook hook) noexcept { g_hook.store(hook, std::memory_order_release); }

void log_event(LogLevel level, std::string_view target, std::string_view message) noexcept {
  // Loaded once, so a concurrent set_log_hook(nullptr) cannot clear the pointer between the test
  // and the call.
  const LogHook hook = g_hook.load(std::memory_order_acquire);
  if (hook != nullptr) hook(level, target, message);
}

}  // namespace audio_core
