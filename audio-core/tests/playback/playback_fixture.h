#pragma once
// An engine on the in-memory output, the WAV files it plays (written in code),
// and pulls that wait for the feeder instead of for a clock.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "encoder/tool_runner.h"
#include "playback/engine.h"
#include "playback/memory_output.h"

namespace playback_test {

using namespace audio_core::playback;

// Writes a 16-bit PCM WAV with the given interleaved samples.
inline std::string write_wav16(const std::string& name, uint32_t rate, uint16_t channels,
                               const std::vector<int16_t>& samples) {
  const auto path = (audio_core::testing_tools::scratch_dir() / name).string();
  std::ofstream f(path, std::ios::binary);
  auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  const uint32_t data = static_cast<uint32_t>(samples.size() * 2);
  f.write("RIFF", 4);
  u32(36 + data);
  f.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(channels);
  u32(rate);
  u32(rate * channels * 2);
  u16(static_cast<uint16_t>(channels * 2));
  u16(16);
  f.write("data", 4);
  u32(data);
  f.write(reinterpret_cast<const char*>(samples.data()), data);
  return path;
}

// A stereo sine of `frames` frames at `freq` Hz, amplitude 0.5, right channel inverted.
inline std::vector<int16_t> sine16(uint64_t frames, uint32_t rate, double freq) {
  std::vector<int16_t> s(frames * 2);
  for (uint64_t i = 0; i < frames; ++i) {
    const auto v = static_cast<int16_t>(std::lround(16384.0 * std::sin(2.0 * M_PI * freq * i / rate)));
    s[2 * i] = v;
    s[2 * i + 1] = static_cast<int16_t>(-v);
  }
  return s;
}

inline std::vector<float> to_float(const std::vector<int16_t>& s) {
  std::vector<float> out(s.size());
  for (size_t i = 0; i < s.size(); ++i) out[i] = static_cast<float>(s[i]) / 32768.0f;
  return out;
}

inline LoadRequest wav_request(const std::string& path, uint32_t rate, uint16_t channels, uint64_t frames) {
  return {path, audio_core::AudioFileType::Wav, audio_core::AudioEncoding::Pcm, frames, 44, rate, channels, 16, false};
}

class Events {
 public:
  EventSink sink() {
    return [this](const PlaybackEvent& e) {
      std::lock_guard lock(mutex_);
      events_.push_back(e);
    };
  }
  std::vector<PlaybackEvent> all() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  size_t count(PlaybackEvent::Kind kind) const {
    size_t n = 0;
    for (const auto& e : all()) n += e.kind == kind;
    return n;
  }
  // Waits until `pred` holds over the events (generous time-out).
  bool wait_for(const std::function<bool(const std::vector<PlaybackEvent>&)>& pred) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (pred(all())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<PlaybackEvent> events_;
};

inline bool wait_until(const std::function<bool()>& pred) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

// Pulls one block once the feeder has what it needs (or nothing more will come).
inline std::vector<float> pull_ready(MemoryOutput& out, size_t frames) {
  if (auto r = out.running()) {
    const SharedPlaybackState& s = *r->shared;
    EXPECT_TRUE(wait_until([&] {
      return r->ring->readable() >= frames * r->output_channels || s.end_of_data.load() || s.flush_requested.load() ||
             !s.is_playing.load() || s.is_paused.load();
    }));
  }
  return out.pull(frames);
}

// Pulls until the play ends, returning everything rendered.
inline std::vector<float> play_to_end(MemoryOutput& out, const PlaybackEngine& engine, size_t block = 512,
                                      size_t max_blocks = 100000) {
  std::vector<float> all;
  for (size_t i = 0; i < max_blocks && engine.shared->is_playing.load(); ++i) {
    auto b = pull_ready(out, block);
    all.insert(all.end(), b.begin(), b.end());
  }
  return all;
}

}  // namespace playback_test
