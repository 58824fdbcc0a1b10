// The AAC frame encoder's own rules: parameter refusals, the ADTS header and
// AudioSpecificConfig bits, draining, and the priming prefix of ADTS streams.
#include "encoder/aac/aac_encoder.h"

#include <gtest/gtest.h>

#include "encoded_fixtures.h"
#include "encoder/encode_to_bytes.h"

namespace audio_core::encoder {
namespace {

TEST(AacParams, ChannelsFirstThenAdtsRates) {
  struct Case {
    AacEncoderConfig config;
    const char* text;  // "" when accepted
  };
  for (const auto& c : std::vector<Case>{
           {{44100, 128000, 3, true}, "無効なパラメータ: AAC は 1-2 チャンネルのみサポート: 3"},
           {{7000, 128000, 3, true}, "無効なパラメータ: AAC は 1-2 チャンネルのみサポート: 3"},
           {{7350, 128000, 2, true}, "無効なパラメータ: AAC はこのサンプルレートをサポートしていません: 7350 Hz"},
           {{44101, 128000, 1, true}, "無効なパラメータ: AAC はこのサンプルレートをサポートしていません: 44101 Hz"},
           {{96000, 128000, 2, true}, ""},
           {{8000, 128000, 1, true}, ""}}) {
    auto r = check_aac_params(c.config);
    EXPECT_EQ(r ? "" : r.error().to_string(), c.text) << c.config.sample_rate;
  }
}

TEST(AacHeaders, AdtsAndAudioSpecificConfigBits) {
  // 44.1 kHz stereo: index 4, configuration 0x12 0x10.
  EXPECT_EQ(audio_specific_config(4, 2), (std::array<uint8_t, 2>{0x12, 0x10}));
  EXPECT_EQ(audio_specific_config(3, 1), (std::array<uint8_t, 2>{0x11, 0x88}));
  const auto h = adts_header(4, 2, 300);
  EXPECT_EQ(h[0], 0xFF);
  EXPECT_EQ(h[1], 0xF1);
  EXPECT_EQ((h[2] >> 6) + 1, 2);                                   // object type LC
  EXPECT_EQ((h[2] >> 2) & 0xF, 4);                                 // sampling-frequency index
  EXPECT_EQ(((h[2] & 1) << 2) | (h[3] >> 6), 2);                   // channel configuration
  EXPECT_EQ(((h[3] & 3) << 11) | (h[4] << 3) | (h[5] >> 5), 307);  // frame length with header
  EXPECT_EQ(h[6] & 3, 0);                                          // one raw data block
}

TEST(AacFrameEncoder, DrainsEveryFrameOfTheTail) {
  auto e = AacFrameEncoder::open({48000, 128000, 1, false});
  ASSERT_TRUE(e);
  EXPECT_EQ(e->priming(), 1024u);
  const auto src = testing_tools::test_signal(1500, 1, 48000);
  ASSERT_TRUE(e->push_samples(src));
  ASSERT_TRUE(e->flush());
  // 1024 frames of priming and 1500 of signal need three access units.
  EXPECT_EQ(e->frames().size(), 3u);
  EXPECT_FALSE(e->flush());
}

TEST(AdtsStream, PrimedTo2048AndReadableByOurParser) {
  auto bytes = encode_to_bytes(testing_tools::test_signal(10000, 2, 44100), 44100, 2, [] {
    EncodeJob job;
    job.format = OutputFormat::Aac;
    return job;
  }());
  ASSERT_TRUE(bytes);
  // (2048 + 10000) / 1024 rounded up: 12 access units.
  size_t frames = 0;
  for (size_t at = 0; at + 7 <= bytes->size(); ++frames) {
    ASSERT_EQ((*bytes)[at], 0xFF);
    at += (((*bytes)[at + 3] & 3) << 11) | ((*bytes)[at + 4] << 3) | ((*bytes)[at + 5] >> 5);
  }
  EXPECT_EQ(frames, 12u);
}

}  // namespace
}  // namespace audio_core::encoder
