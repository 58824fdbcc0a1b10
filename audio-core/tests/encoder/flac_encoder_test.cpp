// FLAC output: sample scaling, the metadata block rules, and files checked by
// the reference tools (flac -t and -d, metaflac) and read back by our reader.
#include "encoder/flac/flac_encoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "audio_log.h"
#include "decoder/compressed/whole_file.h"
#include "encoded_fixtures.h"
#include "encoder/encode_to_bytes.h"
#include "encoder/flac/flac_metadata.h"
#include "parser/aiff_chunks.h"
#include "parser/wav_chunks.h"

namespace audio_core::encoder {
namespace {

using namespace testing_tools;

// Reads the 36-bit total sample count from STREAMINFO, which must be the first metadata block. The
// 4-byte "fLaC" marker and the 4-byte block header put its payload at byte 8; the count starts in
// the low four bits of byte 21 and runs on big-endian through byte 25. The caller must pass at
// least 26 bytes. The count is per channel, so it compares with frames, not with interleaved
// values.
uint64_t streaminfo_total(const std::vector<uint8_t>& b) {
  uint64_t v = b[21] & 0x0F;
  for (int i = 22; i < 26; ++i) v = (v << 8) | b[static_cast<size_t>(i)];
  return v;
}

TEST(FlacSample, ScalesRoundsAndClampsPerDepth) {
  struct Case {
    float x;
    uint16_t bits;
    int32_t want;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // At 16 bits 1.0 scales to 32768 and is clamped to 32767, while -1.0 fits exactly. The 0.5 /
  // 32768 rows land on plus and minus one half and show that ties round away from zero. NaN
  // becomes silence instead of reaching an integer cast.
  for (const auto& c : std::vector<Case>{{1.0f, 16, 32767},
                                         {-1.0f, 16, -32768},
                                         {0.5f / 32768, 16, 1},
                                         {-0.5f / 32768, 16, -1},
                                         {1.0f, 24, 8388607},
                                         {-1.0f, 24, -8388608},
                                         {2.0f, 8, 127},
                                         {nan, 16, 0}})
    EXPECT_EQ(flac_sample(c.x, c.bits), c.want) << c.x << " at " << c.bits;
}

TEST(FlacParams, RefusedBeforeEncoding) {
  struct Case {
    FlacEncoderConfig config;
    const char* text;
  };
  // Each row breaks one parameter and keeps the other three valid, so the text can come only from
  // the check for that parameter. The messages are compared whole, including the offending number
  // at the end.
  for (const auto& c : std::vector<Case>{
           {{44100, 2, 32, 5}, "未対応フォーマット: FLAC は 32 bit をサポートしていません（8, 16, 24 bit のみ）"},
           {{44100, 9, 16, 5}, "無効なパラメータ: チャンネル数は 1-8 である必要があります: 9"},
           {{44100, 2, 16, 9}, "無効なパラメータ: 圧縮レベルは 0-8 である必要があります: 9"},
           {{0, 2, 16, 5}, "無効なパラメータ: サンプルレートは 1〜655,350 Hz である必要があります: 0"}}) {
    auto r = check_flac_params(c.config);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), c.text);
  }
}

TEST(FlacEncoder, CountsFramesAndDropsAPartialOne) {
  const auto s = test_signal(10000, 2, 44100);
  std::vector<float> odd(s.begin(), s.end());
  // 10000 stereo frames are 20000 values; this makes 20001. The lone left value has no right
  // partner, so the encoder must still count 10000 frames.
  odd.push_back(0.25f);
  auto bytes = encode_flac_file(odd, {44100, 2, 16, 5}, {});
  ASSERT_TRUE(bytes);
  EXPECT_EQ(streaminfo_total(*bytes), 10000u);
  auto empty = encode_flac_file({}, {44100, 2, 16, 5}, {});
  ASSERT_TRUE(empty);
  // Empty input is not an error: it gives a file with a total of 0 that flac -t still accepts.
  EXPECT_EQ(streaminfo_total(*empty), 0u);
  EXPECT_EQ(run_tool("flac -s -t " + quoted(write_bytes("empty.flac", *empty)) + " && echo ok"), "ok");
}

TEST(FlacEncoder, WritesNoTemporaryFile) {
  const auto dir = scratch_dir() / "tmpdir-watch";
  std::filesystem::create_directories(dir);
  const char* old = std::getenv("TMPDIR");
  // Copied before setenv runs, because the pointer from getenv may not survive a change to the
  // environment.
  const std::string saved = old ? old : "";
  ::setenv("TMPDIR", dir.c_str(), 1);
  auto bytes = encode_flac_file(test_signal(5000, 1, 48000), {48000, 1, 16, 5}, {});
  // Restored before the first ASSERT, which would leave the test early and keep the changed TMPDIR
  // for later tests. Testing `old` rather than `saved` tells an unset variable from one set to an
  // empty string.
  old ? ::setenv("TMPDIR", saved.c_str(), 1) : ::unsetenv("TMPDIR");
  ASSERT_TRUE(bytes);
  EXPECT_TRUE(std::filesystem::is_empty(dir));
}

// A minimal block list: STREAMINFO at its fixed 34 bytes, then padding of the given payload size.
// The contents stay zero because the test looks only at block order and sizes.
FlacBlockList blocks_with_padding(size_t padding) {
  FlacBlockList list;
  list.blocks.push_back({kFlacStreamInfo, std::vector<uint8_t>(34)});
  list.blocks.push_back({kFlacPadding, std::vector<uint8_t>(padding)});
  return list;
}

TEST(FlacBlocks, CommentTakesRoomFromPadding) {
  parser::AudioMetadata m;
  m.title = "x";
  // Measured from the same metadata the loop inserts, so the cases hold whatever the length of the
  // vendor string.
  const size_t l = build_flac_vorbis_comment(m).size();
  struct Case {
    size_t padding;
    std::optional<size_t> kept;
  };
  // A new comment block costs its payload of l bytes plus a 4-byte block header, all taken from
  // the padding. From l + 100 that leaves 96, and from l + 9 it leaves 5. From l + 8 only 4 would
  // remain, and there the padding block is expected to disappear.
  for (const auto& c : std::vector<Case>{{l + 8, std::nullopt}, {l + 9, 5}, {l + 100, 96}}) {
    auto list = blocks_with_padding(c.padding);
    set_flac_vorbis_comment(list, build_flac_vorbis_comment(m));
    ASSERT_GE(list.blocks.size(), 2u);
    // The comment goes between STREAMINFO, which FLAC requires to come first, and whatever padding
    // is left.
    EXPECT_EQ(list.blocks[1].type, kFlacVorbisComment);
    if (c.kept) {
      ASSERT_EQ(list.blocks.size(), 3u);
      EXPECT_EQ(list.blocks[2].payload.size(), *c.kept);
    } else {
      EXPECT_EQ(list.blocks.size(), 2u);
    }
  }
}

TEST(FlacBlocks, VorbisCommentLayout) {
  parser::AudioMetadata m;
  m.track_total = 12;
  // A total without a track number writes no comment, so only the vendor length, the 25-byte
  // vendor string and the comment count remain: 33 bytes.
  EXPECT_EQ(build_flac_vorbis_comment(m).size(), 4 + 25 + 4u);  // vendor, no comments
  m.track_number = 3;
  m.bpm = 92.5f;
  const auto c = build_flac_vorbis_comment(m);
  const std::string text(c.begin(), c.end());
  EXPECT_NE(text.find("audio-core (FLAC encoder)"), std::string::npos);
  EXPECT_NE(text.find("TRACKNUMBER=3/12"), std::string::npos);
  EXPECT_NE(text.find("BPM=92.5"), std::string::npos);
}

TEST(FlacBlocks, MarkerNamesArePaddedToEvenLengths) {
  parser::AiffMetadata aiff;
  // A name is stored as a length byte plus its text, padded to an even size: "abc" takes 4 bytes,
  // "abcd" takes 5 and one pad byte. The 300-character name is cut to 255, the most a length byte
  // can state, which gives 256. The id and position add 6 bytes to each marker.
  aiff.markers = std::vector<parser::AiffMarker>{{1, 10, "abc"}, {2, 20, "abcd"}, {3, 30, std::string(300, 'n')}};
  const auto payloads = flac_aiff_payloads(aiff);
  ASSERT_EQ(payloads.size(), 1u);
  // "aiff" + "MARK" + size + count + (6 + 4) + (6 + 6) + (6 + 256)
  EXPECT_EQ(payloads[0].size(), 4 + 8 + 2 + 10 + 12 + 262u);
  const auto& p = payloads[0];
  // The big-endian chunk size follows "aiff" and "MARK" and covers only what comes after itself:
  // 286 of the 298 payload bytes.
  EXPECT_EQ((uint32_t{p[8]} << 24) | (uint32_t{p[9]} << 16) | (uint32_t{p[10]} << 8) | p[11], 2 + 10 + 12 + 262u);
}

TEST(FlacBlocks, NothingToCarryLeavesTheBytes) {
  parser::WavMetadata wav;
  wav.ixml = "<x/>";
  wav.sample = parser::SampleChunk{};  // no loops, unity note 0
  EXPECT_TRUE(flac_riff_payloads(wav).empty());
  // Just the marker and an empty block header with the last-block flag set. With nothing to
  // append, even this stub must come back unchanged.
  const std::vector<uint8_t> bytes = {'f', 'L', 'a', 'C', 0x80, 0, 0, 0};
  auto same = append_flac_riff_blocks(bytes, wav);
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, bytes);
  parser::WavMetadata with_inst;
  // A default instrument chunk does count as something to carry, so the call has to work on the
  // stream and must fail on bytes that do not start with "fLaC".
  with_inst.instrument = parser::InstChunk{};
  EXPECT_FALSE(append_flac_riff_blocks(std::vector<uint8_t>{'R', 'I', 'F', 'F'}, with_inst));
}

// Every channel count, rate and depth: flac -t passes, flac -d gives back our
// integers exactly, and our reader returns the same frame count.
TEST(FlacReference, BitExactThroughFlacDecoder) {
  for (uint16_t channels : {1, 2})
    for (uint32_t rate : {44100u, 48000u})
      for (auto format : {OutputSampleFormat::Int16, OutputSampleFormat::Int24}) {
        const uint16_t bits = format == OutputSampleFormat::Int24 ? 24 : 16;
        const size_t frames = rate + 123;
        const auto src = test_signal(frames, channels, rate);
        EncodeJob job;
        job.format = OutputFormat::Flac;
        job.sample_format = format;
        auto bytes = encode_to_bytes(src, rate, channels, job);
        ASSERT_TRUE(bytes) << bytes.error().to_string();
        const std::string name = "ref-" + std::to_string(channels) + "-" + std::to_string(rate) + "-" +
                                 std::to_string(bits);
        const auto path = write_bytes(name + ".flac", *bytes);
        EXPECT_EQ(run_tool("flac -s -t " + quoted(path) + " && echo ok"), "ok") << name;
        const auto raw = scratch_dir() / (name + ".raw");
        // Raw output has no header, so sample i starts at byte i * width. The -f option overwrites
        // a file left by an earlier run.
        run_tool("flac -s -d -f --force-raw-format --endian=little --sign=signed -o " + quoted(raw) + " " +
                 quoted(path));
        const auto decoded = read_file(raw);
        const size_t width = bits / 8;
        ASSERT_EQ(decoded.size(), src.size() * width) << name;
        // Counted rather than asserted per sample, so a broken encode gives one failure line
        // instead of thousands.
        size_t mismatches = 0;
        for (size_t i = 0; i < src.size(); ++i) {
          int32_t v = 0;
          for (size_t k = 0; k < width; ++k) v |= int32_t{decoded[i * width + k]} << (8 * k);
          // Sign-extends the assembled value: the 16-bit bytes FF FF give 0x0000FFFF, which
          // shifted up 16 and back down becomes -1. At 24 bits the shift is 8.
          v = (v << (32 - bits)) >> (32 - bits);
          if (v != flac_sample(src[i], bits)) ++mismatches;
        }
        EXPECT_EQ(mismatches, 0u) << name;
        auto ours = decoder::decode_whole_file(*bytes);
        ASSERT_TRUE(ours) << name;
        EXPECT_EQ(ours->samples.size(), src.size()) << name;
      }
}

parser::AudioMetadata tag_fixture() {
  parser::AudioMetadata m;
  m.title = "タイトル <img src=x onerror=alert(1)>";
  m.artist = "Sigur Rós";
  // Set but empty, which differs from unset: the tag must be written as "ALBUM=" and not be left
  // out.
  m.album = "";
  m.comment = "line one\nline two";
  m.creation_date = "2024-05-06";
  m.genre = "Ambient";
  m.track_number = 7;
  m.track_total = 12;
  return m;
}

TEST(FlacReference, TagsReadByMetaflacAndFfprobe) {
  EncodeJob job;
  job.format = OutputFormat::Flac;
  job.metadata = tag_fixture();
  auto bytes = encode_to_bytes(test_signal(4410, 2, 44100), 44100, 2, job);
  ASSERT_TRUE(bytes);
  const auto path = write_bytes("tags.flac", *bytes);
  EXPECT_EQ(run_tool("flac -s -t " + quoted(path) + " && echo ok"), "ok");
  // Fixes the order of the tags as well as their values. The creation date comes out as DATE, the
  // track number and total share one tag, and the newline inside the comment survives.
  EXPECT_EQ(run_tool("metaflac --export-tags-to=- " + quoted(path)),
            "TITLE=タイトル <img src=x onerror=alert(1)>\nARTIST=Sigur Rós\nALBUM=\nDATE=2024-05-06\n"
            "COMMENT=line one\nline two\nGENRE=Ambient\nTRACKNUMBER=7/12");
  EXPECT_EQ(run_tool("ffprobe -v error -show_entries format_tags=artist -of default=nw=1:nk=1 " + quoted(path)),
            "Sigur Rós");
}

TEST(FlacReference, CarriedChunksComeBackThroughOurReader) {
  parser::WavMetadata wav;
  wav.sample = parser::SampleChunk{};
  wav.sample->midi_unity_note = 60;
  wav.sample->loops = {{1000, 2000, 0}};
  wav.instrument = parser::InstChunk{60, -3, 2, 10, 100, 1, 127};
  wav.cue_points = std::vector<parser::CuePoint>{{1, 500, {'d', 'a', 't', 'a'}, 0, 0, 500}};
  wav.bext = parser::BextChunk{};
  wav.bext->description = "説明";
  wav.bext->originator = "tarn";
  wav.bext->time_reference = 1234567;
  wav.bext->version = 1;
  wav.bext->coding_history = "A=PCM,F=44100\r\n";
  EncodeJob job;
  job.format = OutputFormat::Flac;
  job.source_format = OutputFormat::Wav;
  job.wav_metadata = wav;
  auto bytes = encode_to_bytes(test_signal(4410, 2, 44100), 44100, 2, job);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(run_tool("flac -s -t " + quoted(write_bytes("riff.flac", *bytes)) + " && echo ok"), "ok");
  auto back = parser::read_flac_riff_chunks(*bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->sample, wav.sample);
  EXPECT_EQ(back->instrument, wav.instrument);
  EXPECT_EQ(back->cue_points, wav.cue_points);
  // The description holds multi-byte text, the coding history must keep its CR LF, and the time
  // reference is too large for 16 bits.
  ASSERT_TRUE(back->bext);
  EXPECT_EQ(back->bext->description, "説明");
  EXPECT_EQ(back->bext->time_reference, 1234567u);
  EXPECT_EQ(back->bext->coding_history, "A=PCM,F=44100\r\n");

  parser::AiffMetadata aiff;
  aiff.markers = std::vector<parser::AiffMarker>{{1, 100, "start"}, {2, 4000, "終わり"}};
  aiff.instrument = parser::AiffInstrument{60, -5, 0, 127, 1, 127, -6, parser::AiffLoop{1, 1, 2}, std::nullopt};
  // The same job is reused, so the WAV metadata is cleared and the source format switched; the
  // second file then carries AIFF chunks only.
  job.source_format = OutputFormat::Aiff;
  job.wav_metadata.reset();
  job.aiff_metadata = aiff;
  bytes = encode_to_bytes(test_signal(4410, 2, 44100), 44100, 2, job);
  ASSERT_TRUE(bytes);
  auto aiff_back = parser::read_flac_aiff_chunks(*bytes);
  ASSERT_TRUE(aiff_back);
  EXPECT_EQ(aiff_back->markers, aiff.markers);
  EXPECT_EQ(aiff_back->instrument, aiff.instrument);
}

// Function-local static storage, so that the plain function used as log hook can reach the list
// without captured state. It outlives each test, and a test that reads it must clear it first.
std::vector<std::string>& warnings() {
  static std::vector<std::string> w;
  return w;
}
void keep_warnings(LogLevel level, std::string_view, std::string_view message) {
  // Copies the text into an owned string, since the view need not stay valid after the hook
  // returns.
  if (level == LogLevel::Warn) warnings().emplace_back(message);
}

TEST(FlacReference, OversizedChunkIsLeftOutAndTheFileStaysValid) {
  warnings().clear();
  set_log_hook(&keep_warnings);
  parser::WavMetadata wav;
  wav.sample = parser::SampleChunk{};
  wav.sample->loops = {{10, 20, 0}};
  // 16 << 20 is 16777216, already one more than the largest 24-bit length, before the rest of the
  // chunk is added.
  wav.sample->sampler_data.assign(16u << 20, 0x5A);  // the block would need a 25-bit length
  // Small enough to fit, so the test can show that only the oversized chunk is dropped.
  wav.instrument = parser::InstChunk{60, 0, 0, 0, 127, 0, 127};
  EncodeJob job;
  job.format = OutputFormat::Flac;
  job.source_format = OutputFormat::Wav;
  job.wav_metadata = std::move(wav);
  auto bytes = encode_to_bytes(test_signal(4410, 1, 44100), 44100, 1, job);
  ASSERT_TRUE(bytes);
  EXPECT_LT(bytes->size(), 1u << 20);
  EXPECT_EQ(run_tool("flac -s -t " + quoted(write_bytes("oversized.flac", *bytes)) + " && echo ok"), "ok");
  // Unhooked before the file is read back, so the single expected warning must come from the
  // encoding and not from the reader.
  set_log_hook(nullptr);
  auto back = parser::read_flac_riff_chunks(*bytes);
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->sample);
  EXPECT_TRUE(back->instrument);
  ASSERT_EQ(warnings().size(), 1u);
  EXPECT_NE(warnings()[0].find("24 bit"), std::string::npos);
}

}  // namespace
}  // namespace audio_core::encoder
