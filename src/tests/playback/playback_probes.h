#pragma once
// What the playback tests and the playback benchmark watch besides the replies:
// the events the engine emits to the main window, and the process's own memory.
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell.h"

namespace tarn2::testing {

// Records the playback events the back end emits to the main window.
class PlaybackEventShell : public shell::Shell {
 public:
  void emit_to(std::string_view window, std::string_view event, std::string_view payload) override {
    if (window != "main" || event != "audio:playback-event") return;
    std::lock_guard lock(mutex_);
    events_.emplace_back(payload);
  }
  void send_channel(std::string_view, uint64_t, uint64_t, std::string_view) override {}
  bool has_window(std::string_view label) override { return label == "main"; }
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // How many recorded events read exactly `json`.
  size_t count(const std::string& json) {
    std::lock_guard lock(mutex_);
    return static_cast<size_t>(std::count(events_.begin(), events_.end(), json));
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;
};

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM"); 0 when missing.
inline uint64_t status_bytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1)) * 1024;
  }
  return 0;
}

// Starts a new peak: VmHWM falls back to the present resident size.
inline void reset_peak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

}  // namespace tarn2::testing
