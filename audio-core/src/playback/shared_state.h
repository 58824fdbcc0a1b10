#pragma once
// The state that the engine thread, the feeder thread and the output's render
// thread share for one output device. Every field is an atomic cell: the
// render thread may never wait for the others, so requests travel as flags
// that are set after the values they refer to (seek_target before
// seek_requested, silence_start/silence_end before silence_pending).
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "audio_kinds.h"

namespace audio_core::playback {

// 64-bit float to unsigned 64-bit: NaN and negatives give 0, values beyond the
// range give the largest value. Truncates toward zero.
inline uint64_t saturate_u64(double value) {
  if (!(value > 0.0)) return 0;
  if (value >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(value);
}

// Rounds half away from zero, then saturates.
inline uint64_t round_u64(double value) { return saturate_u64(std::round(value)); }

// Output frames per file frame: (output rate / file rate) / speed; the speed
// is left out when it is not above zero.
inline double frame_factor(double ratio, float speed) {
  return speed > 0.0f ? ratio / static_cast<double>(speed) : ratio;
}

// A loop region; the end frame is the last frame played (inclusive).
struct LoopRegion {
  uint64_t start_file_frame = 0;
  uint64_t end_file_frame = 0;
  uint64_t start_output_frame = 0;
  uint64_t end_output_frame = 0;
  bool enabled = false;

  bool in_effect() const { return enabled && end_output_frame > start_output_frame; }
};

// One of the two loop slots. Writers fill the slot readers do not use and then
// publish it by flipping SharedPlaybackState::active_loop_slot.
struct AtomicLoopRegion {
  std::atomic<uint64_t> start_file_frame{0};
  std::atomic<uint64_t> end_file_frame{0};
  std::atomic<uint64_t> start_output_frame{0};
  std::atomic<uint64_t> end_output_frame{0};
  std::atomic<bool> enabled{false};

  LoopRegion load() const {
    return {start_file_frame.load(std::memory_order_acquire), end_file_frame.load(std::memory_order_acquire),
            start_output_frame.load(std::memory_order_acquire), end_output_frame.load(std::memory_order_acquire),
            enabled.load(std::memory_order_acquire)};
  }
  void store(const LoopRegion& r) {
    start_file_frame.store(r.start_file_frame, std::memory_order_release);
    end_file_frame.store(r.end_file_frame, std::memory_order_release);
    start_output_frame.store(r.start_output_frame, std::memory_order_release);
    end_output_frame.store(r.end_output_frame, std::memory_order_release);
    enabled.store(r.enabled, std::memory_order_release);
  }
};

enum class FadeMode : uint8_t { None = 0, Out = 1, In = 2 };

struct SharedPlaybackState {
  explicit SharedPlaybackState(uint64_t output_rate = 48000)
      : output_sample_rate(output_rate), fade_length(output_rate / 5) {}

  std::atomic<uint64_t> position{0};  // output frame of the next frame taken from the ring
  AtomicLoopRegion loop_slots[2];
  std::atomic<uint8_t> active_loop_slot{0};
  std::atomic<uint64_t> output_sample_rate{48000};
  std::atomic<uint64_t> output_channels{2};
  std::atomic<uint64_t> loop_count{0};
  std::atomic<uint64_t> seek_target{0};
  std::atomic<uint64_t> min_silence_frames{24000};
  std::atomic<uint64_t> silence_start{0};
  std::atomic<uint64_t> silence_end{0};
  std::atomic<uint64_t> fade_position{0};
  std::atomic<uint64_t> fade_length{9600};
  std::atomic<float> volume{1.0f};
  std::atomic<float> gain_db{0.0f};
  std::atomic<float> playback_speed{1.0f};
  std::atomic<float> skip_threshold{0.01f};
  std::atomic<bool> is_playing{false};
  std::atomic<bool> is_paused{false};
  std::atomic<bool> flush_requested{false};
  std::atomic<bool> awaiting_jump_data{false};
  std::atomic<bool> awaiting_start_data{false};
  // Loop wraps the feeder has pushed ahead of the render thread: the ring may
  // hold several loop periods, so one flag would be cleared by the first wrap
  // while the data of the next is already there.
  std::atomic<uint64_t> loop_prewraps{0};
  std::atomic<bool> seek_requested{false};
  std::atomic<bool> end_of_data{false};
  std::atomic<bool> skip_silence_enabled{false};
  std::atomic<bool> silence_pending{false};
  std::atomic<bool> lookahead_active{false};
  std::atomic<bool> end_event_sent{false};
  std::atomic<uint8_t> fade_mode{0};
  std::atomic<bool> fade_out_done{false};
  // Set by a feeder that cannot go on (its source cannot be opened or read):
  // the render thread then ends the play with an error stop.
  std::atomic<bool> feeder_failed{false};

  LoopRegion active_loop() const { return loop_slots[active_loop_slot.load(std::memory_order_acquire) & 1].load(); }
  // Writes the slot that readers do not use, then makes it the active one.
  void publish_loop(const LoopRegion& region) {
    const uint8_t next = (active_loop_slot.load(std::memory_order_acquire) & 1) ^ 1;
    loop_slots[next].store(region);
    active_loop_slot.store(next, std::memory_order_release);
  }
};

// What a load installs: the request plus the engine's output format at load time.
struct LoadRequest {
  std::string path;
  AudioFileType file_type = AudioFileType::Wav;
  AudioEncoding encoding = AudioEncoding::Pcm;
  uint64_t total_file_frames = 0;
  uint64_t data_offset = 0;
  uint32_t file_sample_rate = 0;
  uint16_t channels = 0;
  uint16_t bit_depth = 0;
  bool big_endian = false;
  bool operator==(const LoadRequest&) const = default;
};

struct LoadedFile {
  LoadRequest request;
  uint64_t total_output_frames = 0;
  double ratio = 1.0;
  uint32_t output_sample_rate = 0;
  uint16_t output_channels = 0;
};

// The file type a page or a header names; a word it does not know is read as
// uncompressed samples, as a WAV file.
// Back to "nothing playing": what both the render step (at the end of the data)
// and the engine (at a stop) leave behind. Plain atomic stores, so the render
// thread may call it.
inline void clear_play_state(SharedPlaybackState& s) {
  constexpr auto kRel = std::memory_order_release;
  s.is_playing.store(false, kRel);
  s.is_paused.store(false, kRel);
  s.fade_out_done.store(false, kRel);
  s.awaiting_jump_data.store(false, kRel);
  s.flush_requested.store(false, kRel);
  s.awaiting_start_data.store(false, kRel);
  s.end_of_data.store(false, kRel);
  s.silence_pending.store(false, kRel);
  s.lookahead_active.store(false, kRel);
  s.fade_mode.store(0, kRel);
  s.fade_position.store(0, kRel);
  s.position.store(0, kRel);
}

inline AudioFileType playback_file_type(std::string_view text) {
  return file_type_from_text(text).value_or(AudioFileType::Wav);
}

}  // namespace audio_core::playback
