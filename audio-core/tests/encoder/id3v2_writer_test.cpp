/*
 * Checks the ID3v2.3 tags built from AudioMetadata, mostly at byte level. Tests build a tag, cut
 * it into frames with one helper and compare each payload with bytes made by another, so layout,
 * text encoding and frame order are checked without the project's own tag reader. Header size,
 * surrogate pairs and the year cut have tests of their own. The last test sends a tag through that
 * reader to show that both sides agree.
 */
#include "encoder/id3/id3v2_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parser/id3.h"

namespace audio_core::encoder {
namespace {

using Bytes = std::vector<uint8_t>;

// One frame without its 10-byte header; an empty text still has a 3-byte payload.
struct Frame {
  std::string id;
  Bytes payload;
};

// Splits a tag we wrote into its frames, checking the header on the way.
std::vector<Frame> frames_of(const Bytes& tag) {
  std::vector<Frame> frames;
  EXPECT_GE(tag.size(), 10u);
  EXPECT_EQ(Bytes(tag.begin(), tag.begin() + 6), (Bytes{'I', 'D', '3', 3, 0, 0}));
  // The tag size is synchsafe, seven bits per byte, and leaves out the 10-byte header itself.
  const size_t size = (size_t{tag[6]} << 21) | (size_t{tag[7]} << 14) | (size_t{tag[8]} << 7) | tag[9];
  EXPECT_EQ(size, tag.size() - 10);
  // A tag without frames is just the header and gives an empty list. Zero padding after the last
  // frame would show up here as extra frames, so the count checks in the tests also rule out
  // padding.
  for (size_t i = 10; i + 10 <= tag.size();) {
    // Unlike the tag size, a version 2.3 frame size is a plain 32-bit big-endian number.
    const size_t n = (size_t{tag[i + 4]} << 24) | (size_t{tag[i + 5]} << 16) | (size_t{tag[i + 6]} << 8) | tag[i + 7];
    frames.push_back(
        {std::string(tag.begin() + i, tag.begin() + i + 4), Bytes(tag.begin() + i + 10, tag.begin() + i + 10 + n)});
    i += 10 + n;
  }
  return frames;
}

// The payload of a text frame holding ASCII `text`.
Bytes text_payload(const std::string& text) {
  // Encoding byte 1 means UTF-16 with a byte order mark, here little-endian. Each character then
  // gets a zero high byte, which is right for ASCII only.
  Bytes p = {0x01, 0xFF, 0xFE};
  for (char c : text) {
    p.push_back(static_cast<uint8_t>(c));
    p.push_back(0);
  }
  return p;
}

TEST(Id3Tag, SingleTitleIsByteExact) {
  parser::AudioMetadata m;
  m.title = "A";
  // The payload is 1 encoding byte, 2 for the mark and 2 for "A", so the frame size is 5; with the
  // 10-byte frame header the tag size is 15, or 0x0F.
  EXPECT_EQ(build_id3v2_tag(m), (Bytes{'I', 'D', '3', 3, 0, 0, 0, 0,    0,    0x0F, 'T', 'I', 'T',
                                       '2', 0,   0,   0, 5, 0, 0, 0x01, 0xFF, 0xFE, 'A', 0}));
}

TEST(Id3Tag, CommentAndLyricsFrames) {
  parser::AudioMetadata m;
  m.comment = "hi";
  m.lyrics = "";
  const auto frames = frames_of(build_id3v2_tag(m));
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].id, "COMM");
  // After the encoding and language comes an empty description, a byte order mark and a two-byte
  // terminator, then the text with a mark of its own.
  EXPECT_EQ(frames[0].payload, (Bytes{0x01, 'e', 'n', 'g', 0xFF, 0xFE, 0, 0, 0xFF, 0xFE, 'h', 0, 'i', 0}));
  EXPECT_EQ(frames[1].id, "USLT");
  // Empty lyrics still make a frame: 1 + 3 + 2 + 2 bytes up to the terminator, then the 2-byte
  // mark of the empty text.
  EXPECT_EQ(frames[1].payload.size(), 10u);
}

TEST(Id3Tag, DerivedTextsTable) {
  struct Case {
    const char* name;
    parser::AudioMetadata m;
    // Frame ids and texts in the order they must appear; an empty list means that no frame may be
    // written.
    std::vector<std::pair<std::string, std::string>> want;
  };
  const auto with = [](auto setter) {
    parser::AudioMetadata m;
    setter(m);
    return m;
  };
  const std::vector<Case> cases = {
      {"track and total",
       with([](auto& m) {
         m.track_number = 3;
         m.track_total = 12;
       }),
       {{"TRCK", "3/12"}}},
      {"track alone", with([](auto& m) { m.track_number = 3; }), {{"TRCK", "3"}}},
      {"total alone", with([](auto& m) { m.track_total = 12; }), {}},
      {"disc and total",
       with([](auto& m) {
         m.disc_number = 1;
         m.disc_total = 2;
       }),
       {{"TPOS", "1/2"}}},
      {"year from a date", with([](auto& m) { m.creation_date = "2023-05-01"; }), {{"TYER", "2023"}}},
      {"short year", with([](auto& m) { m.creation_date = "99"; }), {{"TYER", "99"}}},
      {"bpm rounds up at a half", with([](auto& m) { m.bpm = 120.5f; }), {{"TBPM", "121"}}},
      {"bpm rounds down", with([](auto& m) { m.bpm = 119.4f; }), {{"TBPM", "119"}}},
      {"compilation false", with([](auto& m) { m.compilation = false; }), {{"TCMP", "0"}}},
      {"compilation true", with([](auto& m) { m.compilation = true; }), {{"TCMP", "1"}}},
      {"empty title", with([](auto& m) { m.title = ""; }), {{"TIT2", ""}}},
      {"fields without a frame",
       with([](auto& m) {
         m.performer = "p";
         m.technician = "t";
         m.keywords = "k";
       }),
       {}},
      {"frame order",
       with([](auto& m) {
         // The expected order differs from the order of these assignments, because the writer puts
         // frames in its own fixed sequence.
         m.grouping = "g";
         m.title = "t";
         m.software = "s";
         m.album_artist = "a";
       }),
       {{"TIT2", "t"}, {"TSSE", "s"}, {"TPE2", "a"}, {"TIT1", "g"}}},
  };
  for (const auto& c : cases) {
    const auto frames = frames_of(build_id3v2_tag(c.m));
    ASSERT_EQ(frames.size(), c.want.size()) << c.name;
    for (size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(frames[i].id, c.want[i].first) << c.name;
      EXPECT_EQ(frames[i].payload, text_payload(c.want[i].second)) << c.name;
    }
  }
}

TEST(Id3Tag, Utf16WithSurrogatesAndYearCutOnACharacterBoundary) {
  // U+1F600 lies above 0xFFFF and needs the pair D83D DE00, each unit stored low byte first.
  EXPECT_EQ(encode_utf16_with_bom("\xF0\x9F\x98\x80"), (Bytes{0xFF, 0xFE, 0x3D, 0xD8, 0x00, 0xDE}));
  EXPECT_EQ(encode_utf16_with_bom("é"), (Bytes{0xFF, 0xFE, 0xE9, 0x00}));
  parser::AudioMetadata m;
  m.creation_date = "令和5年";  // 3-byte characters: four bytes would end inside the second
  const auto frames = frames_of(build_id3v2_tag(m));
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].payload, (Bytes{0x01, 0xFF, 0xFE, 0xE4, 0x4E}));  // U+4EE4 only
}

TEST(Id3Tag, HeaderSizeIsSynchsafe) {
  parser::AudioMetadata m;
  m.title = std::string(95, 'x');  // frame: 10 + 3 + 190 = 203 bytes
  const auto tag = build_id3v2_tag(m);
  ASSERT_EQ(tag.size(), 213u);
  // The 203 bytes after the header are 1 * 128 + 75, hence 1 and 0x4B. A plain size byte would be
  // 0xCB, with the top bit that synchsafe numbers keep clear.
  EXPECT_EQ(Bytes(tag.begin() + 6, tag.begin() + 10), (Bytes{0, 0, 1, 0x4B}));
}

TEST(Id3Tag, ReadsBackThroughTheTagReader) {
  parser::AudioMetadata m;
  m.title = "Titre d'été";
  m.artist = "アーティスト";
  m.album = "Album \xF0\x9F\x98\x80";
  m.comment = "a comment";
  m.genre = "Ambient";
  m.track_number = 4;
  m.track_total = 9;
  m.composer = "C";
  // A whole number, since the tempo is written rounded and a fraction would not compare equal
  // after reading.
  m.bpm = 128.0f;
  m.lyrics = "la la";
  const auto back = parser::read_id3v2_tag(build_id3v2_tag(m));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->title, m.title);
  EXPECT_EQ(back->artist, m.artist);
  EXPECT_EQ(back->album, m.album);
  EXPECT_EQ(back->comment, m.comment);
  EXPECT_EQ(back->genre, m.genre);
  // Number and total travel as one "4/9" text, which the reader has to split again.
  EXPECT_EQ(back->track_number, m.track_number);
  EXPECT_EQ(back->track_total, m.track_total);
  EXPECT_EQ(back->composer, m.composer);
  EXPECT_EQ(back->bpm, m.bpm);
  EXPECT_EQ(back->lyrics, m.lyrics);
}

}  // namespace
}  // namespace audio_core::encoder
