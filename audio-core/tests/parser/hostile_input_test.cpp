// Every reader of untrusted bytes gets truncated, bit-flipped and size-inflated
// versions of valid files: none may crash or over-read, and whatever metadata
// comes out must write as JSON and read back unchanged.
#include <gtest/gtest.h>

#include <random>

#include "parser/aiff_chunks.h"
#include "parser/byte_builder.h"
#include "parser/header_parser.h"
#include "parser/id3.h"
#include "parser/wav_chunks.h"

using namespace audio_core::parser;
using namespace test_bytes;

namespace {

// The title is UTF-16 with an odd number of bytes, so its last unit is half there.
Bytes id3_tag() {
  B frames;
  frames.str("TIT2").be32(6).u8(0).u8(0).u8(1).raw({0xFF, 0xFE, 'A', 0, 'B'});
  frames.str("COMM").be32(12).u8(0).u8(0).u8(1).str("eng").raw({0xFF, 0xFE, 'd', 0, 0, 0, 'x', 0});
  frames.str("TRCK").be32(5).u8(0).u8(0).u8(0).str("3/9");
  // At 52 bytes the frames fit one size byte; from 128 on the 7-bit size form would need a second.
  const auto size = static_cast<uint8_t>(frames.v.size());
  return B().str("ID3").u8(3).u8(0).u8(0).raw({0, 0, 0, size}).raw(frames.v);
}

// Combines chunks that feed metadata with one that is unknown. The UMID of repeated 0xC3 is not
// valid UTF-8, so conversion must repair it before JSON can be written.
Bytes rich_wav() {
  B bext;
  bext.str("desc")
      .zeros(252)
      .zeros(346 - 256)
      .le16(2)
      .raw(Bytes(64, 0xC3))
      .le16(static_cast<uint16_t>(-2300))
      .zeros(602 - 414);
  return wav_file({riff_chunk("fmt ", fmt_extensible(2, 48000, 24, 3, 1)),
                   riff_chunk("LIST", B().str("INFO").raw(riff_chunk("INAM", B().raw({0x93, 0xFA, 0})))),
                   riff_chunk("smpl", B().zeros(28).le32(1).le32(0).le32(0).le32(0).le32(5).le32(9).le32(0).le32(0)),
                   riff_chunk("cue ", B().le32(1).le32(1).le32(0).str("data").le32(0).le32(0).le32(7)),
                   riff_chunk("LIST", B().str("adtl").raw(riff_chunk("labl", B().le32(1).str("m").u8(0)))),
                   riff_chunk("bext", bext), riff_chunk("ID3 ", id3_tag()), riff_chunk("data", Bytes(12, 1)),
                   riff_chunk("zzzz", Bytes{1, 2, 3})});
}

// The release loop runs from marker 2 back to marker 1, and NAME begins with a control byte that
// JSON must escape.
Bytes rich_aiff() {
  return aiff_file("AIFC", {aiff_chunk("COMM", comm_body(2, 2, 16, 44100, "sowt")),
                            aiff_chunk("MARK", B().be16(2).be16(1).be32(0).u8(1).str("a").be16(2).be32(1).u8(0).u8(0)),
                            aiff_chunk("INST", B().zeros(8).be16(1).be16(1).be16(2).be16(2).be16(2).be16(1)),
                            aiff_chunk("NAME", B().u8(3).str("abc")), aiff_chunk("ANNO", B().raw({0x82, 0xA0})),
                            aiff_chunk("ID3 ", id3_tag()), aiff_chunk("SSND", B().be32(0).be32(0).zeros(8))});
}

void check_metadata(const std::optional<AudioMetadata>& m) {
  if (!m) return;
  std::string json;
  serialize_audio_metadata(*m, json);
  const auto back = audio_metadata_from_json(json);
  ASSERT_TRUE(back) << json;
  // NaN tempo is the one value that does not read back as itself.
  if (!m->bpm || std::isfinite(*m->bpm)) {
    EXPECT_EQ(*back, *m);
  }
}

// Gives the same bytes to each reader whatever their format, so readers also meet files of the
// wrong kind. Metadata goes through check_metadata; the FLAC results are dropped, leaving the call
// itself as the test.
void read_everything(const Bytes& bytes) {
  MemorySource source(bytes);
  if (auto h = parse_wav_header(source, bytes.size(), 0)) check_metadata(h->metadata);
  if (auto h = parse_aiff_header(source, bytes.size(), 0)) check_metadata(h->metadata);
  if (auto w = read_wav_metadata(bytes)) check_metadata(wav_metadata_to_audio_metadata(*w));
  if (auto a = read_aiff_metadata(bytes)) check_metadata(aiff_metadata_to_audio_metadata(*a));
  check_metadata(read_id3v2_tag(bytes));
  // Skips the 12-byte file header to start the list and tag readers on chunk bytes; the size check
  // keeps subspan within range.
  if (bytes.size() > 12) {
    check_metadata(read_list_info(std::span<const uint8_t>(bytes).subspan(12)));
    check_metadata(read_id3v2_tag(std::span<const uint8_t>(bytes).subspan(12)));
  }
  (void)read_flac_riff_chunks(bytes);
  (void)read_flac_aiff_chunks(bytes);
}

}  // namespace

TEST(HostileInput, TruncatedAtEveryLength) {
  for (const Bytes& file : {rich_wav(), rich_aiff(), id3_tag()}) {
    // Copies the prefix into a vector of its own, so none of the cut-off bytes follow it as vector
    // contents.
    for (size_t n = 0; n <= file.size(); ++n) read_everything(Bytes(file.begin(), file.begin() + n));
  }
}

TEST(HostileInput, FlippedBytesAndInflatedSizes) {
  // A fixed seed gives the same edits on each run. The generator runs on across files, so changing
  // the number of rounds also changes the edits for the later ones.
  std::mt19937 rng(12345);
  for (const Bytes& original : {rich_wav(), rich_aiff(), id3_tag()}) {
    for (int round = 0; round < 3000; ++round) {
      Bytes file = original;
      const int edits = 1 + static_cast<int>(rng() % 4);
      for (int e = 0; e < edits; ++e) {
        const size_t at = rng() % file.size();
        switch (rng() % 3) {
          case 0: file[at] = static_cast<uint8_t>(rng()); break;
          case 1: file[at] = 0xFF; break;  // large size bytes
          // Flips the top bit, which turns ASCII ids and text into non-ASCII bytes.
          default: file[at] ^= 0x80; break;
        }
      }
      read_everything(file);
    }
  }
}
