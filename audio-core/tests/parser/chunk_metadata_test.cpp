// WAV and AIFF chunk metadata read from whole-file bytes, the FLAC-carried
// chunks, and their conversion to AudioMetadata.
#include <gtest/gtest.h>

#include "parser/aiff_chunks.h"
#include "parser/byte_builder.h"
#include "parser/wav_chunks.h"

using namespace audio_core::parser;
using namespace test_bytes;

namespace {

// Entries go through riff_chunk, so an odd-length text gets its pad byte inside the list and the
// list's size counts it.
Bytes info(std::initializer_list<std::pair<std::string_view, Bytes>> entries) {
  B b;
  b.str("INFO");
  for (const auto& [id, text] : entries) b.raw(riff_chunk(id, text));
  return riff_chunk("LIST", b);
}

// The closing zero is part of the body and counts in the chunk size.
Bytes txt(std::string_view s) { return B().str(s).u8(0); }

// Lays out the fixed 602 bytes of a bext chunk, then the history. The offsets add up as 256 for
// the description, 32 each for originator and reference, 10 for date, 8 for time and 8 for the
// time reference, so the version sits at 346, the UMID at 348 and loudness at 412. The description
// must not exceed 256 bytes, or the unsigned subtraction for its padding wraps.
Bytes bext_body(uint16_t version, std::initializer_list<int16_t> loudness, std::string_view history = {},
                std::string_view description = "desc") {
  B b;
  b.str(description).zeros(256 - description.size());
  b.str("orig").zeros(28).str("ref").zeros(29).str("2024-01-02").str("10:20:30");
  b.le64(123456789);
  b.le16(version);
  // A byte of 0xFF can't occur in valid UTF-8, so this UMID shows whether binary bytes are made
  // writable as text.
  for (int i = 0; i < 64; ++i) b.u8(static_cast<unsigned>(i == 0 ? 0xFF : i));
  for (int16_t v : loudness) b.le16(static_cast<uint16_t>(v));
  // Pads from wherever the loudness list ended, so an omitted value is stored as zero.
  b.zeros(602 - b.v.size());
  b.str(history);
  return b;
}

tl::expected<WavMetadata, AudioParseError> read_wav(std::initializer_list<Bytes> chunks) {
  return read_wav_metadata(wav_file(chunks));
}

// Builds a FLAC stream with application blocks. A block header is one type byte, whose top bit
// marks the last block, and a 24-bit big-endian length; that length includes the 4-byte
// application id, so a 12-byte payload states 16.
Bytes flac_with_blocks(std::initializer_list<std::pair<std::string_view, Bytes>> applications) {
  B b;
  b.str("fLaC");
  b.u8(0).u8(0).u8(0).u8(34).zeros(34);  // STREAMINFO
  size_t n = 0;
  for (const auto& [app, payload] : applications) {
    ++n;
    const uint32_t length = static_cast<uint32_t>(payload.size() + 4);
    b.u8(n == applications.size() ? 0x82 : 0x02).u8(length >> 16).u8(length >> 8).u8(length).str(app).raw(payload);
  }
  return b;
}

}  // namespace

// Eleven bytes are one short of the RIFF header, so the size check answers first; the second input
// is exactly twelve bytes and gets as far as the form type.
TEST(WavMetadata, HeaderChecks) {
  auto r = read_wav_metadata(Bytes(11, 0));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "ファイルが小さすぎます");
  r = read_wav_metadata(B().str("RIFF").le32(0).str("AVI ").v);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "無効なヘッダー: RIFF/WAVE ヘッダーがありません");
  // Up to seven stray bytes can't hold an 8-byte chunk header, so the reader must end quietly with
  // empty metadata.
  for (size_t extra = 0; extra < 8; ++extra) {
    auto ok = read_wav_metadata(concat({wav_file({}), Bytes(extra, 'x')}));
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, WavMetadata{});
  }
}

TEST(WavMetadata, WalkAndInfoLists) {
  // The chunk that runs past the end stops the walk; chunks before it stay.
  auto r = read_wav({info({{"INAM", txt("Title")}, {"INAM", txt("Later")}, {"IPRD", txt("Album")}, {"IXYZ", txt("")}}),
                     riff_chunk("odd!", Bytes{1, 2, 3}), riff_chunk("junk", Bytes{9}),
                     B().str("LIST").le32(1000).str("INFO").v});
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->info);
  // A repeated id overwrites the earlier text.
  EXPECT_EQ(r->info->title, "Later");
  // IPRD has no field of its own here and goes to extra; the empty IXYZ is dropped.
  ASSERT_EQ(r->info->extra.size(), 1u);
  EXPECT_EQ(r->info->extra[0], (std::pair<std::string, std::string>{"IPRD", "Album"}));
  ASSERT_EQ(r->unknown_chunks.size(), 2u);
  EXPECT_EQ(r->unknown_chunks[0].body, (Bytes{1, 2, 3})) << "odd chunk, found again after its pad byte";
  EXPECT_EQ(r->unknown_chunks[1].id, (std::array<uint8_t, 4>{'j', 'u', 'n', 'k'})) << "lower-case junk is unknown";

  r = read_wav({info({{"INAM", txt("First")}}), info({{"IART", Bytes{0}}})});
  EXPECT_EQ(r->info->title, "First") << "a list whose texts are all empty leaves the first";
  r = read_wav({info({{"INAM", txt("First")}}), info({{"IART", txt("Second")}})});
  EXPECT_FALSE(r->info->title) << "a later list replaces the first whole";

  // Takes one text per decoding case: Shift_JIS, UTF-16 behind a byte order mark, a byte that
  // starts a Shift_JIS pair but has no second half, ideographic spaces to trim, and text after a
  // zero. The lone 0xE9 becomes U+FFFD, where an ID3 text with encoding byte 0 would give é.
  r = read_wav({info({{"INAM", Bytes{0x93, 0xFA, 0x96, 0x7B, 0x8C, 0xEA}},
                      {"IART", Bytes{0xFF, 0xFE, 0xE5, 0x65, 0x2C, 0x67}},
                      {"ICMT", Bytes{0x43, 0x61, 0x66, 0xE9}},
                      {"ICOP", B().str("\u3000(c)\u3000").v},
                      {"IGNR", B().str("Title").u8(0).str("more").v}})});
  EXPECT_EQ(r->info->title, "日本語");
  EXPECT_EQ(r->info->artist, "日本");
  EXPECT_EQ(r->info->comment, "Caf\uFFFD");
  EXPECT_EQ(r->info->copyright, "(c)");
  EXPECT_EQ(r->info->genre, "Title");

  r = read_wav({riff_chunk("\xff\xfe\x01\x02", Bytes{5}), riff_chunk("fmt ", Bytes(16, 0)),
                riff_chunk("data", Bytes(4, 0)), riff_chunk("fact", Bytes(4, 0))});
  ASSERT_EQ(r->unknown_chunks.size(), 1u) << "non-text identifiers are unknown chunks; fmt/data/fact are skipped";
}

TEST(WavMetadata, AssociatedData) {
  auto adtl = [](std::initializer_list<Bytes> subs) {
    B b;
    b.str("adtl");
    for (const auto& s : subs) b.raw(s);
    return riff_chunk("LIST", b);
  };
  // A ltxt body needs 20 bytes before its text: a 4-byte id and 16 more. The one for id 4 has 19
  // and is dropped, the one for id 3 has no text and is dropped too, and the note subchunk adds
  // nothing to notes.
  auto r = read_wav({adtl({riff_chunk("labl", B().le32(1).u8(0)), riff_chunk("labl", B().le32(2).str("Two").u8(0)),
                           riff_chunk("ltxt", B().le32(2).zeros(16).str("Note").u8(0)),
                           riff_chunk("ltxt", B().le32(3).zeros(16).u8(0)), riff_chunk("ltxt", B().le32(4).zeros(15)),
                           riff_chunk("note", B().le32(1).str("x"))})});
  ASSERT_TRUE(r->adtl);
  ASSERT_EQ(r->adtl->labels.size(), 2u);
  EXPECT_EQ(r->adtl->labels[0].text, "") << "an empty label is kept";
  ASSERT_EQ(r->adtl->notes.size(), 1u);
  EXPECT_EQ(r->adtl->notes[0], (AdtlText{2, "Note"}));
}

// Reads the three playback chunks with fields that are signed, overcounted or too short. The
// sampler body has nine 32-bit values, the last two being the loop count and the sampler data
// size, then 24 bytes per loop. Here one loop's bytes use up the body, so neither the other two
// loops nor the 4 bytes of data can be read.
TEST(WavMetadata, SamplerInstrumentCue) {
  // Declares 3 loops but holds room for 1: one loop, no sampler data.
  Bytes smpl = B().le32(1)
                   .le32(2)
                   .le32(3)
                   .le32(60)
                   .le32(0)
                   .le32(0)
                   .le32(0)
                   .le32(3)
                   .le32(4)
                   .le32(0)
                   .le32(2)
                   .le32(10)
                   .le32(20)
                   .le32(0)
                   .le32(0)
                   .v;
  // Instrument bytes two and three are signed: 0xFB is -5 and 0xFF is -1.
  auto r = read_wav({riff_chunk("smpl", smpl), riff_chunk("inst", Bytes{60, 0xFB, 0xFF, 0, 127, 1, 127}),
                     riff_chunk("cue ", B().le32(2)
                                            .le32(1)
                                            .le32(0)
                                            .str("data")
                                            .le32(0)
                                            .le32(0)
                                            .le32(4410)
                                            .le32(2)
                                            .le32(0)
                                            .str("data")
                                            .le32(0)
                                            .le32(0)
                                            .le32(8820)
                                            .v)});
  ASSERT_TRUE(r->sample);
  EXPECT_EQ(r->sample->manufacturer, 1u);
  EXPECT_EQ(r->sample->midi_unity_note, 60u);
  ASSERT_EQ(r->sample->loops.size(), 1u);
  EXPECT_EQ(r->sample->loops[0], (SampleLoop{10, 20, 2}));
  EXPECT_TRUE(r->sample->sampler_data.empty());
  ASSERT_TRUE(r->instrument);
  EXPECT_EQ(r->instrument->gain, -1);
  EXPECT_EQ(r->instrument->fine_tune, -5);
  ASSERT_TRUE(r->cue_points);
  ASSERT_EQ(r->cue_points->size(), 2u);
  EXPECT_EQ((*r->cue_points)[1].sample_offset, 8820u);

  // Sampler data that fits is kept; short chunks are dropped; a cue count of 0 leaves the earlier list.
  Bytes with_data = B().zeros(28).le32(0).le32(3).raw({7, 8, 9}).v;
  // The rejected chunks are one byte short of what they need, 35 of 36 and 6 of 7. The short smpl
  // comes after a valid one and must not erase it.
  r = read_wav({riff_chunk("smpl", with_data), riff_chunk("smpl", Bytes(35, 0)), riff_chunk("inst", Bytes(6, 0)),
                riff_chunk("cue ", B().le32(1).le32(5).le32(0).str("data").le32(0).le32(0).le32(5).v),
                riff_chunk("cue ", B().le32(0).v)});
  EXPECT_EQ(r->sample->sampler_data, (Bytes{7, 8, 9}));
  EXPECT_FALSE(r->instrument);
  EXPECT_EQ(r->cue_points->size(), 1u);
}

TEST(WavMetadata, BroadcastChunk) {
  auto r = read_wav({riff_chunk("bext", Bytes(601, 0))});
  EXPECT_FALSE(r->bext) << "601 bytes are dropped";
  // The loudness values are non-zero, so their absence below can come from the version alone.
  r = read_wav({riff_chunk("bext", bext_body(1, {1, 2, 3, 4, 5}))});
  ASSERT_TRUE(r->bext);
  EXPECT_EQ(r->bext->description, "desc");
  EXPECT_EQ(r->bext->originator, "orig");
  EXPECT_EQ(r->bext->originator_reference, "ref");
  EXPECT_EQ(r->bext->date, "2024-01-02");
  EXPECT_EQ(r->bext->time, "10:20:30");
  EXPECT_EQ(r->bext->time_reference, 123456789u);
  EXPECT_EQ(r->bext->coding_history, "");
  EXPECT_FALSE(r->bext->loudness_value) << "version 1 has no loudness";
  r = read_wav({riff_chunk("bext", bext_body(2, {0, 0, 0, 0, 0}, "A=PCM,F=48000\r\n"))});
  EXPECT_EQ(r->bext->loudness_value, 0) << "version 2 keeps zeros";
  EXPECT_EQ(r->bext->max_short_term_loudness, 0);
  // The closing line break is removed from the history.
  EXPECT_EQ(r->bext->coding_history, "A=PCM,F=48000");
  // The description as stored in a WAV file stops at its first zero byte.
  r = read_wav({riff_chunk("bext", bext_body(2, {}, "", std::string_view("Name\0more", 9)))});
  // The view carries its length of 9, since a plain literal would end at the inner zero and never
  // put "more" in the chunk.
  EXPECT_EQ(r->bext->description, "Name");
}

TEST(WavMetadata, IxmlAndId3) {
  auto r = read_wav({riff_chunk("iXML", B().str("<BWFXML>\xff</BWFXML>").u8(0).v), riff_chunk("id3 ", Bytes{1, 2, 3})});
  // The closing zero stays, unlike in INFO texts. The replacement character takes three UTF-8
  // bytes, so the length is 8 + 3 + 9 + 1 = 21.
  EXPECT_EQ(r->ixml, std::string("<BWFXML>\uFFFD</BWFXML>\0", 21));
  EXPECT_EQ(r->id3, (Bytes{1, 2, 3}));
}

TEST(WavMetadata, ToAudioMetadata) {
  auto r = read_wav({info({{"INAM", txt("T")},
                           {"IPRD", txt("A1")},
                           {"IPRD", txt("A2")},
                           {"ISRC", txt("src")},
                           {"IENG", txt("eng")},
                           {"IZZZ", txt("ignored")}}),
                     riff_chunk("smpl", B().zeros(28)
                                            .le32(3)
                                            .le32(0)
                                            .le32(0)
                                            .le32(2)
                                            .le32(1)
                                            .le32(2)
                                            .le32(0)
                                            .le32(0)
                                            .le32(0)
                                            .le32(5)
                                            .le32(3)
                                            .le32(4)
                                            .le32(0)
                                            .le32(0)
                                            .le32(0)
                                            .le32(1)
                                            .le32(5)
                                            .le32(6)
                                            .le32(0)
                                            .le32(0)
                                            .v),
                     riff_chunk("inst", Bytes{60, 0, 0xFF, 1, 2, 3, 4}),
                     riff_chunk("cue ", B().le32(2)
                                            .le32(1)
                                            .le32(0)
                                            .str("data")
                                            .le32(0)
                                            .le32(0)
                                            .le32(4410)
                                            .le32(2)
                                            .le32(99)
                                            .str("data")
                                            .le32(0)
                                            .le32(0)
                                            .le32(100)
                                            .v),
                     riff_chunk("LIST", B().str("adtl")
                                            .raw(riff_chunk("labl", B().le32(2).str("L2").u8(0)))
                                            .raw(riff_chunk("labl", B().le32(3).str("L3").u8(0)))
                                            .raw(riff_chunk("ltxt", B().le32(2).zeros(16).str("N2").u8(0)))
                                            .v),
                     riff_chunk("bext", bext_body(2, {-2300, 520, -100, -1500, -1800})),
                     riff_chunk("iXML", B().str("<x/>")), riff_chunk("LGWV", Bytes{1, 2}),
                     riff_chunk("id3 ", Bytes{'I', 'D', '3'})});
  ASSERT_TRUE(r);
  const AudioMetadata m = wav_metadata_to_audio_metadata(*r);
  EXPECT_EQ(m.title, "T");
  // The later of two IPRD entries wins.
  EXPECT_EQ(m.album, "A2");
  // In an INFO list ISRC names the source medium, so it must not land in isrc.
  EXPECT_EQ(m.source_media, "src");
  EXPECT_FALSE(m.isrc);
  EXPECT_EQ(m.engineer, "eng");
  // Types 2, 5 and 1 give backward, forward and ping-pong; a type without a meaning of its own
  // doesn't cost the loop.
  ASSERT_EQ(m.loops.size(), 3u);
  EXPECT_EQ(m.loops[0], (LoopInfo{LoopType::Backward, 1, 2, 0}));
  EXPECT_EQ(m.loops[1], (LoopInfo{LoopType::Forward, 3, 4, 0})) << "type 5 reads as forward";
  EXPECT_EQ(m.loops[2].loop_type, LoopType::PingPong);
  ASSERT_TRUE(m.instrument);
  EXPECT_EQ(m.instrument->gain, -1);
  // Markers come from the cue points, so label L3, whose id 3 has no cue point, makes none.
  ASSERT_EQ(m.markers.size(), 2u);
  EXPECT_EQ(m.markers[0], (Marker{1, 4410, std::nullopt, std::nullopt}));
  // The position is the sample offset 100, not the value 99 stored right after the id; label and
  // note are joined by id.
  EXPECT_EQ(m.markers[1], (Marker{2, 100, "L2", "N2"}));
  ASSERT_TRUE(m.broadcast);
  ASSERT_TRUE(m.broadcast->loudness);
  // Stored loudness is in hundredths: -2300 becomes -23.0 and 520 becomes 5.2.
  EXPECT_EQ(*m.broadcast->loudness, (LoudnessInfo{-23.0f, 5.2f, -1.0f, -15.0f, -18.0f}));
  EXPECT_FALSE(m.broadcast->coding_history);
  ASSERT_TRUE(m.broadcast->umid);
  EXPECT_EQ(m.broadcast->umid->substr(0, 3), "\uFFFD") << "binary UMID bytes become valid UTF-8";
  EXPECT_EQ(m.ixml, "<x/>");
  ASSERT_EQ(m.unknown_chunks.size(), 1u);
  EXPECT_EQ(m.unknown_chunks[0], (UnknownChunk{{'L', 'G', 'W', 'V'}, ChunkFormat::Wav, {1, 2}}));
  // The record always writes and reads back.
  std::string json;
  serialize_audio_metadata(m, json);
  EXPECT_EQ(audio_metadata_from_json(json), m);

  // Only an ID3 chunk: every field absent.
  auto only_id3 = read_wav({riff_chunk("ID3 ", Bytes{'I', 'D', '3'})});
  EXPECT_EQ(wav_metadata_to_audio_metadata(*only_id3), AudioMetadata{});
  auto v1 = read_wav({riff_chunk("bext", bext_body(1, {}))});
  EXPECT_FALSE(wav_metadata_to_audio_metadata(*v1).broadcast->loudness);
}

// Reads the same chunk bodies out of FLAC application blocks, where several rules differ from a
// WAV file: a cue count of 0 stores an empty list, an inner zero in a description stays, and zero
// loudness is absent even in version 2. Without a chunk that stores something there is no result.
TEST(FlacRiffChunks, Blocks) {
  EXPECT_FALSE(read_flac_riff_chunks(Bytes{'f', 'L', 'a', 'C'}));
  EXPECT_FALSE(read_flac_riff_chunks(flac_with_blocks({{"riff", info({{"INAM", txt("x")}})}})))
      << "a LIST stores nothing";
  auto r = read_flac_riff_chunks(flac_with_blocks({{"riff", riff_chunk("cue ", B().le32(0))}}));
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->cue_points);
  EXPECT_TRUE(r->cue_points->empty());
  // Trailing zeros are removed; an inner zero stays.
  r = read_flac_riff_chunks(flac_with_blocks(
      {{"riff", riff_chunk("bext", bext_body(2, {-2300, 0, 0, 0, 0}, "", std::string_view("Name\0more", 9)))}}));
  ASSERT_TRUE(r && r->bext);
  EXPECT_EQ(r->bext->description, std::string("Name\0more", 9));
  EXPECT_EQ(r->bext->loudness_value, -2300);
  EXPECT_FALSE(r->bext->loudness_range) << "zero loudness is absent in FLAC blocks";
  // Sampler data right after the loops actually read.
  r = read_flac_riff_chunks(flac_with_blocks(
      {{"riff",
        riff_chunk("smpl",
                   B().zeros(28).le32(5).le32(2).le32(0).le32(0).le32(1).le32(2).le32(0).le32(0).raw({7, 8}).v)}}));
  // Five loops are declared and 26 bytes follow the header, room for one loop of 24; the 2 data
  // bytes are then found right after it, not after the space five loops would take.
  ASSERT_TRUE(r && r->sample);
  EXPECT_EQ(r->sample->sampler_data, (Bytes{7, 8}));
  // A block past the end stops the walk.
  Bytes cut = flac_with_blocks({{"riff", riff_chunk("inst", Bytes(7, 1))}});
  // Removes just the pad byte after the 7-byte body; the instrument data is complete, but the
  // block's stated length now passes the end.
  cut.pop_back();
  EXPECT_FALSE(read_flac_riff_chunks(cut));
}

TEST(AiffMetadata, HeaderChecks) {
  auto r = read_aiff_metadata(Bytes(11, 0));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "ファイルが小さすぎます");
  r = read_aiff_metadata(B().str("RIFF").be32(4).str("AIFF").v);
  EXPECT_EQ(r.error().to_string(), "無効なヘッダー: FORM ヘッダーがありません");
  r = read_aiff_metadata(B().str("FORM").be32(4).str("WAVE").v);
  EXPECT_EQ(r.error().to_string(), "無効なヘッダー: AIFF/AIFC フォーマットではありません");
  EXPECT_TRUE(read_aiff_metadata(aiff_file("AIFC", {})));
}

TEST(AiffMetadata, TextsMarkersInstrument) {
  // Trailing zeros go first, then the two spaces are trimmed, and nothing is left.
  auto r = read_aiff_metadata(aiff_file("AIFF", {aiff_chunk("NAME", B().str("  ").zeros(2))}));
  EXPECT_FALSE(r->texts) << "blank NAME gives no texts part";
  // The leading zeros of this NAME are not at the end, so they survive both steps. The empty ANNO
  // adds no annotation, and COMT goes to the unknown chunks.
  r = read_aiff_metadata(aiff_file(
      "AIFF",
      {aiff_chunk("NAME", B().zeros(2).str("  ")), aiff_chunk("AUTH", B().raw({0x82, 0xA0, 0x82, 0xA2}).zeros(2)),
       aiff_chunk("(c) ", B().str("a").u8(0).str("b")), aiff_chunk("ANNO", B().str("one")), aiff_chunk("ANNO", {}),
       aiff_chunk("ANNO", B().str("two")), aiff_chunk("ANNO", B().str("three")), aiff_chunk("COMT", Bytes{1, 2, 3})}));
  ASSERT_TRUE(r->texts);
  EXPECT_EQ(r->texts->name, std::string("\0\0", 2)) << "zeros removed only at the end, before trimming";
  EXPECT_EQ(r->texts->author, "あい");
  EXPECT_EQ(r->texts->copyright, std::string("a\0b", 3));
  EXPECT_EQ(r->texts->annotations, (std::vector<std::string>{"one", "two", "three"}));
  ASSERT_EQ(r->unknown_chunks.size(), 1u);
  EXPECT_EQ(r->unknown_chunks[0].body, (Bytes{1, 2, 3}));

  // Count 2, the second name claims 10 bytes but 4 remain.
  const Bytes mark = B().be16(2).be16(1).be32(100).u8(1).str("a").be16(2).be32(200).u8(10).str("abcd").v;
  // A MARK with count 0 leaves the earlier list alone, and the second name is cut to the 4 bytes
  // present. INST needs 20 bytes.
  r = read_aiff_metadata(aiff_file(
      "AIFF", {aiff_chunk("MARK", mark), aiff_chunk("MARK", B().be16(0).v), aiff_chunk("INST", Bytes(19, 0))}));
  ASSERT_TRUE(r->markers);
  ASSERT_EQ(r->markers->size(), 2u);
  EXPECT_EQ((*r->markers)[1], (AiffMarker{2, 200, "abcd"}));
  EXPECT_FALSE(r->instrument) << "19 bytes are dropped";

  // Applies the same chunks by the FLAC rules: count 0 now replaces the list with an empty one,
  // and the return value tells whether the chunk was used, which NAME is not.
  AiffMetadata flac;
  EXPECT_TRUE(apply_flac_aiff_chunk(aiff_chunk("MARK", mark), flac));
  EXPECT_EQ((*flac.markers)[1].name, "") << "in a FLAC block the overlong name is empty";
  EXPECT_TRUE(apply_flac_aiff_chunk(aiff_chunk("MARK", B().be16(0).v), flac));
  EXPECT_TRUE(flac.markers->empty());
  EXPECT_FALSE(apply_flac_aiff_chunk(aiff_chunk("NAME", B().str("x")), flac));

  // The gain 0xFFFA is signed and means -6. The sustain loop has mode 0, so it is absent although
  // it names markers 1 and 2.
  r = read_aiff_metadata(aiff_file(
      "AIFF",
      {aiff_chunk("INST",
                  B().raw({60, 0xFE, 1, 2, 3, 4}).be16(0xFFFA).be16(0).be16(1).be16(2).be16(2).be16(3).be16(4).v)}));
  ASSERT_TRUE(r->instrument);
  EXPECT_FALSE(r->instrument->sustain_loop);
  EXPECT_EQ(r->instrument->release_loop, (AiffLoop{2, 3, 4}));
  EXPECT_EQ(r->instrument->gain, -6);
}

TEST(AiffMetadata, ToAudioMetadata) {
  const Bytes id3 = B().str("ID3")
                        .u8(3)
                        .u8(0)
                        .u8(0)
                        .raw({0, 0, 0, 26})
                        .str("TIT2")
                        .be32(2)
                        .u8(0)
                        .u8(0)
                        .u8(3)
                        .str("A")
                        .str("TLAN")
                        .be32(4)
                        .u8(0)
                        .u8(0)
                        .u8(3)
                        .str("jpn")
                        .v;
  // Marker id 0xFFFF is signed 16-bit, -1, and turns into 4294967295 when widened to the unsigned
  // 32-bit id. The two zeros after a position are an empty name and its pad.
  const Bytes mark =
      B().be16(3).be16(1).be32(100).u8(0).u8(0).be16(0xFFFF).be32(900).u8(1).str("z").be16(2).be32(900).u8(0).u8(0).v;
  auto r = read_aiff_metadata(aiff_file(
      "AIFF",
      {aiff_chunk("ID3 ", id3), aiff_chunk("NAME", B().str("B")), aiff_chunk("AUTH", B().str("Auth")),
       aiff_chunk("ANNO", B().str("first")), aiff_chunk("ANNO", B().str("second")), aiff_chunk("MARK", mark),
       aiff_chunk("INST", B().raw({60, 0, 1, 2, 3, 4}).be16(3).be16(1).be16(1).be16(2).be16(2).be16(1).be16(7).v),
       aiff_chunk("APPL", Bytes{5})}));
  ASSERT_TRUE(r);
  const AudioMetadata m = aiff_metadata_to_audio_metadata(*r);
  // The tag's title wins over NAME, while AUTH fills the artist the tag lacks.
  EXPECT_EQ(m.title, "A");
  EXPECT_EQ(m.artist, "Auth");
  // The first annotation alone becomes the comment.
  EXPECT_EQ(m.comment, "first");
  // The tag's TLAN is not carried over.
  EXPECT_FALSE(m.language);
  ASSERT_EQ(m.markers.size(), 3u);
  EXPECT_FALSE(m.markers[0].name);
  EXPECT_EQ(m.markers[1], (Marker{4294967295u, 900, "z", std::nullopt}));
  ASSERT_EQ(m.loops.size(), 1u) << "the release loop's end marker 7 is missing";
  // Loop ends are marker ids, replaced by the markers' positions 100 and 900.
  EXPECT_EQ(m.loops[0], (LoopInfo{LoopType::Forward, 100, 900, 0}));
  EXPECT_EQ(m.instrument, (InstrumentInfo{60, 0, 3, 1, 2, 3, 4}));
  ASSERT_EQ(m.unknown_chunks.size(), 1u);
  EXPECT_EQ(m.unknown_chunks[0].source_format, ChunkFormat::Aiff);

  auto no_tag = read_aiff_metadata(aiff_file(
      "AIFF", {aiff_chunk("NAME", B().str("B")), aiff_chunk("INST", B().zeros(8).be16(2).be16(1).be16(2).zeros(6).v)}));
  const AudioMetadata n = aiff_metadata_to_audio_metadata(*no_tag);
  EXPECT_EQ(n.title, "B");
  EXPECT_TRUE(n.loops.empty()) << "no marker list, no loop";
}
