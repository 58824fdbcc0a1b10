#pragma once
// Warnings of the analysis (a window that could not be re-read, a stored text
// that could not be decoded). The library does not log by itself: the
// application installs a sink that forwards to its logger under the given
// target; without one they go to standard error.
#include <string_view>

namespace audio_core::analysis {

inline constexpr std::string_view kStreamingLogTarget = "audio_core::analysis::streaming";

using WarningSink = void (*)(std::string_view target, std::string_view message);

// Replaces the sink for the whole process; nullptr restores standard error.
// Returns the previous sink.
WarningSink set_warning_sink(WarningSink sink);
void warn(std::string_view target, std::string_view message);

}  // namespace audio_core::analysis
