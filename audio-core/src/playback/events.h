#pragma once
// The events of playback as the page receives them ("audio:playback-event"),
// and the plain records through which the render thread reports loop wraps
// and the end of the data without allocating or locking.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace audio_core::playback {

inline constexpr const char* kPlaybackEventName = "audio:playback-event";

struct StopReason {
  enum class Kind { UserRequest, EndOfFile, Error };
  Kind kind = Kind::UserRequest;
  std::string message;  // Error only
};

struct PlaybackEvent {
  enum class Kind { Started, Stopped, LoopReached, PositionChanged, Error };
  Kind kind = Kind::Started;
  std::string file_path;               // Started
  uint32_t file_sample_rate = 0;       // Started
  uint64_t total_file_frames = 0;      // Started
  StopReason reason;                   // Stopped
  uint32_t loop_count = 0;             // LoopReached
  uint64_t loop_start_file_frame = 0;  // LoopReached
  uint64_t file_frame = 0;             // PositionChanged
  double position_seconds = 0.0;       // PositionChanged
  std::string message;                 // Error: an error payload text

  static PlaybackEvent started(std::string path, uint32_t rate, uint64_t frames);
  static PlaybackEvent stopped(StopReason reason);
  static PlaybackEvent loop_reached(uint32_t count, uint64_t start_file_frame);
  static PlaybackEvent error(std::string message);
};

// The compact JSON form: {"type": ..., "payload": {fields in snake_case}}.
std::string event_to_json(const PlaybackEvent& event);

using EventSink = std::function<void(const PlaybackEvent&)>;

// What the render thread posts: fixed-size, no text.
struct RtEvent {
  enum class Kind : uint8_t { LoopReached, EndOfFile, FeederFailed };
  Kind kind = Kind::EndOfFile;
  uint32_t loop_count = 0;
  uint64_t loop_start_file_frame = 0;
};

// Single producer (the render thread), single consumer (the event thread).
// A full queue drops the newest record: the render thread never waits.
class RtEventQueue {
 public:
  static constexpr size_t kCapacity = 64;
  bool push(const RtEvent& e) noexcept {
    const uint64_t w = write_.load(std::memory_order_relaxed);
    if (w - read_.load(std::memory_order_acquire) >= kCapacity) return false;
    slots_[w % kCapacity] = e;
    write_.store(w + 1, std::memory_order_release);
    return true;
  }
  std::optional<RtEvent> pop() noexcept {
    const uint64_t r = read_.load(std::memory_order_relaxed);
    if (r == write_.load(std::memory_order_acquire)) return std::nullopt;
    RtEvent e = slots_[r % kCapacity];
    read_.store(r + 1, std::memory_order_release);
    return e;
  }

 private:
  std::array<RtEvent, kCapacity> slots_{};
  std::atomic<uint64_t> write_{0};
  std::atomic<uint64_t> read_{0};
};

}  // namespace audio_core::playback
