// Compressed files through the playback feeder: every sample format the
// allowed decoders hand over (FLAC's 16- and 32-bit integers, the float
// planes of MP3, AAC and Vorbis) plays sample for sample as our compressed
// reader decodes it, and a seek lands on the requested file frame.
#include "compressed/fixtures.h"
#include "decoder/compressed/compressed_reader.h"
#include "parser/header_parser.h"
#include "playback_fixture.h"

namespace playback_test {
namespace {

struct Decoded {
  LoadRequest request;
  std::vector<float> stereo;  // the reader's frames as the 2-channel output carries them
};

Decoded decode(const std::string& path, const std::string& type) {
  auto header = audio_core::parser::parse_header_from_path(path);
  EXPECT_TRUE(header);
  auto reader = audio_core::decoder::CompressedReader::open(path, *header);
  EXPECT_TRUE(reader);
  const uint64_t ch = reader->channels();
  std::vector<float> all, block(4096 * ch);
  for (;;) {
    auto got = reader->read_frames(block);
    if (!got || *got == 0) break;
    all.insert(all.end(), block.begin(), block.begin() + static_cast<ptrdiff_t>(*got * ch));
  }
  Decoded d;
  d.request = {path, playback_file_type(type), header->encoding, header->total_samples,
               0,    header->sample_rate,      header->channels, header->bit_depth,
               false};
  if (ch == 2) {
    d.stereo = std::move(all);
  } else {
    for (float x : all) d.stereo.insert(d.stereo.end(), {x, x});  // mono feeds both fronts
  }
  return d;
}

MemoryOutput cd_rate_output() {
  MemoryOutput::Device d;
  d.info = {"Memory:cd", "CD rate", 2, {44100}, true};
  d.sample_rate = 44100;
  return MemoryOutput({d});
}

struct Case {
  const char* fixture;
  const char* type;
};
const Case kCases[] = {{"flac.flac", "flac"}, {"s24.flac", "flac"}, {"lame.mp3", "mp3"},   {"mono.mp3", "mp3"},
                       {"ffmpeg.mp3", "mp3"}, {"aac.m4a", "m4a"},   {"aac.aac", "aac"},    {"vorbis.ogg", "ogg"}};

// An MP3 whose encoder tag carries FFmpeg's encoder text loads with the frame
// count FFmpeg itself decodes from it (the engine then plays exactly those
// frames, as the test below shows for every case).
TEST(CompressedFeeder, AnFfmpegMadeMp3LoadsTheFramesFfmpegDecodes) {
  const std::string& path = compressed_test::fixture("ffmpeg.mp3");
  const Decoded d = decode(path, "mp3");
  EXPECT_EQ(d.request.total_file_frames, compressed_test::ffmpeg_decode(path).size() / 2);
  EXPECT_EQ(d.request.total_file_frames, compressed_test::kSourceFrames);
}

TEST(CompressedFeeder, EveryDecodedSampleFormatPlaysAsTheReaderDecodesIt) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.fixture);
    const Decoded d = decode(compressed_test::fixture(c.fixture), c.type);
    ASSERT_EQ(d.stereo.size(), 2 * d.request.total_file_frames);
    MemoryOutput out = cd_rate_output();
    Events events;
    auto engine = std::move(*open_output_device(out, std::nullopt, events.sink(), nullptr));
    ASSERT_TRUE(engine_load(*engine, d.request, false));
    ASSERT_TRUE(engine_play(*engine, std::nullopt));
    const auto rendered = play_to_end(out, *engine);
    ASSERT_GE(rendered.size(), d.stereo.size());
    for (size_t i = 0; i < d.stereo.size(); ++i) ASSERT_EQ(rendered[i], d.stereo[i]) << "sample " << i;
    ASSERT_TRUE(events.wait_for([](const auto& all) {
      return !all.empty() && all.back().kind == PlaybackEvent::Kind::Stopped &&
             all.back().reason.kind == StopReason::Kind::EndOfFile;
    }));
  }
}

TEST(CompressedFeeder, SeekLandsOnTheRequestedFileFrame) {
  for (const Case& c :
       {Case{"lame.mp3", "mp3"}, Case{"aac.m4a", "m4a"}, Case{"flac.flac", "flac"}, Case{"vorbis.ogg", "ogg"}}) {
    SCOPED_TRACE(c.fixture);
    const Decoded d = decode(compressed_test::fixture(c.fixture), c.type);
    MemoryOutput out = cd_rate_output();
    Events events;
    auto engine = std::move(*open_output_device(out, std::nullopt, events.sink(), nullptr));
    ASSERT_TRUE(engine_load(*engine, d.request, false));
    ASSERT_TRUE(engine_play(*engine, std::nullopt));
    pull_ready(out, 4096);
    // Backwards after forwards: both directions of the reader's skip.
    for (uint64_t target : {uint64_t{50000}, uint64_t{12345}}) {
      ASSERT_TRUE(engine_seek(*engine, target));
      std::vector<float> heard;
      while (heard.size() < 2 * 2048) {
        auto b = pull_ready(out, 512);
        heard.insert(heard.end(), b.begin(), b.end());
      }
      // The first sample block that is not the post-seek silence.
      size_t first = 0;
      while (first < heard.size() && heard[first] == 0.0f) ++first;
      first -= first % 2;
      // Where in the decoded file these frames sit: the requested frame, give or take one.
      int best = -99;
      for (int off = -1; off <= 1 && best == -99; ++off) {
        bool same = true;
        for (size_t i = 0; i < 512 && same; ++i) same = heard[first + i] == d.stereo[2 * (target + off) + i];
        if (same) best = off;
      }
      EXPECT_NE(best, -99) << "the seek to " << target << " landed elsewhere";
      EXPECT_EQ(best, 0);
    }
  }
}

}  // namespace
}  // namespace playback_test
