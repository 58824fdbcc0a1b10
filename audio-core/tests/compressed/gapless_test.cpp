/*
 * Checks the readers that find encoder delay and end padding in MP4 and MP3 bytes, on input built
 * in memory. The MP4 cases wrap a sound track and an optional tag item in a movie and go through
 * read_itunsmpb; the MP3 cases write both figures into a frame's encoder tag and go through
 * read_lame_gapless. Either reader gives a GaplessInfo of delay then padding, or nothing. The
 * detector of MPEG frames and the hex parser are called directly at the end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "mp4_builder.h"
#include "parser/compressed/gapless.h"

namespace {

using namespace compressed_test;
using audio_core::parser::compressed::GaplessInfo;
using audio_core::parser::compressed::parse_hex_u32;
using audio_core::parser::compressed::read_itunsmpb;
using audio_core::parser::compressed::read_lame_gapless;
using audio_core::parser::compressed::starts_with_mpeg_frame;

ByteVec ilst_with(const ByteVec& items) { return atom("udta", meta_atom(atom("ilst", items))); }

// With no items the udta atom is left out altogether, so a case without a tag tests a missing atom
// and not an empty list.
ByteVec movie(const ByteVec& traks, const ByteVec& items = {}) {
  ByteVec moov = traks;
  if (!items.empty()) append(moov, ilst_with(items));
  return cat(ftyp(), atom("moov", moov));
}

const ByteVec kEntry = mp4a(0, 2, 44100);
const ByteVec kTable = stts({{10, 1024}});
// The hex tokens after the first carry the figures: 0x840 = 2112 samples of delay and 0x1CA = 458
// of padding. The leading space must not count as an empty token, or each figure would move by one
// place.
const ByteVec kSmpb = freeform("com.apple.iTunes", "iTunSMPB", " 00000000 00000840 000001CA 0000000000054000 ");

TEST(GaplessReaders, Mp4EditListAndTag) {
  struct Case {
    const char* what;
    ByteVec file;
    std::optional<GaplessInfo> expected;
  };
  // An edit list's media time replaces the tag's delay, while the padding still comes from the
  // tag. A media time of -1 marks an empty edit and is passed over. Media time is in ticks of the
  // track's clock: 90000 ticks at 90000 Hz are one second, so 44100 samples. In the white space
  // case the literals are split because a \x escape would otherwise swallow the hex digits that
  // follow it.
  const Case cases[] = {
      {"tag alone: delay 0x840, padding 0x1CA", movie(sound_trak({}, 44100, kEntry, kTable), kSmpb),
       GaplessInfo{2112, 458}},
      {"edit list media time 0 with tag: delay 0, padding from the tag",
       movie(sound_trak(elst_v0({{1000, 0}}), 44100, kEntry, kTable), kSmpb), GaplessInfo{0, 458}},
      {"empty edit then 2112", movie(sound_trak(elst_v0({{500, -1}, {1000, 2112}}), 44100, kEntry, kTable)),
       GaplessInfo{2112, 0}},
      {"single empty edit falls through to the tag",
       movie(sound_trak(elst_v0({{500, -1}}), 44100, kEntry, kTable), kSmpb), GaplessInfo{2112, 458}},
      {"media time converted from a 90 kHz media clock",
       movie(sound_trak(elst_v0({{1, 90000}}), 90000, kEntry, kTable)), GaplessInfo{44100, 0}},
      {"lower-case mean is not the tag",
       movie(sound_trak({}, 44100, kEntry, kTable), freeform("com.apple.itunes", "iTunSMPB", "0 840 1CA")),
       std::nullopt},
      {"two tokens skipped, a later valid item counts",
       movie(sound_trak({}, 44100, kEntry, kTable), cat(freeform("com.apple.iTunes", "iTunSMPB", "0 840"),
                                                        freeform("com.apple.iTunes", "iTunSMPB", "0 10 20"))),
       GaplessInfo{16, 32}},
      {"tokens split at any Unicode white space (no-break space, ideographic space)",
       movie(sound_trak({}, 44100, kEntry, kTable),
             freeform("com.apple.iTunes", "iTunSMPB", "\xE3\x80\x80" "00000000" "\xC2\xA0" "00000840" "\xE2\x80\x8A" "1CA" "\xC2\x85")),
       GaplessInfo{2112, 458}},
      {"minus sign and 0x prefix fail",
       movie(sound_trak({}, 44100, kEntry, kTable), cat(freeform("com.apple.iTunes", "iTunSMPB", "0 -840 1CA"),
                                                        freeform("com.apple.iTunes", "iTunSMPB", "0 0x840 1CA"))),
       std::nullopt},
      {"no moov", cat(ftyp(), atom("mdat", ByteVec(64, 0))), std::nullopt},
      {"meta of size 10", cat(ftyp(), atom("moov", atom("udta", atom("meta", ByteVec{0, 0})))), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_itunsmpb(c.file), c.expected) << c.what;
  }
}

TEST(GaplessReaders, EditListOfTheAudioTrackIsUsed) {
  // A first track that is not sound (no edit list) and the audio track second.
  ByteVec video = atom("trak", atom("mdia", cat(mdhd_v0(600), hdlr("vide"))));
  // There is no tag here, so the padding is 0. The delay can only come from the second track,
  // which shows that the reader does not stop at the first trak.
  const ByteVec file = movie(cat(video, sound_trak(elst_v0({{1, 1024}}), 44100, kEntry, kTable)));
  EXPECT_EQ(read_itunsmpb(file), (GaplessInfo{1024, 0}));
}

// A layer III frame header with an Info tag at `xing_at` and its LAME
// extension 120 bytes on, in a frame of 417 bytes.
ByteVec lame_frame(uint32_t delay, uint32_t padding, size_t xing_at = 36) {
  // The last byte written below is at xing_at + 143, so xing_at + 144 is the least size that holds
  // the tag. At the default 36 that is 180, and the frame length of 417 wins.
  ByteVec f(std::max<size_t>(417, xing_at + 144), 0);
  // MPEG-1 layer III at 128 kbit/s and 44100 Hz: 144 * 128000 / 44100 gives the 417 bytes. A
  // stereo frame has 4 header bytes and 32 of side information, hence the default tag position of
  // 36.
  const uint8_t sync[] = {0xFF, 0xFB, 0x90, 0x64};
  std::copy(std::begin(sync), std::end(sync), f.begin());
  std::copy_n("Info", 4, f.begin() + static_cast<long>(xing_at));
  const size_t lame = xing_at + 120;
  std::copy_n("LAME3.100", 9, f.begin() + static_cast<long>(lame));
  // Delay and padding share three bytes as two 12-bit numbers. 576 (0x240) and 1152 (0x480) become
  // 24 04 80. Both must stay below 4096, since a larger padding would spill into the delay's low
  // four bits.
  f[lame + 21] = static_cast<uint8_t>(delay >> 4);
  f[lame + 22] = static_cast<uint8_t>(((delay & 0xF) << 4) | (padding >> 8));
  f[lame + 23] = static_cast<uint8_t>(padding & 0xFF);
  return f;
}

// The size is stored as four groups of 7 bits and leaves out the 10-byte header: 1000 = 7 * 128 +
// 104 is written 0, 0, 7, 104. The body is all zeros and holds no tag frames.
ByteVec id3_tag(uint32_t size) {
  ByteVec t = {'I', 'D', '3', 4, 0, 0};
  t.push_back(static_cast<uint8_t>((size >> 21) & 0x7F));
  t.push_back(static_cast<uint8_t>((size >> 14) & 0x7F));
  t.push_back(static_cast<uint8_t>((size >> 7) & 0x7F));
  t.push_back(static_cast<uint8_t>(size & 0x7F));
  t.resize(10 + size, 0);
  return t;
}

TEST(GaplessReaders, LameTag) {
  EXPECT_EQ(read_lame_gapless(lame_frame(576, 1152)), (GaplessInfo{576, 1152}));
  EXPECT_EQ(read_lame_gapless(cat(id3_tag(1000), lame_frame(576, 1000))), (GaplessInfo{576, 1000}));
  // A delay of 0 counts as no information, and the padding of 1152 is dropped with it.
  EXPECT_EQ(read_lame_gapless(lame_frame(0, 1152)), std::nullopt);
  EXPECT_EQ(read_lame_gapless(lame_frame(576, 1152, 210)), std::nullopt);  // Xing beyond the first 200 bytes
  ByteVec cut = lame_frame(576, 1152);
  // Leaves 178 bytes, so the first of the three packed bytes is present and the other two are
  // gone. The reader must give nothing, not a partial figure.
  cut.resize(36 + 120 + 22);
  EXPECT_EQ(read_lame_gapless(cut), std::nullopt);
  ByteVec oversized = id3_tag(100);
  oversized[6] = 0x7F;  // size field far larger than the buffer
  append(oversized, lame_frame(576, 1152));
  EXPECT_EQ(read_lame_gapless(oversized), std::nullopt);
}

// CRC-16 (polynomial 0x8005 reflected, start 0), checked against its
// standard check value below.
uint16_t crc16(const uint8_t* data, size_t n) {
  uint16_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    crc ^= data[i];
    // Being reflected, the sum shifts out at the low end and uses 0xA001, which is 0x8005 with its
    // bits reversed.
    for (int b = 0; b < 8; ++b) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
  }
  return crc;
}

// Which bytes the stored checksum covers: those before the checksum field, or the first 190 of the
// frame with zeros past its end. Broken takes the first sum and flips one bit in each of its two
// bytes.
enum class Sum { UpToField, First190, Broken };

// A layer III Info frame with every Xing field present and the 36-byte
// encoder tag after them, as two common writers lay it out: MPEG-1 stereo
// (208 bytes, tag at 156) or MPEG-1 mono (182 bytes, tag at 141).
ByteVec info_frame(std::string_view encoder, uint32_t delay, uint32_t padding, bool mono, Sum sum) {
  // The sizes are the frame lengths at 44100 Hz for the bit rates in the header: 144 * 56000 /
  // 44100 = 182 for mono and 144 * 64000 / 44100 = 208 for stereo.
  ByteVec f(mono ? 182 : 208, 0);
  const uint8_t sync[] = {0xFF, 0xFB, static_cast<uint8_t>(mono ? 0x40 : 0x50), static_cast<uint8_t>(mono ? 0xC4 : 0x64)};
  std::copy(std::begin(sync), std::end(sync), f.begin());
  const size_t xing = mono ? 21 : 36;
  std::copy_n("Info", 4, f.begin() + static_cast<long>(xing));
  // The four flags announce frame count, byte count, seek table and quality. With the name and the
  // flags that makes 8 + 4 + 4 + 100 + 4 = 120 bytes, which is why the encoder tag starts there.
  f[xing + 7] = 0x0F;
  const size_t tag = xing + 120;
  std::copy(encoder.begin(), encoder.end(), f.begin() + static_cast<long>(tag));
  f[tag + 21] = static_cast<uint8_t>(delay >> 4);
  f[tag + 22] = static_cast<uint8_t>(((delay & 0xF) << 4) | (padding >> 8));
  f[tag + 23] = static_cast<uint8_t>(padding & 0xFF);
  // Must run after the delay and padding are written, as the sum covers them, and before its own
  // field is filled.
  uint16_t crc = crc16(f.data(), tag + 34);
  // The two ranges differ only for mono. In stereo the field sits at 36 + 120 + 34 = 190, so both
  // sums cover the same bytes; in mono it sits at 175, and the 182-byte frame is filled up to 190
  // with zeros.
  if (sum == Sum::First190) {
    ByteVec first(190, 0);
    std::copy_n(f.begin(), std::min<size_t>(f.size(), 190), first.begin());
    crc = crc16(first.data(), first.size());
  }
  if (sum == Sum::Broken) crc ^= 0x0101;
  f[tag + 34] = static_cast<uint8_t>(crc >> 8);
  f[tag + 35] = static_cast<uint8_t>(crc & 0xFF);
  return f;
}

TEST(GaplessReaders, EncoderTagReadByItsLayoutWhenItsChecksumHolds) {
  const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  // The frames below are sealed with crc16, so their results mean nothing unless this holds.
  ASSERT_EQ(crc16(check, sizeof check), 0xBB3D);
  struct Case {
    const char* what;
    ByteVec file;
    std::optional<GaplessInfo> expected;
  };
  // The delay of 1105 (0x451) is the one here with a non-zero low four bits, so it alone shows
  // that the shared middle byte is split correctly.
  const Case cases[] = {
      {"another encoder's text, checksum up to the field",
       info_frame("Lavc59.37", 576, 1554, false, Sum::UpToField), GaplessInfo{576, 1554}},
      {"short mono frame summed over its first 190 bytes",
       info_frame("Lavc59.37", 576, 1000, true, Sum::First190), GaplessInfo{576, 1000}},
      {"mono frame summed up to the field", info_frame("Lavf", 1105, 7, true, Sum::UpToField),
       GaplessInfo{1105, 7}},
      {"behind an ID3v2 tag", cat(id3_tag(300), info_frame("Lavc", 576, 99, false, Sum::UpToField)),
       GaplessInfo{576, 99}},
      {"no encoder text at all", info_frame("", 576, 12, false, Sum::UpToField), GaplessInfo{576, 12}},
      {"another encoder's text with a broken checksum is not trusted",
       info_frame("Lavc59.37", 576, 1554, false, Sum::Broken), std::nullopt},
      {"a LAME text with a broken checksum is still read by its text",
       info_frame("LAME3.100", 576, 1554, false, Sum::Broken), GaplessInfo{576, 1554}},
      {"delay 0 gives nothing", info_frame("Lavc", 0, 1152, false, Sum::UpToField), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(read_lame_gapless(c.file), c.expected) << c.what;

  ByteVec cut = info_frame("Lavc", 576, 1554, false, Sum::UpToField);
  // Keeps 191 bytes, which cuts off the second checksum byte. The delay and padding are still
  // there but can no longer be confirmed.
  cut.resize(36 + 120 + 35);
  EXPECT_EQ(read_lame_gapless(cut), std::nullopt);
}

TEST(GaplessReaders, MpegFrameAfterTag) {
  EXPECT_TRUE(starts_with_mpeg_frame(cat(id3_tag(20), ByteVec{0xFF, 0xFB, 0x90})));
  // In 0xF9 the two layer bits are 00, which is no MPEG audio layer; ADTS headers look like this.
  // 0xFB has 01 there, layer III.
  EXPECT_FALSE(starts_with_mpeg_frame(cat(id3_tag(20), ByteVec{0xFF, 0xF9, 0x90})));
  EXPECT_FALSE(starts_with_mpeg_frame(ByteVec{0xFF}));
  // Two bytes are enough to decide, and the 11 sync bits followed by version 2.5 and layer III are
  // accepted.
  EXPECT_TRUE(starts_with_mpeg_frame(ByteVec{0xFF, 0xE2}));
}

TEST(GaplessReaders, HexNumbers) {
  EXPECT_EQ(parse_hex_u32("+1cA"), 0x1CAu);
  EXPECT_EQ(parse_hex_u32("FFFFFFFF"), 0xFFFFFFFFu);
  // Nine digits give 2^32, one more than the result can hold, so the parser refuses and does not
  // wrap to 0.
  EXPECT_EQ(parse_hex_u32("100000000"), std::nullopt);
  EXPECT_EQ(parse_hex_u32("+"), std::nullopt);
  EXPECT_EQ(parse_hex_u32("0x10"), std::nullopt);
  EXPECT_EQ(parse_hex_u32("-1"), std::nullopt);
}

}  // namespace
