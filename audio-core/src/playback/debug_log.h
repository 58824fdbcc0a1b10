#pragma once
// The engine's diagnostic log: the latest status lines of playback and device
// handling, kept apart from the application log so the page can show them
// while it plays. At most 1000 lines; the oldest go first.
#include <string>
#include <vector>

namespace audio_core::playback {

inline constexpr size_t kDebugLogCapacity = 1000;

void push_debug_log(std::string line);
// Every line, oldest first; the log is empty afterwards.
std::vector<std::string> take_debug_logs();

}  // namespace audio_core::playback
