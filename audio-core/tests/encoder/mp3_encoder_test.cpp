// The MP3 encoder's own rules: sample scaling, refusals, block checks, the tag
// in front and the LAME tag frame at the start of the stream.
#include "encoder/mp3/mp3_encoder.h"

#include <gtest/gtest.h>

#include <limits>

#include "encoded_fixtures.h"
#include "encoder/encode_to_bytes.h"

namespace audio_core::encoder {
namespace {

TEST(Mp3Sample, ClampsScalesAndRounds) {
  struct Case {
    float x;
    int16_t want;
  };
  for (const auto& c : std::vector<Case>{{1.0f, 32767},
                                         {-1.0f, -32767},
                                         {1.5f, 32767},
                                         {-2.0f, -32767},
                                         {0.5f, 16384},
                                         {std::numeric_limits<float>::quiet_NaN(), 0}})
    EXPECT_EQ(mp3_sample(c.x), c.want) << c.x;
}

TEST(Mp3Encoder, RefusalsAndTheirTexts) {
  struct Case {
    Mp3Config config;
    const char* text;
  };
  for (const auto& c :
       std::vector<Case>{{{44100, 3, 192000, 2}, "無効なパラメータ: MP3 は 1-2 チャンネルのみサポート: 3"},
                         {{0, 2, 192000, 2}, "無効なパラメータ: サンプルレートは 0 より大きい必要があります"},
                         {{44100, 2, 192000, 10}, "無効なパラメータ: 品質は 0-9 の範囲: 10"}}) {
    auto e = Mp3Encoder::create(c.config);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().to_string(), c.text);
  }
}

TEST(Mp3Encoder, PartialFrameAndFinishedStateAreRefused) {
  auto e = Mp3Encoder::create({44100, 2, 192000, 2});
  ASSERT_TRUE(e);
  std::vector<float> block(2 * 1152 * 2 + 1, 0.1f);
  auto r = e->encode(block);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "無効なパラメータ: サンプル数(4609)がチャンネル数(2)の倍数ではありません");
  ASSERT_TRUE(e->finish());
  EXPECT_EQ(e->finish().error().to_string(), "無効なパラメータ: エンコーダーは既にファイナライズされています");
  EXPECT_FALSE(e->encode(std::vector<float>(2, 0.0f)));
}

TEST(Mp3Encoder, TagOnlyForFieldsTheTagWritersWrite) {
  const auto src = testing_tools::test_signal(4410, 1, 44100);
  struct Case {
    const char* what;
    parser::AudioMetadata meta;
    bool id3;
  };
  parser::AudioMetadata performer, technician, total;
  performer.performer = "p";
  technician.technician = "t";
  total.track_total = 3;
  for (const auto& c : std::vector<Case>{{"performer", performer, true},
                                         {"technician", technician, false},
                                         {"trackTotal", total, false},
                                         {"nothing", {}, false}}) {
    EncodeJob job;
    job.format = OutputFormat::Mp3;
    job.metadata = c.meta;
    auto bytes = encode_to_bytes(src, 44100, 1, job);
    ASSERT_TRUE(bytes) << c.what;
    const bool starts_with_id3 = (*bytes)[0] == 'I' && (*bytes)[1] == 'D' && (*bytes)[2] == '3';
    EXPECT_EQ(starts_with_id3, c.id3) << c.what;
    if (!c.id3) {
      // The first frame is LAME's tag frame ("Info" for constant bit rate).
      const std::string head(bytes->begin(), bytes->begin() + 200);
      EXPECT_NE(head.find("Info"), std::string::npos) << c.what;
    }
  }
}

}  // namespace
}  // namespace audio_core::encoder
