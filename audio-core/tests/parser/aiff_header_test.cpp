// The AIFF and AIFF-C header walk over byte layouts built in code.
#include <gtest/gtest.h>

#include "parser/byte_builder.h"
#include "parser/header_parser.h"

using namespace audio_core::parser;
using namespace test_bytes;

namespace {

// Parses a file held in memory, with its real size and 7 as the modification time, which PlainAiff
// expects back in modified_at. The file bytes must outlive the call, since the source is built on
// them here.
tl::expected<AudioHeader, HeaderError> parse(const Bytes& file) {
  MemorySource source(file);
  return parse_aiff_header(source, file.size(), 7);
}

// Turns the outcome into one string, so a file that parses by mistake shows up as "ok" against the
// expected message.
std::string error_of(const Bytes& file) {
  auto h = parse(file);
  return h ? "ok" : h.error().to_string();
}

// The body is two 32-bit fields, the offset and a zero, then offset + sound_bytes zeros. The sound
// therefore begins 16 + offset bytes after the start of the chunk: 8 for the chunk header, 8 for
// the two fields, then the skipped bytes.
Bytes ssnd(size_t sound_bytes, uint32_t offset = 0) {
  return aiff_chunk("SSND", B().be32(offset).be32(0).zeros(offset + sound_bytes));
}

// Writes a 16-bit count, then for each marker its id, its position and its name as a Pascal
// string.
Bytes mark(std::initializer_list<std::tuple<uint16_t, uint32_t, std::string_view>> markers) {
  B b;
  b.be16(static_cast<unsigned>(markers.size()));
  for (const auto& [id, pos, name] : markers) {
    b.be16(id).be32(pos).u8(static_cast<unsigned>(name.size())).str(name);
    // The length byte and the text together must fill an even number of bytes. "end" takes 1 + 3
    // and needs no padding, while an empty name takes 1 and gets a zero byte.
    if (name.size() % 2 == 0) b.u8(0);
  }
  return aiff_chunk("MARK", b);
}

// Here begin and end are marker ids, not sample positions; they mean something only together with
// a MARK chunk. The six zeros at the end stand where the release loop goes, so only the sustain
// loop is set.
Bytes inst(uint16_t play_mode, uint16_t begin, uint16_t end) {
  return aiff_chunk("INST", B().raw({60, 0, 0, 127, 0, 127}).be16(0).be16(play_mode).be16(begin).be16(end).zeros(6));
}

}  // namespace

TEST(AiffHeader, PlainAiff) {
  auto h = parse(aiff_file("AIFF", {aiff_chunk("COMM", comm_body(2, 0, 24, 44100)), ssnd(1000000)}));
  ASSERT_TRUE(h) << h.error().to_string();
  EXPECT_EQ(h->file_type, audio_core::AudioFileType::Aiff);
  EXPECT_EQ(h->encoding, audio_core::AudioEncoding::Pcm);
  EXPECT_FALSE(h->little_endian);
  EXPECT_EQ(h->sample_rate, 44100u);
  EXPECT_EQ(h->bit_depth, 24);
  EXPECT_EQ(h->channels, 2);
  // A frame is 2 channels of 3 bytes, so 1000000 / 6 gives 166666 and the incomplete last frame is
  // dropped. The count follows from the sound bytes, as comm_body was given 0 for its own.
  EXPECT_EQ(h->total_samples, 166666u);
  // 12 bytes of FORM header, 26 of COMM chunk (8 + 18), then 16 up to the first sound byte.
  EXPECT_EQ(h->data_offset, 12u + 26 + 16);
  // 44100 * 24 * 2 is 2116800 bits per second, cut down to whole kilobits.
  EXPECT_EQ(h->bit_rate, 2116u);
  EXPECT_FALSE(h->channel_mask);
  EXPECT_EQ(h->modified_at, 7u);
}

TEST(AiffHeader, CompressionTypes) {
  struct Case {
    const char* compression;
    unsigned bits;
    std::string result;  // encoding/endianness, or the error
  };
  // Matching is by exact case: "sowt" is little-endian PCM but "SOWT" is refused. The sample width
  // comes from the bit field and not from the type's name, so "fl32" with 64 bits is accepted as
  // float, while 16 bits is refused for it.
  const Case cases[] = {
      {"sowt", 16, "pcm le"},
      {"twos", 16, "pcm be"},
      {"NONE", 8, "pcm be"},
      {"none", 32, "pcm be"},
      {"in24", 24, "pcm be"},
      {"fl32", 32, "float be"},
      {"fl32", 64, "float be"},
      {"FL64", 64, "float be"},
      {"fl32", 16, "未対応フォーマット: 16bit は未対応です"},
      {"twos", 12, "未対応フォーマット: 12bit は未対応です"},
      {"ulaw", 16, "未対応フォーマット: AIFC圧縮タイプ 'ulaw' は未対応です"},
      {"ima4", 16, "未対応フォーマット: AIFC圧縮タイプ 'ima4' は未対応です"},
      {"SOWT", 16, "未対応フォーマット: AIFC圧縮タイプ 'SOWT' は未対応です"},
  };
  for (const auto& c : cases) {
    auto h = parse(aiff_file("AIFC", {aiff_chunk("COMM", comm_body(2, 0, c.bits, 48000, c.compression)), ssnd(64)}));
    const std::string got = h ? std::string(audio_core::encoding_text(h->encoding)) + (h->little_endian ? " le" : " be")
                              : h.error().to_string();
    EXPECT_EQ(got, c.result) << c.compression << " " << c.bits;
    if (h) {
      EXPECT_EQ(h->file_type, audio_core::AudioFileType::Aifc);
    }
  }
  // An AIFF-C COMM needs the four-character type after the 18 bytes that suffice for plain AIFF;
  // the next check uses 17 bytes, one too few even for that.
  EXPECT_EQ(error_of(aiff_file("AIFC", {aiff_chunk("COMM", comm_body(2, 0, 16, 48000)), ssnd(4)})),
            "無効なヘッダー: COMMチャンクが小さすぎます")
      << "an AIFF-C COMM without a compression type";
  EXPECT_EQ(error_of(aiff_file("AIFF", {aiff_chunk("COMM", Bytes(17, 0)), ssnd(4)})),
            "無効なヘッダー: COMMチャンクが小さすぎます");
}

TEST(AiffHeader, SampleRates) {
  EXPECT_EQ(aiff_sample_rate(std::span<const uint8_t, 10>(extended80(48000).data(), 10)), 48000u);
  const Bytes e48000 = extended80(48000);
  // 16398 is the exponent bias 16383 plus 15, as 48000 lies between 2^15 and 2^16. This checks the
  // test's own encoder, on which the other rates depend.
  EXPECT_EQ((e48000[0] << 8) | e48000[1], 16398);
  EXPECT_EQ(aiff_sample_rate(std::span<const uint8_t, 10>(extended80(1).data(), 10)), 1u);
  const Bytes half = {0x3F, 0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0};          // 0.5
  const Bytes big = {0x40, 0x1F, 0x80, 0, 0, 0, 0, 0, 0, 0};           // 2^32
  const Bytes max = {0x40, 0x1E, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};  // 2^32 - 1
  const Bytes frac = {0x40, 0x0E, 0xAC, 0x44, 0x80, 0, 0, 0, 0, 0};    // 44100.5
  const Bytes negative = {0xC0, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};   // sign ignored
  // The result is a whole 32-bit number: fractions are cut off, so 0.5 becomes 0 and 44100.5
  // becomes 44100. 2^32 no longer fits and also gives 0, whereas 2^32 - 1 is still returned
  // exactly.
  EXPECT_EQ(aiff_sample_rate(std::span<const uint8_t, 10>(half.data(), 10)), 0u);
  EXPECT_EQ(aiff_sample_rate(std::span<const uint8_t, 10>(big.data(), 10)), 0u);
  EXPECT_EQ(aiff_sample_rate(std::span<const uint8_t, 10>(max.data(), 10)), 4294967295u);
  EXPECT_EQ(aiff_sample_rate(std::span<const uint8_t, 10>(frac.data(), 10)), 44100u);
  EXPECT_EQ(aiff_sample_rate(std::span<const uint8_t, 10>(negative.data(), 10)), 44100u);
  EXPECT_EQ(aiff_sample_rate(std::span<const uint8_t, 10>(extended80(0).data(), 10)), 0u);
}

TEST(AiffHeader, SoundDataOffsets) {
  auto h = parse(aiff_file("AIFF", {aiff_chunk("COMM", comm_body(1, 0, 16, 8000)), ssnd(100, 4)}));
  ASSERT_TRUE(h);
  // The last 20 is the usual 16 plus the 4 offset bytes, which are not counted as sound: 100 bytes
  // of 16-bit mono make 50 samples.
  EXPECT_EQ(h->data_offset, 12u + 26 + 20);
  EXPECT_EQ(h->total_samples, 50u);
  // A data offset larger than the chunk leaves no sound data.
  h = parse(aiff_file(
      "AIFF", {aiff_chunk("COMM", comm_body(1, 0, 16, 8000)), aiff_chunk("SSND", B().be32(1000).be32(0).zeros(8))}));
  ASSERT_TRUE(h);
  EXPECT_EQ(h->total_samples, 0u);
  // SSND before COMM.
  h = parse(aiff_file("AIFF", {ssnd(8), aiff_chunk("COMM", comm_body(2, 0, 16, 8000))}));
  ASSERT_TRUE(h);
  // 12 + 16, with no COMM in front. The frame size is unknown when SSND is met, so the sample
  // count can only be settled once COMM has been read: 8 / 4 = 2.
  EXPECT_EQ(h->data_offset, 28u);
  EXPECT_EQ(h->total_samples, 2u);
}

TEST(AiffHeader, MissingAndWrongPieces) {
  EXPECT_EQ(error_of(aiff_file("AIFF", {ssnd(4)})), "必要なチャンクがありません: COMM");
  EXPECT_EQ(error_of(aiff_file("AIFF", {aiff_chunk("COMM", comm_body(2, 0, 16, 8000))})),
            "必要なチャンクがありません: SSND");
  // With both chunks absent, COMM is the one reported.
  EXPECT_EQ(error_of(aiff_file("AIFF", {})), "必要なチャンクがありません: COMM");
  EXPECT_EQ(error_of(aiff_file("8SVX", {})), "無効なヘッダー: AIFF/AIFCフォーマットではありません");
  EXPECT_EQ(error_of(B().str("RIFF").be32(4).str("AIFF").v), "無効なヘッダー: FORMシグネチャがありません");
  EXPECT_EQ(error_of(B().str("FORM").be32(4).v), "I/Oエラー: unexpected end of file");
  // A chunk cut off by the end of the file ends the walk without an error.
  Bytes cut = aiff_file(
      "AIFF", {aiff_chunk("COMM", comm_body(2, 0, 16, 8000)), ssnd(8), aiff_chunk("NAME", B().str("cut off"))});
  // Leaves the header of NAME whole but takes away part of its text, which must not turn up as a
  // shortened title.
  cut.resize(cut.size() - 4);
  auto h = parse(cut);
  ASSERT_TRUE(h);
  EXPECT_FALSE(h->metadata);
}

TEST(AiffHeader, SustainLoopThroughMarkers) {
  // Appends the extra chunks after a valid COMM and SSND and returns the loop, if one was found.
  // The FORM size is the chunks plus 4 for the form type.
  auto loop_of = [](std::initializer_list<Bytes> extra) -> std::optional<std::pair<uint64_t, uint64_t>> {
    Bytes chunks = concat({aiff_chunk("COMM", comm_body(2, 0, 16, 8000)), ssnd(8)});
    for (const auto& e : extra) chunks.insert(chunks.end(), e.begin(), e.end());
    auto h = parse(concat({B().str("FORM").be32(static_cast<uint32_t>(chunks.size() + 4)).str("AIFF").v, chunks}));
    EXPECT_TRUE(h);
    if (!h || !h->loop_start_sample) return std::nullopt;
    // Relies on the parser setting both ends of the loop together, since only the start is tested.
    return std::make_pair(*h->loop_start_sample, *h->loop_end_sample);
  };
  using P = std::pair<uint64_t, uint64_t>;
  EXPECT_EQ(loop_of({mark({{1, 100, "start"}, {2, 900, "end"}}), inst(1, 1, 2)}), (P{100, 900}));
  // INST comes before the markers it names, and marker 2 before marker 1, so ids can be resolved
  // only after the chunks have been read.
  EXPECT_EQ(loop_of({inst(1, 1, 2), mark({{2, 900, ""}, {1, 100, "a"}})}), (P{100, 900})) << "order of chunks";
  EXPECT_EQ(loop_of({mark({{1, 100, "start"}}), inst(1, 1, 2)}), std::nullopt) << "end marker missing";
  EXPECT_EQ(loop_of({mark({{1, 100, "start"}, {2, 900, "end"}}), inst(0, 1, 2)}), std::nullopt) << "play mode 0";
  EXPECT_EQ(loop_of({mark({{1, 100, "x"}, {1, 200, "y"}, {2, 900, "z"}}), inst(2, 1, 2)}), (P{100, 900}))
      << "first marker of an id";
  // A MARK whose count says more than its bytes hold keeps the markers that fit.
  Bytes short_mark = aiff_chunk("MARK", B().be16(3).be16(1).be32(5).u8(0).u8(0).be16(2).be32(6).v);
  // The count says 3 but only two 8-byte markers follow; their positions 5 and 6 still give a
  // loop.
  EXPECT_EQ(loop_of({short_mark, inst(1, 1, 2)}), (P{5, 6}));
}

TEST(AiffHeader, TextChunksAndId3) {
  auto meta_of = [](std::initializer_list<Bytes> extra) {
    Bytes chunks = concat({aiff_chunk("COMM", comm_body(2, 0, 16, 8000)), ssnd(8)});
    for (const auto& e : extra) chunks.insert(chunks.end(), e.begin(), e.end());
    auto h = parse(concat({B().str("FORM").be32(static_cast<uint32_t>(chunks.size() + 4)).str("AIFF").v, chunks}));
    EXPECT_TRUE(h);
    return h ? h->metadata : std::nullopt;
  };
  auto m = meta_of({aiff_chunk("NAME", B().str("First")), aiff_chunk("NAME", B().str("Second")),
                    aiff_chunk("ANNO", B().str("note one")), aiff_chunk("ANNO", B().str("note two")),
                    aiff_chunk("AUTH", B().str("Author")), aiff_chunk("(c) ", B().str("2024"))});
  ASSERT_TRUE(m);
  // A repeated NAME replaces the earlier one, whereas for ANNO the first is kept.
  EXPECT_EQ(m->title, "Second");
  EXPECT_EQ(m->comment, "note one");
  EXPECT_EQ(m->artist, "Author");
  EXPECT_EQ(m->copyright, "2024");

  // "Hello" is 5 bytes: its first byte (72) is not below the size, so it is read whole.
  m = meta_of({aiff_chunk("NAME", B().str("Hello"))});
  EXPECT_EQ(m->title, "Hello");
  // 100 bytes beginning with "H": read as a Pascal string of 72 bytes.
  const std::string long_text = "H" + std::string(71, 'a') + " " + std::string(27, 'b');
  m = meta_of({aiff_chunk("NAME", B().str(long_text))});
  // The 72 bytes after the "H" are 71 letters and a space; the space is trimmed and the remaining
  // "b" bytes are left out.
  EXPECT_EQ(m->title, std::string(71, 'a'));
  // A real Pascal string.
  m = meta_of({aiff_chunk("NAME", B().u8(5).str("Title"))});
  EXPECT_EQ(m->title, "Title");
  EXPECT_FALSE(meta_of({aiff_chunk("NAME", B().str("   ").zeros(3))})) << "empty texts are ignored";

  // The tag size 15 is the 10-byte frame header plus the 5-byte body: an encoding byte, "Tag" and
  // a closing zero.
  const Bytes id3 =
      B().str("ID3").u8(3).u8(0).u8(0).raw({0, 0, 0, 15}).str("TIT2").be32(5).u8(0).u8(0).u8(3).str("Tag").u8(0);
  // The ID3 title wins even though NAME comes later in the file. AUTH still supplies the artist,
  // because the tag has none: the two sources are merged field by field.
  m = meta_of({aiff_chunk("ID3 ", id3), aiff_chunk("NAME", B().str("Name")), aiff_chunk("AUTH", B().str("Auth"))});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->title, "Tag");
  EXPECT_EQ(m->artist, "Auth");
}
