/*
 * Pins down the exact bytes that the WAV and AIFF writers produce, and the texts of their
 * refusals. The byte tests go through a helper that creates a writer on a memory output, writes
 * one block, finalizes, and takes the bytes from the output that finalize hands back. Expected
 * files are spelled out field by field, little-endian for WAV and big-endian for AIFF, so a change
 * in header layout also shifts the sizes and offsets used here. The refusal tests drive the
 * writers directly, because they need the error that create or write_samples returns.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "encoder/byte_output.h"
#include "encoder/pcm/aiff_writer.h"
#include "encoder/pcm/wav_writer.h"
#include "tool_runner.h"

namespace audio_core::encoder {
namespace {

using testing_tools::quoted;
using testing_tools::run_tool;
using Bytes = std::vector<uint8_t>;

// The length stops at the terminating zero, which is left out, so a four-letter chunk name gives
// exactly four bytes.
Bytes ascii(const char* s) { return Bytes(s, s + std::char_traits<char>::length(s)); }
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes write_wav(const WavSpec& spec, const std::vector<float>& samples) {
  auto w = WavWriter::create(std::make_unique<MemoryOutput>(), spec);
  EXPECT_TRUE(w);
  EXPECT_TRUE(w->write_samples(samples));
  auto out = std::move(*w).finalize();
  EXPECT_TRUE(out);
  // finalize gives the output back through its base type. The cast is valid because the writer was
  // created on a MemoryOutput above.
  return static_cast<MemoryOutput&>(**out).take();
}

Bytes write_aiff(uint32_t rate, uint16_t channels, OutputSampleFormat f, const std::vector<float>& samples) {
  auto w = AiffWriter::create(std::make_unique<MemoryOutput>(), rate, channels, f);
  EXPECT_TRUE(w);
  EXPECT_TRUE(w->write_samples(samples));
  auto out = std::move(*w).finalize();
  EXPECT_TRUE(out);
  return static_cast<MemoryOutput&>(**out).take();
}

TEST(WavWriter, PlainHeaderOfStereo16Bit) {
  const Bytes file = write_wav({std::nullopt, 44100, 2, OutputSampleFormat::Int16}, std::vector<float>(8, 0.0f));
  // Eight 16-bit samples make 16 data bytes. The RIFF size is 52, the 60-byte file less its first
  // 8 bytes. The byte rate is 44100 * 4 = 176400, or 0x2B110, and the block align is 4.
  const Bytes want = cat({ascii("RIFF"),
                          {52, 0, 0, 0},
                          ascii("WAVEfmt "),
                          {16, 0, 0, 0},
                          {1, 0, 2, 0},
                          {0x44, 0xAC, 0, 0},
                          {0x10, 0xB1, 0x02, 0},
                          {4, 0, 16, 0},
                          ascii("data"),
                          {16, 0, 0, 0},
                          Bytes(16, 0)});
  EXPECT_EQ(file, want);
}

TEST(WavWriter, ExtensibleHeaderForThreeChannelsOrAGivenMask) {
  const Bytes file = write_wav({std::nullopt, 48000, 3, OutputSampleFormat::Int24}, std::vector<float>(3, 0.0f));
  // The last 14 bytes of the sub-format GUID. The two bytes before it hold the format code: 1 for
  // integer PCM, 3 for float.
  const Bytes guid_tail = {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
  // One frame of three 24-bit samples is 9 bytes, plus one pad byte. The RIFF size counts the pad:
  // 4 + 48 + 8 + 9 + 1 = 70. The fmt chunk grows to 40 bytes: the 22-byte extension holds the
  // valid bits (24), the mask (7) and the GUID.
  const Bytes want = cat({ascii("RIFF"),
                          {70, 0, 0, 0},
                          ascii("WAVEfmt "),
                          {40, 0, 0, 0},
                          {0xFE, 0xFF, 3, 0},
                          {0x80, 0xBB, 0, 0},
                          {0x80, 0x97, 0x06, 0},
                          {9, 0, 24, 0},
                          {22, 0, 24, 0},
                          {7, 0, 0, 0},
                          {1, 0},
                          guid_tail,
                          ascii("data"),
                          {9, 0, 0, 0},
                          Bytes(9, 0),
                          {0}});
  EXPECT_EQ(file, want);

  // Stereo alone would get the plain header; the given mask forces the extensible one. Without
  // data the file is 12 + 48 + 8 = 68 bytes. The fmt body starts at byte 20, which puts the mask
  // at 40 and the sub-format at 44.
  const Bytes stereo = write_wav({0x3u, 44100, 2, OutputSampleFormat::Float32}, {});
  ASSERT_EQ(stereo.size(), 68u);
  EXPECT_EQ(Bytes(stereo.begin() + 20, stereo.begin() + 22), (Bytes{0xFE, 0xFF}));
  EXPECT_EQ(Bytes(stereo.begin() + 40, stereo.begin() + 46), (Bytes{3, 0, 0, 0, 3, 0}));  // mask, float sub-format
}

TEST(WavWriter, DefaultChannelMasks) {
  // Counts from 3 to 8 have speaker layouts of their own, so 4 gives 0x33 and not 0xF. From 9 on
  // the lowest n bits are set. 32 and more fill the whole mask, because a 32-bit value has no
  // further bits to give.
  const std::pair<uint16_t, uint32_t> cases[] = {{3, 0x7},         {4, 0x33},       {5, 0x37},  {6, 0x3F},
                                                 {7, 0x13F},       {8, 0x63F},      {9, 0x1FF}, {31, 0x7FFFFFFF},
                                                 {32, 0xFFFFFFFF}, {40, 0xFFFFFFFF}};
  for (auto [n, mask] : cases) EXPECT_EQ(default_channel_mask(n), mask) << n;
}

// Bytes of one sample in each format and container.
TEST(WavWriter, SampleEncodingTable) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    OutputSampleFormat f;
    float x;
    Bytes wav;
    Bytes aiff;
  };
  // Half a step rounds away from zero: 0.5/32768 becomes 1 and its negative becomes -1. Integer
  // formats clamp, so 1.5 gives 0x7FFF, while -1.0 reaches the lowest code. 8-bit WAV adds 128,
  // which makes silence, and also NaN, 128 there but 0 in AIFF. Float formats keep 1.5 and -2.0
  // unclamped and store NaN as a quiet NaN.
  const std::vector<Case> cases = {
      {OutputSampleFormat::Int16, 0.5f / 32768, {1, 0}, {0, 1}},
      {OutputSampleFormat::Int16, -0.5f / 32768, {0xFF, 0xFF}, {0xFF, 0xFF}},
      {OutputSampleFormat::Int16, 1.5f, {0xFF, 0x7F}, {0x7F, 0xFF}},
      {OutputSampleFormat::Int16, -1.0f, {0x00, 0x80}, {0x80, 0x00}},
      {OutputSampleFormat::Int16, nan, {0, 0}, {0, 0}},
      {OutputSampleFormat::Int8, 0.0f, {128}, {0}},
      {OutputSampleFormat::Int8, 1.0f, {255}, {0x7F}},
      {OutputSampleFormat::Int8, -1.0f, {0}, {0x80}},
      {OutputSampleFormat::Int8, nan, {128}, {0}},
      {OutputSampleFormat::Int24, 0.5f, {0, 0, 0x40}, {0x40, 0, 0}},
      {OutputSampleFormat::Int24, -1.0f, {0, 0, 0x80}, {0x80, 0, 0}},
      {OutputSampleFormat::Int32, 1.0f, {0xFF, 0xFF, 0xFF, 0x7F}, {0x7F, 0xFF, 0xFF, 0xFF}},
      {OutputSampleFormat::Int32, -1.0f, {0, 0, 0, 0x80}, {0x80, 0, 0, 0}},
      {OutputSampleFormat::Float32, 1.5f, {0, 0, 0xC0, 0x3F}, {0x3F, 0xC0, 0, 0}},
      {OutputSampleFormat::Float32, nan, {0, 0, 0xC0, 0x7F}, {0x7F, 0xC0, 0, 0}},
      {OutputSampleFormat::Float64, -2.0f, {0, 0, 0, 0, 0, 0, 0, 0xC0}, {0xC0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    const size_t n = c.wav.size();
    // Two samples so that 8- and 24-bit data need no pad byte.
    const Bytes wav = write_wav({std::nullopt, 8000, 1, c.f}, {c.x, c.x});
    const Bytes aiff = write_aiff(8000, 1, c.f, {c.x, c.x});
    // The mono float cases use the plain 44-byte header too, so one offset serves every format.
    const size_t wav_data = 44;
    // Integer AIFF data starts after 12 (FORM) + 26 (COMM) + 16 (SSND with its offset and block
    // size) = 54 bytes. Float formats add 8 bytes to COMM for the compression type and its empty
    // name.
    const size_t aiff_data = is_float(c.f) ? 62 : 54;
    // Only the first of the two equal samples is compared.
    EXPECT_EQ(Bytes(wav.begin() + wav_data, wav.begin() + wav_data + n), c.wav) << static_cast<int>(c.f) << " " << c.x;
    EXPECT_EQ(Bytes(aiff.begin() + aiff_data, aiff.begin() + aiff_data + n), c.aiff)
        << static_cast<int>(c.f) << " " << c.x;
  }
}

TEST(WavWriter, OddDataGetsAPadByteOutsideTheDataSize) {
  const Bytes file = write_wav({std::nullopt, 8000, 1, OutputSampleFormat::Int8}, {0.0f, 0.0f, 0.0f});
  ASSERT_EQ(file.size(), 48u);
  // The RIFF size counts the pad byte, 48 - 8 = 40, while the data size below stays at the 3 real
  // bytes. A reader needs the true size to avoid taking the pad for a sample.
  EXPECT_EQ(Bytes(file.begin() + 4, file.begin() + 8), (Bytes{40, 0, 0, 0}));
  EXPECT_EQ(Bytes(file.begin() + 40, file.begin() + 44), (Bytes{3, 0, 0, 0}));
  EXPECT_EQ(file.back(), 0);
}

TEST(WavWriter, RefusalsAndTheirTexts) {
  struct Case {
    WavSpec spec;
    std::string text;
  };
  // The last two cases overflow header fields: 8192 channels * 8 bytes = 65536, one more than 16
  // bits hold, and 4000000000 * 4 bytes per second is far beyond 32 bits.
  const std::vector<Case> cases = {
      {{std::nullopt, 0, 2, OutputSampleFormat::Int16}, "無効なパラメータ: サンプルレートが0です"},
      {{std::nullopt, 44100, 0, OutputSampleFormat::Int16}, "無効なパラメータ: チャンネル数が0です"},
      {{std::nullopt, 44100, 8192, OutputSampleFormat::Float64}, "無効なパラメータ: block_align が u16 を超えます"},
      {{std::nullopt, 4000000000u, 2, OutputSampleFormat::Int16}, "無効なパラメータ: byte_rate が u32 を超えます"},
  };
  for (const auto& c : cases) {
    auto w = WavWriter::create(std::make_unique<MemoryOutput>(), c.spec);
    ASSERT_FALSE(w) << c.text;
    EXPECT_EQ(w.error().to_string(), c.text);
  }
  auto w = WavWriter::create(std::make_unique<MemoryOutput>(), {std::nullopt, 44100, 2, OutputSampleFormat::Int16});
  ASSERT_TRUE(w);
  // Five samples cannot fill stereo frames. The block is refused as a whole, so the byte count
  // stays at 0 and the finished file is a bare 44-byte header.
  auto bad = w->write_samples(std::vector<float>(5, 0.0f));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "無効なパラメータ: サンプル数 (5) がチャンネル数 (2) の倍数ではありません");
  EXPECT_EQ(w->data_bytes(), 0u);
  auto out = std::move(*w).finalize();
  ASSERT_TRUE(out);
  EXPECT_EQ(static_cast<MemoryOutput&>(**out).bytes().size(), 44u);  // nothing of the refused block
  // The writer object outlives finalize and has to answer a late write with an error, so finalize
  // must leave it in a state that can still be asked.
  auto late = w->write_samples(std::vector<float>(2, 0.0f));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().to_string(), "無効なパラメータ: 既にファイナライズされています");
}

TEST(AiffWriter, HeaderOfStereo16Bit) {
  const Bytes file = write_aiff(44100, 2, OutputSampleFormat::Int16, std::vector<float>(8, 0.0f));
  // The FORM size is 4 + 26 + 32 = 62. COMM holds 4 frames, from 8 samples in 2 channels. The SSND
  // size is 24 because it includes 8 bytes of offset and block size before the 16 data bytes.
  const Bytes want = cat({ascii("FORM"),
                          {0, 0, 0, 62},
                          ascii("AIFFCOMM"),
                          {0, 0, 0, 18},
                          {0, 2},
                          {0, 0, 0, 4},
                          {0, 16},
                          {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0},
                          ascii("SSND"),
                          {0, 0, 0, 24},
                          Bytes(8, 0),
                          Bytes(16, 0)});
  EXPECT_EQ(file, want);
}

TEST(AiffWriter, FloatFormatsAreAifc) {
  const Bytes f32 = write_aiff(48000, 1, OutputSampleFormat::Float32, {0.0f});
  // COMM is 26 bytes instead of 18: the four-letter type and a four-byte empty name follow the
  // rate. That gives a FORM size of 4 + 34 + 20 = 58.
  const Bytes want = cat({ascii("FORM"),
                          {0, 0, 0, 58},
                          ascii("AIFCCOMM"),
                          {0, 0, 0, 26},
                          {0, 1},
                          {0, 0, 0, 1},
                          {0, 32},
                          {0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0},
                          ascii("fl32"),
                          {0, 0, 0, 0},
                          ascii("SSND"),
                          {0, 0, 0, 12},
                          Bytes(8, 0),
                          Bytes(4, 0)});
  EXPECT_EQ(f32, want);
  const Bytes f64 = write_aiff(48000, 1, OutputSampleFormat::Float64, {});
  // The COMM body starts at byte 20, so the bit depth lies at 26, the 10-byte rate at 28 and the
  // compression type at 38.
  EXPECT_EQ(Bytes(f64.begin() + 26, f64.begin() + 28), (Bytes{0, 64}));
  EXPECT_EQ(Bytes(f64.begin() + 38, f64.begin() + 42), ascii("fl64"));
}

TEST(AiffWriter, OddDataPadsAndCountsFramesFromTheData) {
  const Bytes file = write_aiff(8000, 1, OutputSampleFormat::Int8, {0.0f, 0.5f, -0.5f});
  ASSERT_EQ(file.size(), 58u);
  // Of the 58 bytes, 54 are header, 3 data and 1 pad. The FORM size includes the pad, 50, but the
  // SSND size does not: 8 + 3 = 11. The frame count at byte 22 is 3.
  EXPECT_EQ(Bytes(file.begin() + 4, file.begin() + 8), (Bytes{0, 0, 0, 50}));
  EXPECT_EQ(Bytes(file.begin() + 22, file.begin() + 26), (Bytes{0, 0, 0, 3}));
  EXPECT_EQ(Bytes(file.begin() + 42, file.begin() + 46), (Bytes{0, 0, 0, 11}));
  EXPECT_EQ(file.back(), 0);
}

TEST(AiffWriter, ExtendedRates) {
  // The first two bytes are the exponent plus 16383, and the rest is the mantissa with its leading
  // 1 stored at the top. The highest bit of 44100 is bit 15, so the exponent is 16383 + 15 =
  // 0x400E and the mantissa begins with 0xAC44. Rate 1 gives 0x3FFF and 0x80, and the largest
  // 32-bit rate has exponent 0x401E.
  const std::pair<uint32_t, std::array<uint8_t, 10>> cases[] = {
      {44100, {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}},
      {48000, {0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}},
      {1, {0x3F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}},
      {4294967295u, {0x40, 0x1E, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}},
  };
  for (const auto& [rate, want] : cases) EXPECT_EQ(aiff_extended_rate(rate), want) << rate;
}

TEST(AiffWriter, RefusalsAndTheirTexts) {
  auto zero_rate = AiffWriter::create(std::make_unique<MemoryOutput>(), 0, 2, OutputSampleFormat::Int16);
  ASSERT_FALSE(zero_rate);
  EXPECT_EQ(zero_rate.error().to_string(), "無効なパラメータ: サンプルレートが0です");
  auto zero_channels = AiffWriter::create(std::make_unique<MemoryOutput>(), 44100, 0, OutputSampleFormat::Int16);
  ASSERT_FALSE(zero_channels);
  EXPECT_EQ(zero_channels.error().to_string(), "無効なパラメータ: チャンネル数が0です");
  auto w = AiffWriter::create(std::make_unique<MemoryOutput>(), 44100, 2, OutputSampleFormat::Int16);
  ASSERT_TRUE(w);
  auto bad = w->write_samples(std::vector<float>(3, 0.0f));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "無効なパラメータ: サンプル数 (3) がチャンネル数 (2) の倍数ではありません");
}

TEST(WavWriter, FileOutputReportsTheSystemError) {
  // The parent folder does not exist and create does not make it, so opening fails with system
  // error 2. The text must carry both the system's wording and the number.
  auto out = BufferedFileOutput::create(testing_tools::scratch_dir() / "missing-dir" / "x.wav");
  ASSERT_FALSE(out);
  EXPECT_EQ(convert::EncodeError::io_error(out.error()).to_string(),
            "I/Oエラー: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace audio_core::encoder
