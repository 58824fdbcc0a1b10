// The M4A box layout: fixed offsets, the sample entry per rate, the gapless
// figures in the edit list and "iTunSMPB", the tag items' value rules.
#include "encoder/m4a/m4a_writer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace audio_core::encoder {
namespace {

using Bytes = std::vector<uint8_t>;

// Big-endian read of four bytes. There is no bounds check, so `at + 3` must lie inside the buffer.
uint32_t be32(const Bytes& b, size_t at) {
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
}

// The offset of the first box of `type` at any depth (boxes found by their
// type after a plausible size), or none.
std::optional<size_t> find_box(const Bytes& b, std::string_view type) {
  // Tries every byte offset instead of walking the box tree, which also finds boxes nested in
  // sample entries. The size test rejects type letters that merely occur in payload bytes.
  for (size_t at = 0; at + 8 <= b.size(); ++at)
    if (std::string_view(reinterpret_cast<const char*>(&b[at + 4]), 4) == type && be32(b, at) >= 8 &&
        at + be32(b, at) <= b.size())
      return at;
  return std::nullopt;
}

// Builds a file from identical 3-byte units, so offsets and sizes can be worked out by hand.
// `rate` must be a supported one, because the index is dereferenced unchecked.
Bytes file(uint32_t rate, uint16_t channels, size_t frames, M4aGapless gapless = {},
           const parser::AudioMetadata* tags = nullptr) {
  std::vector<Bytes> units(frames, Bytes{0x21, 0x10, 0x04});
  const AacEncoderConfig config{rate, 128000, channels, false};
  return write_m4a(units, config, *m4a_sample_rate_index(rate), gapless, tags);
}

TEST(M4aWriter, FixedLayoutAt441Stereo) {
  const auto b = file(44100, 2, 3, {3000, 1024, 48});
  EXPECT_EQ(be32(b, 0), 28u);
  EXPECT_EQ(be32(b, 28), 8u + 9);  // mdat: three 3-byte frames
  // 28 bytes of first box plus the 8-byte mdat header give 36, the value stco must repeat below.
  EXPECT_EQ(b[36], 0x21);          // first frame at offset 36
  const auto stco = find_box(b, "stco");
  ASSERT_TRUE(stco);
  EXPECT_EQ(be32(b, *stco + 16), 36u);
  const auto esds = find_box(b, "esds");
  ASSERT_TRUE(esds);
  EXPECT_EQ(be32(b, *esds), 39u);
  // 12 skips the box header and the version/flags word. Tag 0x05 opens the decoder config, whose
  // bits 00010 0100 0010 000 mean AAC-LC, rate index 4 and two channels.
  EXPECT_EQ(b[*esds + 12 + 20], 0x05);
  EXPECT_EQ(b[*esds + 12 + 22], 0x12);
  EXPECT_EQ(b[*esds + 12 + 23], 0x10);
  const auto mp4a = find_box(b, "mp4a");
  ASSERT_TRUE(mp4a);
  EXPECT_EQ(be32(b, *mp4a), 36u + 39);
  // The rate is 16.16 fixed point: 44100 is 0xAC44, placed in the upper half.
  EXPECT_EQ(be32(b, *mp4a + 32), 0xAC440000u);
  const auto elst = find_box(b, "elst");
  ASSERT_TRUE(elst);
  // The edit list takes its length from the frame count: 3072 - 1024 - 48 = 2000. The iTunSMPB
  // text carries the given 3000 (0xBB8) instead, so the two sources can be told apart.
  EXPECT_EQ(be32(b, *elst + 16), 3u * 1024 - 1024 - 48);  // segment duration
  EXPECT_EQ(be32(b, *elst + 20), 1024u);                  // media time = priming
  const std::string text(b.begin(), b.end());
  EXPECT_NE(text.find("iTunSMPB"), std::string::npos);
  EXPECT_NE(text.find(" 00000000 00000400 00000030 0000000000000BB8"), std::string::npos);
}

TEST(M4aWriter, RatesAndTheirSampleEntries) {
  EXPECT_EQ(*m4a_sample_rate_index(7350), 12);
  EXPECT_EQ(m4a_sample_rate_index(7000).error().to_string(),
            "無効なパラメータ: M4A はこのサンプルレートをサポートしていません: 7000 Hz");
  // 96000 does not fit the 16-bit integer part of the usual rate field, so the longer 72-byte
  // entry is used.
  const auto b = file(96000, 2, 1);
  const auto mp4a = find_box(b, "mp4a");
  ASSERT_TRUE(mp4a);
  EXPECT_EQ(be32(b, *mp4a), 72u + 39);
  EXPECT_EQ(b[*mp4a + 17], 2);  // version-2 sound description
}

TEST(M4aWriter, ZeroAndVeryManyFrames) {
  const auto empty = file(44100, 1, 0);
  EXPECT_EQ(be32(empty, 28), 8u);
  EXPECT_EQ(be32(empty, *find_box(empty, "stsz")), 20u);
  EXPECT_EQ(be32(empty, *find_box(empty, "mvhd") + 24), 0u);
  // 4194304 frames of 1024 samples are exactly 2^32, one more than the 32-bit duration holds, so
  // it saturates instead of wrapping to 0.
  const auto many = file(44100, 1, 4194304);
  EXPECT_EQ(be32(many, *find_box(many, "mvhd") + 24), 0xFFFFFFFFu);
  EXPECT_EQ(be32(many, *find_box(many, "stts") + 16), 4194304u);
}

TEST(M4aWriter, TagItemValueRules) {
  parser::AudioMetadata m;
  m.creation_date = "2019-03-04";
  m.track_number = 70000;
  m.track_total = 12;
  m.bpm = 127.5f;
  const auto b = file(44100, 2, 1, {}, &m);
  const std::string text(b.begin(), b.end());
  // Joined from two literals because "\xA9day" would take the d and the a as further hex digits.
  const std::string day_code = std::string("\xA9") + "day";
  const auto day = find_box(b, day_code);
  ASSERT_TRUE(day);
  // The text starts at 24: the item header (8), the inner data box header (8), then type and
  // locale (4 each).
  EXPECT_EQ(text.substr(*day + 24, 4), "2019");
  EXPECT_EQ(be32(b, *day), 28u);
  m.creation_date = "abc\xE6\x97\xA5";  // the fourth byte starts a 3-byte character
  const auto cut = file(44100, 2, 1, {}, &m);
  const auto cut_day = find_box(cut, day_code);
  ASSERT_TRUE(cut_day);
  EXPECT_EQ(be32(cut, *cut_day), 27u);  // "abc" only
  const auto trkn = find_box(b, "trkn");
  ASSERT_TRUE(trkn);
  EXPECT_EQ(be32(b, *trkn), 32u);
  // Two reserved bytes come before the number, so the word reads as the clamped 70000. The total
  // sits in the upper half of the next word.
  EXPECT_EQ(be32(b, *trkn + 24), 65535u);  // 0, number clamped
  EXPECT_EQ(be32(b, *trkn + 28), 12u << 16);
  const auto tmpo = find_box(b, "tmpo");
  ASSERT_TRUE(tmpo);
  // 127.5 rounds up to 128, and the negative tempo below becomes 0 rather than wrapping in the
  // 16-bit field.
  EXPECT_EQ((b[*tmpo + 24] << 8) | b[*tmpo + 25], 128);
  m.bpm = -3.0f;
  const auto neg = file(44100, 2, 1, {}, &m);
  const auto tmpo2 = find_box(neg, "tmpo");
  EXPECT_EQ((neg[*tmpo2 + 24] << 8) | neg[*tmpo2 + 25], 0);
}

}  // namespace
}  // namespace audio_core::encoder
