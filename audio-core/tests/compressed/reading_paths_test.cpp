// The compressed reading paths against each other and against independent
// references: the header from a path and from memory, the streaming reader
// and whole-file decoding all agree on the frames the encoder was given.
#include <gtest/gtest.h>

#include <cmath>

#include "decoder/compressed/compressed_reader.h"
#include "decoder/compressed/whole_file.h"
#include "fixtures.h"
#include "parser/compressed/in_memory_header.h"
#include "parser/compressed/path_header.h"
#include "parser/header_parser.h"

namespace {

using namespace compressed_test;
using audio_core::decoder::CompressedReader;
using audio_core::decoder::decode_whole_file;
using audio_core::parser::AudioHeader;
using audio_core::parser::compressed::parse_compressed_header;
using audio_core::parser::compressed::parse_header_from_bytes;

// Parses the file at the path with its true size and a modified time of 0. A failed parse is
// recorded with the path and the error, but the caller still gets a default header, so its later
// checks run on empty values instead of stopping here.
AudioHeader header_of(const std::string& path) {
  auto h = parse_compressed_header(path, read_file(path).size(), 0);
  EXPECT_TRUE(h.has_value()) << path << ": " << (h ? "" : h.error().to_string());
  return h.value_or(AudioHeader{});
}

// Pulls the whole stream through the reader in blocks of `block_frames` and joins the pieces. Its
// expectations do not stop the test: a failed open gives an empty vector, and a failed read gives
// what came before it. The closing checks tie the returned length to the reader's own counts.
std::vector<float> read_all(const std::string& path, const AudioHeader& header, size_t block_frames) {
  auto reader = CompressedReader::open(path, header);
  EXPECT_TRUE(reader.has_value()) << (reader ? "" : reader.error().to_string());
  if (!reader) return {};
  // The reader fills interleaved floats, so the block needs one float per channel and frame: 4096
  // stereo frames take 8192 floats.
  std::vector<float> out, block(block_frames * reader->channels());
  for (;;) {
    auto n = reader->read_frames(block);
    EXPECT_TRUE(n.has_value());
    // Zero frames marks the end of the stream. The error state is tested first, because the count
    // exists only when the read succeeded.
    if (!n || *n == 0) break;
    // The count is in frames, so it is scaled by the channels. Just the filled front of the block
    // is copied; after a short read the rest still holds samples of an earlier one.
    out.insert(out.end(), block.begin(), block.begin() + static_cast<long>(*n * reader->channels()));
  }
  // Both counts are taken after trimming. The first compares what arrived here with the reader's
  // plan, the second compares the reader's running count with the same plan.
  EXPECT_EQ(out.size() / reader->channels(), reader->trimmed_frames());
  EXPECT_EQ(reader->delivered_frames(), reader->trimmed_frames());
  return out;
}

// What one fixture's header should say. The texts are compared with the names of the file type and
// encoding.
struct Expected {
  const char* name;
  const char* file_type;
  const char* encoding;
  // 0 for the lossy formats. The 0 in the flac.oga row is not compared, since that file is checked
  // against 16 by name.
  uint16_t bit_depth;
  uint64_t frames;  // 0: from ffprobe's packet count (ADTS, MP3 without a trusted encoder tag)
};

// Shared by the header, reader and whole-file tests, so a new row runs through all of them. A row
// has to be 44.1 kHz and mono or stereo: the duration check divides by 44100 and the channel mask
// check knows just those two layouts. An MP3 row with 0 frames must also have 1152 frames per
// packet.
const Expected kFixtures[] = {
    {"flac.flac", "flac", "flac", 16, kSourceFrames},
    {"s24.flac", "flac", "flac", 24, kSourceFrames},
    {"flac.oga", "ogg", "flac", 0, kSourceFrames},
    {"vorbis.ogg", "ogg", "vorbis", 0, kSourceFrames},
    {"lame.mp3", "mp3", "mp3", 0, kSourceFrames},
    {"id3.mp3", "mp3", "mp3", 0, kSourceFrames},
    {"aac.m4a", "m4a", "aac", 0, kSourceFrames},
    {"aac.aac", "aac", "aac", 0, 0},
    {"id3.aac", "aac", "aac", 0, 0},
    {"notag.mp3", "mp3", "mp3", 0, 0},
    {"mono.mp3", "mp3", "mp3", 0, kSourceFrames},
    {"ffmpeg.mp3", "mp3", "mp3", 0, kSourceFrames},
    {"ffmpeg_mono.mp3", "mp3", "mp3", 0, kSourceFrames},
    {"badcrc.mp3", "mp3", "mp3", 0, 0},
};

// Takes rate and channels from ffprobe and the length from the source or the packet count, so the
// parser is not measured against itself. The in-memory parser is then held to the path parser's
// result.
TEST(CompressedHeader, EveryFixtureAgreesWithFfprobeAndItsSource) {
  for (const Expected& e : kFixtures) {
    SCOPED_TRACE(e.name);
    const std::string& path = fixture(e.name);
    const AudioHeader h = header_of(path);
    EXPECT_EQ(audio_core::file_type_text(h.file_type), e.file_type);
    EXPECT_EQ(audio_core::encoding_text(h.encoding), e.encoding);
    EXPECT_EQ(std::to_string(h.sample_rate), ffprobe_stream(path, "sample_rate"));
    EXPECT_EQ(std::to_string(h.channels), ffprobe_stream(path, "channels"));
    // The bits are speaker positions: 0x4 is front centre for mono, 0x3 is front left (0x1) plus
    // front right (0x2) for stereo.
    EXPECT_EQ(h.channel_mask, h.channels == 1 ? 0x4u : 0x3u);
    if (std::string(e.name) == "flac.oga") {
      EXPECT_EQ(h.bit_depth, 16);  // Ogg FLAC states its bits too
    } else {
      EXPECT_EQ(h.bit_depth, e.bit_depth);
    }
    // ADTS states no priming: the default 2048 frames come off. An MP3
    // without a trusted encoder tag is not trimmed.
    const uint64_t packets = e.frames != 0 ? 0 : std::stoull(ffprobe_stream(path, "nb_read_packets"));
    // With 100 packets, an ADTS file should give 100 * 1024 - 2048 = 100352 frames and an MP3 100
    // * 1152 = 115200.
    const uint64_t frames = e.frames != 0                       ? e.frames
                            : std::string(e.file_type) == "aac" ? packets * 1024 - 2048
                                                                : packets * 1152;
    EXPECT_EQ(h.total_samples, frames);
    EXPECT_DOUBLE_EQ(h.duration, static_cast<double>(frames) / 44100.0);
    ASSERT_TRUE(h.bit_rate.has_value());
    // Whole kbit/s, with the fraction cut off, from the size of the entire file, so tags and
    // pictures count too. A file of 40,100 bytes lasting 2 s gives 160.4, stored as 160.
    EXPECT_EQ(*h.bit_rate, static_cast<uint32_t>(read_file(path).size() * 8.0 / h.duration / 1000.0));

    auto from_memory = parse_header_from_bytes(read_file(path));
    ASSERT_TRUE(from_memory.has_value()) << from_memory.error().to_string();
    EXPECT_EQ(from_memory->total_samples, h.total_samples);
    EXPECT_EQ(from_memory->sample_rate, h.sample_rate);
    EXPECT_EQ(from_memory->channels, h.channels);
    EXPECT_TRUE(from_memory->chunks.empty());
  }
}

// Checks that the general entry point gives the same header as the compressed parser called
// directly, and passes on its refusal of Opus unchanged.
TEST(CompressedHeader, PathEntryPointReadsCompressedFilesHere) {
  for (const Expected& e : kFixtures) {
    const std::string& path = fixture(e.name);
    auto from_path = audio_core::parser::parse_header_from_path(path);
    ASSERT_TRUE(from_path.has_value()) << e.name << ": " << from_path.error().to_string();
    EXPECT_EQ(from_path->file_size, read_file(path).size());
    EXPECT_GT(from_path->modified_at, 0u);
    // The direct parser is handed the size and time that the entry point found, because both are
    // part of the compared header. With other values the two would differ even if the parsing
    // agreed.
    EXPECT_EQ(*from_path, parse_compressed_header(path, from_path->file_size, from_path->modified_at).value())
        << e.name;
  }
  auto opus = audio_core::parser::parse_header_from_path(fixture("opus.opus"));
  ASSERT_FALSE(opus.has_value());
  EXPECT_EQ(opus.error().to_string(), "未対応フォーマット: Ogg Opus は現在サポートされていません");
}

// Covers tags and loop points read from several containers, then the exact error texts, from
// unsupported and tiny input to noise and a missing file.
TEST(CompressedHeader, TagsLoopsAndRefusals) {
  const AudioHeader foreign = header_of(fixture("foreign.flac"));
  EXPECT_EQ(foreign.loop_start_sample, 1000u);
  EXPECT_EQ(foreign.loop_end_sample, 9000u);
  EXPECT_EQ(header_of(fixture("id3.mp3")).metadata->title, "Tone Title");
  EXPECT_EQ(header_of(fixture("tags.m4a")).metadata->artist, "M4A Artist");
  EXPECT_EQ(header_of(fixture("tags.ogg")).metadata->title, "Ogg Title");
  EXPECT_EQ(header_of(fixture("id3.aac")).metadata->title, "AdtsTitle");
  EXPECT_EQ(header_of(fixture("surround.m4a")).channels, 6);

  // The size given here is not the file's real one; the refusal and its wording must come out the
  // same anyway.
  auto opus = parse_compressed_header(fixture("opus.opus"), 1, 0);
  ASSERT_FALSE(opus.has_value());
  EXPECT_EQ(opus.error().to_string(), "未対応フォーマット: Ogg Opus は現在サポートされていません");
  auto opus_memory = parse_header_from_bytes(read_file(fixture("opus.opus")));
  ASSERT_FALSE(opus_memory.has_value());
  EXPECT_NE(opus_memory.error().to_string().find("Ogg Opus"), std::string::npos);

  const std::string tiny = scratch_path("tiny.mp3");
  // An MPEG audio frame header takes four bytes. These three begin like one, yet the answer must
  // be about the size and not about the format.
  write_file(tiny, {0xFF, 0xFB, 0x90});
  EXPECT_EQ(parse_compressed_header(tiny, 3, 0).error().to_string(), "無効なヘッダー: ファイルが小さすぎます");
  const std::string garbage = scratch_path("garbage.mp3");
  std::vector<uint8_t> noise(3000);
  // A fixed pattern that wraps at 256 (1, 98, 195, 36, ...), so the noise is identical on each
  // run.
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 97 + 1);
  // The first two bytes now look like the start of an MPEG audio frame, which brings the noise
  // past a check of the opening bytes and into the search for real frames.
  noise[0] = 0xFF;
  noise[1] = 0xFB;
  write_file(garbage, noise);
  auto refused = parse_compressed_header(garbage, noise.size(), 0);
  // Two outcomes pass: an error, or a header that claims no audio. What must not happen is a
  // length read out of noise.
  EXPECT_FALSE(refused.has_value() && refused->total_samples > 0);
  // With the opening sync byte gone, the same noise must be refused as an unknown format.
  noise[0] = 'X';
  write_file(garbage, noise);
  EXPECT_EQ(parse_compressed_header(garbage, noise.size(), 0).error().to_string(),
            "未対応フォーマット: Unknown compressed format");
  auto missing = parse_compressed_header(scratch_path("missing.flac"), 0, 0);
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().to_string().find("I/Oエラー"), std::string::npos);
}

TEST(CompressedReader, DeliversExactlyTheHeadersFrames) {
  for (const Expected& e : kFixtures) {
    SCOPED_TRACE(e.name);
    const std::string& path = fixture(e.name);
    const AudioHeader h = header_of(path);
    const std::vector<float> samples = read_all(path, h, 4096);
    // `total_samples` counts frames despite its name, so a stereo file yields twice as many
    // floats.
    EXPECT_EQ(samples.size(), h.total_samples * h.channels);
  }
}

// The trim is worked out once, by the prober, and carried on the header: a
// reader given a header without it, and whole-file decoding with or without
// the in-memory header's, work it out by the same rule and give the same samples.
TEST(CompressedReader, TheHeadersTrimIsTheOneEveryPathUses) {
  for (const Expected& e : kFixtures) {
    SCOPED_TRACE(e.name);
    const std::string& path = fixture(e.name);
    const AudioHeader h = header_of(path);
    // A failed ASSERT leaves the whole test, so the fixtures after the failing one are not tried.
    ASSERT_TRUE(h.trim.has_value());
    ASSERT_TRUE(h.trim->frames.has_value());
    EXPECT_EQ(*h.trim->frames, h.total_samples);
    const std::vector<float> with_trim = read_all(path, h, 4096);

    // The reader takes the plan from the header, not from the file again.
    AudioHeader shortened = h;
    // A plan that the file itself would not give. A reader that probed the file again would return
    // the full length; one that obeys the header stops at 1000 frames, which is 2000 floats in
    // stereo.
    shortened.trim->frames = 1000;
    const std::vector<float> first = read_all(path, shortened, 4096);
    ASSERT_EQ(first.size(), 1000u * h.channels);
    // Compares over the length of `first`, so the shortened read has to be the beginning of the
    // full one, not some other stretch of it.
    EXPECT_TRUE(std::equal(first.begin(), first.end(), with_trim.begin()));

    // Carries no trim, just the file type and channels, which forces the reader to work out the
    // plan itself.
    AudioHeader bare;
    bare.file_type = h.file_type;
    bare.channels = h.channels;
    EXPECT_EQ(read_all(path, bare, 4096), with_trim);

    const std::vector<uint8_t> bytes = read_file(path);
    auto memory = parse_header_from_bytes(bytes);
    ASSERT_TRUE(memory.has_value());
    EXPECT_EQ(memory->trim, h.trim);
    // Decoded twice, here with the plan handed in and below without one, so a difference between
    // the two ways of getting it would show in the samples.
    auto whole = decode_whole_file(bytes, memory->trim);
    ASSERT_TRUE(whole.has_value()) << whole.error().to_string();
    EXPECT_EQ(whole->samples, with_trim);
    auto worked_out = decode_whole_file(bytes);
    ASSERT_TRUE(worked_out.has_value());
    EXPECT_EQ(worked_out->samples, with_trim);
  }
}

// FFmpeg's own decode is an independent check of the plan's parts: it trims a
// LAME-tagged MP3 at both ends (delay + 529 and the padding), an MP4 edit list
// at the start only (its whole packets of 1024 frames are decoded), and an
// ADTS stream not at all.
TEST(CompressedReader, TrimPlanAgreesWithFfmpegsOwnDecode) {
  // Which ends FFmpeg cuts for a file. It decides which part of our plan can be compared with
  // FFmpeg's frame count.
  enum class FfmpegTrims { Both, Start, Nothing };
  const std::pair<const char*, FfmpegTrims> cases[] = {
      {"lame.mp3", FfmpegTrims::Both},   {"mono.mp3", FfmpegTrims::Both},        {"id3.mp3", FfmpegTrims::Both},
      {"ffmpeg.mp3", FfmpegTrims::Both}, {"ffmpeg_mono.mp3", FfmpegTrims::Both}, {"aac.m4a", FfmpegTrims::Start},
      {"long.m4a", FfmpegTrims::Start},  {"aac.aac", FfmpegTrims::Nothing},
  };
  for (const auto& [name, trims] : cases) {
    SCOPED_TRACE(name);
    const std::string& path = fixture(name);
    const AudioHeader h = header_of(path);
    ASSERT_TRUE(h.trim.has_value());
    // With a skip of 0, the start comparison below could not tell a trimmed start from an
    // untrimmed one.
    EXPECT_GT(h.trim->skip, 0u);
    const uint64_t ffmpeg_frames = ffmpeg_decode(path).size() / h.channels;
    switch (trims) {
      case FfmpegTrims::Both: EXPECT_EQ(h.trim->frames, ffmpeg_frames); break;
      case FfmpegTrims::Start:
        // The end is left whole here, so just the skip comes off the packets: 10 packets and a
        // skip of 1024 leave 10240 - 1024 = 9216 frames.
        EXPECT_EQ(std::stoull(ffprobe_stream(path, "nb_read_packets")) * 1024 - h.trim->skip, ffmpeg_frames);
        break;
      // `untrimmed` is the length before the plan is applied, which is what FFmpeg returns when it
      // cuts nothing.
      case FfmpegTrims::Nothing: EXPECT_EQ(h.trim->untrimmed, ffmpeg_frames); break;
    }
  }
}

// FLAC is lossless, so the floats are compared for equality with no tolerance. The 24-bit file
// must match too: 16384 at 16 bits and 4194304 at 24 bits are both half of full scale.
TEST(CompressedReader, FlacDecodesToTheSourceExactly) {
  const std::vector<float> source = source_samples();
  for (const char* name : {"flac.flac", "flac.oga", "s24.flac"}) {
    const std::string& path = fixture(name);
    EXPECT_EQ(read_all(path, header_of(path), 4096), source) << name;
  }
}

// Largest absolute difference over the first `count` values, 0 for a count of 0. Both vectors must
// hold at least `count` values, so callers compare the sizes first.
float max_difference(const std::vector<float>& a, const std::vector<float>& b, size_t count) {
  float worst = 0;
  for (size_t i = 0; i < count; ++i) worst = std::max(worst, std::fabs(a[i] - b[i]));
  return worst;
}

TEST(CompressedReader, LossyDecodingMatchesFfmpegAndTheSource) {
  const std::vector<float> source = source_samples();
  for (const char* name : {"lame.mp3", "ffmpeg.mp3", "vorbis.ogg", "aac.m4a"}) {
    SCOPED_TRACE(name);
    const std::string& path = fixture(name);
    const std::vector<float> ours = read_all(path, header_of(path), 4096);
    // FFmpeg trims the same start (encoder delay + 529, the Vorbis granules, the
    // edit list), so the samples line up one for one.
    const std::vector<float> reference = ffmpeg_decode(path);
    // FFmpeg may return more, as it leaves the end of the M4A untrimmed. The comparison covers our
    // length, and this check keeps its indexes inside the reference.
    ASSERT_GE(reference.size(), ours.size());
    EXPECT_LT(max_difference(ours, reference, ours.size()), 1e-4f);
    // And the audio is the source tone, in time: a lossy copy stays close.
    double error = 0, energy = 0;
    // Relates the squared error to the signal's own energy; 0.01 puts the error 20 dB below the
    // tone. The ratio also catches a shift in time: half a period off flips the sign, so the error
    // is (2s)² and the ratio about 4.
    for (size_t i = 0; i < ours.size(); ++i) {
      error += (ours[i] - source[i]) * (ours[i] - source[i]);
      energy += source[i] * source[i];
    }
    EXPECT_LT(error / energy, 0.01);
  }
}

// The two files state their trim in different ways and have to end up with identical samples,
// through the reader and in the whole-file length.
TEST(CompressedReader, ItunesStyleGaplessGivesTheSameFramesAsTheEditList) {
  const std::string& itunes = fixture("itunes.m4a");
  const AudioHeader h = header_of(itunes);
  EXPECT_EQ(h.total_samples, kSourceFrames);
  auto reader = CompressedReader::open(itunes, h);
  ASSERT_TRUE(reader.has_value());
  EXPECT_GT(reader->padding_frames(), 0u);
  // `total_frames` is the length before trimming: 1024 frames of priming, the audio, then the
  // padding. With 500 frames of padding it would be the source plus 1524.
  EXPECT_EQ(reader->total_frames(), kSourceFrames + 1024 + reader->padding_frames());
  const std::string& edit_list = fixture("aac.m4a");
  EXPECT_EQ(read_all(itunes, h, 4096), read_all(edit_list, header_of(edit_list), 4096));
  auto decoded = decode_whole_file(read_file(itunes));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->samples.size(), kSourceFrames * 2);
}

// An embedded picture can show up as a stream of its own beside the audio. Both ways of decoding
// have to pick the audio and keep its full length.
TEST(CompressedReader, CoverPicturesAreNotTheTrack) {
  for (const char* name : {"cover.mp3", "cover.flac"}) {
    SCOPED_TRACE(name);
    const std::string& path = fixture(name);
    const AudioHeader h = header_of(path);
    EXPECT_EQ(h.total_samples, kSourceFrames);
    EXPECT_EQ(read_all(path, h, 4096).size(), kSourceFrames * 2);
    auto decoded = decode_whole_file(read_file(path));
    ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
    EXPECT_EQ(decoded->samples.size(), kSourceFrames * 2);
  }
}

// One packet decodes to many frames, 1152 for this kind of MP3, so with blocks of one frame the
// reader must keep the rest between calls. A lost or repeated remainder would show up as a
// difference here.
TEST(CompressedReader, BlockSizeDoesNotChangeTheSamples) {
  for (const char* name : {"lame.mp3", "aac.aac", "vorbis.ogg"}) {
    const std::string& path = fixture(name);
    const AudioHeader h = header_of(path);
    EXPECT_EQ(read_all(path, h, 1), read_all(path, h, 4096)) << name;
  }
}

TEST(CompressedReader, MoovAfterALargeMdatStillGivesTheEditList) {
  const std::string& path = fixture("long.m4a");
  const AudioHeader h = header_of(path);
  // 90 seconds at 44.1 kHz: 90 * 44100 = 3969000 frames.
  EXPECT_EQ(h.total_samples, 3969000u);
  auto reader = CompressedReader::open(path, h);
  ASSERT_TRUE(reader.has_value());
  // This value counts interleaved samples, hence the factor 2 for stereo, while `trimmed_frames`
  // counts frames.
  EXPECT_EQ(reader->delay_samples(), 1024u * 2);
  EXPECT_EQ(reader->trimmed_frames(), 3969000u);
}

TEST(CompressedReader, RefusalsAndEdges) {
  const AudioHeader surround = header_of(fixture("surround.aac"));
  for (const char* name : {"surround.m4a", "surround.aac"}) {
    // The same header goes with both containers, and the complaint must be the same for each.
    auto refused = CompressedReader::open(fixture(name), surround);
    ASSERT_FALSE(refused.has_value()) << name;
    EXPECT_NE(refused.error().to_string().find("aac too complex"), std::string::npos) << refused.error().to_string();
  }
  AudioHeader opus_header;
  opus_header.file_type = audio_core::AudioFileType::Ogg;
  auto opus = CompressedReader::open(fixture("opus.opus"), opus_header);
  ASSERT_FALSE(opus.has_value());
  // The reader's prefix is 非対応, while the header parser and whole-file decoding say 未対応 for the
  // same refusal. The two texts are compared exactly, so they cannot be merged.
  EXPECT_EQ(opus.error().to_string(), "非対応フォーマット: Ogg Opus は現在サポートされていません");
  auto missing = CompressedReader::open(scratch_path("missing.mp3"), opus_header);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, audio_core::decoder::SampleReaderError::Kind::Io);

  const AudioHeader h = header_of(fixture("lame.mp3"));
  auto reader = CompressedReader::open(fixture("lame.mp3"), h);
  ASSERT_TRUE(reader.has_value());
  // An empty block gives 0 and consumes nothing. It is the same value as the end of the stream, so
  // a loop that reads until 0 needs a block with room in it.
  EXPECT_EQ(reader->read_frames({}).value(), 0u);
  EXPECT_EQ(reader->delivered_frames(), 0u);
  // 576 frames of encoder delay plus 529 of decoder delay are 1105 frames, or 2210 interleaved
  // stereo samples.
  EXPECT_EQ(reader->delay_samples(), (576u + 529u) * 2);
}

// Reads with its own loop, because `read_all` expects the planned length to arrive in full and a
// damaged file falls short of it.
TEST(CompressedReader, DamagedMiddleFrameIsSkipped) {
  const std::string& path = fixture("damaged.mp3");
  const AudioHeader h = header_of(path);
  auto reader = CompressedReader::open(path, h);
  ASSERT_TRUE(reader.has_value());
  std::vector<float> block(4096 * 2);
  uint64_t frames = 0;
  for (;;) {
    auto n = reader->read_frames(block);
    ASSERT_TRUE(n.has_value());
    if (*n == 0) break;
    frames += *n;
  }
  // The damaged frame is lost, and the next two may lean on its bytes through
  // the bit reservoir (up to 511 bytes back); decoding goes on after them.
  EXPECT_LE(frames + 1152, h.total_samples);
  // Together the two bounds allow 1152 to 3456 missing frames, one to three MP3 frames. The margin
  // is added to the count instead of being subtracted from the total, so the unsigned arithmetic
  // cannot wrap.
  EXPECT_GE(frames + 3 * 1152, h.total_samples);
}

TEST(CompressedWholeFile, SameFramesAsTheReader) {
  for (const Expected& e : kFixtures) {
    SCOPED_TRACE(e.name);
    const std::string& path = fixture(e.name);
    const AudioHeader h = header_of(path);
    auto decoded = decode_whole_file(read_file(path));
    ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
    EXPECT_EQ(decoded->samples, read_all(path, h, 4096));
  }
  // Whole-file decoding also takes plain WAV, which must give the source samples exactly.
  auto wav = decode_whole_file(read_file(fixture("source.wav")));
  ASSERT_TRUE(wav.has_value());
  EXPECT_EQ(wav->samples, source_samples());
}

TEST(CompressedWholeFile, Refusals) {
  struct Case {
    // Input bytes with the complete error text expected for them.
    std::vector<uint8_t> bytes;
    const char* text;
  };
  // Long enough to pass the size check, but the bytes open like no known format.
  std::vector<uint8_t> unknown(64, 0x41);
  std::vector<uint8_t> bad_sync(64, 0);
  // An ID3 tag opens this input, so it gets as far as the compressed formats, where the zeros
  // after the tag hold no audio frame. That is why its message differs from the one for unknown
  // bytes.
  bad_sync[0] = 'I', bad_sync[1] = 'D', bad_sync[2] = '3';
  const Case cases[] = {
      {std::vector<uint8_t>(11, 0), "ファイルが小さすぎます"},
      {unknown, "未対応フォーマット: 未対応のフォーマットです"},
      {bad_sync, "未対応フォーマット: Unknown compressed format"},
      {read_file(fixture("opus.opus")), "未対応フォーマット: Ogg Opus は現在サポートされていません"},
  };
  for (const Case& c : cases) {
    auto r = decode_whole_file(c.bytes);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().to_string(), c.text);
  }
  auto surround = decode_whole_file(read_file(fixture("surround.m4a")));
  ASSERT_FALSE(surround.has_value());
  EXPECT_NE(surround.error().to_string().find("aac too complex"), std::string::npos);
}

// Short sound effects: a few MPEG audio or ADTS frames, which FFmpeg's probe
// scores too low to open (its demuxer, named, reads them exactly). Our
// sniffer knows the frames, so every path opens them with that demuxer; the
// frames and samples are FFmpeg's own decode through the same demuxer, which
// trims a LAME-tagged MP3 as we do and an ADTS stream not at all.
TEST(CompressedReader, ShortStreamsOpenWithTheirOwnDemuxer) {
  // One generated file: the shell command that makes it, the demuxer FFmpeg is told to use, and
  // the values expected in the header.
  struct Case {
    const char* name;
    std::string make;  // the command, with OUT for the file
    const char* demuxer;
    uint32_t rate;
    uint16_t channels;
    // The source's length; 0 where the file does not keep it (no Info frame,
    // or LAME's own ends of a very short input): FFmpeg's count alone.
    uint64_t frames;
  };
  const std::string ff = "ffmpeg -nostdin -v error -y -f lavfi -i sine=";
  // Builds two chained commands: sox writes a sine to OUT.wav and lame encodes that to OUT.
  // `format` follows `-r`, so it starts with the rate and may carry further options, and a
  // `length` such as "1151s" is in samples.
  const auto lame = [](const char* format, const char* length, const char* options) {
    return std::string("sox -D -n -r ") + format + " OUT.wav synth " + length + " sine 440 vol 0.5 && lame --quiet " +
           options + " OUT.wav OUT";
  };
  const Case cases[] = {
      {"48 kHz stereo VBR, 4,410 frames", ff + "frequency=50:sample_rate=48000:duration=1 -ac 2 -af atrim=end_sample=4410 -q:a 2 OUT", "mp3", 48000, 2, 4410},
      {"48 kHz stereo CBR, 4,410 frames", ff + "frequency=440:sample_rate=48000:duration=1 -ac 2 -af atrim=end_sample=4410 OUT", "mp3", 48000, 2, 4410},
      {"16 kHz stereo CBR, 1,151 frames", ff + "frequency=440:sample_rate=16000:duration=1 -ac 2 -af atrim=end_sample=1151 OUT", "mp3", 16000, 2, 1151},
      {"22.05 kHz mono 320 kbit/s, 1,151 frames", ff + "frequency=1000:sample_rate=22050:duration=1 -af atrim=end_sample=1151 -b:a 320k OUT", "mp3", 22050, 1, 1151},
      {"48 kHz mono without an Info frame", ff + "frequency=1000:sample_rate=48000:duration=1 -af atrim=end_sample=1151 -write_xing 0 OUT", "mp3", 48000, 1, 0},
      {"8 kHz mono CBR, 1,151 frames", ff + "frequency=440:sample_rate=8000:duration=1 -af atrim=end_sample=1151 -b:a 32k OUT", "mp3", 8000, 1, 1151},
      {"8 kHz mono CBR by LAME", lame("8000 -c 1 -b 16", "1151s", "-b 32"), "mp3", 8000, 1, 0},
      {"44.1 kHz stereo VBR by LAME", lame("44100 -c 2 -b 16", "4410s", "-V 5"), "mp3", 44100, 2, 0},
      {"16 kHz stereo ADTS, 300 frames", ff + "frequency=440:sample_rate=16000:duration=1 -ac 2 -af atrim=end_sample=300 -c:a aac -f adts OUT", "aac", 16000, 2, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The running number keeps one case from overwriting another's file.
    const std::string path = scratch_path("short-" + std::to_string(n++) + "." + (c.demuxer == std::string("aac") ? "aac" : "mp3"));
    std::string command = c.make;
    // The quotes keep the path as one shell word, and OUT.wav becomes '/dir/x'.wav, which the
    // shell joins into one name. The search restarts from the beginning after each replacement, so
    // the scratch path itself must not contain OUT.
    for (size_t at; (at = command.find("OUT")) != std::string::npos;) command.replace(at, 3, "'" + path + "'");
    run(command);
    const AudioHeader h = header_of(path);
    ASSERT_EQ(h.sample_rate, c.rate);
    ASSERT_EQ(h.channels, c.channels);
    const std::vector<float> reference = ffmpeg_decode_as(path, c.demuxer);
    ASSERT_TRUE(h.trim.has_value());
    const bool adts = h.file_type == audio_core::AudioFileType::Aac;
    if (adts) {
      // The reference still holds the priming, so it is the length before trimming that has to
      // match.
      EXPECT_EQ(h.trim->untrimmed * c.channels, reference.size());
    } else {
      EXPECT_EQ(h.total_samples * c.channels, reference.size());
      if (c.frames != 0) {
        EXPECT_EQ(h.total_samples, c.frames);
      }
    }
    auto from_memory = parse_header_from_bytes(read_file(path));
    ASSERT_TRUE(from_memory.has_value()) << from_memory.error().to_string();
    EXPECT_EQ(from_memory->total_samples, h.total_samples);

    const std::vector<float> ours = read_all(path, h, 4096);
    ASSERT_EQ(ours.size(), h.total_samples * c.channels);
    // Number of floats to pass over in the untrimmed ADTS reference before it lines up with our
    // output: a skip of 2048 stereo frames is 4096 floats. MP3 references are already trimmed, so
    // they start at 0.
    const size_t lead = adts ? static_cast<size_t>(h.trim->skip) * c.channels : 0;
    // Must hold before the next step, which moves an iterator by `lead` and then reads as many
    // values as we decoded.
    ASSERT_GE(reference.size(), lead + ours.size());
    EXPECT_LT(max_difference(ours, std::vector<float>(reference.begin() + static_cast<long>(lead), reference.end()),
                             ours.size()),
              1e-6f);
    // A stream no longer than the default ADTS priming holds no audio, which
    // whole-file decoding reports as such.
    if (ours.empty()) continue;
    auto decoded = decode_whole_file(read_file(path));
    ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
    EXPECT_EQ(decoded->samples, ours);
  }
}

}  // namespace
