#include "playback/events.h"

#include "support/json_write.h"

namespace audio_core::playback {

PlaybackEvent PlaybackEvent::started(std::string path, uint32_t rate, uint64_t frames) {
  PlaybackEvent e;
  e.kind = Kind::Started;
  e.file_path = std::move(path);
  e.file_sample_rate = rate;
  e.total_file_frames = frames;
  return e;
}

PlaybackEvent PlaybackEvent::stopped(StopReason reason) {
  PlaybackEvent e;
  e.kind = Kind::Stopped;
  e.reason = std::move(reason);
  return e;
}

PlaybackEvent PlaybackEvent::loop_reached(uint32_t count, uint64_t start_file_frame) {
  PlaybackEvent e;
  e.kind = Kind::LoopReached;
  e.loop_count = count;
  e.loop_start_file_frame = start_file_frame;
  return e;
}

PlaybackEvent PlaybackEvent::error(std::string message) {
  PlaybackEvent e;
  e.kind = Kind::Error;
  e.message = std::move(message);
  return e;
}

namespace {

std::string reason_json(const StopReason& r) {
  switch (r.kind) {
    case StopReason::Kind::UserRequest: return R"({"type":"UserRequest"})";
    case StopReason::Kind::EndOfFile: return R"({"type":"EndOfFile"})";
    case StopReason::Kind::Error: return R"({"type":"Error","message":)" + support::json_string(r.message) + "}";
  }
  return "{}";
}

}  // namespace

std::string event_to_json(const PlaybackEvent& e) {
  switch (e.kind) {
    case PlaybackEvent::Kind::Started:
      return R"({"type":"Started","payload":{"file_path":)" + support::json_string(e.file_path) +
             R"(,"file_sample_rate":)" + std::to_string(e.file_sample_rate) + R"(,"total_file_frames":)" +
             std::to_string(e.total_file_frames) + "}}";
    case PlaybackEvent::Kind::Stopped:
      return R"({"type":"Stopped","payload":{"reason":)" + reason_json(e.reason) + "}}";
    case PlaybackEvent::Kind::LoopReached:
      return R"({"type":"LoopReached","payload":{"loop_count":)" + std::to_string(e.loop_count) +
             R"(,"loop_start_file_frame":)" + std::to_string(e.loop_start_file_frame) + "}}";
    case PlaybackEvent::Kind::PositionChanged:
      return R"({"type":"PositionChanged","payload":{"file_frame":)" + std::to_string(e.file_frame) +
             R"(,"position_seconds":)" + support::format_f64(e.position_seconds) + "}}";
    case PlaybackEvent::Kind::Error:
      return R"({"type":"Error","payload":{"message":)" + support::json_string(e.message) + "}}";
  }
  return "{}";
}

}  // namespace audio_core::playback
