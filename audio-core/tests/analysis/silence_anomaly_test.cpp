// Leading and trailing silence, clip and distortion runs, event merging, the
// boundary levels and the identical-channels flag.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "analysis/anomaly.h"
#include "analysis/silence.h"

namespace {

using namespace audio_core::analysis;

// Feeds small hand-made float signals to the silence and anomaly detectors and compares the
// finished results with values worked out by hand. The two helpers carry a signal the same way:
// build the detector, pass all interleaved samples in one process call, then take the result from
// finish. The size given to process counts samples, not frames, so 40000 stereo values are 20000
// frames. Event merging is tested apart from the detectors, on ready-made lists.
SilenceInfo silence_of(const std::vector<float>& s, size_t channels, uint32_t rate, float report_ms = 200.0f) {
  SilenceDetector d(channels, 0.01f, report_ms);
  d.process(s.data(), s.size());
  return d.finish(rate);
}

// The rate goes in at construction here, while the silence detector takes it in finish. Tests that
// pass no settings depend on the defaults, under which both ends of the stream are checked for a
// non-zero level.
AnomalyInfo anomalies_of(const std::vector<float>& s, size_t channels, AnomalySettings settings = {},
                         uint32_t rate = 48000) {
  AnomalyDetector d(channels, rate, settings);
  d.process(s.data(), s.size());
  return d.finish();
}

TEST(SilenceEnds, CountsFramesAndReportsLongEnoughOnes) {
  // 20000 stereo frames. A sound in one channel is enough to end the silence, so the two sounds
  // sit in different channels.
  std::vector<float> s(40000, 0.0f);
  s[2 * 9600] = 0.5f;        // frame 9600, channel 0: exactly 200 ms of leading silence at 48 kHz
  s[2 * 10400 + 1] = -0.5f;  // frame 10400, channel 1: the last sound; 9599 frames follow
  const auto info = silence_of(s, 2, 48000);
  EXPECT_EQ(info.leading_frames, 9600u);
  EXPECT_EQ(info.leading_ms, 200.0f);
  EXPECT_EQ(info.trailing_frames, 9599u);
  // 9599 frames are 199.98 ms, just under the 200 ms limit, so the duration is reported as 0 while
  // the frame count is kept. The leading 9600 frames show that the limit itself is long enough.
  EXPECT_EQ(info.trailing_ms, 0.0f);

  // With no sound at all, the same 500 frames count as both leading and trailing silence; the two
  // counts can add up to more than the stream holds.
  const auto quiet = silence_of(std::vector<float>(500, 0.001f), 1, 48000);
  EXPECT_EQ(quiet.leading_frames, 500u);
  EXPECT_EQ(quiet.trailing_frames, 500u);

  // NaN counts as silence, so the single 0.02 at frame 50 splits the stream into 50 frames before
  // and 49 after. A report limit of 0 ms lets even this 1.04 ms stretch show its duration.
  std::vector<float> nan(100, std::numeric_limits<float>::quiet_NaN());
  nan[50] = 0.02f;
  const auto n = silence_of(nan, 1, 48000, 0.0f);
  EXPECT_EQ(n.leading_frames, 50u);
  EXPECT_EQ(n.trailing_frames, 49u);
  EXPECT_FLOAT_EQ(n.leading_ms, 50.0f / 48.0f);
}

TEST(AnomalyRuns, ClipAndDistortionEvents) {
  // The largest float under the clip level, so a comparison that is off by a single step would
  // turn the distortion case below into a clip.
  const float below_clip = std::nextafter(kClipLevel, 0.0f);
  struct Case {
    const char* what;
    std::vector<float> samples;
    std::vector<AnomalyEvent> clips;
    std::vector<AnomalyEvent> distortions;
  };
  // Events are written as start, end, channel and kind, with the end one past the last sample:
  // samples 1 and 2 give {1, 3}. Two clipped samples make an event, but two at 0.98 do not, as the
  // NaN case shows; the distortion events here have three.
  const Case cases[] = {
      {"one full-scale sample is no event", {0, 1.0f, 0, 0}, {}, {}},
      {"two in a row make one", {0, 1.0f, -1.0f, 0}, {{1, 3, 0, AnomalyKind::Clip}}, {}},
      {"0.9999 is clipped", {0, kClipLevel, kClipLevel, 0}, {{1, 3, 0, AnomalyKind::Clip}}, {}},
      {"a run to the end ends at the frame count", {0, 0, 1.0f, 1.0f}, {{2, 4, 0, AnomalyKind::Clip}}, {}},
      {"just below clip is distortion",
       {0, below_clip, below_clip, 0.98f, 0},
       {},
       {{1, 4, 0, AnomalyKind::Distortion}}},
      {"a clipped sample ends a distortion run",
       {0.98f, 0.98f, 0.98f, 1.0f, 1.0f, 0.98f},
       {{3, 5, 0, AnomalyKind::Clip}},
       {{0, 3, 0, AnomalyKind::Distortion}}},
      {"NaN ends both runs", {1.0f, std::nanf(""), 1.0f, 0.98f, 0.98f, std::nanf(""), 0.98f}, {}, {}},
  };
  for (const auto& c : cases) {
    const auto info = anomalies_of(c.samples, 1);
    EXPECT_EQ(info.clip_events, c.clips) << c.what;
    EXPECT_EQ(info.distortion_events, c.distortions) << c.what;
  }
}

TEST(AnomalyMerge, GapOfTheIntervalMergesPerChannel) {
  // The gap runs from the end of one event to the start of the next: 1580 - 1100 = 480 still
  // merges, 2081 - 1600 = 481 does not. The list is deliberately out of order in channel 1.
  const std::vector<AnomalyEvent> events = {
      {1000, 1100, 0, AnomalyKind::Clip}, {1580, 1600, 0, AnomalyKind::Clip},  // gap 480: merged
      {2081, 2090, 0, AnomalyKind::Clip},                                      // gap 481: kept apart
      {1590, 1595, 1, AnomalyKind::Clip},                                      // other channel
      {10, 20, 1, AnomalyKind::Clip},
  };
  const auto merged = merge_anomaly_events(events, 480);
  // The result is ordered by channel and then by start, whatever the input order, and a merged
  // event keeps the first start and the last end.
  const std::vector<AnomalyEvent> want = {
      {1000, 1600, 0, AnomalyKind::Clip},
      {2081, 2090, 0, AnomalyKind::Clip},
      {10, 20, 1, AnomalyKind::Clip},
      {1590, 1595, 1, AnomalyKind::Clip},  // more than 480 after 20
  };
  EXPECT_EQ(merged, want);
  EXPECT_TRUE(merge_anomaly_events({}, 480).empty());
}

// Channels are identical until 100 frames have differed, however short the
// stream; only a single channel is never "effectively mono".
TEST(AnomalyChannels, IdenticalUntilTheDifferenceLimit) {
  auto stereo = [](size_t frames, size_t differing) {
    std::vector<float> s;
    for (size_t f = 0; f < frames; ++f) {
      const float x = 0.3f * std::sin(0.01f * static_cast<float>(f));
      s.push_back(x);
      // Only the first frames differ, by 0.001 in the second channel, which is enough for a frame
      // to count as different.
      s.push_back(f < differing ? x + 0.001f : x);
    }
    return s;
  };
  struct Case {
    const char* what;
    std::vector<float> samples;
    size_t channels;
    bool identical;
  };
  // The limit is a count and not a share of the stream: 99 differing frames leave the channels
  // identical in a stream of 99 or 1000 frames, and 100 end it in both.
  const Case cases[] = {
      {"stereo, no frames", {}, 2, true},
      {"stereo, 1 frame", stereo(1, 0), 2, true},
      {"stereo, 1 differing frame", stereo(1, 1), 2, true},
      {"stereo, 99 frames", stereo(99, 0), 2, true},
      {"stereo, 99 frames all differing", stereo(99, 99), 2, true},
      {"stereo, 100 frames", stereo(100, 0), 2, true},
      {"stereo, 100 frames all differing", stereo(100, 100), 2, false},
      {"stereo, 1000 frames", stereo(1000, 0), 2, true},
      {"stereo, 1000 frames, 99 differing", stereo(1000, 99), 2, true},
      {"stereo, 1000 frames, 100 differing", stereo(1000, 100), 2, false},
      {"three channels, 50 frames", std::vector<float>(150, 0.2f), 3, true},
      {"mono, no frames", {}, 1, false},
      {"mono, 99 frames", std::vector<float>(99, 0.2f), 1, false},
      {"mono, 1000 frames", std::vector<float>(1000, 0.2f), 1, false},
  };
  // The flag is true when the channels are identical, so it is compared with c.identical without
  // negation.
  for (const auto& c : cases) EXPECT_EQ(anomalies_of(c.samples, c.channels).has_channel_mismatch, c.identical) << c.what;
}

TEST(AnomalyBoundaries, FirstAndLastFrameLevels) {
  // Three stereo frames. The boundary value is the largest magnitude in the frame across channels,
  // so -0.3 in the last frame is reported as 0.3.
  const std::vector<float> s = {0.5f, -0.02f, 0.0f, 0.0f, 0.001f, -0.3f};
  const auto both = anomalies_of(s, 2);
  EXPECT_EQ(both.start_value, 0.5f);
  EXPECT_TRUE(both.has_non_zero_cross_start);
  EXPECT_EQ(both.end_value, 0.3f);
  EXPECT_TRUE(both.has_non_zero_cross_end);

  AnomalySettings end_only;
  end_only.target = NonZeroCrossTarget::End;
  const auto e = anomalies_of(s, 2, end_only);
  // An end that is not targeted keeps the value 0 as well as a false flag, although the first
  // frame holds 0.5.
  EXPECT_EQ(e.start_value, 0.0f);
  EXPECT_FALSE(e.has_non_zero_cross_start);
  EXPECT_TRUE(e.has_non_zero_cross_end);

  AnomalySettings start_only;
  start_only.target = NonZeroCrossTarget::Start;
  EXPECT_FALSE(anomalies_of(s, 2, start_only).has_non_zero_cross_end);

  // A threshold of 0: any non-zero boundary sample counts, exact zeros do not.
  AnomalySettings zero;
  zero.non_zero_cross_threshold = 0.0f;
  // The 0.5 lies in the middle frame and must not affect either end; the last frame counts through
  // its second channel alone.
  const auto z = anomalies_of({0.0f, 0.0f, 0.5f, 0.0f, 0.0f, 1e-6f}, 2, zero);
  EXPECT_FALSE(z.has_non_zero_cross_start);
  EXPECT_TRUE(z.has_non_zero_cross_end);
  // The threshold is strict, and NaN is ignored.
  const auto strict = anomalies_of({0.01f, std::nanf("")}, 1);
  EXPECT_FALSE(strict.has_non_zero_cross_start);
  EXPECT_EQ(anomalies_of({}, 1).end_value, 0.0f);
}

}  // namespace
