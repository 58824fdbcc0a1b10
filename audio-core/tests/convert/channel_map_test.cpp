/*
 * Checks how interleaved float frames are remixed between channel layouts, and a few small
 * conversion helpers: output format lookup by extension, sample format facts and nested error
 * texts. The table test feeds single frames through map_channels_frame, while the buffer tests use
 * convert_channels to show how frames are split and what happens to leftovers. Folding may push a
 * sample above 1.0, so several tests pin down the per-frame peak scaling that follows. The tests
 * share no state and can run in any order.
 */
#include "convert/channel/channel_map.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "convert/errors.h"
#include "encoder/output_format.h"

namespace audio_core::convert {
namespace {

struct MixCase {
  const char* name;
  uint16_t from;
  uint16_t to;
  std::vector<float> in;
  std::vector<float> want;
};

TEST(ConvertChannels, FrameRulesTable) {
  // Expected values use the rounded factor 0.707f, not the exact square root of one half; the two
  // differ by far more than EXPECT_FLOAT_EQ tolerates.
  const float k = 0.707f;
  // A folded frame is divided by its peak only when that peak exceeds 1. For 3 to 2 with {1, 0,
  // 1}, left is 1 + 0.707 = 1.707 and right is 0.707; dividing by 1.707 gives 1.0 and 0.41417691.
  // A peak of exactly 1 is left alone, and duplicating mono 1.5 is not scaled at all.
  const std::vector<MixCase> cases = {
      {"mono to stereo duplicates", 1, 2, {0.8f}, {0.8f, 0.8f}},
      {"mono to 3 feeds left only", 1, 3, {0.8f}, {0.8f, 0.0f, 0.0f}},
      {"mono to 5.1 feeds both fronts", 1, 6, {0.5f}, {0.5f, 0.5f, 0, 0, 0, 0}},
      {"mono to 7.1 feeds both fronts", 1, 8, {0.5f}, {0.5f, 0.5f, 0, 0, 0, 0, 0, 0}},
      {"mono to 7 feeds left only", 1, 7, {0.5f}, {0.5f, 0, 0, 0, 0, 0, 0}},
      {"upmix keeps values above one", 1, 2, {1.5f}, {1.5f, 1.5f}},
      {"stereo to 5.1 pads silence", 2, 6, {0.1f, 0.2f}, {0.1f, 0.2f, 0, 0, 0, 0}},
      {"stereo to mono averages", 2, 1, {1.0f, 0.6f}, {(1.0f + 0.6f) * 0.5f}},
      {"stereo full scale to mono", 2, 1, {1.0f, 1.0f}, {1.0f}},
      {"3 to 2 folds centre", 3, 2, {0.1f, 0.2f, 0.4f}, {k * 0.4f + 0.1f, k * 0.4f + 0.2f}},
      {"3 to 2 normalises the peak", 3, 2, {1.0f, 0.0f, 1.0f}, {1.0f, 0.41417691f}},
      {"4 to 2 folds rear pair", 4, 2, {0.1f, 0.2f, 0.3f, 0.4f}, {k * 0.3f + 0.1f, k * 0.4f + 0.2f}},
      {"5.1 to stereo drops LFE", 6, 2, {0, 0, 0, 1.0f, 0, 0}, {0.0f, 0.0f}},
      {"5.1 to stereo",
       6,
       2,
       {0.1f, 0.2f, 0.1f, 0.9f, 0.1f, 0.2f},
       {(k * 0.1f + 0.1f) + k * 0.1f, (k * 0.1f + 0.2f) + k * 0.2f}},
      {"5.1 to mono",
       6,
       1,
       {0.1f, 0.2f, 0.1f, 0.9f, 0.1f, 0.2f},
       {(((k * 0.1f + 0.1f) + k * 0.1f) + ((k * 0.1f + 0.2f) + k * 0.2f)) * 0.5f}},
      {"7.1 to stereo",
       8,
       2,
       {0.1f, 0.1f, 0.1f, 0.5f, 0.1f, 0.1f, 0.2f, 0.1f},
       {(k * 0.1f + 0.1f) + k * (k * 0.2f + 0.1f), (k * 0.1f + 0.1f) + k * (k * 0.1f + 0.1f)}},
      {"7.1 to 5.1 keeps LFE and folds backs",
       8,
       6,
       {0.1f, 0.2f, 0.3f, 0.4f, 0.1f, 0.1f, 0.2f, 0.3f},
       {0.1f, 0.2f, 0.3f, 0.4f, k * 0.2f + 0.1f, k * 0.3f + 0.1f}},
      {"3 to 1 keeps left", 3, 1, {0.3f, 0.2f, 0.1f}, {0.3f}},
      {"5 to 2 keeps the fronts", 5, 2, {0.3f, 0.2f, 0.1f, 0.4f, 0.5f}, {0.3f, 0.2f}},
      {"peak of exactly one is kept", 4, 1, {1.0f, 0.5f, 0.5f, 0.5f}, {1.0f}},
  };
  for (const auto& c : cases) {
    auto got = map_channels_frame(c.from, c.to, c.in);
    // Fatal on a mismatch, since the loop below indexes the expected frame by the size of the
    // result.
    ASSERT_EQ(got.size(), c.want.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_FLOAT_EQ(got[i], c.want[i]) << c.name << " channel " << i;
  }
}

TEST(ConvertChannels, DownmixNormalisesEachFrameOnItsOwn) {
  // 7.1 to 5.1: the first frame folds to 1.0 + 0.707 on Ls and is scaled, the second stays.
  std::vector<float> in = {0.5f, 0, 0, 0, 1.0f, 0, 1.0f, 0, 0.5f, 0, 0, 0, 0.2f, 0, 0.2f, 0};
  auto out = convert_channels(8, 6, in);
  ASSERT_EQ(out.size(), 12u);
  // The factor is 1 / 1.707, so the front left 0.5 of the first frame drops to about 0.293. In the
  // second frame Ls reaches only 0.3414, so its 0.5 must survive; one peak shared by the buffer
  // would shrink it too.
  const float scale = 1.0f / (0.707f * 1.0f + 1.0f);
  EXPECT_FLOAT_EQ(out[4], 1.0f);
  EXPECT_FLOAT_EQ(out[0], 0.5f * scale);
  EXPECT_FLOAT_EQ(out[6], 0.5f);
  EXPECT_FLOAT_EQ(out[10], 0.707f * 0.2f + 0.2f);
}

TEST(ConvertChannels, NaNIsIgnoredWhenFindingThePeak) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Comparisons with NaN are false, so the peak must come from the right channel, 0.707 * 2 =
  // 1.414, which is scaled to 1. The NaN itself stays in its own channel.
  auto out = map_channels_frame(3, 2, std::vector<float>{nan, 0.0f, 2.0f});
  EXPECT_TRUE(std::isnan(out[0]));
  EXPECT_FLOAT_EQ(out[1], 1.0f);  // scaled by 1 / (0.707 * 2)
}

TEST(ConvertChannels, WholeBufferFramesAndPartialFrames) {
  // Two stereo frames and one leftover sample. Changing the channel count drops the leftover,
  // equal counts return the buffer whole, and a count of zero on either side yields an empty
  // result instead of an error.
  const std::vector<float> five = {0.2f, 0.4f, 0.6f, 0.8f, 0.9f};
  EXPECT_EQ(convert_channels(2, 1, five), (std::vector<float>{(0.2f + 0.4f) * 0.5f, (0.6f + 0.8f) * 0.5f}));
  EXPECT_EQ(convert_channels(2, 2, five), five);
  EXPECT_TRUE(convert_channels(0, 2, five).empty());
  EXPECT_TRUE(convert_channels(2, 0, five).empty());
  EXPECT_EQ(convert_channels(1, 2, std::vector<float>{0.1f, -0.2f}), (std::vector<float>{0.1f, 0.1f, -0.2f, -0.2f}));
}

TEST(ConvertOutputFormat, ExtensionsAfterUnicodeLowerCasing) {
  using encoder::OutputFormat;
  struct Case {
    const char* ext;
    std::optional<OutputFormat> want;
  };
  // The match is exact after lower casing: "aif" and "aiff" are known but "aifc" and "wave" are
  // not. Full-width letters lower to full-width letters, not to ASCII, so they find no format.
  const Case cases[] = {{"wav", OutputFormat::Wav},   {"WAV", OutputFormat::Wav},  {"Wav", OutputFormat::Wav},
                        {"AIFF", OutputFormat::Aiff}, {"aif", OutputFormat::Aiff}, {"flac", OutputFormat::Flac},
                        {"Mp3", OutputFormat::Mp3},   {"AAC", OutputFormat::Aac},  {"ogg", OutputFormat::Ogg},
                        {"M4A", OutputFormat::M4a},   {"aifc", std::nullopt},      {"", std::nullopt},
                        {"wave", std::nullopt},       {"ＷＡＶ", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(encoder::output_format_from_extension(c.ext), c.want) << c.ext;
}

TEST(ConvertOutputFormat, SampleFormatSizesAndDefault) {
  using encoder::OutputSampleFormat;
  EXPECT_EQ(encoder::sample_format_or_default(std::nullopt), OutputSampleFormat::Int16);
  EXPECT_EQ(encoder::bits_per_sample(OutputSampleFormat::Int24), 24);
  EXPECT_EQ(encoder::bytes_per_sample(OutputSampleFormat::Float64), 8);
  EXPECT_TRUE(encoder::is_float(OutputSampleFormat::Float32));
  EXPECT_FALSE(encoder::is_float(OutputSampleFormat::Int32));
}

TEST(ConvertErrors, DisplayTextsNest) {
  EXPECT_EQ(ConvertError::from_encode(EncodeError::buffer_overflow()).to_string(),
            "エンコードエラー: バッファオーバーフロー");
  // The prefix appears twice because the resample error carries its own and the wrapping
  // ConvertError adds another.
  EXPECT_EQ(ConvertError::from_resample(ResampleError::resample_failed("リサンプリング処理に失敗: x")).to_string(),
            "リサンプリングエラー: リサンプリングエラー: リサンプリング処理に失敗: x");
  EXPECT_EQ(ConvertError::from_encode(EncodeError::io_error(support::IoError::from_errno(28))).to_string(),
            "エンコードエラー: I/Oエラー: No space left on device (os error 28)");
}

}  // namespace
}  // namespace audio_core::convert
