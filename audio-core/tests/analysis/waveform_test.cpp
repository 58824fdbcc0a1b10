// Waveform buckets: sizes from the header's frame count, partial last buckets,
// samples that are not finite, and empty streams.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "analysis/waveform.h"

namespace {

using namespace audio_core::analysis;

WaveformPeaks peaks_of(const std::vector<float>& s, size_t channels, uint64_t total, uint64_t target = 200) {
  WaveformAnalyzer w(channels, total, target);
  // Odd chunk sizes: buckets must not depend on how the stream is cut.
  for (size_t i = 0; i < s.size(); i += 7 * channels) w.process(s.data() + i, std::min(7 * channels, s.size() - i));
  return std::move(w).finish();
}

TEST(WaveformBuckets, SizesFromTheFrameCount) {
  struct Case {
    uint64_t frames;
    uint64_t header_total;
    uint64_t per_peak;
    size_t buckets;
    uint64_t reported_total;
  };
  const Case cases[] = {
      {1000, 1000, 5, 200, 1000}, {1001, 1001, 6, 167, 1001}, {100, 100, 1, 100, 100},
      {10000, 0, 4800, 3, 10000},  // no count in the header: 4800 frames a bucket, total from the stream
      {0, 500, 3, 0, 500},         // nothing read: empty lists, the header's count
  };
  for (const auto& c : cases) {
    std::vector<float> s(c.frames * 2);
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<float>(i % 11) / 10.0f - 0.5f;
    const auto p = peaks_of(s, 2, c.header_total);
    EXPECT_EQ(p.samples_per_peak, c.per_peak) << c.frames;
    ASSERT_EQ(p.channels.size(), 2u);
    EXPECT_EQ(p.channels[0].min.size(), c.buckets) << c.frames;
    EXPECT_EQ(p.channels[1].max.size(), c.buckets) << c.frames;
    EXPECT_EQ(p.total_samples, c.reported_total) << c.frames;
  }
}

TEST(WaveformBuckets, SignedMinimaAndMaximaPerChannel) {
  // 1001 frames at 6 a bucket: the last bucket holds 5 frames.
  std::vector<float> s(1001 * 2, 0.0f);
  s[2 * 1000] = -0.75f;
  s[2 * 996 + 1] = 0.5f;
  s[2 * 3 + 1] = std::numeric_limits<float>::quiet_NaN();
  s[2 * 4 + 1] = -0.25f;
  const auto p = peaks_of(s, 2, 1001);
  EXPECT_EQ(p.channels[0].min.back(), -0.75f);
  EXPECT_EQ(p.channels[0].max.back(), 0.0f);
  EXPECT_EQ(p.channels[1].max.back(), 0.5f);
  EXPECT_EQ(p.channels[1].min[0], -0.25f);
  EXPECT_EQ(p.channels[1].max[0], 0.0f);
}

TEST(WaveformBuckets, BucketWithoutFiniteSamplesKeepsResetValues) {
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> s = {std::nanf(""), inf, -inf, 0.5f};
  const auto p = peaks_of(s, 1, 4, 2);
  ASSERT_EQ(p.channels[0].min.size(), 2u);
  EXPECT_EQ(p.channels[0].min[0], 3.4028234663852886e38f);
  EXPECT_EQ(p.channels[0].max[0], -3.4028234663852886e38f);
  EXPECT_EQ(p.channels[0].min[1], 0.5f);
}

TEST(WaveformBuckets, NoChannels) {
  WaveformAnalyzer w(0, 1000, 200);
  const auto p = std::move(w).finish();
  EXPECT_EQ(p.samples_per_peak, 1u);
  EXPECT_EQ(p.total_samples, 0u);
  EXPECT_TRUE(p.channels.empty());
}

}  // namespace
