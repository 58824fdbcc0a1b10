// The WAV and AIFF paths of the in-memory header parser and of whole-file
// decoding, on layouts built byte by byte.
#include <gtest/gtest.h>

#include "decoder/compressed/whole_file.h"
#include "mp4_builder.h"
#include "parser/compressed/in_memory_header.h"

namespace {

using namespace compressed_test;
using audio_core::AudioEncoding;
using audio_core::decoder::decode_whole_file;
using audio_core::parser::AudioFileKind;
using audio_core::parser::ChunkInfo;
using namespace audio_core::parser::compressed;

// `stated` changes the size field alone; the body is still written in full, which is how a chunk
// that claims too much is made. The byte that pads an odd body is not counted in the size.
ByteVec riff_chunk(std::string_view id, const ByteVec& body, std::optional<uint32_t> stated = std::nullopt) {
  ByteVec c;
  append_text(c, id);
  put_le(c, stated.value_or(static_cast<uint32_t>(body.size())), 4);
  append(c, body);
  if (body.size() % 2) c.push_back(0);
  return c;
}

// The plain 16-byte form with no extension. Byte rate and block alignment follow from the other
// fields: 2 channels of 16 bits at 48000 Hz give 192000 and 4. Zero channels give an alignment of
// 0, which one refusal case relies on.
ByteVec fmt_body(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
  ByteVec f;
  put_le(f, tag, 2);
  put_le(f, channels, 2);
  put_le(f, rate, 4);
  put_le(f, uint64_t{rate} * channels * bits / 8, 4);
  put_le(f, channels * bits / 8u, 2);
  put_le(f, bits, 2);
  return f;
}

// The size field counts the form name and the chunks but not the first 8 bytes. Chunks are joined
// as given, so they must already carry their padding.
ByteVec wav(const std::vector<ByteVec>& chunks, std::string_view form = "WAVE") {
  ByteVec body;
  append_text(body, form);
  for (const ByteVec& c : chunks) append(body, c);
  ByteVec file;
  append_text(file, "RIFF");
  put_le(file, body.size(), 4);
  append(file, body);
  return file;
}

ByteVec aiff_chunk(std::string_view id, const ByteVec& body) {
  ByteVec c;
  append_text(c, id);
  put_be(c, body.size(), 4);
  append(c, body);
  if (body.size() % 2) c.push_back(0);
  return c;
}

// COMM of 44100 Hz; the compression type only for AIFF-C.
ByteVec comm(uint16_t channels, uint32_t frames, uint16_t bits, std::string_view compression = "") {
  ByteVec c;
  put_be(c, channels, 2);
  put_be(c, frames, 4);
  put_be(c, bits, 2);
  // The rate as an 80-bit float: exponent 0x400E - 0x3FFF = 15 puts the top mantissa bit at 2^15,
  // so the leading 0xAC44 reads as 44100.
  append(c, ByteVec{0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0});
  if (!compression.empty()) {
    append_text(c, compression);
    // An empty compression name: a zero length byte and one more to keep the chunk even.
    c.push_back(0);
    c.push_back(0);
  }
  return c;
}

ByteVec ssnd(uint32_t offset, const ByteVec& samples) {
  ByteVec s;
  put_be(s, offset, 4);
  put_be(s, 0, 4);
  // Inserts `offset` zero bytes between the two header fields and the first sample, as the offset
  // field promises.
  s.resize(8 + offset, 0);
  append(s, samples);
  return s;
}

ByteVec aiff(const std::vector<ByteVec>& chunks, std::string_view form = "AIFF") {
  ByteVec body;
  append_text(body, form);
  for (const ByteVec& c : chunks) append(body, c);
  ByteVec file;
  append_text(file, "FORM");
  put_be(file, body.size(), 4);
  append(file, body);
  return file;
}

// An accepted input gives "ok", so a missing refusal shows up as an ordinary mismatch with the
// expected text.
std::string error_of(const ByteVec& bytes) {
  auto h = parse_header_from_bytes(bytes);
  return h ? std::string("ok") : h.error().to_string();
}

TEST(CompressedInMemory, RefusalsByLayout) {
  // Both 12-byte files have a size field of 4, the form name alone. The RIFF one is refused for
  // its length, while the FORM one gets as far as looking for COMM.
  ByteVec riff12;
  append_text(riff12, "RIFF");
  put_le(riff12, 4, 4);
  append_text(riff12, "WAVE");
  ByteVec form12;
  append_text(form12, "FORM");
  put_be(form12, 4, 4);
  append_text(form12, "AIFF");
  ByteVec ff00(64, 0);
  ff00[0] = 0xFF;
  // The extra copies of this 16-byte chunk lengthen the WAV cases, so that the refusal seen is the
  // one meant and not the one for a file that is too small.
  const ByteVec data = riff_chunk("data", ByteVec(8, 0));
  const struct {
    const char* what;
    ByteVec bytes;
    std::string error;
  } cases[] = {
      {"11 bytes", ByteVec(11, 0), "ファイルが小さすぎます"},
      {"12-byte RIFF WAVE", riff12, "ファイルが小さすぎます"},
      {"12-byte FORM AIFF", form12, "必須チャンク欠落: COMM"},
      {"0xFF 0x00", ff00, "未対応フォーマット: 未対応のファイルフォーマットです"},
      {"RIFF of another form", wav({data, data, data}, "AVI "), "無効なヘッダー: WAVEフォーマットではありません"},
      {"FORM 8SVX", aiff({ByteVec(40, 0)}, "8SVX"), "無効なヘッダー: AIFF/AIFCフォーマットではありません: 8SVX"},
      {"no fmt", wav({data, data, data}), "必須チャンク欠落: fmt "},
      {"short fmt", wav({riff_chunk("fmt ", ByteVec(14, 0)), data, data}), "ファイル破損: fmtチャンクが小さすぎます"},
      {"a-law", wav({riff_chunk("fmt ", fmt_body(6, 1, 8000, 8)), data, data}),
       "未対応フォーマット: AudioFormat 0x0006 は未対応です"},
      {"12-bit", wav({riff_chunk("fmt ", fmt_body(1, 1, 8000, 12)), data, data}),
       "未対応フォーマット: 12bit は未対応です"},
      {"zero channels", wav({riff_chunk("fmt ", fmt_body(1, 0, 8000, 16)), data, data}),
       "ファイル破損: ブロックアラインが0です"},
      {"AIFC ulaw", aiff({aiff_chunk("COMM", comm(1, 1, 16, "ulaw"))}, "AIFC"),
       "未対応フォーマット: AIFC圧縮形式 'ulaw' は未対応です"},
      {"AIFF no SSND", aiff({aiff_chunk("COMM", comm(1, 1, 16))}), "必須チャンク欠落: SSND"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.bytes), c.error) << c.what;
  // The same bytes give another text when probed directly, so the header parser puts its own
  // message in place of the probe's.
  auto direct = probe_compressed_bytes(ff00);
  ASSERT_FALSE(direct.has_value());
  EXPECT_EQ(direct.error().to_string(), "未対応フォーマット: Unknown compressed format");
}

TEST(CompressedInMemory, WavChunkListAndFields) {
  const ByteVec fmt = riff_chunk("fmt ", fmt_body(1, 2, 48000, 16));
  // A data chunk whose size field claims more than the buffer holds.
  ByteVec bytes = wav({fmt, riff_chunk("LIST", cat(text_value("INFO"), riff_chunk("INAM", text_value("Name")))),
                       riff_chunk("data", ByteVec(400, 0), 100000)});
  auto h = parse_header_from_bytes(bytes);
  ASSERT_TRUE(h.has_value()) << h.error().to_string();
  EXPECT_EQ(h->file_kind, AudioFileKind::Wav);
  EXPECT_EQ(h->encoding, AudioEncoding::Pcm);
  // Counted from the 400 bytes present at 4 bytes a frame, not from the stated 100000.
  EXPECT_EQ(h->total_samples, 100u);
  // In kbit/s: 48000 * 2 * 16 / 1000.
  EXPECT_EQ(h->bit_rate, 1536u);
  EXPECT_EQ(h->metadata->title, "Name");
  ASSERT_EQ(h->chunks.size(), 3u);
  // The chunk list keeps the size as stated and the position of the chunk's header; the samples
  // start 8 bytes later.
  EXPECT_EQ(h->chunks[2], (ChunkInfo{"data", 12 + 24 + 24, 100000}));
  EXPECT_EQ(h->data_offset, 12u + 24 + 24 + 8);
  EXPECT_EQ(audio_data_offset(*h), h->data_offset);

  // Two data chunks: frames from the second, offset from the first.
  auto two = parse_header_from_bytes(wav({fmt, riff_chunk("data", ByteVec(8, 0)), riff_chunk("data", ByteVec(40, 0))}));
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(two->total_samples, 10u);
  EXPECT_EQ(two->data_offset, 12u + 24 + 8);

  // An identifier byte above 0x7F is listed with U+FFFD and recognised as nothing.
  ByteVec odd = riff_chunk("dat?", ByteVec(8, 0));
  odd[3] = 0xE1;
  auto listed = parse_header_from_bytes(wav({fmt, odd, riff_chunk("data", ByteVec(8, 0))}));
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->chunks[1].id, "dat\xEF\xBF\xBD");

  // Float of 16 bits and integer PCM of 64 bits pass the header parser. Only acceptance is checked
  // here, not decoding.
  for (auto [tag, bits] : {std::pair{3, 16}, std::pair{1, 64}}) {
    auto wide = parse_header_from_bytes(
        wav({riff_chunk("fmt ", fmt_body(static_cast<uint16_t>(tag), 1, 8000, static_cast<uint16_t>(bits))),
             riff_chunk("data", ByteVec(16, 0)), ByteVec(8, 0)}));
    EXPECT_TRUE(wide.has_value()) << tag << "/" << bits;
  }
}

// The fixed part is 36 bytes and each loop adds 24: identifier, type, start, end, fraction and
// play count. One loop thus makes 60 bytes. `extra` appends that many bytes and states them in the
// last fixed field.
ByteVec smpl_body(const std::vector<std::pair<uint32_t, uint32_t>>& loops, size_t extra = 0) {
  ByteVec s;
  for (uint32_t v : {0u, 0u, 0u, 60u, 0u, 0u, 0u}) put_le(s, v, 4);
  put_le(s, loops.size(), 4);
  put_le(s, extra, 4);
  for (auto [type, start] : loops) {
    for (uint32_t v : {1u, type, start, start + 100, 0u, 0u}) put_le(s, v, 4);
  }
  s.resize(s.size() + extra, 0);
  return s;
}

TEST(CompressedInMemory, SmplLoopChoice) {
  const ByteVec fmt = riff_chunk("fmt ", fmt_body(1, 1, 8000, 16));
  const ByteVec data = riff_chunk("data", ByteVec(16, 0));
  auto loop_of = [&](const ByteVec& smpl) {
    auto h = parse_header_from_bytes(wav({fmt, data, riff_chunk("smpl", smpl)}));
    EXPECT_TRUE(h.has_value());
    return h->loop_start_sample;
  };
  // The loop at 500 has type 1 and is passed over for the one at 700, whose type 0 means forward.
  EXPECT_EQ(loop_of(smpl_body({{1, 500}, {0, 700}})), 700u);  // the first forward loop
  EXPECT_EQ(loop_of(smpl_body({{1, 500}})), 500u);            // 60 bytes: the only loop, whatever its type
  EXPECT_EQ(loop_of(smpl_body({})), std::nullopt);
}

TEST(CompressedInMemory, AiffFields) {
  // One marker: the count, then identifier 1 at frame 10 with an empty, padded name.
  ByteVec mark;
  put_be(mark, 1, 2);
  put_be(mark, 1, 2);
  put_be(mark, 10, 4);
  mark.push_back(0);
  mark.push_back(0);
  ByteVec inst(20, 0);
  // Bytes 8 to 13 are the sustain loop: play mode 1, begin marker, end marker. As the end marker
  // cannot be resolved, no loop start is expected below.
  inst[8] = 0, inst[9] = 1, inst[10] = 0, inst[11] = 1, inst[12] = 0, inst[13] = 2;  // markers 1 and 2; MARK lacks 2
  const ByteVec samples(16, 0x11);
  auto h = parse_header_from_bytes(
      aiff({aiff_chunk("COMM", comm(2, 4, 16, "sowt")), aiff_chunk("MARK", mark), aiff_chunk("INST", inst),
            aiff_chunk("NAME", text_value("Tone")), aiff_chunk("SSND", ssnd(8, samples))},
           "AIFC"));
  ASSERT_TRUE(h.has_value()) << h.error().to_string();
  EXPECT_EQ(h->file_kind, AudioFileKind::Aiff);
  EXPECT_EQ(h->encoding, AudioEncoding::Pcm);
  EXPECT_EQ(h->sample_rate, 44100u);
  EXPECT_EQ(h->total_samples, 4u);
  EXPECT_FALSE(h->loop_start_sample.has_value());
  EXPECT_EQ(h->metadata->title, "Tone");
  // Unlike in the WAV case, where the two offsets are equal, they lie 8 bytes apart here.
  EXPECT_EQ(audio_data_offset(*h) + 8, h->data_offset);
}

TEST(CompressedWholeFile, PcmLayouts) {
  const ByteVec fmt = riff_chunk("fmt ", fmt_body(1, 1, 8000, 16));
  // The data size field runs past the buffer: only the bytes present decode.
  auto cut = decode_whole_file(wav({fmt, riff_chunk("data", ByteVec{0x00, 0x40, 0x00, 0xC0}, 1000)}));
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(cut->samples, (std::vector<float>{0.5f, -0.5f}));
  // Whole-file decoding accepts a form name that is not WAVE, although the header parser refuses
  // such a file.
  auto other_form = decode_whole_file(wav({fmt, riff_chunk("data", ByteVec{0x00, 0x40})}, "XXXX"));
  ASSERT_TRUE(other_form.has_value());
  EXPECT_EQ(other_form->samples, (std::vector<float>{0.5f}));

  auto sowt16 = decode_whole_file(
      aiff({aiff_chunk("COMM", comm(1, 1, 16, "sowt")), aiff_chunk("SSND", ssnd(0, {0x00, 0x40}))}, "AIFC"));
  ASSERT_TRUE(sowt16.has_value()) << sowt16.error().to_string();
  EXPECT_EQ(sowt16->samples, (std::vector<float>{0.5f}));
  // 8-bit AIFF samples are signed: 0xC0 is -64, and -64 / 128 = -0.5. Read as unsigned, as in WAV,
  // it would come out positive.
  auto sowt8 = decode_whole_file(
      aiff({aiff_chunk("COMM", comm(1, 1, 8, "sowt")), aiff_chunk("SSND", ssnd(0, {0xC0}))}, "AIFC"));
  ASSERT_TRUE(sowt8.has_value());
  EXPECT_EQ(sowt8->samples, (std::vector<float>{-0.5f}));
  // Without a compression type the samples are big-endian, so the same 0.5 has its bytes the other
  // way round.
  auto twos = decode_whole_file(aiff({aiff_chunk("COMM", comm(1, 1, 16)), aiff_chunk("SSND", ssnd(0, {0x40, 0x00}))}));
  ASSERT_TRUE(twos.has_value());
  EXPECT_EQ(twos->samples, (std::vector<float>{0.5f}));

  ByteVec far = ssnd(0, {0x40, 0x00});
  // Sets the low byte of the offset, making it 127 where only 2 sample bytes follow. The chunk
  // then counts as missing, just as the empty data chunk below does.
  far[3] = 0x7F;  // offset far beyond the buffer
  auto missing = decode_whole_file(aiff({aiff_chunk("COMM", comm(1, 1, 16)), aiff_chunk("SSND", far)}));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().to_string(), "必須チャンク欠落: SSND");
  auto empty = decode_whole_file(wav({fmt, riff_chunk("data", {})}));
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().to_string(), "必須チャンク欠落: data");
  // Tag 0xFFFE promises an extension after the 16 basic bytes, and fmt_body writes none.
  auto extensible = decode_whole_file(
      wav({riff_chunk("fmt ", fmt_body(0xFFFE, 1, 8000, 16)), riff_chunk("data", {0, 0})}));
  ASSERT_FALSE(extensible.has_value());
  EXPECT_EQ(extensible.error().to_string(), "ファイル破損: EXTENSIBLE情報がありません");
}

}  // namespace
