// WAV and AIFF files written with metadata, read back by our chunk readers and
// by sox/ffprobe.
#include <gtest/gtest.h>

#include <vector>

#include "convert/pipeline/conversion_pipeline.h"
#include "encoder/byte_output.h"
#include "encoder/id3/id3v2_writer.h"
#include "encoder/metadata_mapping.h"
#include "encoder/pcm/aiff_writer.h"
#include "encoder/pcm/wav_writer.h"
#include "parser/aiff_chunks.h"
#include "parser/wav_chunks.h"
#include "tool_runner.h"

namespace audio_core::encoder {
namespace {

using testing_tools::quoted;
using testing_tools::run_tool;

// A record using nearly every WAV part, with non-ASCII texts, both loop types and odd-sized bodies
// that need padding. The values must come back exactly, so they stay within the writer's limits.
// The loudness fields are left at their defaults because the writer does not store them.
parser::WavMetadata full_wav_metadata() {
  parser::WavMetadata m;
  m.info = parser::InfoChunk{};
  m.info->title = "Titre d'été";
  m.info->artist = "アーティスト";
  m.info->comment = "odd";
  m.info->software = "Tarn";
  m.info->extra = {{"IPRD", "Album"}, {"IENG", "Eng"}};
  m.sample = parser::SampleChunk{1, 2, 22676, 60, 0, 0, 0, {{100, 2000, 0}, {3000, 4000, 1}}, {1, 2, 3}};
  m.instrument = parser::InstChunk{60, -5, 3, 10, 100, 1, 127};
  m.cue_points = std::vector<parser::CuePoint>{{1, 500, {'d', 'a', 't', 'a'}, 0, 0, 500},
                                               {2, 800, {'d', 'a', 't', 'a'}, 0, 0, 800}};
  m.adtl = parser::AdtlChunk{{{1, "Intro"}, {2, "ヴァース"}}, {}};
  m.bext = parser::BextChunk{};
  m.bext->description = "desc";
  m.bext->originator = "orig";
  m.bext->originator_reference = "ref";
  m.bext->date = "2024-01-02";
  m.bext->time = "03:04:05";
  m.bext->time_reference = 123456789;
  m.bext->coding_history = "A=PCM,F=48000";
  m.ixml = "<BWFXML/>";
  parser::AudioMetadata tag;
  tag.title = "tag title";
  // Set explicitly because the writer would otherwise make a tag from the INFO texts, and the
  // comparison with this record would fail.
  m.id3 = build_id3v2_tag(tag);
  parser::RawChunk junk;
  junk.id = {'j', 'u', 'n', 'k'};
  junk.body = {1, 2, 3};
  m.unknown_chunks = {junk};
  return m;
}

// The AIFF counterpart. Markers 1 and 2 must exist because the sustain loop refers to them, and
// the APPL body has five bytes so that it needs a pad.
parser::AiffMetadata full_aiff_metadata() {
  parser::AiffMetadata m;
  m.texts = parser::AiffTexts{"Name", "Author", "(c) 2024", {"first", "second note"}};
  m.markers = std::vector<parser::AiffMarker>{{1, 100, "Start"}, {2, 900, "End"}, {3, 500, "マーカー"}};
  m.instrument = parser::AiffInstrument{60, -3, 0, 127, 1, 127, -6, parser::AiffLoop{1, 1, 2}, std::nullopt};
  parser::AudioMetadata tag;
  tag.album = "Album";
  m.id3 = build_id3v2_tag(tag);
  parser::RawChunk appl;
  appl.id = {'A', 'P', 'P', 'L'};
  appl.body = {'t', 'e', 's', 't', 9};
  m.unknown_chunks = {appl};
  return m;
}

// A repeating ramp from 0 to 0.495 over the interleaved samples. It is the same on every run and
// stays well below full scale.
std::vector<float> tone(size_t frames, uint16_t channels) {
  std::vector<float> s(frames * channels);
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<float>(i % 100) / 200.0f;
  return s;
}

TEST(WavWriter, MetadataChunksReadBackAsWritten) {
  const auto path = testing_tools::scratch_dir() / "meta.wav";
  // The inner block ends the writer's life before the path is read, so that the file is complete
  // by then.
  const auto metadata = full_wav_metadata();
  {
    auto w = WavWriter::create(*BufferedFileOutput::create(path), {std::nullopt, 44100, 1, OutputSampleFormat::Int24});
    ASSERT_TRUE(w);
    // 1001 mono frames of 3 bytes are 3003 bytes.
    ASSERT_TRUE(w->write_samples(tone(1001, 1)));  // odd data: a pad byte before the chunks
    // Consumes the writer, so it has to be the last call on it.
    ASSERT_TRUE(std::move(*w).write_metadata(metadata));
  }
  const auto bytes = testing_tools::read_file(path);
  auto back = parser::read_wav_metadata(bytes);
  ASSERT_TRUE(back) << back.error().to_string();
  // Part by part, so that a difference names its chunk.
  EXPECT_EQ(back->info, metadata.info);
  EXPECT_EQ(back->sample, metadata.sample);
  EXPECT_EQ(back->instrument, metadata.instrument);
  EXPECT_EQ(back->cue_points, metadata.cue_points);
  EXPECT_EQ(back->adtl, metadata.adtl);
  EXPECT_EQ(back->bext, metadata.bext);
  EXPECT_EQ(back->ixml, metadata.ixml);
  EXPECT_EQ(back->id3, metadata.id3);
  EXPECT_EQ(back->unknown_chunks, metadata.unknown_chunks);
  // Independent tools must report 1001 frames too, which shows that the chunks after the sound
  // data are not taken for audio.
  EXPECT_EQ(run_tool("soxi -s " + quoted(path)), "1001");
  EXPECT_EQ(run_tool("ffprobe -v error -show_entries stream=duration_ts,sample_rate -of default=nw=1 " + quoted(path)),
            "sample_rate=44100\nduration_ts=1001");
}

TEST(AiffWriter, MetadataChunksReadBackAsWritten) {
  // Runs the same metadata through both container variants, the plain one with 16-bit samples and
  // the one with float samples, as the file extensions show.
  for (auto format : {OutputSampleFormat::Int16, OutputSampleFormat::Float32}) {
    const auto path = testing_tools::scratch_dir() / (format == OutputSampleFormat::Int16 ? "meta.aif" : "meta.aifc");
    const auto metadata = full_aiff_metadata();
    {
      auto w = AiffWriter::create(*BufferedFileOutput::create(path), 48000, 2, format);
      ASSERT_TRUE(w);
      // 777 frames of two channels, so 1554 values; the tools below count frames, not values.
      ASSERT_TRUE(w->write_samples(tone(777, 2)));
      ASSERT_TRUE(std::move(*w).finalize(metadata));
    }
    auto back = parser::read_aiff_metadata(testing_tools::read_file(path));
    ASSERT_TRUE(back) << back.error().to_string();
    // Compares the record as a whole, so one differing field in any part fails the check.
    EXPECT_EQ(*back, metadata);
    EXPECT_EQ(run_tool("soxi -s " + quoted(path)), "777");
    EXPECT_EQ(run_tool("ffprobe -v error -show_entries stream=duration_ts,channels -of default=nw=1 " + quoted(path)),
              "channels=2\nduration_ts=777");
  }
}

TEST(WavWriter, MetadataWithoutChunksGivesTheSameFileAsFinalize) {
  // Three 8-bit mono samples give three data bytes. The odd length makes the padding part of the
  // comparison as well.
  const auto samples = tone(3, 1);
  auto a = WavWriter::create(std::make_unique<MemoryOutput>(), {std::nullopt, 8000, 1, OutputSampleFormat::Int8});
  auto b = WavWriter::create(std::make_unique<MemoryOutput>(), {std::nullopt, 8000, 1, OutputSampleFormat::Int8});
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a->write_samples(samples) && b->write_samples(samples));
  // Has parts that are present but empty, which must leave no trace in the file, not even in its
  // size fields.
  parser::WavMetadata nothing;
  nothing.id3 = std::vector<uint8_t>{};
  nothing.info = parser::InfoChunk{};
  auto fa = std::move(*a).finalize();
  auto fb = std::move(*b).write_metadata(nothing);
  ASSERT_TRUE(fa && fb);
  // The finished writers hand back the output they were created with, so casting to MemoryOutput
  // is valid.
  EXPECT_EQ(static_cast<MemoryOutput&>(**fa).bytes(), static_cast<MemoryOutput&>(**fb).bytes());

  auto c = AiffWriter::create(std::make_unique<MemoryOutput>(), 8000, 1, OutputSampleFormat::Int8);
  auto d = AiffWriter::create(std::make_unique<MemoryOutput>(), 8000, 1, OutputSampleFormat::Int8);
  ASSERT_TRUE(c && d);
  ASSERT_TRUE(c->write_samples(samples) && d->write_samples(samples));
  auto fc = std::move(*c).finalize();
  // Here the AIFF side gets a default record, which must match the call without metadata.
  auto fd = std::move(*d).finalize(parser::AiffMetadata{});
  ASSERT_TRUE(fc && fd);
  EXPECT_EQ(static_cast<MemoryOutput&>(**fc).bytes(), static_cast<MemoryOutput&>(**fd).bytes());
}

TEST(WavWriter, RiffSizeCountsTheMetadata) {
  auto w = WavWriter::create(std::make_unique<MemoryOutput>(), {std::nullopt, 8000, 1, OutputSampleFormat::Int16});
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->write_samples(tone(2, 1)));
  parser::WavMetadata m;
  m.ixml = "abc";  // 8 + 3 + pad
  auto out = std::move(*w).write_metadata(m);
  ASSERT_TRUE(out);
  const auto& b = static_cast<MemoryOutput&>(**out).bytes();
  // 44 header bytes, two 16-bit samples and the 12-byte chunk.
  ASSERT_EQ(b.size(), 44u + 4u + 12u);
  // The lowest byte of the RIFF size, enough because the value is below 256: 52 is the file length
  // of 60 minus the first 8 bytes. The data size at 40 must stay 4, or the chunk would be played
  // as sound.
  EXPECT_EQ(b[4], 36 + 4 + 12);
  EXPECT_EQ(b[40], 4);
}

// A converted file keeps its markers on the sound they mark: clicks at the cue
// positions of a 44.1 kHz source are at the rescaled cue positions of the 48 kHz
// file, and the file holds round(ratio x frames) frames.
TEST(WavWriter, ResampledCuesStayOnTheirSound) {
  const size_t frames = 44100;
  // The first and last frames are included because rounding or a lost tail would show there. 441
  // maps to exactly 480 and 22050 to 24000, while 44099 maps to about 47998.91 and so to 47999,
  // the last output frame.
  const std::vector<uint32_t> clicks = {0, 441, 22050, 44099};
  std::vector<float> source(frames, 0.0f);
  parser::WavMetadata metadata;
  metadata.cue_points = std::vector<parser::CuePoint>{};
  for (uint32_t i = 0; i < clicks.size(); ++i) {
    source[clicks[i]] = 0.9f;
    // Cue IDs start at 1, and the click's frame goes into both the position and the sample offset.
    metadata.cue_points->push_back({i + 1, clicks[i], {'d', 'a', 't', 'a'}, 0, 0, clicks[i]});
  }
  EncodeJob job;
  job.sample_rate = 48000;
  auto pipeline = convert::ConversionPipeline::create(job, 44100, 1);
  ASSERT_TRUE(pipeline);
  const double ratio = 48000.0 / 44100.0;
  // The pipeline is given samples only, so the cues have to be moved separately by the same ratio.
  rescale_wav_metadata_positions(metadata, ratio);

  const auto path = testing_tools::scratch_dir() / "resampled-cues.wav";
  auto w = WavWriter::create(*BufferedFileOutput::create(path), {std::nullopt, 48000, 1, OutputSampleFormat::Float32});
  ASSERT_TRUE(w);
  std::vector<float> written;
  // 44100 is 43 blocks of 1024 and a last one of 68, hence the `min`. What comes out is collected
  // in `written`, since the number of frames returned need not match the input block.
  for (size_t off = 0; off < frames; off += 1024) {
    auto block = pipeline->process(std::span<const float>(source).subspan(off, std::min<size_t>(1024, frames - off)));
    ASSERT_TRUE(block);
    ASSERT_TRUE(w->write_samples(*block));
    written.insert(written.end(), block->begin(), block->end());
  }
  // The flushed frames belong to the 48000 expected below and must be written before
  // `write_metadata` gives up the writer.
  auto tail = pipeline->flush();
  ASSERT_TRUE(tail);
  ASSERT_TRUE(w->write_samples(*tail));
  written.insert(written.end(), tail->begin(), tail->end());
  ASSERT_TRUE(std::move(*w).write_metadata(metadata));

  EXPECT_EQ(run_tool("soxi -s " + quoted(path)), "48000");
  auto back = parser::read_wav_metadata(testing_tools::read_file(path));
  ASSERT_TRUE(back);
  ASSERT_TRUE(back->cue_points);
  ASSERT_EQ(written.size(), 48000u);
  for (const auto& cue : *back->cue_points) {
    // Uses the cue as read back from the file, so rescaling, writing and parsing are covered
    // together.
    const size_t at = cue.sample_offset;
    ASSERT_LT(at, written.size());
    // The click's peak is at the cue, and clearly above its neighbours.
    const float before = at > 0 ? written[at - 1] : 0.0f;
    // A neighbour outside the file counts as silence, which lets the cues on frames 0 and 47999 be
    // checked like the others.
    const float after = at + 1 < written.size() ? written[at + 1] : 0.0f;
    // The margin of 0.05 rules out a flat or shifted peak: a cue one frame off would sit on a
    // lower neighbour and fail one of the two checks.
    EXPECT_GT(written[at], before + 0.05f) << "cue " << cue.id << " at " << at;
    EXPECT_GT(written[at], after + 0.05f) << "cue " << cue.id << " at " << at;
  }
}

}  // namespace
}  // namespace audio_core::encoder
