// Integrated loudness: K-weighting coefficients, channel weights, gating, the
// EBU Tech 3341 tones, and agreement with libebur128 on the same samples.
#include <gtest/gtest.h>

#include <limits>

#include "analysis/loudness.h"
#include "filter/k_weighted.h"
#include "signals.h"

namespace {

using namespace audio_core::analysis;
using analysis_test::dbfs;

constexpr LevelRequest kLufsOnly{true, false, false};

double measure(const std::vector<float>& samples, uint32_t rate, size_t channels, std::optional<uint32_t> mask) {
  LoudnessAnalyzer a(rate, channels, mask, kLufsOnly);
  a.process(samples.data(), samples.size());
  return a.finish().integrated_lufs;
}

TEST(LoudnessFilter, CoefficientsAt44100FollowTheBilinearTransform) {
  const auto shelf = audio_core::filter::shelf_stage(44100);
  const auto hp = audio_core::filter::high_pass_stage(44100);
  EXPECT_NEAR(shelf.b0, 1.530891018544, 1e-12);
  EXPECT_NEAR(shelf.b1, -2.650992533546, 1e-12);
  EXPECT_NEAR(shelf.b2, 1.169040909452, 1e-12);
  EXPECT_NEAR(shelf.a1, -1.663632847159, 1e-12);
  EXPECT_NEAR(shelf.a2, 0.712572241610, 1e-12);
  EXPECT_EQ(hp.b0, 1.0);
  EXPECT_EQ(hp.b1, -2.0);
  EXPECT_EQ(hp.b2, 1.0);
  EXPECT_NEAR(hp.a1, -1.989164197786, 1e-12);
  EXPECT_NEAR(hp.a2, 0.989193551438, 1e-12);
}

TEST(LoudnessFilter, FixedTableOnlyAtExactly48000) {
  EXPECT_EQ(audio_core::filter::shelf_stage(48000).b0, 1.53512485958697);
  EXPECT_EQ(audio_core::filter::high_pass_stage(48000).b0, 1.0);
  // 48001 Hz is computed, close to the table.
  EXPECT_NE(audio_core::filter::high_pass_stage(48001).a1, -1.99004745483398);
  EXPECT_NEAR(audio_core::filter::high_pass_stage(48001).a1, -1.99004745483398, 1e-5);
  EXPECT_NEAR(audio_core::filter::shelf_stage(48001).b0, 1.53512485958697, 1e-4);
}

// The same tone measures the same at every rate: the computed high pass keeps
// the table's passband gain.
TEST(LoudnessFilter, SameToneSameLoudnessAtEveryRate) {
  for (uint32_t rate : {44100u, 48000u, 88200u, 96000u}) {
    std::vector<float> s;
    analysis_test::append_sine(s, {dbfs(-23), dbfs(-23)}, 1000, rate, 10);
    EXPECT_NEAR(measure(s, rate, 2, std::nullopt), -23.0, 0.02) << rate;
  }
}

TEST(LoudnessWeights, ChannelMaskGivesWeights) {
  struct Case {
    const char* what;
    size_t channels;
    std::optional<uint32_t> mask;
    std::vector<double> weights;
  };
  const Case cases[] = {
      {"5.1 mask", 6, 0x3F, {1.0, 1.0, 1.0, 0.0, 1.41, 1.41}},
      {"no mask", 6, std::nullopt, {1, 1, 1, 1, 1, 1}},
      {"mask 0", 2, 0u, {1, 1}},
      {"surplus bits ignored", 2, 0x3F, {1, 1}},
      {"5.0 with back pair", 5, 0x37, {1, 1, 1, 1.41, 1.41}},
      {"side pair, LFE first", 3, 0x608, {0.0, 1.41, 1.41}},
      {"channels beyond the mask keep 1", 4, 0x8, {0.0, 1, 1, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(channel_weights(c.channels, c.mask), c.weights) << c.what;
}

TEST(LoudnessBlocks, SizesAndShortStreams) {
  struct Case {
    uint32_t rate;
    uint64_t block, step;
  };
  // A block is always four whole steps, however odd the rate.
  for (const Case& c : {Case{44100, 17640, 4410}, Case{48000, 19200, 4800}, Case{11025, 4408, 1102},
                        Case{4294967295u, 1717986916, 429496729}}) {
    LoudnessAnalyzer a(c.rate, 2, std::nullopt);
    EXPECT_EQ(a.block_frames(), c.block) << c.rate;
    EXPECT_EQ(a.step_frames(), c.step) << c.rate;
  }
  // A 0.25 s stream is one block over all its frames, measured at the end.
  LoudnessAnalyzer a(48000, 1, std::nullopt, kLufsOnly);
  std::vector<float> s;
  analysis_test::append_sine(s, {dbfs(-20)}, 1000, 48000, 0.25);
  a.process(s.data(), s.size());
  EXPECT_TRUE(a.block_loudness().empty());
  EXPECT_NEAR(a.finish().integrated_lufs, -23.0, 0.1);  // a mono sine at −20 dBFS
  ASSERT_EQ(a.block_loudness().size(), 1u);
}

// Block loudness straight from the definition: filter everything, then sum
// the squares of each whole 400 ms block, one every 100 ms.
std::vector<double> direct_blocks(const std::vector<float>& s, uint32_t rate, size_t channels) {
  const auto step = static_cast<uint64_t>(rate * 400.0 / 1000.0) / 4;
  const uint64_t block = 4 * step;
  const uint64_t frames = s.size() / channels;
  std::vector<double> y(s.size());
  for (size_t c = 0; c < channels; ++c) {
    auto shelf = audio_core::filter::shelf_stage(rate);
    auto hp = audio_core::filter::high_pass_stage(rate);
    for (uint64_t f = 0; f < frames; ++f) y[f * channels + c] = hp.process(shelf.process(s[f * channels + c]));
  }
  std::vector<double> out;
  for (uint64_t start = 0; start + block <= frames; start += step) {
    double z = 0.0;
    for (size_t c = 0; c < channels; ++c) {
      double sum = 0.0;
      for (uint64_t f = start; f < start + block; ++f) sum += y[f * channels + c] * y[f * channels + c];
      z += sum / static_cast<double>(block);
    }
    const double l = 10.0 * std::log10(z) - 0.691;
    if (z > 0.0 && l > -70.0) out.push_back(l);
  }
  return out;
}

TEST(LoudnessBlocks, SumsMatchTheDefinitionAtAnyRate) {
  // 11025 Hz and 44099 Hz have no whole number of frames in 100 ms.
  for (uint32_t rate : {11025u, 44099u, 48000u}) {
    std::vector<float> s;
    analysis_test::append_noise(s, 2, 0.3f, rate, 1.0, 4);
    analysis_test::append_noise(s, 2, 0.02f, rate, 1.37, 5);
    const auto want = direct_blocks(s, rate, 2);
    for (size_t chunk : {size_t{1}, size_t{333}, s.size()}) {
      LoudnessAnalyzer a(rate, 2, std::nullopt, kLufsOnly);
      for (size_t i = 0; i < s.size(); i += chunk * 2) a.process(s.data() + i, std::min(chunk * 2, s.size() - i));
      a.finish();
      ASSERT_EQ(a.block_loudness().size(), want.size()) << rate;
      for (size_t i = 0; i < want.size(); ++i) ASSERT_NEAR(a.block_loudness()[i], want[i], 1e-9) << rate << " " << i;
    }
  }
}

TEST(LoudnessGating, SilenceAndGates) {
  EXPECT_EQ(measure(std::vector<float>(48000 * 2, 0.0f), 48000, 2, std::nullopt),
            -std::numeric_limits<double>::infinity());
  EXPECT_EQ(integrated_loudness({}), -std::numeric_limits<double>::infinity());
  EXPECT_DOUBLE_EQ(integrated_loudness({-31.5}), -31.5);
  // The relative gate (about −33 LUFS here) drops the quiet block.
  EXPECT_NEAR(integrated_loudness({-20.0, -20.0, -40.0}), -20.0, 1e-12);
  // Blocks below −70 LUFS never enter the list.
  std::vector<float> quiet;
  analysis_test::append_sine(quiet, {dbfs(-75)}, 1000, 48000, 1.0);
  EXPECT_EQ(measure(quiet, 48000, 1, std::nullopt), -std::numeric_limits<double>::infinity());
}

// EBU Tech 3341 minimum requirements: stereo 1 kHz tones (and the 5.0 case).
TEST(LoudnessTech3341, CasesOneToSix) {
  constexpr uint32_t kRate = 48000;
  auto stereo = [](std::initializer_list<std::pair<double, double>> parts) {
    std::vector<float> s;
    for (auto [db, seconds] : parts) analysis_test::append_sine(s, {dbfs(db), dbfs(db)}, 1000, kRate, seconds);
    return s;
  };
  EXPECT_NEAR(measure(stereo({{-23, 20}}), kRate, 2, std::nullopt), -23.0, 0.1) << "case 1";
  EXPECT_NEAR(measure(stereo({{-33, 20}}), kRate, 2, std::nullopt), -33.0, 0.1) << "case 2";
  EXPECT_NEAR(measure(stereo({{-36, 10}, {-23, 60}, {-36, 10}}), kRate, 2, std::nullopt), -23.0, 0.1) << "case 3";
  EXPECT_NEAR(measure(stereo({{-72, 10}, {-36, 10}, {-23, 60}, {-36, 10}, {-72, 10}}), kRate, 2, std::nullopt), -23.0,
              0.1)
      << "case 4";
  EXPECT_NEAR(measure(stereo({{-26, 20}, {-20, 20.1}, {-26, 20}}), kRate, 2, std::nullopt), -23.0, 0.1) << "case 5";
  // Case 6: 5.0 (L, R, C, Ls, Rs) from a WAVE_FORMAT_EXTENSIBLE mask.
  std::vector<float> five;
  analysis_test::append_sine(five, {dbfs(-28), dbfs(-28), dbfs(-24), dbfs(-30), dbfs(-30)}, 1000, kRate, 20);
  EXPECT_NEAR(measure(five, kRate, 5, 0x37u), -23.0, 0.1) << "case 6";
}

struct RefCase {
  const char* what;
  uint32_t rate;
  std::vector<int> map;
  std::optional<uint32_t> mask;
};

TEST(LoudnessReference, AgreesWithLibebur128) {
  const std::vector<int> mono = {EBUR128_CENTER};
  const std::vector<int> stereo = {EBUR128_LEFT, EBUR128_RIGHT};
  const std::vector<int> surround = {EBUR128_LEFT,   EBUR128_RIGHT,         EBUR128_CENTER,
                                     EBUR128_UNUSED, EBUR128_LEFT_SURROUND, EBUR128_RIGHT_SURROUND};
  const RefCase cases[] = {
      {"mono 44.1k", 44100, mono, std::nullopt},   {"stereo 44.1k", 44100, stereo, 0x3u},
      {"5.1 44.1k", 44100, surround, 0x3Fu},       {"mono 48k", 48000, mono, std::nullopt},
      {"stereo 48k", 48000, stereo, std::nullopt}, {"5.1 48k", 48000, surround, 0x3Fu},
      {"stereo 96k", 96000, stereo, std::nullopt}, {"5.1 96k", 96000, surround, 0x3Fu},
  };
  for (const auto& c : cases) {
    const size_t ch = c.map.size();
    // Loud noise, a quiet stretch that the relative gate removes, a tone, and
    // loud noise again.
    std::vector<float> s;
    analysis_test::append_noise(s, ch, 0.3f, c.rate, 3.0, 7);
    analysis_test::append_noise(s, ch, 0.003f, c.rate, 2.0, 8);
    std::vector<float> amps(ch, 0.25f);
    analysis_test::append_sine(s, amps, 440.0, c.rate, 2.5);
    analysis_test::append_noise(s, ch, 0.3f, c.rate, 2.0, 9);
    const auto ref = analysis_test::ebur128_reference(s, c.rate, c.map);
    // The blocks are the reference's blocks: only summation order differs.
    LoudnessAnalyzer a(c.rate, ch, c.mask, kLufsOnly);
    a.process(s.data(), s.size());
    EXPECT_NEAR(a.finish().integrated_lufs, ref.integrated, 0.005) << c.what;
  }
}

// A NaN or infinite sample counts as 0: the rest of the file keeps its loudness.
TEST(LoudnessNonFinite, OneBadSampleChangesNothing) {
  std::vector<float> clean;
  analysis_test::append_noise(clean, 2, 0.2f, 48000, 6.0, 3);
  clean[2 * 100000] = 0.0f;
  clean[2 * 200001 + 1] = 0.0f;
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    std::vector<float> dirty = clean;
    dirty[2 * 100000] = bad;
    dirty[2 * 200001 + 1] = -bad;
    const auto a = analysis_test::analyze(clean, analysis_test::layout(48000, 2));
    const auto b = analysis_test::analyze(dirty, analysis_test::layout(48000, 2));
    EXPECT_TRUE(std::isfinite(b.integrated_loudness));
    EXPECT_EQ(a.integrated_loudness, b.integrated_loudness);
    EXPECT_EQ(a.sample_peak, b.sample_peak);
    EXPECT_EQ(a.true_peak, b.true_peak);
  }
}

}  // namespace
