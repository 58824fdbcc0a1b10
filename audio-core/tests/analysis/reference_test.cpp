// Integrated loudness and true peak of the whole streaming analysis against
// libebur128 on the same samples: short files whose last partial block would
// count, hot 48 kHz material whose peak lies between samples away from the
// largest samples, a long program, and the EBU Tech 3341 and 3342 signals.
#include <gtest/gtest.h>

#include <functional>

#include "signals.h"

namespace {

using analysis_test::dbfs;

struct Material {
  const char* what;
  uint32_t rate;
  size_t channels;
  std::function<std::vector<float>()> make;
  std::optional<double> expected_lufs = std::nullopt;  // where the standard states it
};

std::vector<float> stereo_tones(uint32_t rate, std::initializer_list<std::pair<double, double>> parts) {
  std::vector<float> s;
  for (auto [db, seconds] : parts) analysis_test::append_sine(s, {dbfs(db), dbfs(db)}, 1000, rate, seconds);
  return s;
}

// Noise whose spectrum falls off above a few kHz, as program material's does
// (each channel through two one-pole low passes). White noise up to the
// Nyquist frequency is the case below.
void soften(std::vector<float>& s, size_t channels, size_t from) {
  for (size_t c = 0; c < channels; ++c) {
    float a = 0.0f, b = 0.0f;
    for (size_t i = from + c; i < s.size(); i += channels) {
      a += 0.45f * (s[i] - a);
      b += 0.45f * (a - b);
      s[i] = 1.8f * b;
    }
  }
}

// Quiet noise, then a loud ending that falls partly into the frames after the
// last whole block.
std::vector<float> loud_ending(uint32_t rate, double seconds) {
  std::vector<float> s;
  analysis_test::append_noise(s, 2, 0.02f, rate, seconds - 0.35, 31);
  analysis_test::append_noise(s, 2, 0.6f, rate, 0.35, 32);
  soften(s, 2, 0);
  return s;
}

// A bass-like tone with its harmonics near full scale, and a burst near a
// quarter of the rate whose crests fall between samples.
std::vector<float> hot_bass(uint32_t rate) {
  std::vector<float> s;
  const auto frames = static_cast<size_t>(rate * 3);
  for (size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    double v = 0.55 * std::sin(2 * std::numbers::pi * 55 * t) + 0.3 * std::sin(2 * std::numbers::pi * 110 * t + 0.5) +
               0.15 * std::sin(2 * std::numbers::pi * 165 * t + 1.0);
    if (i > frames / 2 && i < frames / 2 + rate / 10) v += 0.3 * std::sin(2 * std::numbers::pi * (rate / 4.1) * t);
    const float x = static_cast<float>(std::clamp(v, -0.999, 0.999));
    s.push_back(x);
    s.push_back(-x);
  }
  return s;
}

// Hundreds of isolated samples at 0.99 (each its own true peak) and, away
// from them, two adjacent samples of 0.9 whose crest between them is higher.
std::vector<float> hidden_over(uint32_t rate) {
  std::vector<float> s;
  analysis_test::append_noise(s, 1, 0.05f, rate, 4.0, 33);
  for (size_t i = 1000; i + 1000 < s.size(); i += 300) s[i] = 0.99f;
  s[150] = 0.9f;
  s[151] = 0.9f;
  return s;
}

// Noise and tones whose level changes every few seconds, with pauses.
std::vector<float> program(uint32_t rate, double seconds) {
  std::vector<float> s;
  for (int part = 0; part * 7.5 < seconds; ++part) {
    const float level = 0.03f + 0.2f * static_cast<float>((part * 37) % 11) / 10.0f;
    const size_t from = s.size();
    analysis_test::append_noise(s, 2, level, rate, 5.0, 40 + part);
    soften(s, 2, from);
    analysis_test::append_sine(s, {level, level * 0.5f}, 220.0 + 30 * part, rate, 2.0);
    s.resize(s.size() + static_cast<size_t>(rate / 2) * 2, 0.0f);
  }
  return s;
}

TEST(AnalysisReference, AgreesWithLibebur128WithinTheEbuTolerance) {
  const Material cases[] = {
      {"short 2.0 s", 48000, 2, [] { return loud_ending(48000, 2.0); }},
      {"short 2.65 s", 44100, 2, [] { return loud_ending(44100, 2.65); }},
      {"short 3.33 s", 48000, 2, [] { return loud_ending(48000, 3.33); }},
      {"short 4.0 s", 44100, 2, [] { return loud_ending(44100, 4.0); }},
      {"hot bass 48k", 48000, 2, [] { return hot_bass(48000); }},
      {"hot 96k", 96000, 2, [] { return hot_bass(96000); }},
      {"over between samples away from the largest", 48000, 1, [] { return hidden_over(48000); }},
      {"long program 44.1k", 44100, 2, [] { return program(44100, 150); }},
      {"Tech 3341 case 1", 48000, 2,
       [] {
         return stereo_tones(48000, {{-23, 20}});
       },
       -23.0},
      {"Tech 3341 case 2", 48000, 2,
       [] {
         return stereo_tones(48000, {{-33, 20}});
       },
       -33.0},
      {"Tech 3341 case 3", 48000, 2,
       [] {
         return stereo_tones(48000, {{-36, 10}, {-23, 60}, {-36, 10}});
       },
       -23.0},
      {"Tech 3341 case 4", 48000, 2,
       [] {
         return stereo_tones(48000, {{-72, 10}, {-36, 10}, {-23, 60}, {-36, 10}, {-72, 10}});
       },
       -23.0},
      {"Tech 3341 case 5", 48000, 2,
       [] {
         return stereo_tones(48000, {{-26, 20}, {-20, 20.1}, {-26, 20}});
       },
       -23.0},
      {"Tech 3342 case 1", 48000, 2,
       [] {
         return stereo_tones(48000, {{-20, 20}, {-30, 20}});
       }},
      {"Tech 3342 case 2", 48000, 2,
       [] {
         return stereo_tones(48000, {{-20, 20}, {-15, 20}});
       }},
      {"Tech 3342 case 3", 48000, 2,
       [] {
         return stereo_tones(48000, {{-40, 20}, {-20, 20}});
       }},
      {"Tech 3342 case 4", 48000, 2,
       [] {
         return stereo_tones(48000, {{-50, 20}, {-35, 20}, {-20, 20}, {-35, 20}, {-50, 20}});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<float> s = c.make();
    const std::vector<int> map = c.channels == 1 ? std::vector<int>{EBUR128_CENTER}
                                                 : std::vector<int>{EBUR128_LEFT, EBUR128_RIGHT};
    const auto ref = analysis_test::ebur128_reference(s, c.rate, map);
    const auto r = analysis_test::analyze(s, analysis_test::layout(c.rate, c.channels));
    EXPECT_NEAR(r.integrated_loudness, ref.integrated, 0.1);
    EXPECT_NEAR(r.true_peak, *std::max_element(ref.true_peak_db.begin(), ref.true_peak_db.end()), 0.1);
    if (c.expected_lufs) {
      EXPECT_NEAR(r.integrated_loudness, *c.expected_lufs, 0.1);
    }
  }
}

// White noise up to the Nyquist frequency: much of its peaks lie between
// samples near that frequency, where a meter that looks at four points per
// sample (libebur128) finds less than one that looks at eight. The meters
// agree on the loudness; the true peak is never below the reference's and
// within 0.3 dB above it.
TEST(AnalysisReference, FullBandNoiseReadsAtOrAboveA4xMeter) {
  for (uint32_t rate : {44100u, 48000u}) {
    std::vector<float> s;
    analysis_test::append_noise(s, 2, 0.6f, rate, 3.0, 51);
    const auto ref = analysis_test::ebur128_reference(s, rate, {EBUR128_LEFT, EBUR128_RIGHT});
    const double ref_peak = std::max(ref.true_peak_db[0], ref.true_peak_db[1]);
    const auto r = analysis_test::analyze(s, analysis_test::layout(rate, 2));
    EXPECT_NEAR(r.integrated_loudness, ref.integrated, 0.1) << rate;
    EXPECT_GE(r.true_peak, ref_peak - 0.01) << rate;
    EXPECT_LE(r.true_peak, ref_peak + 0.3) << rate;
  }
}

}  // namespace
