// Sample comparison of exported files: integer-level counting, correlation with
// lag search, and the judges, including the outputs that must never pass
// (silent, constant, wrongly scaled, not a number).
#include <gtest/gtest.h>

#include <atomic>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "verify/waveform.h"

namespace audio_core::verify {
namespace {

// Uniform noise within the amplitude. The fixed seed repeats the same samples on each run, and
// noise barely correlates with a shifted copy of itself, which makes the true lag stand out.
std::vector<float> noise(size_t n, uint32_t seed, float amplitude = 0.5f) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-amplitude, amplitude);
  std::vector<float> v(n);
  for (auto& x : v) x = d(rng);
  return v;
}

// The frequency is a fraction of the sample rate, such as 440.0 / 48000.0. Over whole cycles the
// RMS level is the amplitude divided by the square root of 2, so 0.1 gives about 0.0707.
std::vector<float> sine(size_t n, double cycles_per_sample, float amplitude) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = amplitude * static_cast<float>(std::sin(2.0 * M_PI * cycles_per_sample * i));
  return v;
}

using V = std::vector<float>;

TEST(PcmComparison, CountsIntegerDifferencesAtTheOutputDepth) {
  // One 16-bit step when 1.0 maps to 32767.
  const float lsb = 1.0f / 32767.0f;
  const std::vector<float> a = {0.0f, 0.25f, -0.5f, 0.75f};
  std::vector<float> one_off = a;
  one_off[1] += lsb;
  std::vector<float> two_off = a;
  two_off[2] -= 2.5f * lsb;

  EXPECT_TRUE(
      pcm_mismatch_verdict(count_pcm_mismatches(a, a, 16).mismatch_count, count_pcm_mismatches_beyond_1lsb(a, a, 16))
          .passed);
  // One sample differs, yet the verdict passes, because it also takes the count of differences
  // beyond one step and that count is zero here.
  const auto exact1 = count_pcm_mismatches(a, one_off, 16);
  EXPECT_EQ(exact1.mismatch_count, 1u);
  EXPECT_TRUE(pcm_mismatch_verdict(exact1.mismatch_count, count_pcm_mismatches_beyond_1lsb(a, one_off, 16)).passed);

  const auto beyond = count_pcm_mismatches_beyond_1lsb(a, two_off, 16);
  const auto verdict = pcm_mismatch_verdict(count_pcm_mismatches(a, two_off, 16).mismatch_count, beyond);
  EXPECT_FALSE(verdict.passed);
  EXPECT_EQ(*verdict.message, "不一致サンプル数: 1 (最大差分: 2 LSB)");

  // Surplus samples count as mismatches; 1.5 clamps to full scale, NaN reads as 0.
  EXPECT_EQ(count_pcm_mismatches(a, std::vector<float>(a.begin(), a.end() - 1), 16).mismatch_count, 1u);
  EXPECT_EQ(count_pcm_mismatches(V{1.5f}, V{1.0f}, 16).mismatch_count, 0u);
  EXPECT_EQ(count_pcm_mismatches(V{std::numeric_limits<float>::quiet_NaN()}, V{0.0f}, 16).mismatch_count, 0u);
  // Full scale is symmetric: 1.0 and -1.0 become 2147483647 and -2147483647. Their distance does
  // not fit a signed 32-bit integer.
  EXPECT_EQ(count_pcm_mismatches(V{1.0f}, V{-1.0f}, 32).max_lsb_diff, 4294967294u);
  // 0.5 * 8388607 is 4194303.5, so the expected 4194303 shows that the fraction is dropped here,
  // not rounded up.
  EXPECT_EQ(count_pcm_mismatches(V{0.5f}, V{0.0f}, 24).max_lsb_diff, 4194303u);
}

TEST(CompareWaveforms, IdenticalBuffersCorrelateFully) {
  const auto a = noise(8192, 1);
  const auto c = compare_waveforms(a, a, 2);
  EXPECT_DOUBLE_EQ(c.correlation, 1.0);
  EXPECT_EQ(c.rms_error, 0.0);
  EXPECT_EQ(c.lag, 0);
  EXPECT_TRUE(judge_lossless_waveform(c, 16).passed);
}

TEST(CompareWaveforms, FindsAShiftedOutputInBothDirections) {
  const auto a = noise(8192, 2);
  std::vector<float> later(a.begin() + 48, a.end());  // b[i] = a[i + 48]
  const auto c = compare_waveforms(a, later, 1);
  // The lag is the source position minus the output position: output sample 0 is source sample 48,
  // so it is positive when the output lacks the beginning.
  EXPECT_EQ(c.lag, 48);
  EXPECT_GT(c.correlation, 0.99);
  EXPECT_TRUE(judge_lossy_waveform(c).passed);

  std::vector<float> earlier(48, 0.0f);  // b[i + 48] = a[i]
  earlier.insert(earlier.end(), a.begin(), a.end() - 48);
  EXPECT_EQ(compare_waveforms(a, earlier, 1).lag, -48);

  // A raised stop ends the search before its first try: the zero-lag comparison stands.
  const std::atomic<bool> stop{true};
  // Without the search the two noises are compared 48 samples apart, which explains the low
  // correlation expected below.
  const auto stopped = compare_waveforms(a, later, 1, &stop);
  EXPECT_EQ(stopped.lag, 0);
  EXPECT_LT(stopped.correlation, 0.5);
}

TEST(CompareWaveforms, OnlyCommonWholeFramesTakePart) {
  // At two channels 1001 samples are 500 whole frames and one spare sample, which must be ignored.
  const auto a = noise(1001, 3);
  std::vector<float> b(a.begin(), a.begin() + 600);
  const auto c = compare_waveforms(a, b, 2);  // 300 common frames
  EXPECT_DOUBLE_EQ(c.correlation, 1.0);
  // With no common frame the error is 1.0 rather than 0, so an empty side cannot look like a
  // perfect match.
  EXPECT_EQ(compare_waveforms(V{}, b, 1).rms_error, 1.0);
}

struct BrokenOutput {
  const char* name;
  std::vector<float> output;
  // Only the start of the message is compared, as what follows depends on the measured values.
  const char* message_start;
};

TEST(Judges, BrokenOutputsNeverPass) {
  const size_t n = 48000;
  const auto source = sine(n, 440.0 / 48000.0, 0.1f);  // quiet enough that its RMS error alone passes a lossy judge
  std::vector<float> half = source;
  // Halving leaves the correlation at 1 and an RMS error of about 0.035, under the lossy limit of
  // 0.15, so only the level check can reject this output.
  for (auto& x : half) x *= 0.5f;
  std::vector<float> with_nan = source;
  with_nan[100] = std::numeric_limits<float>::quiet_NaN();
  // Silence differs from the source by an RMS of only 0.0707, and the constant has the source's
  // own RMS level, so for these two the correlation has to decide.
  const BrokenOutput cases[] = {
      {"silent", std::vector<float>(n, 0.0f), "相関が低い"},
      {"constant at the source's level", std::vector<float>(n, 0.0707f), "相関が低い"},
      {"half the level", half, "レベル不一致"},
      {"not a number", with_nan, "数値でない"},
  };
  for (const auto& c : cases) {
    const auto cmp = compare_waveforms(source, c.output, 1);
    // The loosest judge shows why; the stricter ones fail as well.
    const auto lossy = judge_lossy_waveform(cmp);
    // Has to stop the test on a pass, because the next line dereferences the message.
    ASSERT_FALSE(lossy.passed) << c.name;
    EXPECT_EQ(lossy.message->rfind(c.message_start, 0), 0u) << c.name << ": " << *lossy.message;
    EXPECT_FALSE(judge_lossless_waveform(cmp, 16).passed) << c.name;
    EXPECT_FALSE(judge_resampled_waveform(cmp).passed) << c.name;
  }
  // Two silent sides agree, and so do a quiet source and its silent 16-bit rendering.
  const std::vector<float> zeros(n, 0.0f);
  EXPECT_TRUE(judge_lossless_waveform(compare_waveforms(zeros, zeros, 1), 16).passed);
  // The noise peaks at 0.00001, under a third of a 16-bit step, so silence is its proper rendering
  // even though nothing correlates.
  EXPECT_TRUE(judge_lossless_waveform(compare_waveforms(noise(n, 4, 1e-5f), zeros, 1), 16).passed);
}

TEST(Judges, ThresholdsAndMessages) {
  // The error of 0.005 exceeds the 16-bit limit of 0.0010 but passes at 8 bits: the lossless limit
  // depends on the depth.
  WaveformComparison c{0.9999, 0.005, 0, 0.3, 0.3};
  auto v = judge_lossless_waveform(c, 16);
  ASSERT_FALSE(v.passed);
  EXPECT_EQ(*v.message, "RMS 誤差が大きい: 0.005000 (最大: 0.0010)");
  EXPECT_TRUE(judge_lossless_waveform(c, 8).passed);

  v = judge_lossy_waveform({0.85, 0.01, 0, 0.3, 0.3});
  ASSERT_FALSE(v.passed);
  EXPECT_EQ(*v.message, "相関が低い: 0.850000 (最小: 0.90)");
  // Equal to the limit passes.
  EXPECT_TRUE(judge_lossy_waveform({0.9, 0.15, 0, 0.3, 0.3}).passed);
  EXPECT_TRUE(judge_resampled_waveform({0.99, 0.06, 0, 0.3, 0.3}).passed);
  // The correlation is above the 0.99 that passed just before, so the error alone must fail this
  // one.
  v = judge_resampled_waveform({0.995, 0.07, 0, 0.3, 0.3});
  ASSERT_FALSE(v.passed);
  EXPECT_EQ(*v.message, "RMS 誤差が大きい: 0.070000 (最大: 0.06)");
}

}  // namespace
}  // namespace audio_core::verify
