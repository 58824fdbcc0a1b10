// True peak and sample peak: the candidate list, the re-read windows, the two
// modes against each other and against libebur128, and the rule that the true
// peak never lies below the sample peak.
#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "analysis/loudness.h"
#include "analysis/true_peak.h"
#include "audio_log.h"
#include "signals.h"

namespace {

using namespace audio_core::analysis;
constexpr double kNone = -std::numeric_limits<double>::infinity();

// Records the windows asked for; serves them from a buffer or fails.
class RecordingWindows final : public TruePeakWindowSource {
 public:
  RecordingWindows(const std::vector<float>& samples, size_t channels, bool fail = false)
      : samples_(samples), channels_(channels), fail_(fail) {}
  tl::expected<uint64_t, std::string> read_window(uint64_t start, uint64_t frames, float* out) override {
    windows.emplace_back(start, start + frames);
    if (fail_) return tl::unexpected(std::string("Io(boom)"));
    const uint64_t total = samples_.size() / channels_;
    const uint64_t n = start >= total ? 0 : std::min(frames, total - start);
    std::copy_n(samples_.begin() + static_cast<ptrdiff_t>(start * channels_), n * channels_, out);
    return n;
  }
  std::vector<std::pair<uint64_t, uint64_t>> windows;

 private:
  const std::vector<float>& samples_;
  size_t channels_;
  bool fail_;
};

struct Peaks {
  double sample_db;
  double true_db;
};

Peaks measure(const std::vector<float>& s, size_t channels, bool oversampling, size_t chunk = 4096) {
  TruePeakMeter m(channels);
  if (oversampling) m.enable_oversampling();
  for (size_t i = 0; i < s.size(); i += chunk * channels)
    m.process(s.data() + i, std::min(chunk * channels, s.size() - i));
  RecordingWindows w(s, channels);
  const double tp = m.second_pass(w);
  const double sp = m.sample_peak() > 0 ? 20.0 * std::log10(double(m.sample_peak())) : kNone;
  return {sp, tp};
}

TEST(TruePeakCandidates, KeepsTheLargestInDescendingOrder) {
  TruePeakMeter m(1);
  std::vector<float> s(300);
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<float>((i * 37) % 300) / 300.0f;
  m.process(s.data(), s.size());
  const auto& c = m.candidates();
  ASSERT_EQ(c.size(), 200u);
  for (size_t i = 1; i < c.size(); ++i) ASSERT_GT(c[i - 1].magnitude, c[i].magnitude);
  EXPECT_FLOAT_EQ(c.front().magnitude, 299.0f / 300.0f);
  EXPECT_FLOAT_EQ(c.back().magnitude, 100.0f / 300.0f);
  EXPECT_EQ(s[c.front().frame], c.front().magnitude);
}

TEST(TruePeakCandidates, EqualMagnitudeGoesInFrontAndSilenceFillsTheList) {
  TruePeakMeter m(2);
  const std::vector<float> s = {0.5f, 0.25f, 0.5f, 0.0f, -0.5f, 0.25f};
  m.process(s.data(), s.size());
  const auto& c = m.candidates();
  ASSERT_EQ(c.size(), 6u);
  // Among equal magnitudes the halving search decides: the new entry goes in
  // front of the one it ends on (here the second 0.5 of three).
  EXPECT_EQ(c[0].frame, 1u);
  EXPECT_EQ(c[1].frame, 2u);
  EXPECT_EQ(c[2].frame, 0u);
  EXPECT_EQ(c[3].magnitude, 0.25f);
  EXPECT_EQ(m.frames_seen(), 3u);
  // Digital silence: the first 200 samples fill the list, both peaks are −∞.
  const auto silent = measure(std::vector<float>(5000, 0.0f), 1, false);
  EXPECT_EQ(silent.sample_db, kNone);
  EXPECT_EQ(silent.true_db, kNone);
}

TEST(TruePeakCandidates, PositionsKeepMoreThan64FramesApart) {
  std::vector<float> s(2000, 0.0f);
  s[100] = 0.5f;
  s[164] = 0.6f;  // 64 after: not re-read on its own
  s[300] = 0.5f;
  s[365] = 0.4f;  // 65 after: re-read
  // 196 quieter samples far away push every zero out of the list.
  for (size_t i = 1000; i < 1196; ++i) s[i] = 0.1f;
  TruePeakMeter m(1);
  m.process(s.data(), s.size());
  auto pos = candidate_positions(m);
  pos.erase(std::remove_if(pos.begin(), pos.end(), [](uint64_t p) { return p >= 1000; }), pos.end());
  EXPECT_EQ(pos, (std::vector<uint64_t>{100, 300, 365}));
}

TEST(TruePeakWindows, StartWarmUpAndEnd) {
  struct Case {
    uint64_t position;
    uint64_t start;
    uint64_t end;
  };
  // The window runs 6 frames past position + 64 (the filter delay), cut at the stream's end.
  const Case cases[] = {{64, 0, 134}, {70, 0, 140}, {1000, 924, 1070}, {1990, 1914, 2000}};
  for (const auto& c : cases) {
    // Silence, the peak, then a falling tail: the candidates are the peak and
    // the frames after it, so the peak's position is the first one kept.
    std::vector<float> s(2000, 0.0f);
    s[c.position] = 1.0f;
    for (uint64_t k = 1; k < 200 && c.position + k < s.size(); ++k) s[c.position + k] = 0.5f * (1.0f - k / 400.0f);
    TruePeakMeter meter(1);
    meter.process(s.data(), s.size());
    ASSERT_GE(candidate_positions(meter).back(), c.position);
    RecordingWindows w(s, 1);
    EXPECT_GE(meter.second_pass(w), 0.0) << c.position;
    const bool found = std::any_of(w.windows.begin(), w.windows.end(), [&](auto win) {
      return win.first == c.start && win.second == c.end;
    });
    EXPECT_TRUE(found) << "position " << c.position;
  }
}

TEST(TruePeakWindows, SecondPassRunsOnceAndEmptyReadsNothing) {
  std::vector<float> s(1000, 0.1f);
  s[500] = 0.8f;
  TruePeakMeter m(1);
  m.process(s.data(), s.size());
  RecordingWindows w(s, 1);
  const double first = m.second_pass(w);
  const size_t reads = w.windows.size();
  EXPECT_EQ(m.second_pass(w), first);
  EXPECT_EQ(w.windows.size(), reads);
  m.process(s.data(), s.size());  // ignored once finished
  EXPECT_EQ(m.frames_seen(), 1000u);

  TruePeakMeter empty(2);
  RecordingWindows none(s, 2);
  EXPECT_EQ(empty.second_pass(none), kNone);
  EXPECT_TRUE(none.windows.empty());
}

std::vector<std::string>* g_warnings = nullptr;
void capture(audio_core::LogLevel level, std::string_view target, std::string_view message) {
  if (level != audio_core::LogLevel::Warn) return;
  g_warnings->push_back(std::string(target) + "|" + std::string(message));
}

TEST(TruePeakWindows, FailedReadsAreLoggedAndContributeNothing) {
  std::vector<std::string> warnings;
  g_warnings = &warnings;
  audio_core::set_log_hook(&capture);
  std::vector<float> s(1000, 0.0f);
  s[10] = 0.5f;
  TruePeakMeter m(1);
  m.process(s.data(), s.size());
  RecordingWindows w(s, 1, /*fail=*/true);
  EXPECT_EQ(m.second_pass(w), kNone);
  audio_core::set_log_hook(nullptr);
  ASSERT_FALSE(warnings.empty());
  EXPECT_EQ(warnings[0], "audio_core::analysis::streaming|True Peak Phase2 読み取りエラー（空データで代替）: Io(boom)");
}

TEST(TruePeakLevels, FullScaleSampleInSilence) {
  for (bool oversampling : {false, true}) {
    std::vector<float> s(4000, 0.0f);
    s[2000] = 1.0f;
    const auto p = measure(s, 1, oversampling);
    EXPECT_DOUBLE_EQ(p.sample_db, 0.0);
    EXPECT_NEAR(p.true_db, 0.0, 1e-12) << oversampling;
  }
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

// Sines at fs/4, fs/6 and fs/8 whose samples miss the crest: both modes find
// the same inter-sample peak, close to libebur128's.
TEST(TruePeakLevels, SinesBetweenSamplesAgreeAcrossModesAndWithLibebur128) {
  constexpr uint32_t kRate = 48000;
  for (double divisor : {4.0, 6.0, 8.0}) {
    for (double phase : {0.0, 0.3, std::numbers::pi / 4, 1.1}) {
      std::vector<float> s;
      analysis_test::append_sine(s, {0.5f, 0.7f}, kRate / divisor, kRate, 1.0, phase);
      fade_edges(s, 2, 480);  // no abrupt onset whose ringing would be the peak
      const auto cand = measure(s, 2, false);
      const auto over = measure(s, 2, true);
      const auto ref = analysis_test::ebur128_reference(s, kRate, {EBUR128_LEFT, EBUR128_RIGHT});
      const double ref_max = std::max(ref.true_peak_db[0], ref.true_peak_db[1]);
      SCOPED_TRACE(testing::Message() << "fs/" << divisor << " phase " << phase);
      EXPECT_NEAR(cand.true_db, over.true_db, 1e-4);
      EXPECT_NEAR(cand.true_db, ref_max, 0.5);
      EXPECT_NEAR(cand.true_db, 20 * std::log10(0.7), 0.5);
      EXPECT_GE(cand.true_db, cand.sample_db);
    }
  }
  // fs/4 at 45°: every sample sits 3 dB under the crest.
  std::vector<float> s;
  analysis_test::append_sine(s, {1.0f}, kRate / 4.0, kRate, 0.5, std::numbers::pi / 4);
  const auto p = measure(s, 1, false);
  EXPECT_NEAR(p.sample_db, -3.01, 0.01);
  EXPECT_NEAR(p.true_db, 0.0, 0.35);
}

// The true peak is never below the sample peak: a peak just after a kept
// position (its candidate is skipped), a peak in the last frames, in the very
// first frame, and dense random material, in both modes and at odd chunk sizes.
TEST(TruePeakLevels, NeverBelowTheSamplePeak) {
  struct Case {
    const char* what;
    std::vector<float> samples;
    size_t channels;
  };
  std::vector<Case> cases;
  {
    std::vector<float> s(3000, 0.0f);
    s[1000] = 0.5f;
    s[1063] = 0.9f;
    s[1064] = -0.95f;
    cases.push_back({"skipped candidate 63-64 frames after a kept one", s, 1});
  }
  {
    std::vector<float> s(3000, 0.0f);
    s[2999] = 0.8f;
    cases.push_back({"peak in the last frame", s, 1});
    s[2999] = 0.0f;
    s[2996] = -0.7f;
    cases.push_back({"peak three frames before the end", s, 1});
  }
  {
    std::vector<float> s(1000, 0.0f);
    s[0] = 0.9f;
    cases.push_back({"peak in the first frame", s, 1});
    cases.push_back({"a single frame", {0.6f, -0.4f}, 2});
  }
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (int k = 0; k < 20; ++k) {
    std::vector<float> s(2 * (50 + 397 * k));
    for (auto& x : s) x = u(rng) * (k % 3 == 0 ? 1.0f : 0.3f);
    cases.push_back({"random", s, 2});
  }
  for (const auto& c : cases) {
    for (bool oversampling : {false, true}) {
      for (size_t chunk : {size_t{1}, size_t{7}, size_t{4096}}) {
        const auto p = measure(c.samples, c.channels, oversampling, chunk);
        EXPECT_GE(p.true_db, p.sample_db) << c.what << " oversampling " << oversampling << " chunk " << chunk;
      }
    }
  }
}

}  // namespace
