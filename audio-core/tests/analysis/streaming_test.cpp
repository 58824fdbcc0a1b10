// The streaming driver: independence from chunk sizes, switched-off
// measurements, empty streams, reader failures, and the JSON forms of its result.
#include <gtest/gtest.h>

#include <limits>

#include "analysis/result_json.h"
#include "analysis/streaming.h"
#include "signals.h"

namespace {

using namespace audio_core::analysis;
using analysis_test::analyze;
// Runs whole signals through the streaming analysis and checks that the result depends on the
// samples alone, not on how they were cut into reads. A synthetic programme with silence, noise,
// clipped and distorted stretches serves the driver tests, while small hand-written sources
// provoke read errors and record the size of the reads. The remaining tests fix the exact JSON
// text and error messages of the results. The constant is the level of a measurement that is
// switched off or had no samples.
constexpr double kNone = -std::numeric_limits<double>::infinity();

// The parts are appended in order to one interleaved vector, so each length is a frame count times
// the channel count; a partial frame would shift the channels of everything after it.
std::vector<float> program(size_t channels, uint32_t rate) {
  std::vector<float> s(static_cast<size_t>(rate / 5) * channels, 0.0f);  // 200 ms of silence
  analysis_test::append_noise(s, channels, 0.4f, rate, 1.5, 11);
  // An amplitude of 1.2 goes past full scale on purpose. The clamp at the end flattens those
  // crests to runs of exactly 1.0 or -1.0, which is what makes clip events.
  std::vector<float> amps(channels, 1.2f);  // clipped and distorted stretches
  analysis_test::append_sine(s, amps, 997.0, rate, 0.3);
  // At 50 Hz the crest is slow: at 44100 Hz it stays above 0.98 for about 40 frames in a row, long
  // enough for a distortion event, and never reaches the clip level.
  std::vector<float> hot(channels, 0.99f);  // crests between the distortion and clip levels
  analysis_test::append_sine(s, hot, 50.0, rate, 0.2);
  analysis_test::append_noise(s, channels, 0.05f, rate, 1.0, 12);
  s.resize(s.size() + static_cast<size_t>(rate / 4) * channels, 0.0f);
  // Must follow the last append. Without it the sample peak would be above 0 dB, and the
  // switched-off test expects exactly 0.
  for (auto& x : s) x = std::clamp(x, -1.0f, 1.0f);
  return s;
}

// The floating-point results are compared exactly, without a tolerance, so even a different order
// of additions between two chunkings would fail here. Two results of minus infinity compare equal.
void expect_same(const StreamingAnalysisResult& a, const StreamingAnalysisResult& b, const std::string& what) {
  EXPECT_EQ(a.integrated_loudness, b.integrated_loudness) << what;
  EXPECT_EQ(a.true_peak, b.true_peak) << what;
  EXPECT_EQ(a.sample_peak, b.sample_peak) << what;
  EXPECT_EQ(a.silence(), b.silence()) << what;
  EXPECT_EQ(a.waveform, b.waveform) << what;
  EXPECT_EQ(a.anomalies.clip_events, b.anomalies.clip_events) << what;
  EXPECT_EQ(a.anomalies.distortion_events, b.anomalies.distortion_events) << what;
  EXPECT_EQ(a.anomalies.start_value, b.anomalies.start_value) << what;
  EXPECT_EQ(a.anomalies.end_value, b.anomalies.end_value) << what;
  EXPECT_EQ(a.anomalies.has_channel_mismatch, b.anomalies.has_channel_mismatch) << what;
}

TEST(StreamingDriver, ResultDoesNotDependOnChunkSize) {
  const auto s = program(2, 44100);
  StreamingAnalysisOptions whole;
  // Half the sample count is the frame count of the stereo signal, so this asks for the whole
  // stream as one chunk.
  whole.chunk_frames = s.size() / 2;
  const auto reference = analyze(s, analysis_test::layout(44100, 2), whole);
  // These checks keep the comparison meaningful: results without loudness or events would agree at
  // every chunk size.
  EXPECT_TRUE(std::isfinite(reference.integrated_loudness));
  EXPECT_FALSE(reference.anomalies.clip_events.empty());
  EXPECT_FALSE(reference.anomalies.distortion_events.empty());
  // 44100 / 5 = 8820 frames of zeros. This also needs the first noise frame to be louder than the
  // silence threshold.
  EXPECT_EQ(reference.leading_silence, 8820u);
  // A chunk of one frame puts a boundary inside every clipped run, so open runs, filter history
  // and unfinished waveform buckets must carry over from one chunk to the next.
  for (uint64_t chunk : {1u, 7u, 4096u}) {
    StreamingAnalysisOptions o;
    o.chunk_frames = chunk;
    expect_same(analyze(s, analysis_test::layout(44100, 2), o), reference, "chunk " + std::to_string(chunk));
  }
  // A source that returns short reads is processed the same way.
  expect_same(analyze(s, analysis_test::layout(44100, 2), {}, 1000), reference, "short reads");
}

TEST(StreamingDriver, MeasurementsAgreeWithLibebur128) {
  const auto s = program(2, 48000);
  const auto r = analyze(s, analysis_test::layout(48000, 2));
  const auto ref = analysis_test::ebur128_reference(s, 48000, {EBUR128_LEFT, EBUR128_RIGHT});
  EXPECT_NEAR(r.integrated_loudness, ref.integrated, 0.005);
  // The driver reports one peak for all channels, so it is held against the higher of the two
  // reference channels.
  EXPECT_NEAR(r.true_peak, std::max(ref.true_peak_db[0], ref.true_peak_db[1]), 0.1);
  EXPECT_GE(r.true_peak, r.sample_peak);
}

TEST(StreamingDriver, SwitchedOffMeasurements) {
  const auto s = program(1, 48000);
  StreamingAnalysisOptions none;
  none.lufs = none.true_peak = none.sample_peak = false;
  const auto r = analyze(s, analysis_test::layout(48000, 1), none);
  EXPECT_EQ(r.integrated_loudness, kNone);
  EXPECT_EQ(r.true_peak, kNone);
  EXPECT_EQ(r.sample_peak, kNone);
  // The waveform and the anomalies do not depend on the three switches and are still filled in.
  EXPECT_EQ(r.waveform.channels[0].min.size(), 200u);
  EXPECT_FALSE(r.anomalies.clip_events.empty());

  // Each switch acts alone: asking for the true peak must not let the sample peak through, even
  // though both are peaks of the same samples.
  StreamingAnalysisOptions tp_only = none;
  tp_only.true_peak = true;
  const auto t = analyze(s, analysis_test::layout(48000, 1), tp_only);
  EXPECT_TRUE(std::isfinite(t.true_peak));
  EXPECT_EQ(t.sample_peak, kNone);
  EXPECT_EQ(t.integrated_loudness, kNone);

  StreamingAnalysisOptions sp_only = none;
  sp_only.sample_peak = true;
  EXPECT_DOUBLE_EQ(analyze(s, analysis_test::layout(48000, 1), sp_only).sample_peak, 0.0);  // clamped at full scale
}

TEST(StreamingDriver, EmptyStream) {
  const std::vector<float> empty;
  // The header promises 1000 frames but the source delivers none. The waveform keeps the promised
  // total beside empty peak lists, while silence is counted from frames that were read and so
  // stays 0.
  const auto r = analyze(empty, analysis_test::layout(48000, 2, 1000));
  EXPECT_EQ(r.integrated_loudness, kNone);
  EXPECT_EQ(r.true_peak, kNone);
  EXPECT_EQ(r.sample_peak, kNone);
  EXPECT_TRUE(r.waveform.channels[0].min.empty());
  EXPECT_EQ(r.waveform.total_samples, 1000u);
  EXPECT_EQ(r.leading_silence, 0u);
  EXPECT_EQ(r.trailing_silence, 0u);
  EXPECT_FALSE(r.anomalies.has_non_zero_cross_start);
  // No frame of the two channels ever differed.
  EXPECT_TRUE(r.anomalies.has_channel_mismatch);
}

TEST(StreamingDriver, Failures) {
  const std::vector<float> s(100, 0.1f);
  // An opener that fails before there is any source. The expected text shows the driver's own
  // prefix placed before the reader's message.
  auto failing = []() -> tl::expected<std::unique_ptr<AnalysisSource>, audio_core::decoder::SampleReaderError> {
    return tl::unexpected(audio_core::decoder::SampleReaderError::unsupported_format("x"));
  };
  const auto open_failure = analyze_stream(analysis_test::layout(48000, 1), {}, failing);
  ASSERT_FALSE(open_failure);
  EXPECT_EQ(open_failure.error().to_string(), "サンプル読み込みエラー: 非対応フォーマット: x");

  // Here the opener succeeds, so the error comes from the check of the layout and has the analysis
  // prefix instead of the reading one.
  const auto no_channels = analyze_stream(analysis_test::layout(48000, 0), {}, analysis_test::vector_opener(s, 1));
  ASSERT_FALSE(no_channels);
  EXPECT_EQ(no_channels.error().to_string(),
            "解析エラー: 無効なヘッダー: sample_rate と channels は 0 より大きい必要があります");
  // The header check comes after the reader has opened.
  EXPECT_EQ(analyze_stream(analysis_test::layout(0, 1), {}, failing).error().kind,
            StreamingAnalysisError::Kind::SampleRead);

  // A read error in the middle of the pass.
  class Broken final : public AnalysisSource {
   public:
    tl::expected<uint64_t, audio_core::decoder::SampleReaderError> read_frames(float* out, size_t cap) override {
      // The first call sees 0 and succeeds, the second fails. The samples already processed do not
      // lead to a partial result; the whole call returns the error.
      if (calls_++ > 0) return tl::unexpected(audio_core::decoder::SampleReaderError::unsupported_format("cut"));
      std::fill_n(out, cap, 0.0f);
      // The capacity counts samples, not frames, but with the mono layout used here the two are
      // the same, so this is a full read.
      return cap;
    }

   private:
    int calls_ = 0;
  };
  // The lambda has no declared return type, so the pointer is wrapped explicitly; otherwise the
  // lambda would return a pointer to Broken instead of the expected type.
  const auto broken = analyze_stream(analysis_test::layout(48000, 1), {}, []() {
    return tl::expected<std::unique_ptr<AnalysisSource>, audio_core::decoder::SampleReaderError>(
        std::make_unique<Broken>());
  });
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, StreamingAnalysisError::Kind::SampleRead);
}

TEST(StreamingResultJson, AnalysisResultForm) {
  std::string out;
  // Absent measurements are written as null and not left out, so a reader finds the same six keys
  // in every result.
  write_analysis_result(AudioAnalysisResult{}, out);
  EXPECT_EQ(
      out,
      R"({"integratedLufs":null,"truePeakDbtp":null,"samplePeakDb":null,"waveform":null,"silenceInfo":null,"anomalyInfo":null})");

  StreamingAnalysisResult a;
  // JSON has no infinity or NaN, so this loudness and the NaN start value below both come out as
  // null.
  a.integrated_loudness = kNone;
  a.true_peak = -1.0;
  a.sample_peak = -3.25;
  a.leading_silence = 4800;
  a.leading_silence_ms = 100.0f;
  a.waveform.total_samples = 10;
  a.waveform.samples_per_peak = 5;
  a.waveform.channels.push_back({{-0.1f, 0.0f}, {0.5f, 1.0f}});
  // The kind deliberately disagrees with the list it is stored in. The result form names an event
  // after its list and writes "clip", while the stored event list, checked further down, writes
  // "nonZeroCross".
  a.anomalies.clip_events.push_back({1, 3, 0, AnomalyKind::NonZeroCross});
  a.anomalies.distortion_events.push_back({4, 9, 1, AnomalyKind::Distortion});
  a.anomalies.start_value = std::numeric_limits<float>::quiet_NaN();
  a.anomalies.has_channel_mismatch = true;
  out.clear();
  write_analysis_result(to_audio_analysis_result(a), out);
  EXPECT_EQ(
      out,
      R"({"integratedLufs":null,"truePeakDbtp":-1.0,"samplePeakDb":-3.25,)"
      R"("waveform":{"channels":[{"min":[-0.1,0.0],"max":[0.5,1.0]}],"totalSamples":10,"samplesPerPeak":5},)"
      R"("silenceInfo":{"startSilenceSamples":4800,"endSilenceSamples":0,"startSilenceMs":100.0,"endSilenceMs":0.0},)"
      R"("anomalyInfo":{"clipEvents":[{"anomalyType":"clip","channel":0,"startSample":1,"endSample":3}],)"
      R"("distortionEvents":[{"anomalyType":"distortion","channel":1,"startSample":4,"endSample":9}],)"
      R"("hasNonZeroCrossStart":false,"nonZeroCrossStartValue":null,"hasNonZeroCrossEnd":false,)"
      R"("nonZeroCrossEndValue":0.0,"hasChannelMismatch":true}})");
  // The stored event list names each event by its own kind.
  EXPECT_EQ(anomaly_events_to_json(a.anomalies.clip_events)[0].anomaly_type, "nonZeroCross");

  out.clear();
  write_waveform_peaks_json(WaveformPeaks{{}, 7, 4800}, out);
  EXPECT_EQ(out, R"({"channels":[],"totalSamples":7,"samplesPerPeak":4800})");

  out.clear();
  write_cached_analysis_response({false, CacheStatus::ConfigChanged, {}}, out);
  // The 51 characters end with the first letter of the third key, which fixes the order of the
  // first two fields without comparing the result that follows.
  EXPECT_EQ(out.substr(0, 51), R"({"cacheHit":false,"cacheStatus":"config_changed","r)");
}

TEST(StreamingResultJson, ColumnTextsAndFileHint) {
  const SilenceInfoJson silence{10, 20, 0.5f, 250.0f};
  // The keys come in reverse order, with spaces around the object and the integer 250 for a float
  // field; none of this changes the result.
  EXPECT_EQ(*read_silence_info_json(
                R"( {"endSilenceMs":250,"startSilenceMs":0.5,"endSilenceSamples":20,"startSilenceSamples":10} )"),
            silence);
  // The array form has no names and is read by position: start samples, end samples, start ms, end
  // ms.
  EXPECT_EQ(*read_silence_info_json("[10,20,0.5,250]"), silence);
  struct Case {
    std::string text;
    std::string error;
  };
  // Columns count from 1 and point at the character where reading stopped. The duplicate is found
  // at column 46, the closing quote of the second key: 25 characters up to the comma, then 21 for
  // the quoted name. Its value is never read. When several fields are missing, the first in
  // declaration order is named.
  const Case cases[] = {
      {"[10,20,0.5]", "invalid length 3, expected struct SilenceInfoJson with 4 elements at line 1 column 11"},
      {"[10,20,0.5,1,2]", "trailing characters at line 1 column 14"},
      {R"({"startSilenceSamples":1,"startSilenceSamples":2})",
       "duplicate field `startSilenceSamples` at line 1 column 46"},
      {R"({"endSilenceSamples":1})", "missing field `startSilenceSamples` at line 1 column 23"},
      {R"({"startSilenceSamples":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 25"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"true", "invalid type: boolean `true`, expected struct SilenceInfoJson at line 1 column 4"},
      {"[1,2,3,4] x", "trailing characters at line 1 column 11"},
  };
  for (const auto& c : cases) {
    auto r = read_silence_info_json(c.text);
    // An assertion and not an expectation, because the next line may ask for the error only when
    // there is one.
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().to_string(), c.error) << c.text;
  }

  AnomalyInfoJson info;
  info.clip_events.push_back({"clip", 1, 5, 9});
  info.non_zero_cross_end_value = 0.25f;
  const std::string text = support::write_compact(info);
  // Fields left at their defaults are written and read back too, so the round trip covers more
  // than the two that were set.
  EXPECT_EQ(*read_anomaly_info_json(text), info);
  EXPECT_EQ(read_anomaly_info_json(R"({"clipEvents":[{"anomalyType":"clip"}]})").error().message,
            "missing field `channel`");

  // Goes through a parsed value instead of straight from text, so the messages carry no line or
  // column. Dereferencing the parse result requires each text here to be valid JSON; only the
  // conversion may fail.
  auto hint = [](std::string_view text) { return support::read_from_value<FileHint>(*support::parse_json_text(text)); };
  // An unknown key such as x is ignored.
  EXPECT_EQ(*hint(R"({"fileSize":10,"modifiedAt":20,"x":1})"), (FileHint{10, 20}));
  EXPECT_EQ(hint(R"({"fileSize":10,"modifiedAt":-1})").error().message, "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(hint(R"({"fileSize":10,"modifiedAt":1.5})").error().message,
            "invalid type: floating point `1.5`, expected u64");
  // An array that is too long gets a different message from one that is too short, and different
  // from the text reader, which reports trailing characters.
  EXPECT_EQ(hint("[1,2,3]").error().message, "invalid length 3, expected fewer elements in array");
  EXPECT_EQ(hint("[1]").error().message, "invalid length 1, expected struct FileHint with 2 elements");
}

}  // namespace

namespace {

// Records the largest read the driver asks for.
class CapacityProbe final : public AnalysisSource {
 public:
  // Holds a reference to the test's counter, since the driver owns the source and the test cannot
  // reach it afterwards. The counter must outlive the source.
  explicit CapacityProbe(size_t& largest) : largest_(largest) {}
  tl::expected<uint64_t, audio_core::decoder::SampleReaderError> read_frames(float*, size_t capacity) override {
    largest_ = std::max(largest_, capacity);
    // Ends the stream at the first read, so the declared 2^30 frames are never processed and the
    // buffer can stay unwritten.
    return 0;
  }

 private:
  size_t& largest_;
};

// A header may declare 65535 channels: the chunk is bounded in samples, so
// such a header cannot make the driver allocate gigabytes.
TEST(StreamingDriver, ChunkIsBoundedInSamplesNotFrames) {
  // The capacities fit a chunk of 4096 frames held to 32768 samples in whole frames. Twelve
  // channels get 32768 / 12 = 2730 frames, or 32760 samples. With 65535 channels not even one
  // frame fits, and one is read all the same.
  const struct {
    size_t channels;
    size_t capacity;
  } cases[] = {{1, 4096}, {2, 8192}, {8, 32768}, {12, 2730 * 12}, {65535, 65535}};
  for (const auto& c : cases) {
    // Starts again for each case, because the probe keeps a maximum and would otherwise carry over
    // the size from the case before.
    size_t largest = 0;
    auto opener = [&]() -> tl::expected<std::unique_ptr<AnalysisSource>, audio_core::decoder::SampleReaderError> {
      return std::make_unique<CapacityProbe>(largest);
    };
    ASSERT_TRUE(analyze_stream(analysis_test::layout(48000, c.channels, 1u << 30), {}, opener)) << c.channels;
    EXPECT_EQ(largest, c.capacity) << c.channels;
  }
}

}  // namespace
