/*
 * Pins down the JSON text that the parser's records turn into and the texts that turn back into
 * records. The metadata tests build a record, serialize it, compare the exact text or parts of it,
 * and read it back to compare with the original. A large table then feeds hand-written texts to
 * the reader, and later tests call the sub-record readers directly to see their error messages.
 * The rest covers the field writers, header JSON, the choice of file kind from an extension, and
 * chunk info. The tests share two stateless helpers, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "parser/header.h"
#include "parser/metadata.h"

using namespace audio_core::parser;

namespace {

// The serializer writes into a string supplied by the caller. A fresh empty one is used here, so
// the result holds the output of one call and can be compared whole.
std::string write(const AudioMetadata& m) {
  std::string out;
  serialize_audio_metadata(m, out);
  return out;
}

// Takes the text by value so it can be moved on into the reader. Having no text at all cannot be
// expressed through this helper, so the case table below calls the reader directly.
std::optional<AudioMetadata> read(std::string text) { return audio_metadata_from_json(std::move(text)); }

}  // namespace

// Absent and empty are different states: an unset field leaves no key, while an empty title or a
// track number of 0 is written out. Dropping zero or empty values on output would lose that
// difference.
TEST(AudioMetadataJson, EmptyRecordAndEmptyTexts) {
  EXPECT_EQ(write(AudioMetadata{}), "{}");
  // White space before and after the value is allowed, in contrast to the "{} x" case further
  // down.
  auto r = read(" \n{} \t");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, AudioMetadata{});

  AudioMetadata m;
  m.title = "";
  EXPECT_EQ(write(m), R"({"title":""})");
  EXPECT_EQ(read(write(m)), m);

  AudioMetadata t;
  t.track_number = 0;
  EXPECT_EQ(write(t), R"({"trackNumber":0})");
}

TEST(AudioMetadataJson, KeysComeOutInDeclarationOrder) {
  // The fields are set in exactly the reverse of the expected key order, so a match shows that the
  // order comes from the serializer and not from the assignments.
  AudioMetadata m;
  // Chunk ids and data are written as arrays of numbers, not strings, so bytes that are not valid
  // text can also be represented.
  m.unknown_chunks.push_back(UnknownChunk{{76, 71, 87, 86}, ChunkFormat::Wav, {1, 2}});
  m.ixml = "x";
  // A default broadcast record still writes its seven plain fields, as "" or 0. Its three optional
  // ones leave no key.
  m.broadcast = BroadcastInfo{};
  m.markers.push_back(Marker{1, 10, std::nullopt, std::nullopt});
  m.source_form = "s";
  m.compilation = false;
  m.grouping = "g";
  // A whole float keeps a fraction digit, 120.0, unlike the integer fields.
  m.bpm = 120.0f;
  m.license = "l";
  m.album_artist = "aa";
  m.disc_total = 2;
  m.track_number = 3;
  m.software = "sw";
  m.artist = "a";
  m.title = "t";
  EXPECT_EQ(write(m), R"({"title":"t","artist":"a","software":"sw","trackNumber":3,"discTotal":2,"albumArtist":"aa",)"
                      R"("license":"l","bpm":120.0,"grouping":"g","compilation":false,"sourceForm":"s",)"
                      R"("markers":[{"id":1,"position":10}],)"
                      R"("broadcast":{"description":"","originator":"","originatorReference":"","date":"","time":"",)"
                      R"("timeReference":0,"version":0},"ixml":"x",)"
                      R"("unknownChunks":[{"id":[76,71,87,86],"sourceFormat":"wav","data":[1,2]}]})");
  EXPECT_EQ(read(write(m)), m);
}

TEST(AudioMetadataJson, EverySubRecordRoundTrips) {
  AudioMetadata m;
  // The first marker has an empty name and the second has none. The equality check at the end
  // holds only if the two stay distinct through the text.
  m.markers = {Marker{7, 4410, "", "note"}, Marker{8, 1, std::nullopt, std::nullopt}};
  m.loops = {LoopInfo{LoopType::PingPong, 10, 20, 0}, LoopInfo{LoopType::Backward, 1, 2, 5}};
  m.instrument = InstrumentInfo{60, -5, -1, 0, 127, 1, 127};
  // The time reference 123456789012 does not fit in 32 bits, so narrowing it anywhere on the way
  // out or back would break the comparison.
  m.broadcast = BroadcastInfo{"d",
                              "o",
                              "r",
                              "2024-01-01",
                              "12:00:00",
                              123456789012ULL,
                              2,
                              "umid",
                              LoudnessInfo{-23.0f, 5.2f, -1.0f, -15.0f, -18.0f},
                              "A=PCM"};
  m.comment = "quote \" backslash \\ tab \t bell \x07 日本";
  const std::string text = write(m);
  EXPECT_NE(text.find(R"("name":"")"), std::string::npos);
  // 5.2f is not exactly 5.2. Widened to double and printed in full it would start 5.19999, so this
  // match needs the digits to be chosen for a float.
  EXPECT_NE(text.find(R"("range":5.2)"), std::string::npos);
  EXPECT_NE(text.find(R"("comment":"quote \" backslash \\ tab \t bell \u0007 日本")"), std::string::npos);
  EXPECT_EQ(read(text), m);
}

TEST(AudioMetadataJson, BpmForms) {
  AudioMetadata m;
  // JSON has no NaN, so null is written. Reading null gives an absent bpm, which means NaN does
  // not survive a round trip.
  m.bpm = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(write(m), R"({"bpm":null})");
  auto r = read(R"({"bpm":null})");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->bpm);
  // An integer is accepted for a float field, although the integer fields refuse 1.0.
  r = read(R"({"bpm":120})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->bpm, 120.0f);
  m.bpm = 98.5f;
  EXPECT_EQ(write(m), R"({"bpm":98.5})");
}

TEST(AudioMetadataJson, ReaderAcceptsAndRefuses) {
  struct Case {
    const char* name;
    std::optional<std::string> text;
    bool reads;
  };
  const std::string n54 = "[" + std::string(53 * 5, ' ') + "]";
  // Builds the positional form of the record, where the place in the array selects the field. The
  // element count is the nulls plus 5, plus 1 with unknown chunks: 49 nulls give 54 or 55, 48 give
  // 53 and 50 give 56. Markers and loops must be [] because null is refused for them.
  auto array_of = [](int nulls_before_lists, bool with_unknown) {
    // 49 scalar fields, markers, loops, instrument, broadcast, ixml[, unknownChunks]
    std::string s = "[";
    for (int i = 0; i < nulls_before_lists; ++i) s += "null,";
    s += "[],[],null,null,null";
    if (with_unknown) s += ",[]";
    return s + "]";
  };
  // A null still counts as a use of its key, so a second title after a null one is a repeat. Keys
  // that differ in case are treated as unknown and skipped, nested values included. Track numbers
  // stop at 4294967295, and a fraction or exponent is refused even when the value is whole. The
  // last array element may be left out, so 54 elements read but 53 do not.
  const Case cases[] = {
      {"no text", std::nullopt, false},
      {"empty", "", false},
      {"white space", "  \n", false},
      {"null", "null", false},
      {"empty array", "[]", false},
      {"trailing garbage", "{} x", false},
      {"string", "\"x\"", false},
      {"title null", R"({"title":null,"artist":"a"})", true},
      {"markers null", R"({"markers":null})", false},
      {"loops empty", R"({"loops":[]})", true},
      {"repeated key", R"({"title":"a","title":"b"})", false},
      {"repeated after null", R"({"title":null,"title":"b"})", false},
      {"case differs", R"({"Title":"a"})", true},
      {"unknown nested", R"({"x":{"y":[1,{"z":2}]},"title":"t"})", true},
      {"track max", R"({"trackNumber":4294967295})", true},
      {"track over", R"({"trackNumber":4294967296})", false},
      {"track negative", R"({"trackNumber":-1})", false},
      {"track fraction", R"({"trackNumber":1.0})", false},
      {"track exponent", R"({"trackNumber":1e2})", false},
      {"track string", R"({"trackNumber":"1"})", false},
      {"compilation number", R"({"compilation":1})", false},
      {"array 55", array_of(49, true), true},
      {"array 54", array_of(49, false), true},
      {"array 53", array_of(48, false), false},
      {"array 56", array_of(50, true), false},
      {"loop without playCount", R"({"loops":[{"loopType":"forward","start":10,"end":20}]})", true},
      {"loop without end", R"({"loops":[{"loopType":"forward","start":10}]})", false},
      {"loop capital type", R"({"loops":[{"loopType":"Forward","start":1,"end":2}]})", false},
      {"loop array of 3", R"({"loops":[["backward",1,2]]})", true},
      {"marker array of 2", R"({"markers":[[1,2]]})", false},
      {"chunk id of 3", R"({"unknownChunks":[{"id":[1,2,3],"sourceFormat":"wav","data":[]}]})", false},
      {"chunk id of 5", R"({"unknownChunks":[{"id":[1,2,3,4,5],"sourceFormat":"wav","data":[]}]})", false},
      {"chunk id byte 256", R"({"unknownChunks":[{"id":[1,2,3,256],"sourceFormat":"aiff","data":[]}]})", false},
      {"chunk empty data", R"({"unknownChunks":[{"id":[1,2,3,4],"sourceFormat":"aiff","data":[]}]})", true},
      {"loudness null",
       R"({"broadcast":{"description":"","originator":"","originatorReference":"","date":"",)"
       R"("time":"","timeReference":0,"version":1,"loudness":null}})",
       true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(audio_metadata_from_json(c.text).has_value(), c.reads) << c.name;
  }
  // "Title" must be ignored, not matched loosely: the title stays absent even though that key
  // carries a value.
  auto r = read(R"({"title":null,"artist":"a","Title":"x"})");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->title);
  EXPECT_EQ(r->artist, "a");
  r = read(R"({"loops":[["backward",1,2]]})");
  ASSERT_TRUE(r);
  // The fourth element, the play count, was left out of the array and reads as 0.
  EXPECT_EQ(r->loops.at(0), (LoopInfo{LoopType::Backward, 1, 2, 0}));
}

TEST(AudioMetadataJson, SubRecordErrorsNameTheirShape) {
  // The metadata reader returns an optional without a reason, so the sub-records are read directly
  // here to get at the message.
  auto e = support::read_from_text<LoopInfo>(R"({"loopType":"forward","start":10})");
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message, "missing field `end`");
  e = support::read_from_text<LoopInfo>(R"({"loopType":"Forward","start":1,"end":2})");
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message, "unknown variant `Forward`, expected one of `forward`, `pingpong`, `backward`");
  // Two of the four marker fields are optional, yet the positional form still asks for all four
  // elements.
  auto m = support::read_from_text<Marker>("[1]");
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().message, "invalid length 1, expected struct Marker with 4 elements");
  auto b = support::read_from_text<BroadcastInfo>("3");
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().message, "invalid type: integer `3`, expected struct BroadcastInfo");
  // Every field is present, so the repeated key is the only thing to report.
  auto d = support::read_from_text<InstrumentInfo>(
      R"({"rootNote":1,"rootNote":1,"fineTune":0,"gain":0,"keyLow":0,"keyHigh":0,"velocityLow":0,"velocityHigh":0})");
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().message, "duplicate field `rootNote`");
}

// The field writers add a "metadata" key to an object that is already open, so the caller must
// begin and end that object around them.
TEST(MetadataFieldWriters, NullAndSummary) {
  support::JsonOut o(false);
  o.begin_object();
  serialize_metadata_field(o, std::nullopt);
  o.end_object();
  EXPECT_EQ(o.text(), R"({"metadata":null})");

  support::JsonOut s(false);
  s.begin_object();
  MetadataSummary only_genre;
  only_genre.genre = "Rock";
  serialize_metadata_summary(s, only_genre);
  s.end_object();
  EXPECT_EQ(s.text(), R"({"metadata":{"genre":"Rock"}})");

  support::JsonOut e(false);
  e.begin_object();
  // A summary with nothing set gives an empty object, whereas missing metadata above gives null.
  serialize_metadata_summary(e, MetadataSummary{});
  e.end_object();
  EXPECT_EQ(e.text(), R"({"metadata":{}})");
}

// Unlike the metadata record, the header writes every key and uses null for what is absent. Little
// endian is not set here, so the expected true is its default.
TEST(AudioHeaderJson, AllSixteenKeysWithNulls) {
  AudioHeader h;
  h.file_type = audio_core::AudioFileType::Wav;
  h.sample_rate = 44100;
  h.bit_depth = 16;
  h.channels = 2;
  h.duration = 1.0;
  h.encoding = audio_core::AudioEncoding::Pcm;
  h.total_samples = 44100;
  h.data_offset = 44;
  h.file_size = 176444;
  h.modified_at = 1700000000;
  EXPECT_EQ(header_to_json(h),
            R"({"fileType":"wav","sampleRate":44100,"bitDepth":16,"channels":2,"duration":1.0,"encoding":"pcm",)"
            R"("totalSamples":44100,"dataOffset":44,"loopStartSample":null,"loopEndSample":null,)"
            R"("channelMask":null,"metadata":null,"fileSize":176444,"modifiedAt":1700000000,"bitRate":null,)"
            R"("littleEndian":true})");
  h.metadata = AudioMetadata{};
  h.metadata->title = "T";
  h.bit_rate = 1411;
  h.channel_mask = 3;
  h.loop_start_sample = 1;
  h.loop_end_sample = 2;
  // Infinity has no JSON form either and becomes null.
  h.duration = std::numeric_limits<double>::infinity();
  const auto text = header_to_json(h);
  EXPECT_NE(text.find(R"("duration":null)"), std::string::npos);
  EXPECT_NE(text.find(R"("loopStartSample":1,"loopEndSample":2,"channelMask":3,"metadata":{"title":"T"})"),
            std::string::npos);
  EXPECT_NE(text.find(R"("bitRate":1411,"littleEndian":true})"), std::string::npos);
}

// Case is ignored. Unrecognised words and the empty string fall back to Wav, so a Wav result does
// not prove that the extension was known.
TEST(AudioFileKind, FromWord) {
  EXPECT_EQ(file_kind_from_extension("AIFC"), AudioFileKind::Aiff);
  EXPECT_EQ(file_kind_from_extension("aif"), AudioFileKind::Aiff);
  EXPECT_EQ(file_kind_from_extension("m4a"), AudioFileKind::Aac);
  EXPECT_EQ(file_kind_from_extension("FLAC"), AudioFileKind::Flac);
  EXPECT_EQ(file_kind_from_extension("Mp3"), AudioFileKind::Mp3);
  EXPECT_EQ(file_kind_from_extension("ogg"), AudioFileKind::Ogg);
  EXPECT_EQ(file_kind_from_extension("opus"), AudioFileKind::Wav);
  EXPECT_EQ(file_kind_from_extension(""), AudioFileKind::Wav);
}

TEST(ChunkInfoJson, KeysInOrder) {
  EXPECT_EQ(support::write_compact(ChunkInfo{"fmt ", 12, 16}), R"({"id":"fmt ","offset":12,"size":16})");
  // The positional array form is read here too, with elements in the order of the written keys.
  auto r = support::read_from_text<std::vector<ChunkInfo>>(R"([["data",36,8]])");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->at(0), (ChunkInfo{"data", 36, 8}));
}
