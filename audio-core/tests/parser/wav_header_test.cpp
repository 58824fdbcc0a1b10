// The WAV header walk over byte layouts built in code, and the path entry
// point (sniffing, I/O failures, file status).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "parser/byte_builder.h"
#include "parser/header_parser.h"
#include "parser/wav_chunks.h"

using namespace audio_core::parser;
using namespace test_bytes;

namespace {

// The size given to the parser is the real length of the bytes, so a truncated input is also seen
// as a shorter file. The last argument is the modification time, which these cases leave at 0.
tl::expected<AudioHeader, HeaderError> parse(const Bytes& file) {
  MemorySource source(file);
  return parse_wav_header(source, file.size(), 0);
}

// Success becomes the word "ok", so a file that parses against expectation shows up as a text
// mismatch instead of an access to a missing error.
std::string error_of(const Bytes& file) {
  auto h = parse(file);
  return h ? "ok" : h.error().to_string();
}

// Two 16-bit channels make 4 bytes per frame, the divisor behind most frame counts below. The body
// is 16 bytes, so the whole fmt chunk takes 24.
const Bytes kStereo16 = fmt_body(1, 2, 44100, 16);

// Builds a sampler chunk body: 36 fixed bytes, then 24 bytes per loop. Each triple is the loop
// type, start and end. The declared count is separate from the loops written, so a test can make
// the two disagree.
Bytes smpl_body(std::initializer_list<std::array<uint32_t, 3>> loops, uint32_t declared_count, size_t pad_to = 0) {
  B b;
  b.zeros(28).le32(declared_count).le32(0);
  for (const auto& l : loops) b.le32(0).le32(l[0]).le32(l[1]).le32(l[2]).le32(0).le32(0);
  // The subtraction is unsigned, so without this check a body longer than pad_to would ask for a
  // huge number of zeros.
  if (b.v.size() < pad_to) b.zeros(pad_to - b.v.size());
  return b;
}

// Gives the body of a LIST chunk without its header, so it can be wrapped in a file or handed
// straight to read_list_info. Each text gets a terminating zero that counts towards its sub-chunk
// size.
Bytes info_list(std::initializer_list<std::pair<std::string_view, std::string_view>> entries) {
  B b;
  b.str("INFO");
  for (const auto& [id, text] : entries) b.raw(riff_chunk(id, B().str(text).u8(0)));
  return b;
}

}  // namespace

TEST(WavHeader, CanonicalFile) {
  // 176400 bytes at 4 per frame are 44100 frames, exactly one second. The bit rate is 44100 * 4 *
  // 8 = 1411200 bits per second, reported as 1411 thousand. The data offset is 12 for the file
  // header, 24 for fmt and 8 for the data chunk's own header, 44 in all.
  const Bytes file = wav_file({riff_chunk("fmt ", kStereo16), riff_chunk("data", Bytes(176400, 0))});
  MemorySource source(file);
  auto h = parse_wav_header(source, file.size(), 1234);
  ASSERT_TRUE(h) << h.error().to_string();
  EXPECT_EQ(h->file_type, audio_core::AudioFileType::Wav);
  EXPECT_EQ(h->encoding, audio_core::AudioEncoding::Pcm);
  EXPECT_EQ(h->sample_rate, 44100u);
  EXPECT_EQ(h->channels, 2);
  EXPECT_EQ(h->bit_depth, 16);
  EXPECT_EQ(h->total_samples, 44100u);
  EXPECT_EQ(h->duration, 1.0);
  EXPECT_EQ(h->bit_rate, 1411u);
  EXPECT_EQ(h->data_offset, 44u);
  EXPECT_TRUE(h->little_endian);
  EXPECT_FALSE(h->channel_mask);
  EXPECT_FALSE(h->loop_start_sample);
  EXPECT_FALSE(h->metadata);
  EXPECT_EQ(h->file_size, file.size());
  EXPECT_EQ(h->modified_at, 1234u);
}

TEST(WavHeader, Layouts) {
  struct Case {
    const char* name;
    Bytes file;
    uint64_t frames;
    uint64_t data_offset;
  };
  // Chunks may come in either order, so frames can only be worked out after the walk. An odd chunk
  // takes an extra byte: 3 bytes of junk occupy 4, which moves the data to 20 + 4 + 24 + 8 = 56.
  // The frame count follows the declared size, so 4000 bytes give 1000 frames although only 4
  // bytes exist. With 24-bit stereo a frame is 6 bytes, and 13 bytes hold 2 of them.
  const Case cases[] = {
      {"data before fmt", wav_file({riff_chunk("data", Bytes(400, 0)), riff_chunk("fmt ", kStereo16)}), 100, 20},
      {"odd chunk with pad byte",
       wav_file({riff_chunk("junk", Bytes(3, 7)), riff_chunk("fmt ", kStereo16), riff_chunk("data", Bytes(8, 0))}), 2,
       20 + 4 + 24 + 8},
      {"two data chunks: the last wins",
       wav_file({riff_chunk("fmt ", kStereo16), riff_chunk("data", Bytes(8, 0)), riff_chunk("data", Bytes(16, 0))}), 4,
       12 + 24 + 16 + 8},
      {"data size beyond the file is taken as declared",
       concat({wav_file({riff_chunk("fmt ", kStereo16)}), B().str("data").le32(4000).zeros(4)}), 1000, 44},
      {"remainder bytes are dropped",
       wav_file({riff_chunk("fmt ", fmt_body(1, 2, 8000, 24)), riff_chunk("data", Bytes(13, 0))}), 2, 44},
  };
  for (const auto& c : cases) {
    auto h = parse(c.file);
    ASSERT_TRUE(h) << c.name << ": " << h.error().to_string();
    EXPECT_EQ(h->total_samples, c.frames) << c.name;
    EXPECT_EQ(h->data_offset, c.data_offset) << c.name;
  }
}

TEST(WavHeader, FormatChunks) {
  // In the extensible form the sub-format, here 3, decides the encoding and the channel mask comes
  // along. 64 bytes at 2 * 4 per frame give 8 frames.
  auto ext_float = parse(
      wav_file({riff_chunk("fmt ", fmt_extensible(2, 48000, 32, 0x3, 3)), riff_chunk("data", Bytes(64, 0))}));
  ASSERT_TRUE(ext_float);
  EXPECT_EQ(ext_float->encoding, audio_core::AudioEncoding::Float);
  EXPECT_EQ(ext_float->channel_mask, 3u);
  EXPECT_EQ(ext_float->total_samples, 8u);

  auto plain_float = parse(wav_file({riff_chunk("fmt ", fmt_body(3, 1, 48000, 64)), riff_chunk("data", Bytes(64, 0))}));
  ASSERT_TRUE(plain_float);
  EXPECT_EQ(plain_float->encoding, audio_core::AudioEncoding::Float);
  // The plain form has no mask field, so the mask must stay absent instead of becoming 0.
  EXPECT_FALSE(plain_float->channel_mask);

  EXPECT_TRUE(parse(wav_file({riff_chunk("fmt ", fmt_body(3, 1, 8000, 8)), riff_chunk("data", {})})))
      << "an 8-bit float header is accepted here";

  struct Case {
    const char* name;
    Bytes fmt;
    std::string error;
  };
  // The format tag is judged before the bit depth: the 4-bit case reports its tag 0x0002, not its
  // depth. Tag 0xFFFE in a 16-byte body has nowhere to hold the sub-format, so it fails as
  // incomplete.
  const Case cases[] = {
      {"20-bit", fmt_body(1, 2, 44100, 20), "未対応フォーマット: 20bit は未対応です"},
      {"adpcm tag", fmt_body(2, 2, 44100, 4), "未対応フォーマット: AudioFormat 0x0002 は未対応です"},
      {"mu-law tag", fmt_body(7, 1, 8000, 8), "未対応フォーマット: AudioFormat 0x0007 は未対応です"},
      {"extensible sub-format", fmt_extensible(2, 44100, 16, 3, 0x0A1B),
       "未対応フォーマット: SubFormat 0x0A1B は未対応です"},
      {"extensible too short", Bytes(fmt_body(0xFFFE, 2, 44100, 16)),
       "無効なヘッダー: EXTENSIBLEフォーマットですが、拡張情報がありません"},
      {"fmt under 16", Bytes(14, 1), "無効なヘッダー: fmtチャンクが小さすぎます"},
      {"fmt of 0", Bytes{}, "無効なヘッダー: fmtチャンクが小さすぎます"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of(wav_file({riff_chunk("fmt ", c.fmt), riff_chunk("data", Bytes(4, 0))})), c.error) << c.name;
}

TEST(WavHeader, MissingPiecesAndSignatures) {
  EXPECT_EQ(error_of(wav_file({riff_chunk("data", Bytes(4, 0))})), "必要なチャンクがありません: fmt ");
  EXPECT_EQ(error_of(wav_file({riff_chunk("fmt ", kStereo16)})), "必要なチャンクがありません: data");
  // With both chunks missing, fmt is the one named.
  EXPECT_EQ(error_of(wav_file({})), "必要なチャンクがありません: fmt ");
  EXPECT_EQ(error_of(concat({wav_file({}), Bytes{1, 2, 3, 4}})), "必要なチャンクがありません: fmt ")
      << "16 bytes: the walk is skipped";
  EXPECT_EQ(error_of(B().str("RIFF").le32(4).str("AVI ").v), "無効なヘッダー: WAVEフォーマットではありません");
  EXPECT_EQ(error_of(B().str("RIFX").le32(4).str("WAVE").v), "無効なヘッダー: RIFFシグネチャがありません");
  // The signature itself is fine here. Running out of bytes while reading the file header is an
  // I/O error, not a format error.
  EXPECT_EQ(error_of(Bytes{'R', 'I', 'F', 'F'}), "I/Oエラー: unexpected end of file");
}

TEST(WavHeader, HostileSizes) {
  // A fmt chunk that claims 4 GiB and a LIST that claims more than the file: bounded reads, no crash.
  Bytes huge_fmt = concat({wav_file({}), B().str("fmt ").le32(0xFFFFFFFF).raw(kStereo16).v});
  EXPECT_EQ(error_of(huge_fmt), "必要なチャンクがありません: fmt ") << "the fmt read runs into the end of the file";
  // The oversized LIST comes last and costs only its texts. The format and data chunks already
  // found still make a valid header.
  Bytes huge_list = wav_file(
      {riff_chunk("fmt ", kStereo16), riff_chunk("data", Bytes(4, 0)), B().str("LIST").le32(0xFFFFFFF0).str("INFO").v});
  auto h = parse(huge_list);
  ASSERT_TRUE(h);
  EXPECT_FALSE(h->metadata);
  // A chunk size that would wrap 32-bit offsets ends the walk.
  Bytes wrap = wav_file(
      {riff_chunk("fmt ", kStereo16), B().str("junk").le32(0xFFFFFFFF).v, riff_chunk("data", Bytes(4, 0))});
  // The data chunk is there in the bytes but lies behind the broken size, so the walk never
  // reaches it and reports it missing.
  EXPECT_EQ(error_of(wrap), "必要なチャンクがありません: data");
  // Identifiers that are not text are skipped.
  EXPECT_TRUE(parse(wav_file(
      {riff_chunk("\xff\xfe\x01\x02", Bytes(6, 0)), riff_chunk("fmt ", kStereo16), riff_chunk("data", Bytes(4, 0))})));
}

TEST(WavHeader, SamplerLoops) {
  // Returns the loop as a pair, or nothing when the header has none. A failed parse would also
  // return nothing, so the check on h records that failure separately and keeps it from passing as
  // "no loop".
  auto loop_of = [](const Bytes& smpl) -> std::optional<std::pair<uint64_t, uint64_t>> {
    auto h = parse(
        wav_file({riff_chunk("fmt ", kStereo16), riff_chunk("data", Bytes(4, 0)), riff_chunk("smpl", smpl)}));
    EXPECT_TRUE(h);
    if (!h || !h->loop_start_sample) return std::nullopt;
    EXPECT_TRUE(h->loop_end_sample);
    return std::make_pair(*h->loop_start_sample, *h->loop_end_sample);
  };
  using P = std::pair<uint64_t, uint64_t>;
  // A forward loop, type 0, is preferred even when a ping-pong loop comes before it. The data
  // holds a single frame, so loop points are evidently not checked against the frame count.
  EXPECT_EQ(loop_of(smpl_body({{1, 100, 200}, {0, 300, 400}}, 2)), (P{300, 400})) << "first forward loop";
  // With no forward loop to prefer, the ping-pong one is used. 36 + 24 = 60 bytes is the smallest
  // body that holds a loop.
  EXPECT_EQ(loop_of(smpl_body({{1, 10, 20}}, 1)), (P{10, 20})) << "one ping-pong loop in 60 bytes";
  EXPECT_EQ(loop_of(smpl_body({}, 1)), std::nullopt) << "36 bytes with a count of 1";
  EXPECT_EQ(loop_of(smpl_body({{0, 5, 6}}, 0)), std::nullopt) << "count 0";
  // The scan is bounded by the bytes present as well as by the declared count: nine loops are
  // claimed, one fits, and that one is used.
  EXPECT_EQ(loop_of(smpl_body({{0, 5, 6}}, 9)), (P{5, 6})) << "count beyond the chunk";
  // The largest 32-bit values must reach the 64-bit fields unchanged.
  EXPECT_EQ(loop_of(smpl_body({{0, 0xFFFFFFFF, 0xFFFFFFFF}}, 1)), (P{0xFFFFFFFF, 0xFFFFFFFF}));
  // A later smpl clears an earlier loop.
  auto h = parse(wav_file({riff_chunk("fmt ", kStereo16), riff_chunk("data", Bytes(4, 0)),
                           riff_chunk("smpl", smpl_body({{0, 1, 2}}, 1)), riff_chunk("smpl", {})}));
  ASSERT_TRUE(h);
  // Even an empty sampler chunk resets the loop, so the last one decides.
  EXPECT_FALSE(h->loop_start_sample);
}

TEST(WavHeader, ListAndId3Metadata) {
  // The tag size of 15 covers one frame: 10 bytes of frame header and 5 of body, made of an
  // encoding byte, "Art" and a zero.
  const Bytes id3 =
      B().str("ID3").u8(3).u8(0).u8(0).raw({0, 0, 0, 15}).str("TPE1").be32(5).u8(0).u8(0).u8(3).str("Art").u8(0);
  auto h = parse(wav_file({riff_chunk("fmt ", kStereo16),
                           riff_chunk("LIST", info_list({{"INAM", "Title"}, {"ISFT", "Soft"}, {"IGNR", "Jazz"}})),
                           riff_chunk("ID3 ", id3), riff_chunk("data", Bytes(4, 0))}));
  ASSERT_TRUE(h);
  ASSERT_TRUE(h->metadata);
  // The two sources are merged: the artist comes from the ID3 tag, and the title and genre, which
  // the tag lacks, come from the LIST.
  EXPECT_EQ(h->metadata->artist, "Art");
  EXPECT_EQ(h->metadata->title, "Title");
  EXPECT_EQ(h->metadata->genre, "Jazz");
  EXPECT_FALSE(h->metadata->software) << "software is not carried over from LIST";

  h = parse(wav_file({riff_chunk("fmt ", kStereo16), riff_chunk("LIST", info_list({{"IPRD", "Album"}, {"ISFT", "S"}})),
                      riff_chunk("data", Bytes(4, 0))}));
  ASSERT_TRUE(h->metadata);
  EXPECT_EQ(h->metadata->album, "Album");
  // Without an ID3 tag the LIST result is used as it is, software included.
  EXPECT_EQ(h->metadata->software, "S");

  // A file cut off inside a LIST after the data chunk still parses, without its texts.
  Bytes cut = wav_file({riff_chunk("fmt ", kStereo16), riff_chunk("data", Bytes(4, 0)),
                        riff_chunk("LIST", info_list({{"INAM", "Lost"}}))});
  // The LIST header still declares its full size, which now runs past the end of the file. The
  // list is dropped as a whole, not read in part.
  cut.resize(cut.size() - 3);
  h = parse(cut);
  ASSERT_TRUE(h);
  EXPECT_FALSE(h->metadata);

  // An adtl list gives nothing; a later INFO list replaces an earlier one.
  h = parse(wav_file({riff_chunk("fmt ", kStereo16), riff_chunk("LIST", info_list({{"INAM", "One"}})),
                      riff_chunk("LIST", B().str("adtl").raw(riff_chunk("labl", B().le32(1).str("x").u8(0)))),
                      riff_chunk("LIST", info_list({{"IART", "Two"}})), riff_chunk("data", Bytes(4, 0))}));
  ASSERT_TRUE(h->metadata);
  // The second INFO list takes the place of the first entirely. A field-by-field merge would have
  // kept the title "One".
  EXPECT_FALSE(h->metadata->title);
  EXPECT_EQ(h->metadata->artist, "Two");
}

TEST(ReadListInfo, Rules) {
  // "INFO" plus 7 bytes makes 11. The tag of 4 and one sub-chunk header of 8 need 12.
  EXPECT_FALSE(read_list_info(B().str("INFO").zeros(7).v)) << "fewer than 12 bytes";
  // The sub-chunk inside is a valid INAM, so it is the list type alone that rules this out.
  EXPECT_FALSE(read_list_info(B().str("adtl").raw(riff_chunk("INAM", B().str("x").u8(0))).v));
  // A list that yields no usable field gives no record at all, so callers do not see an empty one.
  EXPECT_FALSE(read_list_info(info_list({{"INAM", ""}, {"IENG", "Eng"}}))) << "empty and unmapped texts";
  auto m = read_list_info(info_list({{"INAM", "A"}, {"INAM", "B"}, {"ICRD", "2020"}, {"ICMT", "c"}, {"ICOP", "(c)"}}));
  ASSERT_TRUE(m);
  // For a repeated id the last text wins.
  EXPECT_EQ(m->title, "B");
  EXPECT_EQ(m->creation_date, "2020");
  EXPECT_EQ(m->comment, "c");
  EXPECT_EQ(m->copyright, "(c)");
  // A sub-chunk that runs past the end ends the scan, keeping what came before.
  Bytes cut = concat({info_list({{"INAM", "Kept"}}), B().str("IART").le32(100).str("xx").v});
  m = read_list_info(cut);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->title, "Kept");
  EXPECT_FALSE(m->artist);
}

TEST(HeaderFromPath, SniffingAndIoFailures) {
  const Bytes wav = wav_file({riff_chunk("fmt ", kStereo16), riff_chunk("data", Bytes(40, 0))});
  const auto wav_path = write_temp("plain.wav", wav);
  auto h = parse_header_from_path(wav_path);
  ASSERT_TRUE(h) << h.error().to_string();
  EXPECT_EQ(h->file_size, wav.size());

  struct Case {
    const char* name;
    Bytes start;
    std::string error;
  };
  // Handed to the compressed parser, which refuses 12 bytes in its own words.
  const std::string compressed;
  // Sniffing needs 12 bytes, so 11 fail as a short read while 12 bytes of plain text get as far as
  // the format error. The MP4 mark sits at offset 4, not at the start. An MPEG or ADTS sync needs
  // the top three bits of the second byte set as well: FB and F1 have them, 1F does not. A FORM
  // file goes to the AIFF parser, which then refuses the 8SVX type.
  const Case cases[] = {
      {"11 bytes", Bytes(11, 'R'), "I/Oエラー: unexpected end of file"},
      {"rf64", B().str("RF64").le32(0).str("WAVE").v, "無効なヘッダー: 未対応のファイルフォーマットです"},
      {"text", B().str("hello world!").v, "無効なヘッダー: 未対応のファイルフォーマットです"},
      {"16-byte signature only", B().str("RIFF").le32(8).str("WAVE").zeros(4).v, "必要なチャンクがありません: fmt "},
      {"flac", B().str("fLaC").zeros(8).v, compressed},
      {"id3", B().str("ID3").zeros(9).v, compressed},
      {"mpeg sync", B().raw({0xFF, 0xFB}).zeros(10).v, compressed},
      {"adts sync", B().raw({0xFF, 0xF1}).zeros(10).v, compressed},
      {"ogg", B().str("OggS").zeros(8).v, compressed},
      {"mp4", B().zeros(4).str("ftypM4A ").v, compressed},
      {"8svx", B().str("FORM").le32(4).str("8SVX").v, "無効なヘッダー: AIFF/AIFCフォーマットではありません"},
      {"0xFF without sync", B().raw({0xFF, 0x1F}).zeros(10).v, "無効なヘッダー: 未対応のファイルフォーマットです"},
  };
  for (const auto& c : cases) {
    // The cases share one file name, so each write has to replace what the previous case left.
    const auto path = write_temp("sniff.bin", c.start);
    auto r = parse_header_from_path(path);
    ASSERT_FALSE(r) << c.name;
    // An empty expectation means the exact wording is left open. It is enough that the error is
    // not the unknown-format one, which shows that the signature was recognised and passed on.
    if (c.error.empty()) {
      EXPECT_NE(r.error().to_string(), "無効なヘッダー: 未対応のファイルフォーマットです") << c.name;
      continue;
    }
    EXPECT_EQ(r.error().to_string(), c.error) << c.name;
  }

  auto missing = parse_header_from_path("/nonexistent/none.wav");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "I/Oエラー: No such file or directory (os error 2)");
  // A directory can be opened for reading on POSIX systems, so the file type has to be checked
  // separately to get this message.
  auto dir = parse_header_from_path(temp_dir().string());
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().to_string(), "I/Oエラー: not a regular file");
  // A NUL byte must not cut the path short and open a different file.
  auto nul = parse_header_from_path(wav_path + std::string("\0.txt", 5));
  // The part before the NUL names plain.wav, which exists and parses, so a call that stopped there
  // would succeed. The explicit length of 5 is what keeps the NUL in the path.
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().kind, HeaderError::Kind::Io);
}

TEST(HeaderFromPath, ModificationTime) {
  const auto path = write_temp("old.wav", wav_file({riff_chunk("fmt ", kStereo16), riff_chunk("data", Bytes(4, 0))}));
  // UTIME_OMIT leaves the access time alone. The modification time is set to 365 days before 1970,
  // and the header must report 0 for such a negative time instead of wrapping to a huge unsigned
  // value.
  struct timespec times[2] = {{0, UTIME_OMIT}, {-86400 * 365, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  EXPECT_EQ(parse_header_from_path(path)->modified_at, 0u);
  // One nanosecond short of the next second, so rounding instead of truncating would give
  // 1700000001.
  times[1] = {1700000000, 999999999};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  EXPECT_EQ(parse_header_from_path(path)->modified_at, 1700000000u) << "fractions are dropped";
}

TEST(HeaderFromPath, LargeDataChunkCostsOnlyTheHeaders) {
  // 1 GiB of (sparse) sample data followed by a LIST chunk: reached by a seek.
  const auto path = (temp_dir() / "large.wav").string();
  // 1 GiB still fits the 32-bit chunk size, and at 4 bytes per frame it makes 268435456 frames.
  const uint64_t data_size = uint64_t{1} << 30;
  const Bytes head = concat(
      {wav_file({riff_chunk("fmt ", kStereo16)}), B().str("data").le32(static_cast<uint32_t>(data_size)).v});
  const Bytes tail = riff_chunk("LIST", info_list({{"INAM", "After the data"}}));
  {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    // Writing beyond the end leaves a gap that reads as zeros, so the sample data never has to be
    // written out.
    ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(head.size() + data_size)),
              static_cast<ssize_t>(tail.size()));
    ::close(fd);
  }
  auto fd = open_read_only(path);
  ASSERT_TRUE(fd);
  // The source works on the descriptor that fd holds, so fd has to stay in scope until the last
  // use of source.
  FileSource source(fd->get());
  auto h = parse_wav_header(source, head.size() + data_size + tail.size(), 0);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->total_samples, data_size / 4);
  ASSERT_TRUE(h->metadata);
  EXPECT_EQ(h->metadata->title, "After the data");
  // This is the point of the test: the title behind the data was found, yet the byte count stays
  // tiny, so the data chunk was skipped and not read through.
  EXPECT_LT(source.bytes_read(), 4096u);
  std::filesystem::remove(path);
}
