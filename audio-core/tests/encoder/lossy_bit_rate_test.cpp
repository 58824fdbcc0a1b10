// The bit rates the lossy encoders write, as independent readers see them:
// what the export dialog shows (its own table holds the same cases) must be
// what the files announce, and their real average must follow it.
#include <gtest/gtest.h>

#include <optional>

#include "encoded_fixtures.h"
#include "encoder/aac/aac_encoder.h"
#include "encoder/encode_to_bytes.h"
#include "encoder/ogg/vorbis_encoder.h"

namespace audio_core::encoder {
namespace {

using namespace testing_tools;

// Pink noise made by sox: content that fills every bit rate the cases ask for.
std::vector<float> pink_noise(uint32_t rate, uint16_t channels, int seconds) {
  const auto path = scratch_dir() / ("pink-" + std::to_string(rate) + "-" + std::to_string(channels) + ".f32");
  run_tool("sox -R -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -t f32 " + quoted(path) +
           " synth " + std::to_string(seconds) + " pinknoise vol 0.5");
  return read_f32(path);
}

struct Probed {
  long stream = 0;   // the stream's bit rate as ffprobe states it
  long average = 0;  // the file's bits over its duration
};

Probed probe_bit_rates(const std::filesystem::path& path) {
  const auto text = run_tool(
      "ffprobe -v error -select_streams a:0 -show_entries stream=bit_rate:format=bit_rate -of "
      "default=nw=1:nk=1 " +
      quoted(path));
  Probed p;
  std::sscanf(text.c_str(), "%ld %ld", &p.stream, &p.average);
  return p;
}

struct Case {
  std::optional<uint32_t> asked;  // kbit/s; none: "No change"
  uint32_t rate;
  uint16_t channels;
  std::optional<long> want;  // kbit/s the file announces; none: it announces none
};

std::string name_of(const Case& c, const char* ext) {
  return std::to_string(c.asked.value_or(0)) + "k-" + std::to_string(c.rate) + "-" + std::to_string(c.channels) + "." +
         ext;
}

std::filesystem::path encode(const Case& c, OutputFormat format, const char* ext) {
  EncodeJob job;
  job.format = format;
  if (c.asked) job.bit_rate = *c.asked * 1000;
  auto bytes = encode_to_bytes(pink_noise(c.rate, c.channels, 8), c.rate, c.channels, job);
  EXPECT_TRUE(bytes) << (bytes ? "" : bytes.error().to_string());
  return write_bytes(name_of(c, ext), bytes ? *bytes : std::vector<uint8_t>{});
}

TEST(AacBitRate, NoChangeAndChosenRatesAreWhatTheFileHolds) {
  // The M4A sample table gives ffprobe the real average of the stream itself.
  for (const Case& c : std::vector<Case>{{std::nullopt, 44100, 2, 128}, {192, 48000, 2, 192}, {96, 44100, 1, 96}}) {
    SCOPED_TRACE(name_of(c, "m4a"));
    EXPECT_EQ(aac_bit_rate(c.asked.value_or(128) * 1000, c.rate, c.channels), *c.want * 1000);
    const auto probed = probe_bit_rates(encode(c, OutputFormat::M4a, "m4a"));
    EXPECT_NEAR(probed.stream, *c.want * 1000, *c.want * 1000 * 0.05);
  }
  // ADTS has no table: the file's size over its length.
  const Case adts{std::nullopt, 44100, 2, 128};
  EXPECT_NEAR(probe_bit_rates(encode(adts, OutputFormat::Aac, "aac")).average, 128000, 128000 * 0.05);
  // Above what the frames can carry the encoder is asked for no more.
  EXPECT_EQ(aac_bit_rate(320000, 8000, 2), 96000u);
  EXPECT_EQ(aac_bit_rate(96000, 11025, 1), 66150u);
}

TEST(VorbisBitRate, ChosenRatesAreAnnouncedAndKeptOnAverage) {
  // Nominal rate from the identification header, average from the file's size.
  for (const Case& c : std::vector<Case>{{std::nullopt, 44100, 2, 160},
                                         {128, 44100, 2, 128},
                                         {64, 22050, 2, 64},
                                         {320, 48000, 1, 239},
                                         {320, 8000, 2, 63},
                                         {64, 32000, 8, 240},
                                         {192, 64000, 6, 192},
                                         {320, 44100, 2, 320},
                                         {std::nullopt, 96000, 2, std::nullopt}}) {
    SCOPED_TRACE(name_of(c, "ogg"));
    if (c.asked && c.want) {
      EXPECT_EQ(vorbis_bit_rate_for(c.channels, c.rate, *c.asked * 1000), *c.want * 1000);
    }
    const auto path = encode(c, OutputFormat::Ogg, "ogg");
    const auto ogginfo = run_tool("ogginfo " + quoted(path) + " 2>&1 | cat");
    if (!c.want) {
      EXPECT_NE(ogginfo.find("Nominal bitrate not set"), std::string::npos) << ogginfo;
      continue;
    }
    EXPECT_NE(ogginfo.find("Nominal bitrate: " + std::to_string(*c.want) + ".000000 kb/s"), std::string::npos)
        << ogginfo;
    const auto probed = probe_bit_rates(path);
    EXPECT_EQ(probed.stream, *c.want * 1000);
    // Asked rates are managed and kept on average; the quality used for "No
    // change" is variable by nature, its nominal rate only a label.
    if (c.asked) {
      EXPECT_NEAR(probed.average, *c.want * 1000, *c.want * 1000 * 0.08);
    }
  }
  // Above the managed tables the asked rate is reached through quality.
  const Case high{128, 96000, 2, 128};
  EXPECT_NEAR(probe_bit_rates(encode(high, OutputFormat::Ogg, "ogg")).average, 128000, 128000 * 0.25);
}

}  // namespace
}  // namespace audio_core::encoder
