/*
 * Sends each warning through one process-wide atomic function pointer that starts at the standard
 * error writer and is never null, so warn calls it without a test.
 */
#include "analysis/warnings.h"

#include <atomic>
#include <cstdio>
#include <string>

namespace audio_core::analysis {

namespace {

void stderr_sink(std::string_view target, std::string_view message) {
  const std::string line = "WARN " + std::string(target) + ": " + std::string(message) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

std::atomic<WarningSink> g_sink{&stderr_sink};

}  // namespace

WarningSink set_warning_sink(WarningSink sink) {
  WarningSink previous = g_sink.exchange(sink ? sink : &stderr_sink);
  // The built-in writer is reported as nullptr, so handing the result back to set_warning_sink
  // restores it.
  return previous == &stderr_sink ? nullptr : previous;
}

void warn(std::string_view target, std::string_view message) { g_sink.load()(target, message); }

}  // namespace audio_core::analysis
