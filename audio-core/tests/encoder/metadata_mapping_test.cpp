/*
 * Checks how metadata is converted between the WAV, AIFF and general tag records, and how frame
 * positions follow a change of sample rate. The functions run on records in memory, so no audio
 * file is involved. The rescaling routines change a WAV or AIFF record in place, while
 * `map_metadata_for_output` returns a changed copy of the job's record. An absent optional and a
 * present but empty one are different results here, so presence is often asserted before content.
 * WAV keeps loops with their positions, AIFF refers to markers by ID, and much of the mapping
 * comes from that difference.
 */
#include "encoder/metadata_mapping.h"

#include <gtest/gtest.h>

#include "encoder/id3/id3v2_writer.h"
#include "parser/id3.h"

namespace audio_core::encoder {
namespace {

TEST(ConvertMetadataMapping, RescalingRoundsHalfAwayAndSaturates) {
  EXPECT_EQ(rescale_position_u64(44100, 48000.0 / 44100.0), 48000u);
  // 3 x 0.5 = 1.5 becomes 2, and 1 x 0.5 = 0.5 becomes 1: halves go up, not to the nearest even
  // number.
  EXPECT_EQ(rescale_position_u64(3, 0.5), 2u);
  EXPECT_EQ(rescale_position_u64(1, 0.5), 1u);
  EXPECT_EQ(rescale_position_u64(4000000000ull, 2.0), 8000000000ull);
  // Doubling the largest value must stay at the limit, since converting an out-of-range double to
  // an integer is undefined. NaN is caught for the same reason and gives 0.
  EXPECT_EQ(rescale_position_u64(~0ull, 2.0), ~0ull);
  EXPECT_EQ(rescale_position_u32(4000000000u, 2.0), 4294967295u);
  EXPECT_EQ(rescale_position_u32(5, std::nan("")), 0u);

  parser::WavMetadata w;
  w.sample = parser::SampleChunk{};
  // Loop positions are 64-bit and may pass 2^32 here, while the equally large cue position below
  // is 32-bit and saturates.
  w.sample->loops = {{4000000000ull, 3, 0}};
  w.cue_points = std::vector<parser::CuePoint>{{1, 4000000000u, {'d', 'a', 't', 'a'}, 7, 9, 3}};
  w.bext = parser::BextChunk{};
  w.bext->time_reference = 441;
  rescale_wav_metadata_positions(w, 2.0);
  EXPECT_EQ(w.sample->loops[0].start, 8000000000ull);
  EXPECT_EQ(w.sample->loops[0].end, 6u);
  EXPECT_EQ((*w.cue_points)[0].position, 4294967295u);
  EXPECT_EQ((*w.cue_points)[0].sample_offset, 6u);
  EXPECT_EQ((*w.cue_points)[0].chunk_start, 7u);  // not a position in frames
  EXPECT_EQ((*w.cue_points)[0].block_start, 9u);
  EXPECT_EQ(w.bext->time_reference, 882u);

  parser::AiffMetadata a;
  a.markers = std::vector<parser::AiffMarker>{{1, 3, "m"}};
  rescale_aiff_marker_positions(a, 0.5);
  EXPECT_EQ((*a.markers)[0].position, 2u);
}

TEST(ConvertMetadataMapping, TagRecordForCompressedOutputs) {
  EncodeJob job;
  // A job without metadata gives a default record, even when rescaling is asked for.
  EXPECT_EQ(map_metadata_for_output(job, true, 2.0), parser::AudioMetadata{});
  job.metadata = parser::AudioMetadata{};
  job.metadata->title = "t";
  job.metadata->markers = {{1, 100, "m", std::nullopt}};
  job.metadata->loops = {{parser::LoopType::Forward, 10, 21, 0}};
  job.metadata->broadcast = parser::BroadcastInfo{};
  job.metadata->broadcast->time_reference = 5;
  // With the flag false the ratio is ignored, so 2.0 must change nothing.
  const auto same = map_metadata_for_output(job, false, 2.0);
  EXPECT_EQ(same, *job.metadata);
  const auto moved = map_metadata_for_output(job, true, 0.5);
  EXPECT_EQ(moved.title, "t");
  EXPECT_EQ(moved.markers[0].position, 50u);
  EXPECT_EQ(moved.loops[0].start, 5u);
  // 21 x 0.5 = 10.5 rounds to 11, and the time reference 5 becomes 3 in the same way.
  EXPECT_EQ(moved.loops[0].end, 11u);
  EXPECT_EQ(moved.broadcast->time_reference, 3u);
  EXPECT_EQ(job.metadata->markers[0].position, 100u);  // the job's record is untouched
}

// The sustain loop names markers 1 and 2 by ID, which leaves marker 3 free to become a cue.
// `play_mode` is what the callers vary.
parser::AiffMetadata aiff_with_loop(uint16_t play_mode) {
  parser::AiffMetadata a;
  a.markers = std::vector<parser::AiffMarker>{{1, 100, "begin"}, {2, 200, "end"}, {3, 300, "three"}};
  a.instrument = parser::AiffInstrument{64, 5, 1, 120, 2, 110, 300, parser::AiffLoop{play_mode, 1, 2}, std::nullopt};
  return a;
}

TEST(ConvertMetadataMapping, AiffLoopsBecomeSamplerLoopsAndOtherMarkersCues) {
  const auto w = aiff_metadata_to_wav(aiff_with_loop(1));
  ASSERT_TRUE(w.sample);
  EXPECT_EQ(w.sample->loops, (std::vector<parser::SampleLoop>{{100, 200, 0}}));
  EXPECT_EQ(w.sample->midi_unity_note, 64u);
  EXPECT_EQ(w.sample->manufacturer, 0u);
  EXPECT_TRUE(w.sample->sampler_data.empty());
  ASSERT_TRUE(w.instrument);
  // The field order differs: gain is last in the AIFF record and third in the WAV one. The gain of
  // 300 is clamped to 127, the limit of a signed byte.
  EXPECT_EQ(*w.instrument, (parser::InstChunk{64, 5, 127, 1, 120, 2, 110}));
  ASSERT_TRUE(w.cue_points);
  // Markers 1 and 2 are used up by the loop. Marker 3 keeps its ID, and its position goes into
  // both the position and the sample offset.
  EXPECT_EQ(*w.cue_points, (std::vector<parser::CuePoint>{{3, 300, {'d', 'a', 't', 'a'}, 0, 0, 300}}));
  ASSERT_TRUE(w.adtl);
  EXPECT_EQ(w.adtl->labels, (std::vector<parser::AdtlText>{{3, "three"}}));
  EXPECT_TRUE(w.adtl->notes.empty());
  EXPECT_FALSE(w.bext);
  EXPECT_FALSE(w.info);

  // Play mode 0 means no looping, so no sampler record is made. The loop's two markers are still
  // held back from the cues, which leaves one.
  const auto no_play = aiff_metadata_to_wav(aiff_with_loop(0));
  EXPECT_FALSE(no_play.sample);
  EXPECT_TRUE(no_play.instrument);
  EXPECT_EQ(no_play.cue_points->size(), 1u);

  auto pingpong = aiff_with_loop(2);
  pingpong.instrument->gain = -300;
  const auto pp = aiff_metadata_to_wav(pingpong);
  // AIFF mode 2 maps to WAV loop type 1, and mode 1 to type 0 as above.
  EXPECT_EQ(pp.sample->loops[0].loop_type, 1u);
  EXPECT_EQ(pp.instrument->gain, -128);

  // Without an instrument nothing refers to the markers, so all three become labelled cues.
  auto without_inst = aiff_with_loop(1);
  without_inst.instrument.reset();
  const auto plain = aiff_metadata_to_wav(without_inst);
  EXPECT_FALSE(plain.sample);
  EXPECT_FALSE(plain.instrument);
  EXPECT_EQ(plain.cue_points->size(), 3u);
  EXPECT_EQ(plain.adtl->labels.size(), 3u);

  parser::AiffMetadata negative;
  negative.markers = std::vector<parser::AiffMarker>{{-2, 10, "n"}};
  // The 16-bit ID is sign-extended to 32 bits: -2 becomes 0xFFFFFFFE, not 0x0000FFFE.
  EXPECT_EQ((*aiff_metadata_to_wav(negative).cue_points)[0].id, 0xFFFFFFFEu);
}

TEST(ConvertMetadataMapping, AiffTextsToInfo) {
  parser::AiffMetadata a;
  a.texts = parser::AiffTexts{"name", std::nullopt, "c", {"x", "y", "z"}};
  auto w = aiff_metadata_to_wav(a);
  ASSERT_TRUE(w.info);
  EXPECT_EQ(w.info->title, "name");
  EXPECT_EQ(w.info->copyright, "c");
  EXPECT_EQ(w.info->comment, "x");
  // The first annotation fills the comment. Later ones get keys numbered by their place in the
  // list, starting with ANNO2.
  EXPECT_EQ(w.info->extra, (std::vector<std::pair<std::string, std::string>>{{"ANNO2", "y"}, {"ANNO3", "z"}}));

  // Texts of the ID3 chunk come first; a comment from the tag drops the first annotation.
  parser::AudioMetadata tag;
  tag.title = "tag title";
  tag.comment = "tag comment";
  tag.genre = "Jazz";
  tag.album = "not carried";
  a.id3 = build_id3v2_tag(tag);
  w = aiff_metadata_to_wav(a);
  EXPECT_EQ(w.info->title, "tag title");
  EXPECT_EQ(w.info->comment, "tag comment");
  EXPECT_EQ(w.info->genre, "Jazz");
  // "y" and "z" are still there; "x" has given way to the tag's comment. The tag itself is passed
  // on byte for byte, so the album it holds is not lost.
  EXPECT_EQ(w.info->extra.size(), 2u);
  EXPECT_EQ(w.id3, a.id3);
}

TEST(ConvertMetadataMapping, WavLoopsAndCuesToAiffMarkers) {
  parser::WavMetadata w;
  w.sample = parser::SampleChunk{};
  // Does not fit the one-byte AIFF note, where 0x13C ends up as 0x3C.
  w.sample->midi_unity_note = 0x13C;
  w.sample->loops = {{10, 20, 0}, {30, 40, 1}, {50, 60, 0}};
  w.cue_points = std::vector<parser::CuePoint>{{7, 1, {'d', 'a', 't', 'a'}, 0, 0, 500}, {8, 2, {}, 0, 0, 600}};
  w.adtl = parser::AdtlChunk{{{7, "label seven"}}, {{8, "a note"}}};
  const auto a = wav_metadata_to_aiff(w);
  ASSERT_TRUE(a.markers);
  // Loops come first as start/end pairs, so three loops take IDs 1 to 6 and the cues go on from 7.
  // A cue's position is its sample offset (500), not its position field (1). Cue 8 has a note but
  // no label and so gets a made-up name.
  const std::vector<parser::AiffMarker> want = {
      {1, 10, "Loop 1 Start"}, {2, 20, "Loop 1 End"}, {3, 30, "Loop 2 Start"}, {4, 40, "Loop 2 End"},
      {5, 50, "Loop 3 Start"}, {6, 60, "Loop 3 End"}, {7, 500, "label seven"}, {8, 600, "Cue 8"}};
  EXPECT_EQ(*a.markers, want);
  ASSERT_TRUE(a.instrument);
  // The instrument has room for two loops, sustain and release; the third lives on as markers 5
  // and 6. With no instrument record in the source, the key and velocity ranges are the full 0 to
  // 127.
  EXPECT_EQ(*a.instrument,
            (parser::AiffInstrument{0x3C, 0, 0, 127, 0, 127, 0, parser::AiffLoop{1, 1, 2}, parser::AiffLoop{2, 3, 4}}));
  EXPECT_FALSE(a.texts);
  EXPECT_FALSE(a.id3);

  parser::WavMetadata cues_only;
  cues_only.cue_points = std::vector<parser::CuePoint>{{9, 0, {}, 0, 0, 1}, {4, 0, {}, 0, 0, 2}};
  const auto c = wav_metadata_to_aiff(cues_only);
  // Cues are renumbered from 1 in list order, and the old IDs 9 and 4 survive in the names.
  EXPECT_EQ(*c.markers, (std::vector<parser::AiffMarker>{{1, 1, "Cue 9"}, {2, 2, "Cue 4"}}));
  EXPECT_FALSE(c.instrument);

  parser::WavMetadata inst_only;
  inst_only.instrument = parser::InstChunk{60, -2, -10, 1, 2, 3, 4};
  // Present but empty, and it must arrive like that rather than turn into an absent tag.
  inst_only.id3 = std::vector<uint8_t>{};
  const auto i = wav_metadata_to_aiff(inst_only);
  EXPECT_EQ(*i.instrument, (parser::AiffInstrument{60, -2, 1, 2, 3, 4, -10, std::nullopt, std::nullopt}));
  EXPECT_FALSE(i.markers);
  EXPECT_EQ(i.id3, std::vector<uint8_t>{});
}

TEST(ConvertMetadataMapping, WavInfoToAiffTexts) {
  parser::WavMetadata w;
  w.info = parser::InfoChunk{};
  w.info->title = "T";
  w.info->comment = "C";
  w.info->genre = "not carried";
  w.info->extra = {{"IENG", "Someone"}};
  const auto a = wav_metadata_to_aiff(w);
  ASSERT_TRUE(a.texts);
  // The comment becomes the first annotation. An extra entry follows with its ID as a prefix, so
  // its meaning is not lost.
  EXPECT_EQ(*a.texts, (parser::AiffTexts{"T", std::nullopt, std::nullopt, {"C", "IENG: Someone"}}));

  parser::WavMetadata genre_only;
  genre_only.info = parser::InfoChunk{};
  genre_only.info->genre = "g";
  // If nothing can be carried over, the texts stay absent instead of becoming an empty record.
  EXPECT_FALSE(wav_metadata_to_aiff(genre_only).texts);
}

TEST(ConvertMetadataMapping, TagRecordToChunkForms) {
  parser::AudioMetadata album;
  album.album = "A";
  const auto w = audio_metadata_to_wav(album);
  ASSERT_TRUE(w.info);
  EXPECT_EQ(w.info->extra, (std::vector<std::pair<std::string, std::string>>{{"IPRD", "A"}}));
  EXPECT_FALSE(w.info->title);
  // AIFF has no text chunk for an album, so an ID3 tag is built to hold it. Reading the tag back
  // checks its content without fixing its bytes.
  const auto a = audio_metadata_to_aiff(album);
  EXPECT_FALSE(a.texts);
  ASSERT_TRUE(a.id3);
  EXPECT_EQ(parser::read_id3v2_tag(*a.id3)->album, "A");

  // A field that neither target form takes must not leave an empty INFO record or a bare tag
  // behind.
  parser::AudioMetadata performer;
  performer.performer = "P";
  EXPECT_FALSE(audio_metadata_to_wav(performer).info);
  const auto pa = audio_metadata_to_aiff(performer);
  EXPECT_FALSE(pa.texts);
  EXPECT_FALSE(pa.id3);

  parser::AudioMetadata full;
  full.title = "t";
  full.artist = "a";
  full.comment = "c";
  full.creation_date = "2020";
  full.keywords = "k";
  full.engineer = "e";
  full.markers = {{1, 5, std::nullopt, std::nullopt}};
  const auto fw = audio_metadata_to_wav(full);
  EXPECT_EQ(fw.info->creation_date, "2020");
  // Engineer and keywords have no INFO field of their own and go to the extras, in this fixed
  // order.
  EXPECT_EQ(fw.info->extra, (std::vector<std::pair<std::string, std::string>>{{"IENG", "e"}, {"IKEY", "k"}}));
  // The marker is dropped in both directions: this mapping carries texts, not positions.
  EXPECT_FALSE(fw.cue_points);
  const auto fa = audio_metadata_to_aiff(full);
  EXPECT_EQ(*fa.texts, (parser::AiffTexts{"t", "a", std::nullopt, {"c"}}));
  EXPECT_FALSE(fa.markers);
}

}  // namespace
}  // namespace audio_core::encoder
