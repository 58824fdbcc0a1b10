#pragma once
// The audio library cannot reach the application's logger, so its events go
// through one hook that the application installs at start-up. Until then they
// are dropped.
#include <string_view>

namespace audio_core {

enum class LogLevel { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

using LogHook = void (*)(LogLevel level, std::string_view target, std::string_view message);

// Installs the hook (nullptr drops every event); safe to call from any thread.
void set_log_hook(LogHook hook) noexcept;

void log_event(LogLevel level, std::string_view target, std::string_view message) noexcept;

}  // namespace audio_core
