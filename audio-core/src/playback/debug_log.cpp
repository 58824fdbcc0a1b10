/*
 * Keeps one process-wide list of log lines behind a mutex: push_debug_log appends at the back,
 * take_debug_logs moves everything out and empties it.
 */
#include "playback/debug_log.h"

#include <deque>
#include <mutex>

namespace audio_core::playback {

namespace {

struct DebugLogBuffer {
  std::mutex mutex;
  std::deque<std::string> lines;
};

DebugLogBuffer& buffer() {
  static DebugLogBuffer b;
  return b;
}

}  // namespace

void push_debug_log(std::string line) {
  auto& b = buffer();
  std::lock_guard lock(b.mutex);
  // Dropping the front line before the append keeps the size within kDebugLogCapacity.
  if (b.lines.size() >= kDebugLogCapacity) b.lines.pop_front();
  b.lines.push_back(std::move(line));
}

std::vector<std::string> take_debug_logs() {
  auto& b = buffer();
  std::lock_guard lock(b.mutex);
  std::vector<std::string> out(std::make_move_iterator(b.lines.begin()), std::make_move_iterator(b.lines.end()));
  b.lines.clear();
  return out;
}

}  // namespace audio_core::playback
