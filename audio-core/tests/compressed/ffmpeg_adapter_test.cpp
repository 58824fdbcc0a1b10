/*
 * Checks the demuxer, the decoder's refusals and the sample conversion against generated fixtures
 * and hand-built headers. Fixtures are opened from a path or from bytes, their default track and
 * packets are read, and the results are compared with ffprobe or with a second way of reading the
 * same data. Refusals are judged by error kind or by a fragment of the message, so changing those
 * texts breaks tests here. The conversion test needs no file: it fills frames by hand and compares
 * the interleaved floats.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "ffmpeg/audio_decoder.h"
#include "ffmpeg/demuxer.h"
#include "fixtures.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace {

using namespace audio_core::ffmpeg;
using compressed_test::fixture;
using compressed_test::read_file;

TEST(FfmpegDemuxer, TrackParametersAgreeWithFfprobe) {
  struct Case {
    const char* name;
    AVCodecID codec;
  };
  for (const Case c :
       {Case{"lame.mp3", AV_CODEC_ID_MP3}, Case{"aac.m4a", AV_CODEC_ID_AAC}, Case{"aac.aac", AV_CODEC_ID_AAC},
        Case{"vorbis.ogg", AV_CODEC_ID_VORBIS}, Case{"flac.flac", AV_CODEC_ID_FLAC}, Case{"flac.oga", AV_CODEC_ID_FLAC},
        Case{"mono.mp3", AV_CODEC_ID_MP3}}) {
    SCOPED_TRACE(c.name);
    // The reference points into the fixture cache, whose entries stay put when later fixtures are
    // added.
    const std::string& path = fixture(c.name);
    auto demuxer = Demuxer::open_file(path, {});
    ASSERT_TRUE(demuxer.has_value()) << demuxer.error().text;
    const auto track = demuxer->default_track();
    ASSERT_TRUE(track.has_value());
    EXPECT_EQ(track->codec_id, c.codec);
    // An absent value becomes "0" and fails as a plain mismatch with ffprobe's text, where
    // dereferencing an empty optional would be undefined.
    EXPECT_EQ(std::to_string(track->sample_rate.value_or(0)), compressed_test::ffprobe_stream(path, "sample_rate"));
    EXPECT_EQ(std::to_string(track->channel_count.value_or(0)), compressed_test::ffprobe_stream(path, "channels"));
  }
}

TEST(FfmpegDemuxer, ChannelSetIsAWaveSpeakerMask) {
  auto stereo = Demuxer::open_file(fixture("flac.flac"), {"flac", {}});
  ASSERT_TRUE(stereo.has_value());
  // Bit 0 is front left and bit 1 front right, so stereo is 0x1 | 0x2 = 0x3.
  EXPECT_EQ(stereo->default_track()->channel_mask, 0x3u);
  auto mono = Demuxer::open_file(fixture("mono.mp3"), {"mp3", {}});
  ASSERT_TRUE(mono.has_value());
  // Mono is front centre, bit 2, and not front left.
  EXPECT_EQ(mono->default_track()->channel_mask, 0x4u);
  auto surround = Demuxer::open_file(fixture("surround.m4a"), {"m4a", {}});
  ASSERT_TRUE(surround.has_value());
  // 5.1 as FFmpeg's AAC decoder lays it out: FL FR FC LFE BL BR.
  EXPECT_EQ(surround->default_track()->channel_mask, 0x3Fu);
}

// Reads both demuxers in lockstep, one packet from each per turn, so a difference shows at the
// packet where it first occurs.
TEST(FfmpegDemuxer, MemoryAndFileGiveTheSamePackets) {
  const std::string& path = fixture("vorbis.ogg");
  const std::vector<uint8_t> bytes = read_file(path);
  auto from_file = Demuxer::open_file(path, {"ogg", {}});
  auto from_memory = Demuxer::open_memory(bytes, {"ogg", {}});
  ASSERT_TRUE(from_file.has_value() && from_memory.has_value());
  auto a = make_packet();
  auto b = make_packet();
  size_t packets = 0;
  for (;;) {
    const PacketRead ra = from_file->read_packet(a.get());
    const PacketRead rb = from_memory->read_packet(b.get());
    // The kinds must match on every turn, which also means both inputs have to end after the same
    // number of packets.
    ASSERT_EQ(ra.kind, rb.kind);
    if (ra.kind != PacketRead::Kind::Packet) {
      EXPECT_EQ(ra.kind, PacketRead::Kind::End);
      break;
    }
    // Equal sizes are asserted first, because memcmp below reads a->size bytes from both packets.
    ASSERT_EQ(a->size, b->size);
    EXPECT_EQ(0, std::memcmp(a->data, b->data, static_cast<size_t>(a->size)));
    ++packets;
  }
  // Two readers could agree and still both drop packets, so the total is also held against
  // ffprobe's own count.
  EXPECT_EQ(std::to_string(packets), compressed_test::ffprobe_stream(path, "nb_read_packets"));
}

// The bytes are MP3 under four wrong extensions. Each open must still succeed and report MP3, so
// the hint may guide the choice but not decide it.
TEST(FfmpegDemuxer, ExtensionHintDoesNotForceADemuxer) {
  const std::vector<uint8_t> mp3 = read_file(fixture("lame.mp3"));
  for (const char* hint : {"flac", "ogg", "m4a", "aac"}) {
    auto demuxer = Demuxer::open_memory(mp3, {hint, {}});
    ASSERT_TRUE(demuxer.has_value()) << hint;
    EXPECT_EQ(demuxer->default_track()->codec_id, AV_CODEC_ID_MP3) << hint;
  }
}

// Ogg Opus has an error kind of its own, apart from Probe, and a fixed message. It must be
// recognised with the "ogg" hint and, from memory, with no hint at all.
TEST(FfmpegDemuxer, OggOpusIsRefusedBeforeProbing) {
  const std::string& path = fixture("opus.opus");
  auto from_file = Demuxer::open_file(path, {"ogg", {}});
  ASSERT_FALSE(from_file.has_value());
  EXPECT_EQ(from_file.error().kind, OpenError::Kind::OggOpus);
  EXPECT_EQ(from_file.error().text, "Ogg Opus は現在サポートされていません");
  const std::vector<uint8_t> bytes = read_file(path);
  auto from_memory = Demuxer::open_memory(bytes, {});
  ASSERT_FALSE(from_memory.has_value());
  EXPECT_EQ(from_memory.error().kind, OpenError::Kind::OggOpus);
}

TEST(FfmpegDemuxer, RefusalsOfFilesAndBytes) {
  auto missing = Demuxer::open_file(compressed_test::scratch_path("no-such-file.mp3"), {"mp3", {}});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, OpenError::Kind::Io);
  // The system's errno has to survive in the error, so that a missing file can be told from other
  // I/O failures.
  EXPECT_EQ(missing.error().io.os_error, ENOENT);

  std::vector<uint8_t> garbage(4096);
  // A fixed arithmetic pattern gives the same 4096 bytes on every run: 3, 10, 17 and so on, modulo
  // 256.
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 7 + 3);
  auto refused = Demuxer::open_memory(garbage, {"mp3", {}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, OpenError::Kind::Probe);
  EXPECT_FALSE(refused.error().text.empty());

  // A WAV is a container FFmpeg reads, but not one of ours.
  auto wav = Demuxer::open_file(fixture("source.wav"), {"wav", {}});
  EXPECT_FALSE(wav.has_value());
}

// Damage at the tail must read as a normal end of stream, not as an error, after the intact
// packets have been delivered.
TEST(FfmpegDemuxer, TruncatedOrPaddedWithGarbageEndsQuietly) {
  for (const char* name : {"vorbis.ogg", "lame.mp3", "aac.aac", "flac.flac"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> whole = read_file(fixture(name));
    // Cuts the last tenth of the bytes, which will usually fall inside a packet.
    std::vector<uint8_t> truncated(whole.begin(), whole.end() - static_cast<long>(whole.size() / 10));
    std::vector<uint8_t> padded = whole;
    for (size_t i = 0; i < 50000; ++i) padded.push_back(static_cast<uint8_t>(i * 131 + 7));
    for (const auto* bytes : {&truncated, &padded}) {
      auto demuxer = Demuxer::open_memory(*bytes, {});
      ASSERT_TRUE(demuxer.has_value()) << (bytes == &truncated ? "truncated " : "padded ") << demuxer.error().text;
      auto packet = make_packet();
      PacketRead r;
      int packets = 0;
      // The counter rises only when a packet was read, and its cap of 100000 stops a demuxer that
      // would go on producing packets from the garbage.
      do {
        r = demuxer->read_packet(packet.get());
      } while (r.kind == PacketRead::Kind::Packet && ++packets < 100000);
      EXPECT_EQ(r.kind, PacketRead::Kind::End) << r.error;
      EXPECT_GT(packets, 5);
    }
  }
}

TEST(FfmpegDecoder, CodecAllowList) {
  for (AVCodecID id :
       {AV_CODEC_ID_FLAC, AV_CODEC_ID_MP1, AV_CODEC_ID_MP2, AV_CODEC_ID_MP3, AV_CODEC_ID_AAC, AV_CODEC_ID_VORBIS})
    EXPECT_TRUE(codec_allowed(id)) << avcodec_get_name(id);
  for (AVCodecID id : {AV_CODEC_ID_OPUS, AV_CODEC_ID_PCM_S16LE, AV_CODEC_ID_ALAC, AV_CODEC_ID_AC3, AV_CODEC_ID_WMAV2})
    EXPECT_FALSE(codec_allowed(id)) << avcodec_get_name(id);
  // Only the type and codec id are set, which is all the refusal may depend on here.
  AVCodecParameters* par = avcodec_parameters_alloc();
  par->codec_type = AVMEDIA_TYPE_AUDIO;
  par->codec_id = AV_CODEC_ID_ALAC;
  auto refused = AudioDecoder::create(par);
  // Freed before the first assertion, since a failing ASSERT returns from the test at once.
  avcodec_parameters_free(&par);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find("unsupported feature"), std::string::npos);
}

TEST(AacConfig, RefusalsByChannelConfigurationAndObjectType) {
  struct Case {
    std::vector<uint8_t> asc;
    const char* expected;  // nullptr: accepted
  };
  // The first 5 bits are the object type, the next 4 the sample rate index, the next 4 the channel
  // configuration. For 0x12 0x10 that is 00010 0100 0010: type 2 (LC), index 4 (44.1 kHz),
  // configuration 2 (stereo). In 0x11 0xB0 the last field is 0110, six channels, and in 0x2B the
  // type is 00101, which is SBR.
  const Case cases[] = {
      {{0x12, 0x10}, nullptr},                            // LC, 44.1 kHz, stereo
      {{0x11, 0x88}, nullptr},                            // LC, 48 kHz, mono
      {{0x11, 0xB0}, "aac too complex"},                  // LC, 48 kHz, 5.1
      {{0x11, 0xB8}, "aac too complex"},                  // 7.1
      {{0x11, 0x80}, "aac: program config element"},      // channels in a PCE
      {{0x2B, 0x92, 0x08, 0x00}, "unsupported feature"},  // SBR
      {{0x12}, nullptr},                                  // too short to judge
  };
  for (const Case& c : cases) {
    const auto refusal = aac_config_refusal(c.asc);
    if (c.expected == nullptr) {
      // The streamed message is evaluated only when the expectation fails, and then refusal holds
      // a value, so the dereference is valid.
      EXPECT_FALSE(refusal.has_value()) << *refusal;
      continue;
    }
    ASSERT_TRUE(refusal.has_value()) << c.expected;
    EXPECT_NE(refusal->find(c.expected), std::string::npos) << *refusal;
  }
  // ADTS: channel configuration 6 and 0.
  const std::vector<uint8_t> adts_51 = {0xFF, 0xF1, 0x51, 0x80, 0x00, 0x1F, 0xFC};
  // The channel configuration straddles two bytes: the low bit of the third and the top two bits
  // of the fourth. 0x51 0x80 gives 1 and 10, so 6; 0x50 0x00 gives 0; 0x50 0x80 gives 0 and 10, so
  // 2.
  const std::vector<uint8_t> adts_pce = {0xFF, 0xF1, 0x50, 0x00, 0x00, 0x1F, 0xFC};
  const std::vector<uint8_t> adts_stereo = {0xFF, 0xF1, 0x50, 0x80, 0x00, 0x1F, 0xFC};
  // With no refusal, value_or yields an empty string, the search finds nothing and the expectation
  // fails.
  EXPECT_NE(adts_header_refusal(adts_51).value_or("").find("aac too complex"), std::string::npos);
  EXPECT_NE(adts_header_refusal(adts_pce).value_or("").find("aac: program config element"), std::string::npos);
  EXPECT_FALSE(adts_header_refusal(adts_stereo).has_value());
}

// The demuxer accepts both surround files; the refusal has to come from creating the decoder with
// the track's parameters, for MP4 and for ADTS alike.
TEST(AacConfig, SurroundStreamIsRefusedByTheDecoder) {
  for (const char* name : {"surround.m4a", "surround.aac"}) {
    auto demuxer = Demuxer::open_file(fixture(name), {});
    ASSERT_TRUE(demuxer.has_value()) << name;
    const auto track = demuxer->default_track();
    auto decoder = AudioDecoder::create(demuxer->codec_parameters(track->index));
    ASSERT_FALSE(decoder.has_value()) << name;
    EXPECT_NE(decoder.error().find("aac too complex"), std::string::npos) << decoder.error();
  }
}

// Every sample format, packed and planar, through one frame of 3 frames x 2 channels.
TEST(FfmpegConvert, EverySampleFormat) {
  struct Case {
    AVSampleFormat format;
    std::vector<double> stored;  // per channel then per frame, in the format's units
    std::vector<float> expected;
  };
  // Integer formats are divided by half their range, so the lowest value is exactly -1 and the
  // highest stays just under 1: 32767 / 32768 for S16. U8 is centred on 128, so 64 becomes (64 -
  // 128) / 128 = -0.5. Floats keep values beyond 1, such as 1.5.
  const std::vector<Case> cases = {
      {AV_SAMPLE_FMT_U8, {0, 128, 255, 64, 192, 128}, {-1.0f, 0.0f, 127.0f / 128, -0.5f, 0.5f, 0.0f}},
      {AV_SAMPLE_FMT_S16,
       {-32768, 0, 32767, 16384, -16384, 1},
       {-1.0f, 0.0f, 32767.0f / 32768, 0.5f, -0.5f, 1.0f / 32768}},
      {AV_SAMPLE_FMT_S32,
       {-2147483648.0, 0, 1073741824.0, 256, -256, 0},
       {-1.0f, 0.0f, 0.5f, 256.0f / 2147483648.0f, -256.0f / 2147483648.0f, 0.0f}},
      {AV_SAMPLE_FMT_S64,
       {-9223372036854775808.0, 0, 4611686018427387904.0, 0, 0, 0},
       {-1.0f, 0.0f, 0.5f, 0.0f, 0.0f, 0.0f}},
      {AV_SAMPLE_FMT_FLT, {0.25, -0.25, 1.5, 0, 0.125, -1}, {0.25f, -0.25f, 1.5f, 0.0f, 0.125f, -1.0f}},
      {AV_SAMPLE_FMT_DBL, {0.1, -0.2, 0.3, 0.4, -0.5, 0.6}, {0.1f, -0.2f, 0.3f, 0.4f, -0.5f, 0.6f}},
  };
  for (const Case& c : cases) {
    for (bool planar : {false, true}) {
      // c.format stays the packed one, so the switch below needs one case per sample type for both
      // layouts.
      const AVSampleFormat format = planar ? av_get_planar_sample_fmt(c.format) : c.format;
      SCOPED_TRACE(av_get_sample_fmt_name(format));
      AVFrame* frame = av_frame_alloc();
      frame->format = format;
      frame->nb_samples = 3;
      av_channel_layout_default(&frame->ch_layout, 2);
      // Allocation reads the format, sample count and channel layout, so all three must be set
      // before it.
      ASSERT_EQ(av_frame_get_buffer(frame, 0), 0);
      const int bytes = av_get_bytes_per_sample(format);
      for (int ch = 0; ch < 2; ++ch) {
        for (int i = 0; i < 3; ++i) {
          const double v = c.stored[static_cast<size_t>(ch * 3 + i)];
          // Planar data has one plane per channel, packed data one plane with the channels
          // alternating. Channel 1 of frame 2 lies at sample 2 of plane 1, or at sample 2 * 2 + 1
          // = 5 of plane 0.
          uint8_t* dst = planar ? frame->extended_data[ch] + i * bytes : frame->extended_data[0] + (i * 2 + ch) * bytes;
          switch (c.format) {
            case AV_SAMPLE_FMT_U8: *dst = static_cast<uint8_t>(v); break;
            case AV_SAMPLE_FMT_S16: *reinterpret_cast<int16_t*>(dst) = static_cast<int16_t>(v); break;
            case AV_SAMPLE_FMT_S32: *reinterpret_cast<int32_t*>(dst) = static_cast<int32_t>(v); break;
            case AV_SAMPLE_FMT_S64: *reinterpret_cast<int64_t*>(dst) = static_cast<int64_t>(v); break;
            case AV_SAMPLE_FMT_FLT: *reinterpret_cast<float*>(dst) = static_cast<float>(v); break;
            default: *reinterpret_cast<double*>(dst) = v; break;
          }
        }
      }
      std::vector<float> out;
      ASSERT_TRUE(frame_to_interleaved(frame, 2, out));
      ASSERT_EQ(out.size(), 6u);
      // The expected values are grouped by channel and the output by frame, so frame i is compared
      // with entries i and 3 + i.
      for (int i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(out[static_cast<size_t>(i * 2)], c.expected[static_cast<size_t>(i)]);
        EXPECT_FLOAT_EQ(out[static_cast<size_t>(i * 2 + 1)], c.expected[static_cast<size_t>(3 + i)]);
      }
      // Fewer and more output channels: extra ones are dropped, missing ones silent.
      ASSERT_TRUE(frame_to_interleaved(frame, 1, out));
      ASSERT_EQ(out.size(), 3u);
      // With one output channel, index 2 is the left sample of frame 2.
      EXPECT_FLOAT_EQ(out[2], c.expected[2]);
      ASSERT_TRUE(frame_to_interleaved(frame, 3, out));
      ASSERT_EQ(out.size(), 9u);
      // With three output channels, frame 1 fills indices 3 to 5: left, right, then the channel
      // the source lacks.
      EXPECT_FLOAT_EQ(out[4], c.expected[4]);
      EXPECT_EQ(out[5], 0.0f);
      av_frame_free(&frame);
    }
  }
}

}  // namespace
