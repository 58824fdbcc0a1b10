// The MP3 encoder's own rules: sample scaling, refusals, block checks, the tag
// in front and the LAME tag frame at the start of the stream.
#include "encoder/mp3/mp3_encoder.h"

#include <gtest/gtest.h>

#include <limits>

#include "encoded_fixtures.h"
#include "encoder/encode_to_bytes.h"

namespace audio_core::encoder {
namespace {

// Both signs scale by 32767, so -1.0 gives -32767 and not -32768. 0.5 scales to 16383.5 and rounds
// up to 16384. Values outside the range clamp to full scale, and NaN becomes 0, silence.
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
  // Each case breaks one setting and keeps the others valid, in the order rate, channels, bit
  // rate, quality. The whole text is compared, including the refused value at its end where the
  // message carries one.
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
  // Two full stereo frames of 1152 samples plus one stray float: 2 * 1152 * 2 + 1 = 4609. The odd
  // count cannot be shared between two channels.
  std::vector<float> block(2 * 1152 * 2 + 1, 0.1f);
  auto r = e->encode(block);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "無効なパラメータ: サンプル数(4609)がチャンネル数(2)の倍数ではありません");
  // The refused block does not end the stream, so this first finish still succeeds. Only after it
  // do a second finish and a further encode fail.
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
  // One field is set in each, so a tag in the output can only come from that field. A technician
  // or a track total alone must not bring a tag with it.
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

namespace audio_core::encoder {
namespace {

// The rule the export dialog shows must be what the files hold, as an
// independent reader sees them. The cases match the dialog's own table.
TEST(Mp3Output, IsWhatTheFileHoldsByFfprobe) {
  struct Case {
    std::optional<uint32_t> asked;
    uint32_t rate;
    uint16_t channels;
    Mp3Output want;
  };
  // Columns are the asked kbps, source rate, channels and the expected result. Asking 64 kbps for
  // 44100 Hz stereo lowers the rate to 24000, while mono keeps 44100. 150 at 16000 Hz drops to
  // 144, and 96000 Hz comes down to 48000. Without a request the bit rate follows the rate and
  // channels, such as 192 for 44100 Hz stereo.
  const std::vector<Case> cases = {
      {std::nullopt, 44100, 2, {192, 44100}},
      {std::nullopt, 22050, 2, {160, 22050}},
      {std::nullopt, 8000, 1, {64, 8000}},
      {320, 48000, 2, {320, 48000}},
      {64, 44100, 2, {64, 24000}},
      {96, 48000, 2, {96, 32000}},
      {64, 44100, 1, {64, 44100}},
      {128, 11025, 2, {64, 11025}},
      {150, 16000, 2, {144, 16000}},
      {144, 32000, 1, {128, 32000}},
      {192, 96000, 2, {192, 48000}},
      {192, 20000, 1, {160, 22050}},
  };
  for (const auto& c : cases) {
    // An unset bit rate shows as 0k. The three parts together differ in every case, so no case
    // overwrites the file of another.
    const std::string name = std::to_string(c.asked.value_or(0)) + "k-" + std::to_string(c.rate) + "-" +
                             std::to_string(c.channels);
    SCOPED_TRACE(name);
    const Mp3Output rule = mp3_output(c.asked, c.rate, c.channels);
    EXPECT_EQ(rule.bit_rate_kbps, c.want.bit_rate_kbps);
    EXPECT_EQ(rule.sample_rate, c.want.sample_rate);
    EncodeJob job;
    job.format = OutputFormat::Mp3;
    // The table counts in kbps and the job in bits per second. Without a request the job keeps its
    // own default.
    if (c.asked) job.bit_rate = *c.asked * 1000;
    // Half a second of signal at the source rate.
    auto bytes = encode_to_bytes(testing_tools::test_signal(c.rate / 2, c.channels, c.rate), c.rate, c.channels, job);
    ASSERT_TRUE(bytes);
    const auto path = testing_tools::scratch_dir() / (name + ".mp3");
    // The stream is a temporary that closes at the end of this statement, so the bytes are on disk
    // before ffprobe opens the file.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    // The csv form without a section name prints one bare line such as 44100,192000. If ffprobe
    // fails, the output lacks that line and the comparison fails.
    const auto probed = testing_tools::run_tool(
        "ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate,bit_rate -of csv=p=0 " +
        testing_tools::quoted(path));
    EXPECT_EQ(probed, std::to_string(c.want.sample_rate) + "," + std::to_string(c.want.bit_rate_kbps * 1000));
  }
}

}  // namespace
}  // namespace audio_core::encoder
