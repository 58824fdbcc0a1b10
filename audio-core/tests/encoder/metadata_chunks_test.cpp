/*
 * Checks the bytes that the WAV and AIFF metadata writers append to a sink. A typical test fills a
 * metadata record, has `chunks_of` run the writer into a vector, and takes the result apart with
 * `split` or `ids` before comparing. The byte order given to `split` must match the container:
 * little-endian for WAV, big-endian for AIFF. The expected values pin down padding, clamped
 * numbers, shortened texts and which kept chunks are left out. The log test works through a global
 * hook and message list, so it has to clear the list first and remove the hook afterwards.
 */
#include "encoder/pcm/metadata_chunks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio_log.h"

namespace audio_core::encoder {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes ascii(std::string_view s) { return Bytes(s.begin(), s.end()); }

// `F` is any writer taking a sink and a record and returning an expected byte count. A failed
// write counts as 0 here, so the test goes on with whatever was appended.
template <class M, class F>
Bytes chunks_of(const M& m, F write) {
  Bytes out;
  VectorSink sink(out);
  auto n = write(sink, m);
  EXPECT_TRUE(n);
  EXPECT_EQ(n.value_or(0), out.size());  // the count is what was appended
  return out;
}
Bytes wav_chunks(const parser::WavMetadata& m) { return chunks_of(m, write_riff_metadata_chunks); }
Bytes aiff_chunks(const parser::AiffMetadata& m) { return chunks_of(m, write_aiff_metadata_chunks); }

// The (id, payload) pairs of a run of chunks.
std::vector<std::pair<std::string, Bytes>> split(const Bytes& b, bool big_endian) {
  std::vector<std::pair<std::string, Bytes>> out;
  for (size_t i = 0; i + 8 <= b.size();) {
    // The size is trusted: a payload running past the end of `b` would be read out of bounds, so
    // this suits writer output only.
    const size_t n = big_endian ? (size_t{b[i + 4]} << 24 | size_t{b[i + 5]} << 16 | size_t{b[i + 6]} << 8 | b[i + 7])
                                : (size_t{b[i + 7]} << 24 | size_t{b[i + 6]} << 16 | size_t{b[i + 5]} << 8 | b[i + 4]);
    out.emplace_back(std::string(b.begin() + i, b.begin() + i + 4), Bytes(b.begin() + i + 8, b.begin() + i + 8 + n));
    // The pad byte after an odd payload is not part of the chunk's size, so it is stepped over
    // separately.
    i += 8 + n + n % 2;
  }
  return out;
}

std::vector<std::string> ids(const Bytes& b, bool big_endian) {
  std::vector<std::string> out;
  for (const auto& [id, payload] : split(b, big_endian)) {
    // A LIST is told apart by its form type, the first four payload bytes, giving names such as
    // "LIST/INFO". The payload must therefore hold at least four bytes.
    out.push_back(id == "LIST" ? id + "/" + std::string(payload.begin(), payload.begin() + 4) : id);
  }
  return out;
}

// Filled by `capture`, which is handed over as a plain function and so has no object to store
// messages in.
std::vector<std::string> g_diagnostics;
void capture(LogLevel, std::string_view target, std::string_view message) {
  g_diagnostics.push_back(std::string(target) + " " + std::string(message));
}

TEST(ConvertMetadataChunks, EmptyRecordsAppendNothing) {
  EXPECT_TRUE(wav_chunks({}).empty());
  EXPECT_TRUE(aiff_chunks({}).empty());
  parser::WavMetadata wav;
  // Parts that are present but empty must count like absent ones, otherwise the file would gain
  // bare chunk headers.
  wav.info = parser::InfoChunk{};
  wav.cue_points = std::vector<parser::CuePoint>{};
  wav.adtl = parser::AdtlChunk{};
  wav.ixml = "";
  wav.id3 = Bytes{};
  EXPECT_TRUE(wav_chunks(wav).empty());
  parser::AiffMetadata aiff;
  aiff.texts = parser::AiffTexts{};
  aiff.markers = std::vector<parser::AiffMarker>{};
  EXPECT_TRUE(aiff_chunks(aiff).empty());
}

TEST(ConvertMetadataChunks, InfoSubChunks) {
  // The size counts the terminating zero but not the pad: an empty text has size 1 and takes 8 + 1
  // + 1 bytes, while "abc" has size 4 and needs no pad.
  EXPECT_EQ(write_info_subchunk("INAM", ""), (Bytes{'I', 'N', 'A', 'M', 1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(write_info_subchunk("INAM", "abc"), (Bytes{'I', 'N', 'A', 'M', 4, 0, 0, 0, 'a', 'b', 'c', 0}));

  parser::WavMetadata m;
  m.info = parser::InfoChunk{};
  m.info->artist = "X";
  m.info->extra = {{"ANNO2", "y"}, {"IENG", "e"}};
  const auto chunks = split(wav_chunks(m), false);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].first, "LIST");
  // The length 34 is passed explicitly because the literal contains zero bytes. The five-character
  // key "ANNO2" comes out as "ANNO", cut to the width of a chunk ID.
  const Bytes want = ascii(std::string("INFOIART\x02\0\0\0X\0ANNO\x02\0\0\0y\0IENG\x02\0\0\0e\0", 34));
  EXPECT_EQ(chunks[0].second, want);
  EXPECT_EQ(chunks[1].first, "id3 ");  // made from the INFO texts: TPE1 only
  // 10 bytes of tag header, 10 of frame header and 5 of frame body.
  EXPECT_EQ(chunks[1].second.size(), 10u + 10u + 5u);
  EXPECT_EQ(std::string(chunks[1].second.begin() + 10, chunks[1].second.begin() + 14), "TPE1");
}

TEST(ConvertMetadataChunks, ShortInfoIdsAreSkippedWithADiagnostic) {
  g_diagnostics.clear();
  set_log_hook(capture);
  parser::WavMetadata m;
  m.info = parser::InfoChunk{};
  m.info->extra = {{"AB", "text"}};
  EXPECT_TRUE(wav_chunks(m).empty());  // no LIST, and the tag would be a bare header
  set_log_hook(nullptr);
  EXPECT_EQ(g_diagnostics,
            std::vector<std::string>{"audio_core::encoder::wav LIST-INFO: ID 'AB' が 4 バイト未満のためスキップ"});
}

TEST(ConvertMetadataChunks, SamplerInstrumentAndCues) {
  parser::WavMetadata m;
  m.sample = parser::SampleChunk{};
  // Unlike an empty INFO record, a default sampler record is still written: an 8-byte header and
  // 36 fixed bytes.
  EXPECT_EQ(wav_chunks(m).size(), 44u);
  // A loop takes 24 bytes: its index in the list, type, start, end and two zero words. The second
  // start does not fit 32 bits and must saturate to 0xFFFFFFFF. The sampler data follows the
  // loops, at 36 + 48 = 84.
  m.sample->loops = {{10, 20, 0}, {5000000000ull, 7, 1}};
  m.sample->sampler_data = {9};
  const auto smpl = split(wav_chunks(m), false).at(0).second;
  ASSERT_EQ(smpl.size(), 36u + 48u + 1u);
  const Bytes first(smpl.begin() + 36, smpl.begin() + 60);
  EXPECT_EQ(first, (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 0, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Bytes(smpl.begin() + 60, smpl.begin() + 72), (Bytes{1, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(smpl.back(), 9);

  parser::WavMetadata inst;
  inst.instrument = parser::InstChunk{60, -3, -6, 0, 127, 1, 126};
  const Bytes inst_bytes = wav_chunks(inst);
  // Signed fields are stored as two's complement, so -3 is 0xFD and -6 is 0xFA. The seven-byte
  // payload gets one pad byte.
  EXPECT_EQ(inst_bytes, (Bytes{'i', 'n', 's', 't', 7, 0, 0, 0, 60, 0xFD, 0xFA, 0, 127, 1, 126, 0}));

  parser::WavMetadata cue;
  cue.cue_points = std::vector<parser::CuePoint>{{7, 100, {'d', 'a', 't', 'a'}, 0, 0, 100}};
  cue.adtl = parser::AdtlChunk{{{7, "go"}}, {{7, "note"}}};
  const auto chunks = split(wav_chunks(cue), false);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].second.size(), 28u);
  // The first 7 after "labl" is the size (4 for the cue ID, "go" and a zero), the second is the
  // cue ID. The note goes out as ltxt with size 0x19 = 4 + 16 + 4 + 1, and its last two zeros are
  // the terminator and the pad.
  EXPECT_EQ(chunks[1].second, ascii(std::string("adtllabl\x07\0\0\0\x07\0\0\0go\0\0ltxt\x19\0\0\0\x07\0\0\0", 32) +
                                    std::string(16, '\0') + "note" + std::string(2, '\0')));
}

TEST(ConvertMetadataChunks, BroadcastExtension) {
  parser::WavMetadata m;
  m.bext = parser::BextChunk{};
  m.bext->description = std::string(300, 'd');
  m.bext->originator = "o";
  m.bext->time_reference = 0x0102030405060708ull;
  m.bext->version = 2;
  m.bext->loudness_value = -2300;
  // 8 header bytes and the 602 fixed ones, however long the description was.
  EXPECT_EQ(wav_chunks(m).size(), 610u);
  // Three bytes of history make the payload 605, an odd size, hence 8 + 605 + 1 = 614. The slice
  // `p` drops the header and that pad.
  m.bext->coding_history = "A=P";
  const Bytes b = wav_chunks(m);
  ASSERT_EQ(b.size(), 614u);
  const Bytes p(b.begin() + 8, b.end() - 1);
  EXPECT_EQ(Bytes(p.begin(), p.begin() + 256), Bytes(256, 'd'));
  // Offset 338 follows the texts of 256, 32, 32, 10 and 8 bytes. The time reference is
  // little-endian and the version comes right after it.
  EXPECT_EQ(Bytes(p.begin() + 338, p.begin() + 348), (Bytes{8, 7, 6, 5, 4, 3, 2, 1, 2, 0}));
  EXPECT_EQ(Bytes(p.begin() + 412, p.begin() + 602), Bytes(190, 0));  // loudness is not written
  EXPECT_EQ(std::string(p.begin() + 602, p.end()), "A=P");
}

TEST(ConvertMetadataChunks, FixedFieldsNeverSplitACharacter) {
  Bytes out;
  write_fixed_field(out, "ab\xC3\xA9", 3);  // "abé": the é would be cut in half
  EXPECT_EQ(out, (Bytes{'a', 'b', 0}));
  out.clear();
  write_fixed_field(out, "abcd", 4);
  EXPECT_EQ(out, ascii("abcd"));
}

TEST(ConvertMetadataChunks, AiffTextsMarkersAndInstrument) {
  parser::AiffMetadata t;
  t.texts = parser::AiffTexts{};
  // A text that is set but empty still gives a chunk, here a bare 8-byte header; the unset name
  // and author give none. "one" and "two" take 8 + 3 + 1 bytes each.
  t.texts->copyright = "";
  t.texts->annotations = {"one", "two"};
  EXPECT_EQ(ids(aiff_chunks(t), true), (std::vector<std::string>{"(c) ", "ANNO", "ANNO"}));
  EXPECT_EQ(aiff_chunks(t).size(), 8u + 12u + 12u);

  const std::string e_acute_150 = [] {
    std::string s;
    for (int i = 0; i < 150; ++i) s += "\xC3\xA9";
    return s;
  }();
  parser::AiffMetadata m;
  m.markers = std::vector<parser::AiffMarker>{
      {1, 0x10, "twelve bytes"}, {-2, 5, ""}, {3, 6, std::string(300, 'n')}, {4, 7, e_acute_150}};
  // Walks the payload by hand: after the 2-byte count, a marker has a 2-byte ID, a 4-byte
  // position, a length byte and the name. Length byte plus name must be even, so a name of even
  // length is followed by a zero: 1 + 12 needs one, 1 + 255 does not.
  const auto mark = split(aiff_chunks(m), true).at(0).second;
  size_t i = 0;
  EXPECT_EQ(Bytes(mark.begin(), mark.begin() + 2), (Bytes{0, 4}));
  i = 2;
  EXPECT_EQ(Bytes(mark.begin() + i, mark.begin() + i + 7), (Bytes{0, 1, 0, 0, 0, 0x10, 12}));
  i += 7 + 12;
  EXPECT_EQ(mark[i], 0);
  i += 1;
  EXPECT_EQ(Bytes(mark.begin() + i, mark.begin() + i + 8), (Bytes{0xFF, 0xFE, 0, 0, 0, 5, 0, 0}));
  i += 8;
  EXPECT_EQ(mark[i + 6], 255);
  i += 7 + 255;                 // an odd count: no zero byte
  EXPECT_EQ(mark[i + 6], 254);  // 127 whole characters of two bytes; the 128th would pass 255
  i += 7 + 254;
  EXPECT_EQ(mark[i], 0);
  // The walk must end exactly at the end, so no stray bytes follow the last marker.
  EXPECT_EQ(mark.size(), i + 1);

  parser::AiffMetadata inst;
  inst.instrument = parser::AiffInstrument{60, -1, 0, 127, 0, 127, -300, std::nullopt, std::nullopt};
  const Bytes ib = aiff_chunks(inst);
  // 8 header bytes and 20 of payload. The gain of -300 is the 16-bit 0xFED4, and the two 6-byte
  // loop slots stay zero while no loop is set.
  ASSERT_EQ(ib.size(), 28u);
  EXPECT_EQ(Bytes(ib.begin() + 8, ib.begin() + 16), (Bytes{60, 0xFF, 0, 127, 0, 127, 0xFE, 0xD4}));
  EXPECT_EQ(Bytes(ib.begin() + 16, ib.end()), Bytes(12, 0));
  inst.instrument->sustain_loop = parser::AiffLoop{1, 1, 2};
  const Bytes with_loop = aiff_chunks(inst);
  EXPECT_EQ(Bytes(with_loop.begin() + 16, with_loop.begin() + 22), (Bytes{0, 1, 0, 1, 0, 2}));

  parser::AiffMetadata id3;
  // The AIFF writer keeps an empty tag as a chunk of size 0, where the WAV writer drops it.
  id3.id3 = Bytes{};
  EXPECT_EQ(aiff_chunks(id3), ascii(std::string("ID3 \0\0\0\0", 8)));
}

// Kept chunks never repeat a chunk that the file already has.
TEST(ConvertMetadataChunks, KeptChunksDoNotDuplicateWrittenOnes) {
  // Copies at most as many ID characters as the array holds, so a longer ID is cut instead of
  // overrunning it.
  const auto raw = [](std::string id, std::string body) {
    parser::RawChunk c;
    for (size_t i = 0; i < c.id.size() && i < id.size(); ++i) c.id[i] = static_cast<uint8_t>(id[i]);
    c.body.assign(body.begin(), body.end());
    return c;
  };
  parser::WavMetadata m;
  m.info = parser::InfoChunk{};
  m.info->title = "t";
  m.sample = parser::SampleChunk{};
  m.id3 = Bytes{'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0};
  // "fmt " and "data" are dropped although this routine does not write them. "smpl", the INFO list
  // and "ID3 " clash with written chunks, the last despite its different case. The exif list has
  // another form type and stays, as does "cue ", because the record has no cue points of its own.
  m.unknown_chunks = {raw("fmt ", "xxxxxxxxxxxxxxxx"), raw("data", "zz"),  raw("smpl", "old"), raw("LIST", "INFOold"),
                      raw("LIST", "exifdata"),         raw("ID3 ", "old"), raw("junk", ""),    raw("cue ", "kept")};
  EXPECT_EQ(ids(wav_chunks(m), false),
            (std::vector<std::string>{"LIST/INFO", "smpl", "id3 ", "LIST/exif", "junk", "cue "}));

  parser::AiffMetadata a;
  a.markers = std::vector<parser::AiffMarker>{{1, 0, "m"}};
  a.unknown_chunks = {raw("COMM", "x"), raw("SSND", "y"), raw("MARK", "old"), raw("APPL", "app"), raw("INST", "i")};
  // INST survives because this record has no instrument; with one, it would be a duplicate.
  EXPECT_EQ(ids(aiff_chunks(a), true), (std::vector<std::string>{"MARK", "APPL", "INST"}));
}

// Accepts up to 20 bytes in total and refuses a write that would pass this limit as a whole. The
// using-declaration keeps the base class's other `write` overloads visible, which the override
// would otherwise hide.
class FailingSink final : public ByteSink {
 public:
  using ByteSink::write;
  IoResult write(std::span<const uint8_t> bytes) override {
    if (written_ + bytes.size() > 20) return tl::unexpected(support::IoError::from_errno(28));
    written_ += bytes.size();
    return {};
  }

 private:
  size_t written_ = 0;
};

TEST(ConvertMetadataChunks, SinkFailureEndsTheRoutine) {
  parser::WavMetadata m;
  m.ixml = std::string(100, 'x');
  FailingSink sink;
  auto r = write_riff_metadata_chunks(sink, m);
  ASSERT_FALSE(r);
  // The sink's own error has to reach the caller unchanged, not be replaced by a general one.
  EXPECT_EQ(r.error().os_error, 28);
}

}  // namespace
}  // namespace audio_core::encoder
