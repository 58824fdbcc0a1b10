/*
 * Tests the tag readers for FLAC, MP4 and Ogg on buffers built here and on a few fixture files.
 * comment_block makes the Vorbis comment payload, which is read directly, wrapped in a FLAC block
 * or put into an Ogg packet. Input without a usable field is expected to give an empty optional,
 * not an empty record. In FLAC, loops and instrument data can also come from WAV or AIFF chunks
 * kept in application blocks.
 */
#include <gtest/gtest.h>

#include "fixtures.h"
#include "mp4_builder.h"
#include "parser/compressed/flac_metadata.h"
#include "parser/compressed/mp4_tags.h"

namespace {

using namespace compressed_test;
using namespace audio_core::parser;
using namespace audio_core::parser::compressed;

// `count` replaces only the stated number of comments; those written stay the same. All lengths
// are little-endian, as Vorbis requires even inside FLAC.
ByteVec comment_block(const std::vector<std::string>& comments, std::optional<uint32_t> count = std::nullopt) {
  ByteVec b;
  put_le(b, 6, 4);
  append_text(b, "vendor");
  put_le(b, count.value_or(static_cast<uint32_t>(comments.size())), 4);
  for (const std::string& c : comments) {
    put_le(b, c.size(), 4);
    append_text(b, c);
  }
  return b;
}

TEST(FlacVorbisComment, FieldRules) {
  auto read = [](const std::vector<std::string>& c) { return read_vorbis_comment(comment_block(c)); };
  // Keys ignore case and the last title wins. For COMMENT, further down, it is the first that
  // stays, with the spaces around it trimmed.
  EXPECT_EQ(read({"title=Song", "Title=Other"})->title, "Other");
  EXPECT_FALSE(read({"TITLE=   "}).has_value());
  EXPECT_EQ(read({"DATE=2001", "YEAR=1999"})->creation_date, "2001");
  EXPECT_EQ(read({"comment= first ", "COMMENT=second"})->comment, "first");
  // A number in brackets is kept as text and not looked up in a genre table.
  EXPECT_EQ(read({"GENRE=(17)"})->genre, "(17)");
  EXPECT_EQ(read({"ALBUM ARTIST=Band"})->album_artist, "Band");
  EXPECT_EQ(read({"BPM=128.5"})->bpm, 128.5f);
  EXPECT_FALSE(read({"BPM=fast"}).has_value());
  EXPECT_EQ(read({"\xC3\xA9tat=x", "TITLE=t"})->title, "t");  // a key that is not in the table
  EXPECT_FALSE(read({"TITLE=\xFF\xFE"}).has_value());         // invalid UTF-8 is skipped
  EXPECT_FALSE(read({"TITLE"}).has_value());

  struct Pair {
    std::vector<std::string> comments;
    std::optional<uint32_t> number, total;
  };
  // A total of its own beats the one after the slash, even when it comes later: 3/12 with
  // TOTALTRACKS=10 gives 10. An empty total still leaves the number usable.
  const Pair pairs[] = {
      {{"TRACKNUMBER=3/12"}, 3, 12},
      {{"TRACKNUMBER=3/"}, 3, std::nullopt},
      {{"TRACKNUMBER=+3"}, 3, std::nullopt},
      {{"TRACKNUMBER=03"}, 3, std::nullopt},
      {{"TOTALTRACKS=10", "TRACKNUMBER=3"}, 3, 10},
      {{"TRACKNUMBER=3/12", "TOTALTRACKS=10"}, 3, 10},
  };
  for (const Pair& p : pairs) {
    const auto m = read(p.comments);
    ASSERT_TRUE(m.has_value()) << p.comments[0];
    EXPECT_EQ(m->track_number, p.number) << p.comments[0];
    EXPECT_EQ(m->track_total, p.total) << p.comments[0];
  }
  // Without a number before the slash the total of 12 is dropped as well.
  EXPECT_FALSE(read({"TRACKNUMBER=/12"}).has_value());
  EXPECT_FALSE(read({"TRACKNUMBER=-3"}).has_value());
  EXPECT_EQ(read({"DISCNUMBER=1/2"})->disc_total, 2u);

  EXPECT_EQ(read({"COMPILATION=TRUE"})->compilation, true);
  // Any other text than the accepted ones gives a false that is present, not a missing value.
  EXPECT_EQ(read({"COMPILATION=yes"})->compilation, false);
  EXPECT_EQ(read({"COMPILATION=1"})->compilation, true);
}

TEST(FlacVorbisComment, LoopsCountsAndTruncation) {
  auto read = [](const std::vector<std::string>& c) { return read_vorbis_comment(comment_block(c)); };
  const auto loop = read({"LOOPSTART=1000", "LOOPLENGTH=500"});
  ASSERT_TRUE(loop.has_value());
  ASSERT_EQ(loop->loops.size(), 1u);
  // The length is turned into an end position: 1000 + 500 = 1500.
  EXPECT_EQ(loop->loops[0], (LoopInfo{LoopType::Forward, 1000, 1500, 0}));
  // A loop needs both a start and an end beyond it; an equal end or either half alone gives
  // nothing.
  EXPECT_FALSE(read({"LOOPSTART=1000", "LOOPEND=1000"}).has_value());
  EXPECT_FALSE(read({"LOOPEND=1000"}).has_value());
  EXPECT_FALSE(read({"LOOPSTART=1000"}).has_value());
  // 2^64 - 1 plus 1 overflows, so the loop is dropped and does not wrap to an end of 0. The title
  // is there so that a record comes back to look at.
  EXPECT_TRUE(read({"LOOPSTART=18446744073709551615", "LOOPLENGTH=1", "TITLE=x"})->loops.empty());
  EXPECT_FALSE(read_vorbis_comment(comment_block({}, 0)).has_value());
  // The second comment claims more bytes than remain: the first still counts.
  ByteVec cut = comment_block({"TITLE=kept", "ARTIST=lost"});
  // Leaves 8 of the 11 bytes that the second comment's length announces.
  cut.resize(cut.size() - 3);
  const auto partial = read_vorbis_comment(cut);
  ASSERT_TRUE(partial.has_value());
  EXPECT_EQ(partial->title, "kept");
  EXPECT_FALSE(partial->artist.has_value());
  // A count far larger than the comments present.
  EXPECT_EQ(read_vorbis_comment(comment_block({"TITLE=x"}, 0xFFFFFFFF))->title, "x");
  // Three bytes cannot hold even the 4-byte vendor length.
  EXPECT_FALSE(read_vorbis_comment(ByteVec{1, 0, 0}).has_value());
}

// The top bit of the first byte marks the last block, the other seven hold the type, and the
// length is a 24-bit big-endian number.
ByteVec flac_block(uint8_t type, const ByteVec& body, bool last = false) {
  ByteVec b = {static_cast<uint8_t>(type | (last ? 0x80 : 0))};
  put_be(b, body.size(), 3);
  append(b, body);
  return b;
}

// Starts with the mandatory 34-byte STREAMINFO, here all zeros. No block gets the last flag by
// itself; a caller who wants it sets it in flac_block.
ByteVec flac_file(const std::vector<ByteVec>& blocks) {
  ByteVec f;
  append_text(f, "fLaC");
  append(f, flac_block(0, ByteVec(34, 0)));
  for (const ByteVec& b : blocks) append(f, b);
  return f;
}

// The chunk size follows the byte order of the file the chunk came from: little-endian for riff,
// big-endian for aiff.
ByteVec application(std::string_view id, std::string_view chunk_id, const ByteVec& chunk, bool big_endian) {
  ByteVec body;
  append_text(body, id);
  append_text(body, chunk_id);
  big_endian ? put_be(body, chunk.size(), 4) : put_le(body, chunk.size(), 4);
  append(body, chunk);
  return flac_block(2, body);
}

// Nine fixed words, the eighth being the loop count of 1, then one loop from 100 to 900.
ByteVec smpl_chunk(uint32_t loop_type, uint32_t unity_note) {
  ByteVec s;
  for (uint32_t v : {0u, 0u, 22675u, unity_note, 0u, 0u, 0u, 1u, 0u}) put_le(s, v, 4);
  for (uint32_t v : {1u, loop_type, 100u, 900u, 0u, 0u}) put_le(s, v, 4);
  return s;
}

TEST(FlacMetadata, BlocksAndForeignChunks) {
  EXPECT_FALSE(read_flac_metadata(flac_file({flac_block(1, ByteVec(16, 0), true)})).has_value());
  // An album alone is not enough for the FLAC reader to return a record, though the comment reader
  // keeps it, as the next check shows.
  EXPECT_FALSE(read_flac_metadata(flac_file({flac_block(4, comment_block({"ALBUM=X"}))})).has_value());
  EXPECT_EQ(read_vorbis_comment(comment_block({"ALBUM=X"}))->album, "X");
  // The second comment block counts, even when it gives nothing.
  EXPECT_FALSE(
      read_flac_metadata(flac_file({flac_block(4, comment_block({"TITLE=a"})), flac_block(4, comment_block({}, 0))}))
          .has_value());
  // A last-block flag ends the walk.
  EXPECT_FALSE(
      read_flac_metadata(flac_file({flac_block(1, ByteVec(4, 0), true), flac_block(4, comment_block({"TITLE=a"}))}))
          .has_value());
  // A block running past the end is not used.
  ByteVec cut = flac_file({flac_block(4, comment_block({"TITLE=a"}))});
  cut.pop_back();
  EXPECT_FALSE(read_flac_metadata(cut).has_value());

  const auto backward = read_flac_metadata(flac_file({application("riff", "smpl", smpl_chunk(2, 60), false)}));
  ASSERT_TRUE(backward.has_value());
  ASSERT_EQ(backward->loops.size(), 1u);
  // Type 2 in the chunk is a backward loop, which is reported as a forward one.
  EXPECT_EQ(backward->loops[0].loop_type, LoopType::Forward);
  // With smpl alone only the note 60 is known; the rest are defaults, with key and velocity ranges
  // open from 0 to 127.
  EXPECT_EQ(backward->instrument, (InstrumentInfo{60, 0, 0, 0, 127, 0, 127}));

  // Note, fine tune, gain, then the key and velocity ranges. The inst chunk's note 62 replaces the
  // 60 from smpl, while the loop still comes from smpl.
  const ByteVec inst = {62, static_cast<uint8_t>(-5), static_cast<uint8_t>(-3), 10, 100, 1, 127};
  const auto with_inst = read_flac_metadata(
      flac_file({application("riff", "smpl", smpl_chunk(1, 60), false), application("riff", "inst", inst, false)}));
  ASSERT_TRUE(with_inst.has_value());
  EXPECT_EQ(with_inst->loops[0].loop_type, LoopType::PingPong);
  EXPECT_EQ(with_inst->instrument, (InstrumentInfo{62, -5, -3, 10, 100, 1, 127}));

  ByteVec aiff_inst = {60, 0, 0, 127, 0, 127};
  put_be(aiff_inst, 0, 2);                               // gain
  for (uint16_t v : {2, 1, 2}) put_be(aiff_inst, v, 2);  // sustain: ping-pong, markers 1 and 2
  // The release loop stays unused, so a single loop is expected.
  for (uint16_t v : {0, 0, 0}) put_be(aiff_inst, v, 2);
  ByteVec mark;
  put_be(mark, 2, 2);
  for (auto [id, position] : {std::pair{1, 100}, std::pair{2, 900}}) {
    put_be(mark, static_cast<uint64_t>(id), 2);
    put_be(mark, static_cast<uint64_t>(position), 4);
    mark.push_back(0);
    mark.push_back(0);
  }
  // INST comes before MARK, so its marker numbers can be resolved only once both blocks have been
  // read: 1 becomes 100 and 2 becomes 900.
  const auto aiff = read_flac_metadata(
      flac_file({application("aiff", "INST", aiff_inst, true), application("aiff", "MARK", mark, true)}));
  ASSERT_TRUE(aiff.has_value());
  ASSERT_EQ(aiff->loops.size(), 1u);
  EXPECT_EQ(aiff->loops[0], (LoopInfo{LoopType::PingPong, 100, 900, 0}));
}

TEST(FlacMetadata, EncoderFixtures) {
  const auto tags = read_flac_metadata(read_file(fixture("tags.flac")));
  ASSERT_TRUE(tags.has_value());
  EXPECT_EQ(tags->title, "FlacTitle");
  EXPECT_EQ(tags->artist, "FlacArtist");
  // A FLAC file with nothing worth reporting gives no record at all.
  EXPECT_FALSE(read_flac_metadata(read_file(fixture("flac.flac"))).has_value());
  // flac --keep-foreign-metadata keeps the WAV's smpl, inst and cue chunks.
  const auto foreign = read_flac_metadata(read_file(fixture("foreign.flac")));
  ASSERT_TRUE(foreign.has_value());
  ASSERT_EQ(foreign->loops.size(), 1u);
  EXPECT_EQ(foreign->loops[0], (LoopInfo{LoopType::Forward, 1000, 9000, 0}));
  EXPECT_EQ(foreign->instrument, (InstrumentInfo{62, -5, -3, 10, 100, 1, 127}));
}

ByteVec ilst_file(const ByteVec& items) {
  return cat(ftyp(), atom("moov", atom("udta", meta_atom(atom("ilst", items)))));
}

ByteVec item(std::string_view name, const ByteVec& data) { return atom(name, data); }

TEST(Mp4Tags, ItemRules) {
  // \251 is the byte 0xA9 in octal. An octal escape ends after three digits, whereas "\xA9cpy"
  // would take the c as another hex digit.
  const std::string nam = "\251nam", cpy = "\251cpy", gen = "\251gen";
  // The first argument of data_atom is the value type: 1 is UTF-8, 2 is big-endian UTF-16, 21 is
  // an integer and 0 leaves the type to the item.
  auto text = [](std::string_view t) { return data_atom(1, text_value(t)); };
  EXPECT_EQ(read_mp4_metadata(ilst_file(cat(item(nam, text("A")), item(nam, text("B")))))->title, "B");
  EXPECT_EQ(read_mp4_metadata(ilst_file(cat(item("cprt", text("X")), item(cpy, text("Y")))))->copyright, "X");
  auto number = [](uint16_t a, uint16_t n, uint16_t t, uint16_t z) {
    ByteVec v;
    for (uint16_t x : {a, n, t, z}) put_be(v, x, 2);
    return data_atom(0, v);
  };
  const auto track = read_mp4_metadata(ilst_file(item("trkn", number(0, 3, 12, 0))));
  EXPECT_EQ(track->track_number, 3u);
  EXPECT_EQ(track->track_total, 12u);
  // A total of 0 means not given. A number of 0, in the next check, discards the total of 5 too.
  EXPECT_FALSE(read_mp4_metadata(ilst_file(item("trkn", number(0, 3, 0, 0))))->track_total.has_value());
  EXPECT_FALSE(read_mp4_metadata(ilst_file(item("trkn", number(0, 0, 5, 0)))).has_value());
  EXPECT_FALSE(read_mp4_metadata(ilst_file(item("tmpo", data_atom(21, ByteVec{0, 0})))).has_value());
  EXPECT_EQ(read_mp4_metadata(ilst_file(item("tmpo", data_atom(21, ByteVec{0, 120}))))->bpm, 120.0f);
  EXPECT_EQ(read_mp4_metadata(ilst_file(item("cpil", data_atom(21, ByteVec{0}))))->compilation, false);
  EXPECT_EQ(read_mp4_metadata(ilst_file(item("cpil", data_atom(21, ByteVec{1}))))->compilation, true);
  // The text genre is preferred to the numeric gnre item.
  const auto genre = read_mp4_metadata(
      ilst_file(cat(item("gnre", data_atom(0, ByteVec{0, 17})), item(gen, text("Rock")))));
  EXPECT_EQ(genre->genre, "Rock");
  // A title marked as an integer is refused even though its bytes are readable text.
  EXPECT_FALSE(read_mp4_metadata(ilst_file(item(nam, data_atom(21, text_value("x"))))).has_value());
  // The first data atom is not valid UTF-8, so the next one in the same item is used.
  EXPECT_EQ(read_mp4_metadata(ilst_file(item(nam, cat(data_atom(1, ByteVec{0xFF, 0xFE}), text("ok")))))->title, "ok");
  EXPECT_EQ(read_mp4_metadata(ilst_file(item(nam, data_atom(2, ByteVec{0, 'h', 0, 'i'}))))->title, "hi");
  // The payload of 2 bytes is shorter than the 4 bytes of version and flags that open a meta atom.
  EXPECT_FALSE(read_mp4_metadata(cat(ftyp(), atom("moov", atom("udta", atom("meta", ByteVec{0, 0}))))).has_value());
  // An item list whose meta sits directly in moov, without udta, is not looked at.
  EXPECT_FALSE(read_mp4_metadata(cat(ftyp(), atom("moov", meta_atom(atom("ilst", item(nam, text("x"))))))).has_value());

  const auto tagged = read_mp4_metadata(read_file(fixture("tags.m4a")));
  ASSERT_TRUE(tagged.has_value());
  EXPECT_EQ(tagged->title, "M4A Title");
  EXPECT_EQ(tagged->artist, "M4A Artist");
  EXPECT_EQ(tagged->track_number, 3u);
  EXPECT_EQ(tagged->track_total, 12u);
}

TEST(Mp4Tags, SampleEntryChannelCount) {
  auto file = [](const ByteVec& entry) {
    return cat(ftyp(), atom("moov", sound_trak({}, 44100, entry, stts({{1, 1024}}))));
  };
  EXPECT_EQ(mp4_channel_count(file(mp4a(0, 2, 44100))), 2u);
  EXPECT_EQ(mp4_channel_count(file(mp4a(0, 0, 44100))), std::nullopt);
  // Nine channels are refused just as zero is, and the result is empty, not clamped.
  EXPECT_EQ(mp4_channel_count(file(mp4a(0, 9, 44100))), std::nullopt);
  ByteVec v2_tail(12, 0);  // the real count sits at payload offset 40
  put_be(v2_tail, 6, 4);
  // In a version 2 entry the ordinary field says 3 and is ignored in favour of the 6 in the tail.
  // Without the tail, as in the next check, there is no fallback to 3.
  EXPECT_EQ(mp4_channel_count(file(mp4a(2, 3, 44100, v2_tail))), 6u);
  EXPECT_EQ(mp4_channel_count(file(mp4a(2, 3, 44100))), std::nullopt);
  EXPECT_EQ(mp4_channel_count(read_file(fixture("aac.m4a"))), 2u);
}

// Each packet's length is written as bytes of 255 and a final smaller one: 300 becomes 255, 45,
// and 510 becomes 255, 255, 0. That last 0 is needed to show that the packet ends. The number of
// these bytes must fit in one byte, so a page takes at most 255 of them. Apart from the name and
// that number the header stays zero, checksum included.
ByteVec ogg_page(const std::vector<ByteVec>& packets) {
  ByteVec payload, lacing;
  for (const ByteVec& p : packets) {
    size_t n = p.size();
    while (n >= 255) {
      lacing.push_back(255);
      n -= 255;
    }
    lacing.push_back(static_cast<uint8_t>(n));
    append(payload, p);
  }
  ByteVec page;
  append_text(page, "OggS");
  page.resize(26, 0);
  page.push_back(static_cast<uint8_t>(lacing.size()));
  append(page, lacing);
  append(page, payload);
  return page;
}

// Type 1 is the identification header and type 3 the comment header.
ByteVec vorbis_packet(uint8_t type, const ByteVec& rest) {
  ByteVec p = {type};
  append_text(p, "vorbis");
  append(p, rest);
  return p;
}

TEST(OggComments, PagesAndPackets) {
  const ByteVec ident = vorbis_packet(1, ByteVec(23, 0));
  const ByteVec comment = vorbis_packet(3, comment_block({"TITLE=Paged"}));
  EXPECT_EQ(read_ogg_comments(cat(ogg_page({ident}), ogg_page({comment})))->title, "Paged");
  // Bytes between pages are skipped one by one.
  EXPECT_EQ(read_ogg_comments(cat(ogg_page({ident}), ByteVec{1, 2, 3}, ogg_page({comment})))->title, "Paged");
  // Sharing the first page with the identification header: not found.
  EXPECT_FALSE(read_ogg_comments(cat(ogg_page({ident, comment}), ByteVec(40, 0))).has_value());
  // Stray bytes are tolerated between pages but not before the first, which must start at byte 0.
  EXPECT_FALSE(read_ogg_comments(cat(ByteVec{0}, ogg_page({ident}), ogg_page({comment}))).has_value());

  const auto tagged = read_ogg_comments(read_file(fixture("tags.ogg")));
  ASSERT_TRUE(tagged.has_value());
  EXPECT_EQ(tagged->title, "Ogg Title");
  EXPECT_EQ(tagged->artist, "Ogg Artist");
  EXPECT_EQ(tagged->track_number, 7u);
  // Opus files use another packet layout, and this reader gives nothing for them.
  EXPECT_FALSE(read_ogg_comments(read_file(fixture("opus.opus"))).has_value());
}

}  // namespace
