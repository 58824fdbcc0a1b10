// The metadata half of export verification: fields both formats carry, loop
// expectations by format, rescaled loop positions, and a stable loss list.
#include <gtest/gtest.h>

#include "verify/metadata_check.h"

namespace audio_core::verify {
namespace {

using parser::AudioFileKind;
using parser::AudioMetadata;
using parser::LoopInfo;

// Each pair becomes one forward loop, in the order given, and nothing else is set, so a case built
// with this can be judged by its loops alone.
AudioMetadata with_loops(std::initializer_list<std::pair<uint64_t, uint64_t>> loops) {
  AudioMetadata m;
  for (auto [s, e] : loops) m.loops.push_back(LoopInfo{parser::LoopType::Forward, s, e, 0});
  return m;
}

// Title survives while artist and comment vanish. The comment is set before the artist here, yet
// the loss list reads Artist, Comment: the order comes from the field numbering, not from the
// caller.
TEST(MetadataCheck, LostFieldsAreThoseBothFormatsCarryInFieldOrder) {
  AudioMetadata source;
  source.title = "t";
  source.comment = "c";
  source.artist = "a";
  source.engineer = "e";  // WAV carries it, MP3 does not: never compared
  AudioMetadata output;
  output.title = "t";
  const auto v = verify_metadata_preservation(source, AudioFileKind::Wav, output, AudioFileKind::Mp3);
  EXPECT_FALSE(v.preserved);
  // Only the title counts. The engineer adds neither to the preserved count nor to the losses.
  EXPECT_EQ(v.preserved_count, 1u);
  EXPECT_EQ(v.unexpected_loss_fields, (std::vector<std::string>{"Artist", "Comment"}));
  EXPECT_EQ(v.issues, (std::vector<std::string>{"予期しないメタデータ消失: Artist, Comment"}));
  EXPECT_FALSE(v.artist_match);
  EXPECT_TRUE(v.title_match);
  EXPECT_EQ(support::write_compact(v),
            R"({"preserved":false,"titleMatch":true,"artistMatch":false,"copyrightMatch":true,"preservedCount":1,)"
            R"("unexpectedLossCount":2,"unexpectedLossFields":["Artist","Comment"],"loopsPreserved":true,)"
            R"("issues":["予期しないメタデータ消失: Artist, Comment"]})");
}

struct LoopCase {
  const char* name;
  AudioFileKind from, to;
  AudioMetadata source, output;
  // Factor from source frames to output frames, output rate over source rate: 48000 * 44100 /
  // 48000 = 44100.
  double ratio;
  bool passes;
  // Null when the case must raise no issue at all.
  const char* issue;
};

TEST(MetadataCheck, LoopsSurviveAsFarAsTheFormatsAllow) {
  // In the resampled cases the ratio is 0.91875. Source loop 48000 to 96001 lands on 44100 and
  // 88200.92, so an output of 44101 and 88200 is within one frame at both ends and passes, while a
  // start of 44102 is two frames off and fails.
  const LoopCase cases[] = {
      {"WAV to FLAC keeps its loops", AudioFileKind::Wav, AudioFileKind::Flac, with_loops({{10, 20}}),
       with_loops({{10, 20}}), 1.0, true, nullptr},
      {"WAV to FLAC that dropped them",
       AudioFileKind::Wav,
       AudioFileKind::Flac,
       with_loops({{10, 20}}),
       {},
       1.0,
       false,
       "ループ検証失敗: 期待 FullPreservation, ソース 1 個, 結果 0 個"},
      {"WAV to MP3 loses them", AudioFileKind::Wav, AudioFileKind::Mp3, with_loops({{10, 20}}), {}, 1.0, true, nullptr},
      {"AIFF to WAV with one of two", AudioFileKind::Aiff, AudioFileKind::Wav, with_loops({{1, 2}, {3, 4}}),
       with_loops({{1, 2}}), 1.0, false, "ループ検証失敗: 期待 FullPreservation, ソース 2 個, 結果 1 個"},
      {"WAV to Ogg keeps the first", AudioFileKind::Wav, AudioFileKind::Ogg, with_loops({{5, 9}, {11, 12}}),
       with_loops({{5, 9}}), 1.0, true, nullptr},
      {"48 kHz to 44.1 kHz, rounded either way", AudioFileKind::Wav, AudioFileKind::Wav, with_loops({{48000, 96001}}),
       with_loops({{44101, 88200}}), 44100.0 / 48000.0, true, nullptr},
      {"rescaled loop two frames off", AudioFileKind::Wav, AudioFileKind::Wav, with_loops({{48000, 96000}}),
       with_loops({{44102, 88200}}), 44100.0 / 48000.0, false,
       "ループ検証失敗: 期待 FullPreservation, ソース 1 個, 結果 1 個"},
      {"MP3 source has no loops to keep",
       AudioFileKind::Mp3,
       AudioFileKind::Wav,
       {},
       with_loops({{1, 2}}),
       1.0,
       true,
       nullptr},
  };
  for (const auto& c : cases) {
    const auto v = verify_metadata_preservation(c.source, c.from, c.output, c.to, c.ratio);
    EXPECT_EQ(v.loops_preserved, c.passes) << c.name;
    // No other field is set in these cases, so the overall verdict has to follow the loops.
    EXPECT_EQ(v.preserved, c.passes) << c.name;
    if (c.issue != nullptr) {
      // Compares the whole list, so an additional issue would fail the case too.
      EXPECT_EQ(v.issues, std::vector<std::string>{c.issue}) << c.name;
    } else {
      EXPECT_TRUE(v.issues.empty()) << c.name;
    }
  }
}

TEST(MetadataCheck, PresenceRulesAndSupportSets) {
  AudioMetadata m;
  EXPECT_FALSE(has_metadata_field(m, 0));
  m.title = "";
  EXPECT_TRUE(has_metadata_field(m, 0));  // an empty text is present
  // A stored false is present, like the empty title above: what counts is that a value was set,
  // not which one.
  m.compilation = false;
  EXPECT_TRUE(has_metadata_field(m, 31));
  // A default-made loop is enough, since presence depends on the list not being empty.
  m.loops.push_back({});
  EXPECT_TRUE(has_metadata_field(m, 50));
  EXPECT_EQ(metadata_field_name(53), "Ixml");

  const auto aiff = metadata_support_for_kind(AudioFileKind::Aiff);
  // The exact list in ascending order. It includes 50, the loops, which agrees with the AIFF to
  // WAV case above expecting full preservation.
  EXPECT_EQ(aiff.fields, (std::vector<MetadataField>{0, 1, 3, 4, 49, 50, 51}));
  EXPECT_EQ(metadata_support_for_kind(AudioFileKind::Flac).loops, LoopCapability::Multiple);
  EXPECT_EQ(metadata_support_for_kind(AudioFileKind::Ogg).loops, LoopCapability::Single);

  // Titles that differ in case are reported, not counted as a loss.
  AudioMetadata a, b;
  a.title = "Take";
  b.title = "take";
  const auto v = verify_metadata_preservation(a, AudioFileKind::Wav, b, AudioFileKind::Wav);
  EXPECT_FALSE(v.title_match);
  EXPECT_TRUE(v.preserved);
}

}  // namespace
}  // namespace audio_core::verify
