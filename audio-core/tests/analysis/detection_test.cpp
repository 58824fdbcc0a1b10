// The analysis request records: reading them from command arguments, the
// detection-config hash, the stored flags text, and the options they give.
#include <gtest/gtest.h>

#include "analysis/request.h"
#include "analysis/streaming.h"
#include "audio_log.h"

namespace {

using namespace audio_core::analysis;
using support::Json;

// Dereferences the parse result unchecked, so the text must be valid JSON.
Json args(std::string_view text) { return *support::parse_json_text(text); }

// Folds the three possible results into one comparable string: a refusal with its message, an
// absent config, or the hash of the config that was read.
std::string detection_outcome(std::string_view arguments) {
  auto r = deserialize_detection_config(args(arguments));
  if (!r) return "refused: " + r.error().to_string();
  if (!*r) return "none";
  return build_detection_config_hash(*r);
}

// A bare object without its key; the tests wrap it in {"detectionConfig": ...} before parsing.
constexpr char kBuiltIn[] =
    R"({"silenceEnabled":true,"anomalyEnabled":true,"clipConsecutiveSamples":2,"distortionThresholdDb":-0.2,)"
    R"("distortionConsecutiveSamples":3,"nonZeroCrossThresholdDb":-40,"nonZeroCrossTarget":"both",)"
    R"("silenceThresholdDb":-60,"silenceReportThresholdMs":50,"channelMismatchCorrelationPercent":99.9,)"
    R"("mergeIntervalMs":10})";

TEST(DetectionConfigArgument, ReadingAndRefusals) {
  // Leaves out silenceEnabled, anomalyEnabled and nonZeroCrossTarget, so the cases built on it
  // show that these may be missing and that the target then reads as "both".
  const std::string nine = R"("clipConsecutiveSamples":2,"distortionThresholdDb":-1,"distortionConsecutiveSamples":3,)"
                           R"("nonZeroCrossThresholdDb":-40,"silenceThresholdDb":-60,"silenceReportThresholdMs":50,)"
                           R"("channelMismatchCorrelationPercent":99.9,"mergeIntervalMs":10)";
  struct Case {
    std::string arguments;
    std::string outcome;
  };
  // The array form fills the fields by position. The hash prints one decimal, so 0.05 shows as
  // 0.1, 10.25 as 10.2 and 10.75 as 10.8, while 1e39 exceeds a float and shows as inf. For a short
  // array the reported length is the index of the first missing required element: [true] skips the
  // optional second and stops at index 2, and six elements skip the optional target and stop at
  // index 7.
  const Case cases[] = {
      {"{}", "none"},
      {R"({"detectionConfig":null})", "none"},
      {std::string(R"({"detectionConfig":)") + kBuiltIn + "}",
       "clip:2,dist:-0.2/3,zc:-40.0/both,sil:-60.0/50.0,ch:99.9,merge:10.0"},
      {R"({"detectionConfig":{)" + nine + R"(,"extra":1}})",
       "clip:2,dist:-1.0/3,zc:-40.0/both,sil:-60.0/50.0,ch:99.9,merge:10.0"},
      {R"({"detectionConfig":{)" + nine + R"(,"nonZeroCrossTarget":"<b>x</b>"}})",
       "clip:2,dist:-1.0/3,zc:-40.0/<b>x</b>,sil:-60.0/50.0,ch:99.9,merge:10.0"},
      {R"({"detectionConfig":[true,false,4294967295,0.05,1,1e39,"end",-1e39,10.25,10.75,0]})",
       "clip:4294967295,dist:0.1/1,zc:inf/end,sil:-inf/10.2,ch:10.8,merge:0.0"},
      {R"({"detectionConfig":{}})", "refused: missing field `clipConsecutiveSamples`"},
      {R"({"detectionConfig":{"clipConsecutiveSamples":2}})", "refused: missing field `distortionThresholdDb`"},
      {R"({"detectionConfig":{"clipConsecutiveSamples":2.5}})",
       "refused: invalid type: floating point `2.5`, expected u32"},
      {R"({"detectionConfig":{"clipConsecutiveSamples":2.0}})",
       "refused: invalid type: floating point `2.0`, expected u32"},
      {R"({"detectionConfig":{"clipConsecutiveSamples":-1}})", "refused: invalid value: integer `-1`, expected u32"},
      {R"({"detectionConfig":{"clipConsecutiveSamples":4294967296}})",
       "refused: invalid value: integer `4294967296`, expected u32"},
      {R"({"detectionConfig":"x"})", R"(refused: invalid type: string "x", expected struct DetectionConfig)"},
      {R"({"detectionConfig":[true]})", "refused: invalid length 2, expected struct DetectionConfig with 11 elements"},
      {R"({"detectionConfig":[true,true,2,-0.2,3,-40]})",
       "refused: invalid length 7, expected struct DetectionConfig with 11 elements"},
      {R"({"detectionConfig":[true,true,2,-0.2,3,-40,"both",-60,50,99.9,10,1]})",
       "refused: invalid length 12, expected fewer elements in array"},
  };
  for (const auto& c : cases) EXPECT_EQ(detection_outcome(c.arguments), c.outcome) << c.arguments;
}

TEST(DetectionConfigArgument, AnalysisConfigAndRequestedFlags) {
  auto read = [](std::string_view text) { return deserialize_analysis_config(args(text)); };
  EXPECT_EQ(*read("{}"), std::nullopt);
  EXPECT_EQ(read(R"({"analysisConfig":{}})").error().to_string(), "missing field `lufs`");
  EXPECT_EQ(read(R"({"analysisConfig":[true]})").error().to_string(),
            "invalid length 1, expected struct AnalysisConfig with 3 elements");
  const auto config = read(R"({"analysisConfig":{"lufs":false,"truePeak":true,"samplePeak":false}})");
  // Reading can fail, and a successful read can still hold no config, so both layers are checked
  // before the config is used.
  ASSERT_TRUE(config && *config);
  // The request carries only the first three flags; silence and anomaly come out true whatever it
  // says, and a missing request turns on all five.
  EXPECT_EQ(requested_analysis_flags(*config), (AnalysisFlags{false, true, false, true, true}));
  EXPECT_EQ(requested_analysis_flags(std::nullopt), (AnalysisFlags{true, true, true, true, true}));
  EXPECT_EQ(build_detection_config_hash(std::nullopt), "default");
}

// The log hook is a plain function without a context argument, so the captured lines reach the
// test through this pointer. It must be set before the hook is installed.
std::vector<std::string>* g_log = nullptr;
void capture(audio_core::LogLevel level, std::string_view target, std::string_view message) {
  if (level != audio_core::LogLevel::Warn) return;
  g_log->push_back(std::string(target) + "|" + std::string(message));
}

TEST(DetectionFlagsText, WrittenCompactAndReadForgivingly) {
  const AnalysisFlags flags{true, false, true, true, false};
  const std::string text = write_analysis_flags(flags);
  EXPECT_EQ(text, R"({"lufs":true,"truePeak":false,"samplePeak":true,"silence":true,"anomaly":false})");
  EXPECT_EQ(parse_analysis_flags(text), flags);
  EXPECT_EQ(parse_analysis_flags(" [true,true,false,false,true] "), (AnalysisFlags{true, true, false, false, true}));

  std::vector<std::string> log;
  g_log = &log;
  audio_core::set_log_hook(&capture);
  // Three unreadable texts: a missing field, empty input and a trailing character. Each falls back
  // to default flags and logs one warning.
  EXPECT_EQ(parse_analysis_flags(R"({"lufs":true,"truePeak":true,"samplePeak":true,"silence":true})"), AnalysisFlags{});
  EXPECT_EQ(parse_analysis_flags(""), AnalysisFlags{});
  EXPECT_EQ(parse_analysis_flags(text + "x"), AnalysisFlags{});
  // The hook has to go before the local log does, or a later warning would write through a
  // dangling pointer.
  audio_core::set_log_hook(nullptr);
  ASSERT_EQ(log.size(), 3u);
  // Column 62 is the closing brace of the first text, where the missing field is noticed.
  EXPECT_EQ(log[0],
            "tarn2::database::types|AnalysisFlags のJSONパースに失敗: missing field `anomaly` at line 1 column 62");
}

TEST(DetectionOptions, FromTheRequest) {
  const auto none = build_streaming_options(std::nullopt, std::nullopt, 44100);
  EXPECT_EQ(none.chunk_frames, 4096u);
  // Without a config the interval is a fixed 480 frames, not scaled to the 44100 Hz passed in;
  // with one, 10 ms at 44100 Hz gives 441.
  EXPECT_EQ(none.merge_interval, 480u);
  EXPECT_EQ(none.silence_threshold, 0.01f);
  EXPECT_EQ(none.distortion_threshold, 0.977f);
  EXPECT_EQ(none.non_zero_cross_target, NonZeroCrossTarget::Both);
  EXPECT_TRUE(none.lufs && none.true_peak && none.sample_peak);

  auto config = *deserialize_detection_config(args(std::string(R"({"detectionConfig":)") + kBuiltIn + "}"));
  const auto o = build_streaming_options(config, AnalysisConfig{false, true, true}, 44100);
  EXPECT_EQ(o.merge_interval, 441u);
  // These are exact comparisons, so the expected values repeat the arithmetic in single precision;
  // a double-precision expression could differ in the last bit.
  EXPECT_EQ(o.silence_threshold, std::pow(10.0f, -60.0f / 20.0f));
  EXPECT_EQ(o.distortion_threshold, std::pow(10.0f, -0.2f / 20.0f));
  EXPECT_EQ(o.non_zero_cross_threshold, std::pow(10.0f, -40.0f / 20.0f));
  EXPECT_EQ(o.channel_tolerance, (100.0f - 99.9f) / 100.0f);
  EXPECT_EQ(o.silence_report_ms, 50.0f);
  EXPECT_EQ(o.clip_run, 2u);
  EXPECT_EQ(o.distortion_run, 3u);
  EXPECT_FALSE(o.lufs);

  // Target names are case-sensitive: "Start" is not recognised and falls back to Both, whereas
  // "end" below is accepted.
  config->non_zero_cross_target = "Start";
  config->non_zero_cross_threshold_db = -96.0f;
  config->merge_interval_ms = -5.0f;
  config->silence_enabled = false;
  config->anomaly_enabled = false;
  const auto odd = build_streaming_options(config, std::nullopt, 48000);
  EXPECT_EQ(odd.non_zero_cross_target, NonZeroCrossTarget::Both);
  // At -96 dB the threshold is exactly zero, not the 0.000016 that the power formula would give.
  EXPECT_EQ(odd.non_zero_cross_threshold, 0.0f);
  EXPECT_EQ(odd.merge_interval, 0u);
  config->non_zero_cross_target = "end";
  config->merge_interval_ms = 1e30f;
  const auto end = build_streaming_options(config, std::nullopt, 48000);
  EXPECT_EQ(end.non_zero_cross_target, NonZeroCrossTarget::End);
  // 1e30 ms is far beyond 64 bits of frames, so the interval saturates, just as the negative one
  // above stops at 0.
  EXPECT_EQ(end.merge_interval, UINT64_MAX);
}

}  // namespace
