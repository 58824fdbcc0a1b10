// True peak and sample peak: every sample oversampled, as the filter's
// definition gives it (to single precision) whatever the chunking and however
// quiet stretches are skipped, and close to libebur128 on peaks that fall
// between samples.
#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "analysis/true_peak.h"
#include "signals.h"

namespace {

using namespace audio_core::analysis;

struct Peaks {
  double sample;  // linear
  double true_peak;
};

Peaks measure(const std::vector<float>& s, size_t channels, size_t chunk = 4096) {
  TruePeakMeter m(channels);
  for (size_t i = 0; i < s.size(); i += chunk * channels)
    m.process(s.data() + i, std::min(chunk * channels, s.size() - i));
  m.finish();
  return {m.sample_peak(), m.true_peak()};
}

// The definition, sample by sample: each channel through a history of zeros,
// all eight phases at every sample, then six frames of silence.
double direct_true_peak(const std::vector<float>& s, size_t channels) {
  const size_t frames = s.size() / channels;
  double peak = 0.0;
  for (size_t c = 0; c < channels; ++c) {
    std::vector<double> x(kTruePeakTaps - 1, 0.0);
    for (size_t f = 0; f < frames; ++f) x.push_back(std::isfinite(s[f * channels + c]) ? s[f * channels + c] : 0.0f);
    if (frames > 0) x.insert(x.end(), kTruePeakFilterDelay, 0.0);
    for (size_t n = kTruePeakTaps - 1; n < x.size(); ++n) {
      for (const auto& phase : kTruePeakTable) {
        double y = 0.0;
        for (size_t j = 0; j < kTruePeakTaps; ++j) y += phase[j] * x[n - j];
        peak = std::max(peak, std::fabs(y));
      }
    }
  }
  return peak;
}

TEST(TruePeak, EqualsTheDefinitionAtEveryChunking) {
  struct Case {
    const char* what;
    std::vector<float> samples;
    size_t channels;
  };
  std::vector<Case> cases;
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (size_t frames : {size_t{1}, size_t{3}, size_t{1023}, size_t{1025}, size_t{5000}}) {
    std::vector<float> s(frames * 3);
    for (auto& x : s) x = u(rng);
    cases.push_back({"random, three channels", s, 3});
  }
  {
    std::vector<float> s(3000, 0.0f);
    s[2999] = 0.8f;
    s[2998] = -0.8f;
    cases.push_back({"peak between the last two frames and the silence after", s, 1});
  }
  {
    std::vector<float> s(2000, 0.0f);
    s[0] = 0.9f;
    s[1] = -0.9f;
    s[777] = std::numeric_limits<float>::quiet_NaN();
    s[778] = std::numeric_limits<float>::infinity();
    cases.push_back({"peak at the start, non-finite samples count as 0", s, 2});
  }
  {
    // After an impulse of 0.9, a burst whose samples are well below it and
    // stretches quiet enough to be skipped.
    std::vector<float> s(6000, 0.0f);
    s[10] = 0.9f;
    for (size_t i = 3000; i < 3040; ++i) s[i] = (i % 2 == 0 ? 0.52f : -0.52f);
    for (size_t i = 4000; i < 6000; ++i) s[i] = 0.01f * u(rng);
    cases.push_back({"a loud burst after quiet stretches", s, 1});
  }
  cases.push_back({"no frames", {}, 2});
  for (const auto& c : cases) {
    const double want = direct_true_peak(c.samples, c.channels);
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{1024}, size_t{4096}}) {
      const Peaks p = measure(c.samples, c.channels, chunk);
      EXPECT_NEAR(p.true_peak, want, 1e-6 * want) << c.what << ", chunk " << chunk;
      EXPECT_GE(p.true_peak, p.sample) << c.what;
    }
  }
}

TEST(TruePeak, FullScaleSampleInSilenceAndSilence) {
  std::vector<float> s(4000, 0.0f);
  s[2000] = 1.0f;
  const Peaks p = measure(s, 1);
  EXPECT_EQ(p.sample, 1.0);
  EXPECT_EQ(p.true_peak, 1.0);
  const Peaks none = measure(std::vector<float>(4000, 0.0f), 2);
  EXPECT_EQ(none.sample, 0.0);
  EXPECT_EQ(none.true_peak, 0.0);
}

void fade_edges(std::vector<float>& s, size_t channels, size_t frames) {
  const size_t total = s.size() / channels;
  for (size_t f = 0; f < frames && f < total; ++f) {
    const float g = 0.5f - 0.5f * std::cos(std::numbers::pi_v<float> * static_cast<float>(f) / frames);
    for (size_t c = 0; c < channels; ++c) {
      s[f * channels + c] *= g;
      s[(total - 1 - f) * channels + c] *= g;
    }
  }
}

// Sines whose samples miss the crest: the peak between samples is found, as
// libebur128 finds it.
TEST(TruePeak, SinesBetweenSamplesAgreeWithLibebur128) {
  constexpr uint32_t kRate = 48000;
  for (double divisor : {4.0, 6.0, 8.0, 11.3}) {
    for (double phase : {0.0, 0.3, std::numbers::pi / 4, 1.1}) {
      std::vector<float> s;
      analysis_test::append_sine(s, {0.5f, 0.9f}, kRate / divisor, kRate, 1.0, phase);
      fade_edges(s, 2, 480);  // no abrupt onset whose ringing would be the peak
      const Peaks p = measure(s, 2);
      const auto ref = analysis_test::ebur128_reference(s, kRate, {EBUR128_LEFT, EBUR128_RIGHT});
      SCOPED_TRACE(testing::Message() << "fs/" << divisor << " phase " << phase);
      EXPECT_NEAR(20 * std::log10(p.true_peak), std::max(ref.true_peak_db[0], ref.true_peak_db[1]), 0.1);
      EXPECT_NEAR(20 * std::log10(p.true_peak), 20 * std::log10(0.9), 0.1);
    }
  }
}

}  // namespace
