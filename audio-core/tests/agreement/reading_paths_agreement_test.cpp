// Every fixture of the reading tests through every reading path: the header
// from the path, the header from memory with its chunk list (also read from
// the file without holding it), whole-file decoding and the streaming reader. The facts the paths share must agree;
// where the rules of two paths really differ (the compressed bit depth when a stream states none, the bit rate's
// rounding, ID3 chunks inside WAV files) they are not compared.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/file_analysis.h"
#include "analysis/file_report.h"
#include "compressed/fixtures.h"
#include "decoder/compressed/whole_file.h"
#include "parser/byte_builder.h"
#include "parser/compressed/in_memory_header.h"
#include "parser/header_parser.h"

namespace {

using audio_core::file_kind_of;
using audio_core::parser::parse_header_from_path;
using audio_core::parser::compressed::audio_data_offset;
using audio_core::parser::compressed::parse_header_from_bytes;
using namespace test_bytes;

struct Fixture {
  std::string name;
  std::string path;
};

// Files written by sox at test time, beside the encoded ones.
std::string sox_fixture(const std::string& name, const std::string& options) {
  const std::string path = compressed_test::scratch_path(name);
  compressed_test::run("sox -q \"" + compressed_test::fixture("source.wav") + "\" " + options + " \"" + path + "\"");
  return path;
}

std::vector<Fixture> fixtures() {
  std::vector<Fixture> all;
  for (const char* name :
       {"source.wav",   "lame.mp3",   "notag.mp3", "aac.m4a",  "aac.aac",      "id3.aac",   "surround.m4a",
        "surround.aac", "vorbis.ogg", "flac.flac", "flac.oga", "foreign.flac", "mono.mp3",  "tags.flac",
        "tags.m4a",     "tags.ogg",   "id3.mp3",   "s24.flac", "long.m4a",     "itunes.m4a"})
    all.push_back({name, compressed_test::fixture(name)});
  all.push_back({"24-bit wav", sox_fixture("s24.wav", "-b 24")});
  all.push_back({"float wav", sox_fixture("f32.wav", "-e floating-point -b 32")});
  all.push_back({"8-bit wav", sox_fixture("u8.wav", "-b 8 -e unsigned")});
  all.push_back({"aiff", sox_fixture("plain.aiff", "-b 16")});
  all.push_back({"8-bit aiff", sox_fixture("s8.aiff", "-b 8")});
  // Built byte by byte: an extensible WAV with a channel mask and a loop, an
  // odd-sized chunk before the data, and an AIFF with a sustain loop.
  const Bytes smpl = B().le32(0)
                         .le32(0)
                         .le32(0)
                         .le32(60)
                         .le32(0)
                         .le32(0)
                         .le32(0)
                         .le32(1)
                         .le32(0)
                         .le32(7)
                         .le32(0)
                         .le32(100)
                         .le32(900)
                         .le32(0)
                         .le32(0);
  all.push_back({"extensible wav",
                 write_temp("agree-ext.wav", wav_file({riff_chunk("fmt ", fmt_extensible(2, 48000, 24, 3, 1)),
                                                       riff_chunk("junk", Bytes(5, 1)), riff_chunk("smpl", smpl),
                                                       riff_chunk("data", Bytes(6 * 1000, 0))}))});
  const Bytes mark = B().be16(2).be16(1).be32(10).u8(0).u8(0).be16(2).be32(500).u8(0).u8(0);
  const Bytes inst = B().raw(Bytes(8, 0)).be16(1).be16(1).be16(2).raw(Bytes(6, 0));
  all.push_back(
      {"aiff with loop",
       write_temp("agree-loop.aiff", aiff_file("AIFF", {aiff_chunk("COMM", comm_body(1, 1000, 16, 22050)),
                                                        aiff_chunk("MARK", mark), aiff_chunk("INST", inst),
                                                        aiff_chunk("SSND", concat({Bytes(8, 0), Bytes(2000, 0)}))}))});
  all.push_back(
      {"aifc sowt",
       write_temp("agree-sowt.aifc", aiff_file("AIFC", {aiff_chunk("COMM", comm_body(2, 500, 16, 32000, "sowt")),
                                                        aiff_chunk("SSND", concat({Bytes(8, 0), Bytes(2000, 0)}))}))});
  return all;
}

TEST(ReadingPathsAgree, EveryFixtureThroughEveryPath) {
  for (const Fixture& f : fixtures()) {
    SCOPED_TRACE(f.name);
    const auto on_disk = parse_header_from_path(f.path);
    ASSERT_TRUE(on_disk) << on_disk.error().to_string();
    const std::vector<uint8_t> bytes = compressed_test::read_file(f.path);
    const auto in_memory = parse_header_from_bytes(bytes);
    ASSERT_TRUE(in_memory) << in_memory.error().to_string();
    const auto decoded = audio_core::decoder::decode_whole_file(bytes);
    // 5.1 AAC is read for its header but not decoded.
    const bool surround = f.name.starts_with("surround");
    ASSERT_EQ(bool(decoded), !surround) << (decoded ? "" : decoded.error().to_string());

    const auto& h = *on_disk;
    const auto& m = *in_memory;
    EXPECT_EQ(file_kind_of(h.file_type), m.file_kind);
    EXPECT_EQ(h.encoding, m.encoding);
    EXPECT_EQ(h.sample_rate, m.sample_rate);
    EXPECT_EQ(h.channels, m.channels);
    EXPECT_EQ(h.total_samples, m.total_samples);
    EXPECT_EQ(h.duration, m.duration);
    EXPECT_EQ(h.channel_mask, m.channel_mask);
    EXPECT_EQ(h.loop_start_sample, m.loop_start_sample);
    EXPECT_EQ(h.loop_end_sample, m.loop_end_sample);
    EXPECT_GT(h.total_samples, 0u);
    // The header and the samples read from the file without holding it are
    // those of the whole file in memory.
    const auto from_file = audio_core::parser::compressed::parse_header_from_file(f.path);
    ASSERT_TRUE(from_file);
    EXPECT_EQ(*from_file, m);
    if (decoded) {
      EXPECT_EQ(decoded->samples.size(), h.total_samples * h.channels);
      auto reader = audio_core::analysis::open_analysis_reader(f.path, h);
      ASSERT_TRUE(reader) << reader.error().to_string();
      std::vector<float> streamed, block(4096 * h.channels);
      for (;;) {
        auto got = (*reader)->read_frames(block.data(), block.size());
        ASSERT_TRUE(got) << got.error().to_string();
        if (*got == 0) break;
        streamed.insert(streamed.end(), block.begin(), block.begin() + static_cast<ptrdiff_t>(*got * h.channels));
      }
      EXPECT_TRUE(streamed == decoded->samples);
    }
    if (audio_core::is_compressed(h.file_type)) {
      EXPECT_EQ(h.metadata, m.metadata);
      EXPECT_TRUE(m.chunks.empty());
    } else {
      EXPECT_EQ(h.bit_depth, m.bit_depth);
      EXPECT_EQ(h.bit_rate, m.bit_rate);
      EXPECT_EQ(h.data_offset, m.data_offset);
      EXPECT_EQ(h.data_offset, audio_data_offset(m));
      ASSERT_FALSE(m.chunks.empty());
      EXPECT_EQ(m.chunks.front().offset, 12u);
      // The chunk list covers the file up to the data's end at least.
      const auto& last = m.chunks.back();
      EXPECT_GE(last.offset + 8 + last.size, h.data_offset);
    }
  }
}

// Four 7-bit groups, most significant first.
Bytes synchsafe(uint32_t n) {
  return {static_cast<uint8_t>((n >> 21) & 0x7F), static_cast<uint8_t>((n >> 14) & 0x7F),
          static_cast<uint8_t>((n >> 7) & 0x7F), static_cast<uint8_t>(n & 0x7F)};
}

// An ID3v2 tag built by hand: a title frame, `padding` zero bytes and, when
// `flags` holds the footer flag 0x10, the footer ("3DI" and the header's
// other nine bytes) that follows the stated size.
Bytes id3v2_tag(uint8_t major, uint8_t flags, size_t padding) {
  const std::string title = "Tagged Tone";
  const uint32_t body = static_cast<uint32_t>(title.size() + 1);
  const Bytes size_field = major >= 4 ? synchsafe(body) : B().be32(body).v;
  const Bytes frames = concat({B().str("TIT2").raw(size_field).be16(0).u8(3).str(title).v, Bytes(padding, 0)});
  const Bytes header_rest = concat({B().u8(major).u8(0).u8(flags).v, synchsafe(static_cast<uint32_t>(frames.size()))});
  const Bytes footer = (flags & 0x10) ? concat({B().str("3DI").v, header_rest}) : Bytes{};
  return concat({B().str("ID3").v, header_rest, frames, footer});
}

// The tag layouts in front of an MP3 (LAME tag, so FFmpeg trims it as we do)
// and an ADTS stream. Every path must skip the same bytes: the header, the
// frames and the stream's own gapless tag all lie behind the footer.
TEST(ReadingPathsAgree, Id3v2LayoutsInFrontOfCompressedStreams) {
  struct Case {
    const char* name;
    const char* stream;
    Bytes tag;
  };
  const Case cases[] = {
      {"v2.3 tag", "lame.mp3", id3v2_tag(3, 0x00, 64)},
      {"v2.4 tag", "lame.mp3", id3v2_tag(4, 0x00, 0)},
      {"v2.4 tag with footer", "lame.mp3", id3v2_tag(4, 0x10, 0)},
      {"v2.4 tag with footer and padding", "mono.mp3", id3v2_tag(4, 0x10, 300)},
      {"v2.4 tag with footer before ADTS", "aac.aac", id3v2_tag(4, 0x10, 0)},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string& plain = compressed_test::fixture(c.stream);
    const std::string path = write_temp("tagged-" + std::to_string(n++) + "-" + c.stream,
                                        concat({c.tag, compressed_test::read_file(plain)}));
    const auto untagged = parse_header_from_path(plain);
    const auto h = parse_header_from_path(path);
    ASSERT_TRUE(untagged && h) << (h ? "" : h.error().to_string());
    EXPECT_EQ(h->file_type, untagged->file_type);
    EXPECT_EQ(h->total_samples, untagged->total_samples);
    EXPECT_EQ(h->trim, untagged->trim);
    EXPECT_EQ(h->duration, untagged->duration);
    ASSERT_TRUE(h->bit_rate.has_value());
    ASSERT_TRUE(h->metadata.has_value());
    EXPECT_EQ(h->metadata->title, "Tagged Tone");
    // FFmpeg's own decode (it trims a LAME-tagged MP3 as we do; ADTS it does not trim).
    const uint64_t ffmpeg_frames = compressed_test::ffmpeg_decode(path).size() / h->channels;
    EXPECT_EQ(h->file_type == audio_core::AudioFileType::Aac ? h->trim->untrimmed : h->total_samples, ffmpeg_frames);

    const std::vector<uint8_t> bytes = compressed_test::read_file(path);
    const auto in_memory = parse_header_from_bytes(bytes);
    ASSERT_TRUE(in_memory) << in_memory.error().to_string();
    EXPECT_EQ(in_memory->total_samples, h->total_samples);
    const auto decoded = audio_core::decoder::decode_whole_file(bytes);
    ASSERT_TRUE(decoded) << decoded.error().to_string();
    EXPECT_EQ(decoded->samples.size(), h->total_samples * h->channels);
    const auto waveform = audio_core::analysis::extract_waveform(path, h->channels, 100);
    ASSERT_TRUE(waveform);
    EXPECT_EQ(waveform->total_samples, h->total_samples);
  }
}

}  // namespace
