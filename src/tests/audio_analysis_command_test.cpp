// analyze_audio_loudness and get_detection_config_hash through the dispatcher.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "commands/dispatcher.h"
#include "support/json_reader.h"
#include "test_dispatch.h"

namespace tarn2 {
namespace {

// One context serves every test in the file and is built at the first call, so no test may count
// on a fresh one.
commands::AppContext& context() {
  static commands::AppContext ctx(2, 2);
  return ctx;
}

// The shifts put the low byte first whatever the host's byte order; the braces build the string
// from bytes, so zero bytes do not end it.
std::string le32(uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}
std::string le16(uint16_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }

// Two seconds of a 997 Hz sine at `peak_dbfs` in both channels, 48 kHz, 16-bit.
std::string stereo_sine_wav(double peak_dbfs) {
  const uint32_t rate = 48000, frames = 2 * rate;
  // Decibels to a 16-bit peak: -20 dBFS gives 0.1 * 32767 = 3276.7, which the rounding below turns
  // into 3277 at the crest.
  const double amplitude = std::pow(10.0, peak_dbfs / 20.0) * 32767.0;
  std::string data;
  for (uint32_t i = 0; i < frames; ++i) {
    // 997 shares no factor with 48000, so each second samples 48000 different phases and one lands
    // on the crest; the sample peak can then be held to 0.01 dB.
    const auto s = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * 997.0 * i / rate)));
    data += le16(static_cast<uint16_t>(s)) + le16(static_cast<uint16_t>(s));
  }
  // Tag 1, two channels and the rate, then bytes per second (48000 * 4 = 192000), bytes per frame
  // (4) and bits per sample: 16 bytes, the size written below.
  const std::string fmt = le16(1) + le16(2) + le32(rate) + le32(rate * 4) + le16(4) + le16(16);
  const std::string body = "WAVE" + std::string("fmt ") + le32(16) + fmt + "data" + le32(data.size()) + data;
  return "RIFF" + le32(static_cast<uint32_t>(body.size())) + body;
}

std::string write_temp(const std::string& name, const std::string& bytes) {
  const auto dir = std::filesystem::temp_directory_path() / ("analysis-command-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto path = dir / name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path.string();
}

TEST(AnalysisCommands, LoudnessOfAKnownTone) {
  const auto path = write_temp("tone.wav", stereo_sine_wav(-20.0));
  const auto answer = testing::invoke(context(), "analyze_audio_loudness",
                                      R"({"path":)" + support::json_string(path) +
                                          R"(,"analysisConfig":{"lufs":true,"truePeak":true,"samplePeak":true}})");
  ASSERT_TRUE(answer.ok) << answer.text;
  const auto reply = support::parse_json_text(answer.text);
  ASSERT_TRUE(reply) << answer.text;
  // A stereo sine at -20 dBFS measures -20 LUFS; its peaks are at -20 dB.
  const auto& loudness = *reply;
  // Each channel's mean square is 0.1 squared / 2 = 0.005; the two add up to 0.01, which is -20
  // dB, and the loudness filter's gain near 1 kHz cancels the formula's constant offset.
  EXPECT_NEAR(loudness["integratedLufs"].get<double>(), -20.0, 0.1) << answer.text;
  EXPECT_NEAR(loudness["samplePeakDb"].get<double>(), -20.0, 0.01) << answer.text;
  EXPECT_GE(loudness["truePeakDbtp"].get<double>(), loudness["samplePeakDb"].get<double>() - 1e-6);
  EXPECT_NEAR(loudness["truePeakDbtp"].get<double>(), -20.0, 0.1);
}

TEST(AnalysisCommands, FailuresAreErrorPayloads) {
  const auto missing = testing::invoke(context(), "analyze_audio_loudness", R"({"path":"/nonexistent/x.wav"})");
  EXPECT_FALSE(missing.ok);
  // rfind from position 0 is a prefix test, so more text may follow the system's message.
  EXPECT_EQ(
      missing.text.rfind(
          R"({"code":"rustError.audio.headerParse","detail":"I/Oエラー: No such file or directory (os error 2))", 0),
      0u)
      << missing.text;
  const auto bad = testing::invoke(context(), "analyze_audio_loudness", R"({"path":"a","analysisConfig":[1]})");
  EXPECT_EQ(bad.text.rfind("invalid args `analysisConfig` for command `analyze_audio_loudness`: ", 0), 0u) << bad.text;
}

TEST(AnalysisCommands, DetectionConfigHash) {
  EXPECT_EQ(testing::invoke(context(), "get_detection_config_hash", "{}").text, "\"default\"");
  EXPECT_EQ(testing::invoke(context(), "get_detection_config_hash", "[]").text, "\"default\"");
  const auto hashed = testing::invoke(
      context(), "get_detection_config_hash",
      R"({"detectionConfig":{"clipConsecutiveSamples":3,"distortionThresholdDb":-0.2,"distortionConsecutiveSamples":5,)"
      R"("nonZeroCrossThresholdDb":-40,"nonZeroCrossTarget":"end","silenceThresholdDb":-60,)"
      R"("silenceReportThresholdMs":100,"channelMismatchCorrelationPercent":99.9,"mergeIntervalMs":50}})");
  ASSERT_TRUE(hashed.ok) << hashed.text;
  // Decibel, percent and millisecond values are printed with a decimal even when given whole (-40
  // becomes -40.0), while sample counts stay integers.
  EXPECT_EQ(hashed.text, "\"clip:3,dist:-0.2/5,zc:-40.0/end,sil:-60.0/100.0,ch:99.9,merge:50.0\"");
}

}  // namespace
}  // namespace tarn2
