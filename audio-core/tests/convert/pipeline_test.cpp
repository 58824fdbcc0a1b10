/*
 * Checks that converting audio block by block through ConversionPipeline gives the samples that
 * converting the whole signal at once would give. A pipeline is created from the wanted settings
 * and the source rate and channel count, takes interleaved blocks through process or convert, and
 * must be flushed last to release the frames held back for the resampler. The reference results
 * come from applying gain, convert_channels and resample to the full signal in that order. Other
 * tests cover chunking, output lengths and refused settings.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "convert/channel/channel_map.h"
#include "convert/pipeline/conversion_pipeline.h"
#include "convert/resample/resample.h"

namespace audio_core::convert {
namespace {

// An empty optional keeps that property of the source, so each test names only what it changes.
ConversionSettings job_for(std::optional<uint32_t> rate, std::optional<uint16_t> channels,
                           std::optional<float> gain_db = std::nullopt, ResamplerKind kind = ResamplerKind::Fft) {
  return {rate, channels, gain_db, kind};
}

// A deterministic, non-trivial test signal.
std::vector<float> signal(size_t frames, size_t channels) {
  std::vector<float> s(frames * channels);
  uint32_t x = 12345;
  for (auto& v : s) {
    // Unsigned arithmetic wraps modulo 2^32 by definition, so the sequence is the same on each
    // platform.
    x = x * 1664525u + 1013904223u;
    // The top 24 bits, shifted to be centred on zero and divided by 2^24, give values from -0.5 up
    // to just below 0.5. Such integers fit a float exactly, so nothing is rounded. Folding 5.1 to
    // stereo can still reach 0.5 + 2 * 0.3535 = 1.207, which lets the peak scaling take part.
    v = static_cast<float>(static_cast<int32_t>(x >> 8) - (1 << 23)) / static_cast<float>(1 << 24);
  }
  return s;
}

// Feeds the signal in blocks of block_frames, which must be above zero for the loop to advance,
// and collects the output including the flushed tail. The last block may be shorter.
std::vector<float> stream(ConversionPipeline& p, const std::vector<float>& in, size_t block_frames, size_t channels) {
  std::vector<float> out;
  for (size_t off = 0; off < in.size(); off += block_frames * channels) {
    const size_t n = std::min(block_frames * channels, in.size() - off);
    auto got = p.process(std::span<const float>(in).subspan(off, n));
    EXPECT_TRUE(got) << (got ? "" : got.error().to_string());
    if (got) out.insert(out.end(), got->begin(), got->end());
  }
  auto tail = p.flush();
  EXPECT_TRUE(tail);
  if (tail) out.insert(out.end(), tail->begin(), tail->end());
  return out;
}

TEST(ConvertPipeline, PassesBlocksThroughUnchangedWhenNothingChanges) {
  auto p = ConversionPipeline::create(job_for(std::nullopt, std::nullopt, 0.0f), 44100, 2);
  ASSERT_TRUE(p);
  // With no rate change there is no chunk size to respect, and a gain of 0 dB counts as no change.
  EXPECT_EQ(p->input_chunk_frames(), std::nullopt);
  const std::vector<float> block = {0.1f, -0.2f, 0.3f, 1.5f, 0.7f};  // incomplete frame kept
  EXPECT_EQ(*p->process(block), block);
  EXPECT_TRUE(p->process({})->empty());
  EXPECT_TRUE(p->flush()->empty());
}

TEST(ConvertPipeline, GainComesBeforeTheDownmix) {
  const float gain_db = 6.0f;
  auto p = ConversionPipeline::create(job_for(std::nullopt, uint16_t{1}, gain_db), 48000, 2);
  ASSERT_TRUE(p);
  // About 1.995. The second frame proves the order: 0.9 becomes 1.796 before the fold and is then
  // scaled to 1.0, whereas a gain applied after the fold would leave 1.796.
  const float factor = std::pow(10.0f, gain_db / 20.0f);
  // 0.3 and 0.5 gained to about 0.6 and 1.0; their average is not normalised.
  auto out = p->process(std::vector<float>{0.3f, 0.5f, 0.9f, 0.9f, 0.1f});
  ASSERT_TRUE(out);
  ASSERT_EQ(out->size(), 2u);  // the trailing partial frame is dropped
  EXPECT_FLOAT_EQ((*out)[0], (0.3f * factor + 0.5f * factor) * 0.5f);
  EXPECT_FLOAT_EQ((*out)[1], 1.0f);  // 1.8 normalised by its own peak
}

TEST(ConvertPipeline, StreamingEqualsWholeBufferForEveryKindAndBlockSize) {
  const size_t frames = 5000;
  for (auto kind : {ResamplerKind::Fast, ResamplerKind::Fft, ResamplerKind::Sinc}) {
    for (auto [from, to] : {std::pair{44100u, 48000u}, {48000u, 24000u}}) {
      const auto in6 = signal(frames, 6);
      // The reference folds to stereo before resampling, the order the pipeline must follow for
      // its bits to match.
      const auto in2 = convert_channels(6, 2, in6);
      const auto whole = resample(in2, ResampleParams{2, from, to, kind});
      ASSERT_TRUE(whole);
      // Far below the 1024-frame chunk, slightly below it, exactly on it, and larger than the
      // whole signal, which then arrives in a single call.
      for (size_t block : {size_t{7}, size_t{1000}, size_t{1024}, size_t{65536}}) {
        auto p = ConversionPipeline::create(job_for(to, uint16_t{2}, std::nullopt, kind), from, 6);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->input_chunk_frames(), std::optional<size_t>(1024));
        const auto streamed = stream(*p, in6, block, 6);
        // For 44100 to 48000 this is 5442.18, so 5442 frames; for 48000 to 24000 it is 2500.
        EXPECT_EQ(streamed.size(), static_cast<size_t>(std::lround(frames * double(to) / from)) * 2);
        EXPECT_EQ(streamed, *whole) << "block " << block << " " << from << "→" << to;
      }
    }
  }
}

// Exports take each block's converted samples from the pipeline's own buffers,
// reused from block to block, or the block itself when nothing changes: the bytes
// must be those of converting the whole signal step by step (gain, channels, rate).
TEST(ConvertPipeline, ConvertWithoutCopiesGivesTheWholeSignalsBytes) {
  struct Case {
    std::optional<uint32_t> rate;
    std::optional<uint16_t> channels;
    std::optional<float> gain_db;
    uint16_t source_channels;
  };
  // The first case changes nothing and is the only one that may hand back the input itself. The
  // rest cover gain alone, gain with a fold, mono duplicated to stereo, all three steps together,
  // and a rate change alone.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, 2},  {std::nullopt, std::nullopt, -3.5f, 2},
      {std::nullopt, uint16_t{2}, 2.0f, 6},           {std::nullopt, uint16_t{2}, std::nullopt, 1},
      {48000u, uint16_t{2}, -1.0f, 6},                {22050u, std::nullopt, std::nullopt, 1},
  };
  const size_t block_frames = 65536;
  const size_t frames = 3 * block_frames + 1234;  // a short last block
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.source_channels << " ch, gain " << c.gain_db.value_or(0) << ", rate "
                                    << c.rate.value_or(44100));
    const auto in = signal(frames, c.source_channels);
    const uint16_t to = c.channels.value_or(c.source_channels);
    std::vector<float> expected = in;
    if (c.gain_db) {
      // The comparison at the end is bitwise, so this expression has to round the same way as the
      // pipeline's own gain.
      const float factor = std::pow(10.0f, *c.gain_db / 20.0f);
      for (float& v : expected) v *= factor;
    }
    if (to != c.source_channels) expected = convert_channels(c.source_channels, to, expected);
    if (c.rate) {
      // The channel count is already the target one here, and the kind must match the default of
      // job_for.
      auto resampled = resample(expected, ResampleParams{to, 44100, *c.rate, ResamplerKind::Fft});
      ASSERT_TRUE(resampled);
      expected = *resampled;
    }

    auto p = ConversionPipeline::create(job_for(c.rate, c.channels, c.gain_db), 44100, c.source_channels);
    ASSERT_TRUE(p);
    // Counted in samples. When a rate change asks for 1024-frame chunks, 197,842 frames leave a
    // last block of 210.
    const size_t block = p->input_chunk_frames().value_or(block_frames) * c.source_channels;
    std::vector<float> got;
    bool passed_through = true;
    std::vector<float> reader(block);  // one buffer for every block, as the export reads
    for (size_t at = 0; at < in.size(); at += block) {
      const size_t n = std::min(block, in.size() - at);
      std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(at), n, reader.begin());
      auto out = p->convert(std::span<const float>(reader.data(), n));
      ASSERT_TRUE(out) << out.error().to_string();
      // Equal data pointers mean the returned span is the reader's buffer, so no sample was
      // copied. The output is appended to got before the next block overwrites that buffer.
      passed_through = passed_through && out->data() == reader.data();
      got.insert(got.end(), out->begin(), out->end());
    }
    auto tail = p->flush();
    ASSERT_TRUE(tail);
    got.insert(got.end(), tail->begin(), tail->end());

    ASSERT_EQ(got.size(), expected.size());
    // Stricter than comparing floats, since 0.0 and -0.0 differ here. The size check before it
    // keeps the read within both buffers.
    EXPECT_EQ(std::memcmp(got.data(), expected.data(), got.size() * sizeof(float)), 0);
    EXPECT_EQ(passed_through, !c.rate && !c.gain_db && to == c.source_channels);
  }
}

TEST(ConvertPipeline, OnlyFullChunksReachTheResamplerUntilFlush) {
  auto p = ConversionPipeline::create(job_for(48000u, std::nullopt), 44100, 1);
  ASSERT_TRUE(p);
  const auto in = signal(3000, 1);
  auto first = p->process(std::span<const float>(in).first(1000));
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->empty());  // 1000 frames wait for a full chunk
  // Now 2000 frames have arrived: one chunk of 1024 goes through and 976 wait. The third call
  // completes another chunk and leaves 952 for the flush.
  auto second = p->process(std::span<const float>(in).subspan(1000, 1000));
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->empty());
  auto third = p->process(std::span<const float>(in).subspan(2000));
  ASSERT_TRUE(third);
  const size_t before_flush = first->size() + second->size() + third->size();
  auto tail = p->flush();
  ASSERT_TRUE(tail);
  EXPECT_EQ(before_flush + tail->size(), 3265u);  // round(3000 x 48000 / 44100)
  // A second flush must not repeat the tail.
  auto again = p->flush();
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());
}

TEST(ConvertPipeline, RatioOneHalfGivesHalfTheFrames) {
  auto p = ConversionPipeline::create(job_for(22050u, std::nullopt), 44100, 2);
  ASSERT_TRUE(p);
  // 2500 frames are two full chunks and 452 more, so the exact half is reached only with the
  // flushed tail.
  EXPECT_EQ(stream(*p, signal(2500, 2), 1024, 2).size(), 1250u * 2);
}

TEST(ConvertPipeline, RefusesWhatItCannotConvert) {
  struct Case {
    ConversionSettings job;
    uint32_t rate;
    uint16_t channels;
    std::string text;
  };
  // The third case has a bad count on both sides and reports the input one, which fixes the order
  // of the checks.
  const std::vector<Case> cases = {
      {job_for(std::nullopt, std::nullopt), 44100, 9, "無効なパラメータ: サポートされていない入力チャンネル数: 9"},
      {job_for(std::nullopt, uint16_t{0}), 44100, 2, "無効なパラメータ: サポートされていない出力チャンネル数: 0"},
      {job_for(std::nullopt, uint16_t{9}), 44100, 0, "無効なパラメータ: サポートされていない入力チャンネル数: 0"},
      {job_for(48000u, std::nullopt), 0, 2,
       "リサンプリングエラー: 無効なパラメータ: サンプルレートは0より大きい必要があります"},
  };
  for (const auto& c : cases) {
    auto p = ConversionPipeline::create(c.job, c.rate, c.channels);
    ASSERT_FALSE(p) << c.text;
    EXPECT_EQ(p.error().to_string(), c.text);
  }
  auto p = ConversionPipeline::create(job_for(48000u, std::nullopt), 44100, 2);
  ASSERT_TRUE(p);
  // Three samples are not whole stereo frames. With a rate change this is an error, unlike the
  // paths without one, which keep or drop the partial frame.
  auto bad = p->process(std::vector<float>{0.0f, 0.0f, 0.0f});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(),
            "リサンプリングエラー: 無効なパラメータ: サンプル数がチャンネル数で割り切れません");
}

}  // namespace
}  // namespace audio_core::convert
