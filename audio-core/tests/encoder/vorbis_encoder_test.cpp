// The Ogg Vorbis encoder's own rules: channel order, the comment packet, long
// comments across pages, serial numbers, refusals; checked with ogginfo,
// vorbiscomment and oggdec.
#include "encoder/ogg/vorbis_encoder.h"

#include <gtest/gtest.h>

#include "encoded_fixtures.h"
#include "encoder/encode_to_bytes.h"

namespace audio_core::encoder {
namespace {

using namespace testing_tools;

std::string ogginfo_complaints(const std::filesystem::path& p) {
  // 2>&1 comes before the pipe so that messages on ogginfo's error stream reach grep as well. An
  // empty result means that no line spoke of an error, a warning or corruption.
  return run_tool("ogginfo " + quoted(p) + " 2>&1 | grep -iE 'error|warn|corrupt' | cat");
}

// The index is the source channel in RIFF order and the value its place in Vorbis order. With six
// channels the source's fourth, LFE, goes to place 5 and the centre moves from 2 to 1.
TEST(VorbisChannelMap, RiffOrderToVorbisOrder) {
  auto as_vector = [](uint16_t n) {
    const auto m = vorbis_channel_map(n);
    return std::vector<int>(m.begin(), m.end());
  };
  EXPECT_EQ(as_vector(2), (std::vector<int>{0, 1}));
  EXPECT_EQ(as_vector(5), (std::vector<int>{0, 2, 1, 3, 4}));
  EXPECT_EQ(as_vector(6), (std::vector<int>{0, 2, 1, 5, 3, 4}));
  EXPECT_EQ(as_vector(8), (std::vector<int>{0, 2, 1, 7, 5, 6, 3, 4}));
}

TEST(VorbisComment, PacketLayout) {
  parser::AudioMetadata m;
  m.title = "t";
  m.track_number = 3;
  m.track_total = 12;
  // The first loop ends before it starts, which must give a length of 0 and not a wrapped-around
  // number. The second loop must leave no comment, or the count below would be higher than 4.
  m.loops = {{parser::LoopType::Forward, 1000, 500, 0}, {parser::LoopType::Forward, 1, 2, 0}};
  auto p = build_vorbis_comment_packet(m);
  ASSERT_TRUE(p);
  const std::string s(p->begin(), p->end());
  EXPECT_EQ(s.substr(0, 7), std::string("\x03vorbis"));
  EXPECT_EQ(s.substr(7, 4), std::string(4, '\0'));  // empty vendor
  // The count follows the 7-byte packet head and the 4-byte vendor length. Number and total share
  // one comment, 3/12.
  EXPECT_EQ((*p)[11], 4);                           // title, tracknumber, loopstart, looplength
  EXPECT_NE(s.find("title=t"), std::string::npos);
  EXPECT_NE(s.find("tracknumber=3/12"), std::string::npos);
  EXPECT_NE(s.find("loopstart=1000"), std::string::npos);
  EXPECT_NE(s.find("looplength=0"), std::string::npos);
  // The framing bit that closes the packet.
  EXPECT_EQ(p->back(), 1);
}

TEST(VorbisEncoder, RefusesNineChannels) {
  MemoryOutput out;
  auto e = VorbisEncoder::open(out, 44100, 9, {});
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().to_string(), "無効なパラメータ: Vorbis は 1-8 チャンネルをサポート: 9");
}

TEST(VorbisEncoder, LongCommentsSpanPagesAndStayValid) {
  parser::AudioMetadata m;
  m.title = "長い歌詞";
  // An Ogg page carries at most 255 * 255 = 65025 bytes of data, so this comment needs at least
  // four pages.
  m.lyrics = std::string(200000, 'l');  // several pages of comment header
  // Set but empty, which differs from unset: the comment must still be written. The newline in the
  // check below proves that its value is empty.
  m.artist = "";
  auto bytes = encode_vorbis_file(test_signal(44100, 2, 44100), 44100, 2, m);
  ASSERT_TRUE(bytes);
  const auto path = write_bytes("long-comment.ogg", *bytes);
  EXPECT_EQ(ogginfo_complaints(path), "");
  const auto listed = run_tool("vorbiscomment -l " + quoted(path));
  EXPECT_NE(listed.find("title=長い歌詞"), std::string::npos);
  EXPECT_NE(listed.find("artist=\n"), std::string::npos);
  EXPECT_NE(listed.find("lyrics=" + std::string(200000, 'l')), std::string::npos);
  // The decoded size counts both channels, so not a single frame may be lost or added at the end.
  EXPECT_EQ(ffmpeg_decode(path).size(), 44100u * 2);
}

TEST(VorbisEncoder, ZeroSamplesAndFreshSerials) {
  auto a = encode_vorbis_file({}, 48000, 1, {});
  auto b = encode_vorbis_file({}, 48000, 1, {});
  ASSERT_TRUE(a && b);
  EXPECT_EQ(ogginfo_complaints(write_bytes("empty.ogg", *a)), "");
  ASSERT_GT(a->size(), 18u);
  // Bytes 14 to 17 of an Ogg page header hold the stream's serial number. Two encodes of the same
  // input must differ there.
  EXPECT_NE(std::vector<uint8_t>(a->begin() + 14, a->begin() + 18),
            std::vector<uint8_t>(b->begin() + 14, b->begin() + 18));
}

TEST(VorbisEncoder, SixChannelsPutLfeLast) {
  // Only the source's fourth channel (LFE) carries signal; Vorbis order puts it sixth.
  const size_t frames = 48000;
  std::vector<float> src(frames * 6, 0.0f);
  const auto t = tone(frames, 1, 48000, 80.0, 0.5f);
  for (size_t f = 0; f < frames; ++f) src[f * 6 + 3] = t[f];
  auto bytes = encode_vorbis_file(src, 48000, 6, {});
  ASSERT_TRUE(bytes);
  const auto path = write_bytes("six.ogg", *bytes);
  EXPECT_EQ(ogginfo_complaints(path), "");
  // oggdec writes the channels in Vorbis order.
  const auto raw = scratch_dir() / "six.raw";
  run_tool("oggdec --quiet --raw --bits=16 --output=" + quoted(raw) + " " + quoted(path));
  const auto pcm = read_file(raw);
  // Two bytes per sample; the exact size shows that all six channels and every frame came back.
  ASSERT_EQ(pcm.size(), frames * 6 * 2);
  std::vector<double> energy(6, 0.0);
  for (size_t i = 0; i < pcm.size() / 2; ++i) {
    // Joins the low byte first, and the cast to int16_t restores the sign.
    const double v = static_cast<int16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8));
    energy[i % 6] += v * v;
  }
  // The codec is lossy, so the other channels need not be exactly zero. It is enough that place 5
  // holds the most energy.
  EXPECT_EQ(std::max_element(energy.begin(), energy.end()) - energy.begin(), 5);
}

}  // namespace
}  // namespace audio_core::encoder
