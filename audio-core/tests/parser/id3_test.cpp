/*
 * Builds small ID3v2 tags in memory, reads them and compares the resulting fields; text decoding
 * and genre names are also tested directly. text_body puts an encoding byte before a text, frame
 * adds the ten-byte frame header, and tag joins frames behind the tag header. A tag that sets no
 * field gives no result at all, and the tests lean on this: a lone bad frame proves its rejection
 * by the missing result, while a test of one unset field adds a good TIT2 so that there is a
 * result to look at.
 */
#include <gtest/gtest.h>

#include "parser/byte_builder.h"
#include "parser/id3.h"

using namespace audio_core::parser;
using test_bytes::B;
using test_bytes::Bytes;

namespace {

// Spreads the low 28 bits over four bytes of 7 bits: 200 is 1 * 128 + 72, so it becomes 00 00 01
// 48.
Bytes syncsafe(uint32_t n) {
  return {static_cast<uint8_t>((n >> 21) & 0x7F), static_cast<uint8_t>((n >> 14) & 0x7F),
          static_cast<uint8_t>((n >> 7) & 0x7F), static_cast<uint8_t>(n & 0x7F)};
}

// A frame whose size field uses the 7-bit form when `syncsafe_size`.
Bytes frame(std::string_view id, const Bytes& body, bool syncsafe_size) {
  B b;
  b.str(id);
  if (syncsafe_size) {
    b.raw(syncsafe(static_cast<uint32_t>(body.size())));
  } else {
    b.be32(static_cast<uint32_t>(body.size()));
  }
  return b.u8(0).u8(0).raw(body);
}

Bytes text_body(std::string_view s, uint8_t encoding = 3) { return B().u8(encoding).str(s); }

Bytes tag(uint8_t major, std::initializer_list<std::pair<std::string_view, Bytes>> frames, size_t padding = 0) {
  Bytes body;
  for (const auto& [id, b] : frames) {
    // Frame sizes use the 7-bit form from version 4 on; the tag header's size uses it whatever the
    // version, and includes the padding.
    const Bytes f = frame(id, b, major >= 4);
    body.insert(body.end(), f.begin(), f.end());
  }
  body.insert(body.end(), padding, 0);
  return B().str("ID3").u8(major).u8(0).u8(0).raw(syncsafe(static_cast<uint32_t>(body.size()))).raw(body);
}

}  // namespace

TEST(Id3, TextFramesFillTheirFields) {
  // Sixteen zero bytes follow the frames and must end the walk. TXXX fills no field, and the
  // spaces around the artist are trimmed.
  const auto m = read_id3v2_tag(tag(3,
                                    {{"TIT2", text_body("Song")},
                                     {"TPE1", text_body("  Artist  ")},
                                     {"TALB", text_body("Album")},
                                     {"TPE2", text_body("AA")},
                                     {"TPE3", text_body("Cond")},
                                     {"TCOM", text_body("Comp")},
                                     {"TEXT", text_body("Lyr")},
                                     {"TCOP", text_body("(C)")},
                                     {"TENC", text_body("Enc")},
                                     {"TSSE", text_body("Soft")},
                                     {"TPUB", text_body("Pub")},
                                     {"TSRC", text_body("ISRC1")},
                                     {"TLAN", text_body("jpn")},
                                     {"TKEY", text_body("Am")},
                                     {"TMOO", text_body("calm")},
                                     {"TIT1", text_body("grp")},
                                     {"TBPM", text_body("98.5")},
                                     {"TXXX", text_body("ignored")}},
                                    16));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->title, "Song");
  EXPECT_EQ(m->artist, "Artist");
  EXPECT_EQ(m->album, "Album");
  EXPECT_EQ(m->album_artist, "AA");
  EXPECT_EQ(m->conductor, "Cond");
  EXPECT_EQ(m->composer, "Comp");
  EXPECT_EQ(m->lyricist, "Lyr");
  EXPECT_EQ(m->copyright, "(C)");
  EXPECT_EQ(m->encoded_by, "Enc");
  EXPECT_EQ(m->software, "Soft");
  EXPECT_EQ(m->publisher, "Pub");
  EXPECT_EQ(m->isrc, "ISRC1");
  EXPECT_EQ(m->language, "jpn");
  EXPECT_EQ(m->initial_key, "Am");
  EXPECT_EQ(m->mood, "calm");
  EXPECT_EQ(m->grouping, "grp");
  EXPECT_EQ(m->bpm, 98.5f);
  EXPECT_FALSE(m->performer);
}

TEST(Id3, SizeFormsFollowTheMajorVersionUncorrected) {
  // 200-byte body: syncsafe 0x00 0x00 0x01 0x48 reads as 328 in plain form.
  const Bytes long_title = text_body(std::string(199, 'a'));
  // Version 3 with a syncsafe frame size: read as a plain size, which runs past the buffer.
  Bytes v3 = B().str("ID3").u8(3).u8(0).u8(0).raw(syncsafe(210)).raw(frame("TIT2", long_title, true));
  // Read as plain, the size 328 passes the 210 bytes the tag holds, 10 of frame header and 200 of
  // body.
  EXPECT_FALSE(read_id3v2_tag(v3));
  Bytes v4 = B().str("ID3").u8(4).u8(0).u8(0).raw(syncsafe(210)).raw(frame("TIT2", long_title, true));
  ASSERT_TRUE(read_id3v2_tag(v4));
  // Small sizes look the same in both forms.
  EXPECT_EQ(read_id3v2_tag(tag(4, {{"TIT2", text_body("x")}}))->title, "x");
}

TEST(Id3, TagHeaderAndWalkLimits) {
  Bytes t = tag(3, {{"TIT2", text_body("x")}});
  EXPECT_TRUE(read_id3v2_tag(t));
  Bytes cut(t.begin(), t.end() - 1);
  EXPECT_FALSE(read_id3v2_tag(cut)) << "stated size exceeds the buffer";
  // Nine bytes, one short of the tag header.
  EXPECT_FALSE(read_id3v2_tag(Bytes{'I', 'D', '3', 3, 0, 0, 0, 0, 0}));
  EXPECT_FALSE(read_id3v2_tag(B().str("ID3").u8(3).u8(0x40).u8(0).raw(syncsafe(20)).zeros(20).v))
      << "extended header starting with zero reads as padding";
  // The TPE1 frame after the empty TIT2 is valid, so the missing result shows that the walk stops
  // there instead of skipping ahead.
  Bytes zero_size = B().str("ID3")
                        .u8(3)
                        .u8(0)
                        .u8(0)
                        .raw(syncsafe(22))
                        .str("TIT2")
                        .be32(0)
                        .u8(0)
                        .u8(0)
                        .raw(frame("TPE1", text_body("a"), false));
  EXPECT_FALSE(read_id3v2_tag(zero_size)) << "a zero body size ends the walk";
  EXPECT_FALSE(read_id3v2_tag(tag(3, {{"TIT2", B().u8(4).str("x")}}))) << "encoding byte 4 is skipped";
  EXPECT_FALSE(read_id3v2_tag(tag(3, {{"TIT2", text_body("   ")}}))) << "blank text sets nothing";
}

TEST(Id3, DatesTracksGenresAndCompilation) {
  // The first date frame in the tag wins, whichever id it has.
  auto m = read_id3v2_tag(tag(3, {{"TYER", text_body("2001")}, {"TDRC", text_body("1999-05-01")}}));
  EXPECT_EQ(m->creation_date, "2001");
  m = read_id3v2_tag(tag(3, {{"TDAT", text_body("0105")}, {"TYER", text_body("2001")}}));
  EXPECT_EQ(m->creation_date, "0105");
  // A later TRCK replaces number and total together, so the 12 of the first one doesn't survive
  // beside track 4.
  m = read_id3v2_tag(tag(3, {{"TRCK", text_body("3/12")}, {"TRCK", text_body("4")}, {"TPOS", text_body("1/2")}}));
  EXPECT_EQ(m->track_number, 4u);
  EXPECT_FALSE(m->track_total);
  EXPECT_EQ(m->disc_number, 1u);
  EXPECT_EQ(m->disc_total, 2u);
  // A zero sets the field to false, which differs from leaving it unset.
  m = read_id3v2_tag(tag(3, {{"TCMP", text_body("0")}}));
  EXPECT_EQ(m->compilation, false);
  m = read_id3v2_tag(tag(3, {{"TCMP", text_body("True")}}));
  EXPECT_EQ(m->compilation, true);
  m = read_id3v2_tag(tag(3, {{"TBPM", text_body("fast")}, {"TIT2", text_body("t")}}));
  EXPECT_FALSE(m->bpm);

  // A number in parentheses is looked up, and text after it takes precedence. 39 resolves, while
  // 40, 80 and 256 stay as written, as do a bare 17 and parentheses without digits. A plus sign
  // before the digits is accepted: (+8) gives Jazz.
  const std::pair<const char*, const char*> genres[] = {
      {"(17)", "Rock"},   {"(17)Rock & Roll", "Rock & Roll"},
      {"(80)", "(80)"},   {"17", "17"},
      {"(RX)", "(RX)"},   {"(39)", "Noise"},
      {"(40)", "(40)"},   {"(0)", "Blues"},
      {"()", "()"},       {"(+)", "(+)"},
      {"(256)", "(256)"}, {" (+8) ", "Jazz"},
  };
  for (const auto& [in, out] : genres) EXPECT_EQ(resolve_id3_genre(in), out) << in;
  m = read_id3v2_tag(tag(3, {{"TCON", text_body("(17)")}}));
  EXPECT_EQ(m->genre, "Rock");
}

TEST(Id3, TextEncodings) {
  const Bytes kana_sjis = {0x82, 0xA0, 0x82, 0xA2};  // あい
  struct Case {
    const char* name;
    Bytes body;
    std::optional<std::string> text;
  };
  // Encoding byte 0 is decided by content: valid UTF-8 gives é for C3 A9, kana in Shift_JIS are
  // recognised, and the other bytes here are read as Latin-1. B1 alone is valid Shift_JIS, yet
  // gives ±. UTF-16 without a mark is little-endian for encoding 1 and big-endian for 2.
  const Case cases[] = {
      {"utf-16 FE FF big-endian", B().u8(1).raw({0xFE, 0xFF, 0x00, 'H', 0x00, 'i'}), "Hi"},
      {"utf-16 FF FE little-endian", B().u8(1).raw({0xFF, 0xFE, 'H', 0x00, 'i', 0x00}), "Hi"},
      {"utf-16 without mark is little-endian", B().u8(1).raw({'H', 0x00, 'i', 0x00}), "Hi"},
      {"utf-16be encoding 2", B().u8(2).raw({0x00, 'H', 0x00, 'i'}), "Hi"},
      {"utf-16 stops at zero unit", B().u8(1).raw({0xFF, 0xFE, 'A', 0, 0, 0, 'B', 0}), "A"},
      {"utf-16 unpaired surrogate dropped", B().u8(2).raw({0xD8, 0x3C, 0x00, 'A'}), "A"},
      {"shift_jis kana in encoding 0", B().u8(0).raw(kana_sjis), "あい"},
      {"utf-8 bytes in encoding 0", B().u8(0).raw({0xC3, 0xA9}), "é"},
      {"latin-1 byte in encoding 0", B().u8(0).raw({0xE9}), "é"},
      {"valid shift_jis without kana is latin-1", B().u8(0).raw({0xB1}), "±"},
      {"utf-8 stops at zero", B().u8(3).str("a").u8(0).str("b"), "a"},
      {"encoding 4 absent", B().u8(4).str("a"), std::nullopt},
      {"short utf-16 empty", B().u8(1).u8('a'), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_id3_text(c.body), c.text) << c.name;
}

TEST(Id3, CommentsAndLyrics) {
  // After the encoding byte and the three-letter language, rest holds description, terminator and
  // text.
  auto comm = [](uint8_t enc, const Bytes& rest) { return B().u8(enc).str("eng").raw(rest).v; };
  auto m = read_id3v2_tag(tag(3, {{"COMM", comm(0, B().str("desc").u8(0).str("first"))},
                                  {"COMM", comm(3, B().str("other").u8(0).str("second"))}}));
  // A later comment replaces the earlier one even when their descriptions differ.
  EXPECT_EQ(m->comment, "second");
  m = read_id3v2_tag(tag(3, {{"COMM", comm(3, B().u8(0).str("x").u8(0))}}));
  EXPECT_EQ(m->comment, std::string("x\0", 2)) << "utf-8 keeps a closing zero";
  m = read_id3v2_tag(tag(3, {{"COMM", comm(1, B().raw({0xFF, 0xFE, 'd', 0, 0, 0}))}, {"TIT2", text_body("t")}}));
  EXPECT_EQ(m->comment, "d") << "utf-16 description stands in for a missing text";
  m = read_id3v2_tag(tag(3, {{"COMM", comm(0, B().str("desc").u8(0))}, {"TIT2", text_body("t")}}));
  EXPECT_FALSE(m->comment) << "encoding 0 with nothing after the description";
  // Description and text each carry their own byte order mark, and the terminator is two bytes
  // wide.
  m = read_id3v2_tag(tag(3, {{"USLT", comm(1, B().raw({0xFF, 0xFE, 'd', 0, 0, 0, 0xFF, 0xFE, 'L', 0, 'a', 0}))}}));
  EXPECT_EQ(m->lyrics, "La");
  // The mark FE FF before the text is dropped, even though encoding 2 fixes the byte order
  // already.
  m = read_id3v2_tag(tag(3, {{"USLT", comm(2, B().raw({0, 'd', 0, 0, 0xFE, 0xFF, 0, 'Z'}))}}));
  EXPECT_EQ(m->lyrics, "Z");
  // The first frame has no terminator, and its one string still becomes the comment.
  m = read_id3v2_tag(tag(3, {{"COMM", comm(1, B().raw({0xFF, 0xFE, 'a', 0}))}, {"COMM", comm(3, B().u8(0))}}));
  EXPECT_EQ(m->comment, "a") << "an empty later comment leaves the earlier one";
}
