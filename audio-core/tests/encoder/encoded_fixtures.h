#pragma once
// Helpers for the encoder tests: deterministic source signals, files written
// from bytes, other decoders' output as floats, and the comparisons that a
// lossy round trip must pass (cross-correlation and level).
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tool_runner.h"

namespace audio_core::testing_tools {

// A few tones per channel with a little noise, below full scale.
inline std::vector<float> test_signal(size_t frames, uint16_t channels, uint32_t rate, float level = 0.5f) {
  std::vector<float> s(frames * channels);
  uint32_t noise = 12345;
  for (size_t f = 0; f < frames; ++f) {
    const double t = static_cast<double>(f) / rate;
    for (uint16_t c = 0; c < channels; ++c) {
      noise = noise * 1664525u + 1013904223u;
      const double v = 0.6 * std::sin(2 * M_PI * (440.0 + 110.0 * c) * t) + 0.3 * std::sin(2 * M_PI * 1870.0 * t) +
                       0.02 * (static_cast<double>(noise >> 8) / 8388608.0 - 1.0);
      s[f * channels + c] = static_cast<float>(level * v);
    }
  }
  return s;
}

inline std::vector<float> tone(size_t frames, uint16_t channels, uint32_t rate, double hz, float level) {
  std::vector<float> s(frames * channels);
  for (size_t f = 0; f < frames; ++f)
    for (uint16_t c = 0; c < channels; ++c)
      s[f * channels + c] = static_cast<float>(level * std::sin(2 * M_PI * hz * static_cast<double>(f) / rate));
  return s;
}

inline std::filesystem::path write_bytes(const std::string& name, const std::vector<uint8_t>& bytes) {
  const auto path = scratch_dir() / name;
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

inline std::vector<float> read_f32(const std::filesystem::path& p) {
  const auto raw = read_file(p);
  std::vector<float> out(raw.size() / 4);
  std::memcpy(out.data(), raw.data(), out.size() * 4);
  return out;
}

// ffmpeg's own decoding (its gapless handling included), as interleaved floats.
inline std::vector<float> ffmpeg_decode(const std::filesystem::path& in) {
  const auto out = std::filesystem::path(in.string() + ".ffmpeg.f32");
  run_tool("ffmpeg -nostdin -v error -y -i " + quoted(in) + " -f f32le -acodec pcm_f32le " + quoted(out));
  return read_f32(out);
}

// Normalised cross-correlation of channel `c` of two interleaved buffers at a lag
// (b shifted by `lag` frames against a), over the frames both hold.
inline double correlation(const std::vector<float>& a, const std::vector<float>& b, uint16_t channels, uint16_t c,
                          long lag = 0) {
  const long na = static_cast<long>(a.size() / channels), nb = static_cast<long>(b.size() / channels);
  double ab = 0, aa = 0, bb = 0;
  for (long i = 0; i < na; ++i) {
    const long j = i + lag;
    if (j < 0 || j >= nb) continue;
    const double x = a[static_cast<size_t>(i) * channels + c], y = b[static_cast<size_t>(j) * channels + c];
    ab += x * y;
    aa += x * x;
    bb += y * y;
  }
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
}

// The lag in [-range, range] where the correlation of channel 0 peaks.
inline long best_lag(const std::vector<float>& a, const std::vector<float>& b, uint16_t channels, long range) {
  long best = 0;
  double top = -2;
  for (long lag = -range; lag <= range; ++lag) {
    const double r = correlation(a, b, channels, 0, lag);
    if (r > top) top = r, best = lag;
  }
  return best;
}

inline double rms_db(const std::vector<float>& s) {
  double sum = 0;
  for (float v : s) sum += static_cast<double>(v) * v;
  return 10 * std::log10(sum / static_cast<double>(s.size()) + 1e-30);
}

}  // namespace audio_core::testing_tools
