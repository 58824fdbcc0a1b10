// The PCM file reader and the raw converter: conversions by bit depth, byte
// order and container, frame bounds, short files, and the read loop.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "decoder/pcm_reader.h"
#include "parser/byte_builder.h"
#include "parser/header_parser.h"

using namespace audio_core;
using decoder::AudioEncoding;
using decoder::pcm_bytes_to_f32;
using decoder::PcmFileReader;
using test_bytes::B;
using test_bytes::Bytes;

namespace {

// The file type text must be a known one, as the lookup result is dereferenced unchecked. Despite
// its name, total_samples receives a count of frames here, so a stereo file of 5000 frames holds
// 10000 samples.
parser::AudioHeader header_for(std::string file_type, std::string encoding, uint16_t bits, uint16_t channels,
                               uint64_t frames, uint64_t data_offset, bool little_endian = true) {
  parser::AudioHeader h;
  h.file_type = *audio_core::file_type_from_text(file_type);
  h.encoding = audio_core::encoding_from_text(encoding);
  h.bit_depth = bits;
  h.channels = channels;
  h.total_samples = frames;
  h.data_offset = data_offset;
  h.little_endian = little_endian;
  return h;
}

// A file of `prefix` junk bytes followed by the sample bytes.
std::string sample_file(const Bytes& samples, size_t prefix = 8) {
  // The filler is not silence, so a reader that ignored the data offset would return wrong values.
  Bytes file(prefix, 0xEE);
  file.insert(file.end(), samples.begin(), samples.end());
  return test_bytes::write_temp("samples.raw", file);
}

// Reads until a call returns zero frames or fails. The block size is in samples but read_frames
// reports frames, hence the multiplication by the channel count before appending.
std::vector<float> read_all(PcmFileReader& reader, size_t block_samples) {
  std::vector<float> out, block(block_samples);
  while (true) {
    auto n = reader.read_frames(block);
    EXPECT_TRUE(n) << n.error().to_string();
    if (!n || *n == 0) break;
    out.insert(out.end(), block.begin(), block.begin() + static_cast<ptrdiff_t>(*n * reader.header().channels));
  }
  return out;
}

}  // namespace

TEST(PcmBytesToF32, Conversions) {
  struct Case {
    const char* name;
    Bytes in;
    uint16_t bits;
    AudioEncoding encoding;
    bool big_endian;
    std::vector<float> out;
  };
  double d = 0.1;
  Bytes f64le(8);
  // Copies the bytes in host order, so the little-endian case built from them presumes a
  // little-endian host. The 32-bit float below is split by shifts and does not depend on it.
  std::memcpy(f64le.data(), &d, 8);
  const float f = -0.25f;
  Bytes f32be(4);
  uint32_t fu;
  std::memcpy(&fu, &f, 4);
  f32be = {static_cast<uint8_t>(fu >> 24), static_cast<uint8_t>(fu >> 16), static_cast<uint8_t>(fu >> 8),
           static_cast<uint8_t>(fu)};
  // Integers are divided by 2^(bits - 1), so the lowest value is exactly -1 and the highest falls
  // just short of 1: 0x7FFFFF gives 8388607 / 8388608. For 8 bits the byte order flag also picks
  // the form: little-endian subtracts 128 first, so 0xFF is 127 / 128, and big-endian reads a
  // signed byte. Input shorter than one sample gives an empty result before the encoding is looked
  // at.
  const Case cases[] = {
      {"wav 8-bit is offset binary", {0x80, 0x00, 0xFF}, 8, AudioEncoding::Pcm, false, {0.0f, -1.0f, 127.0f / 128}},
      {"aiff 8-bit is signed", {0x80, 0x00, 0x7F}, 8, AudioEncoding::Pcm, true, {-1.0f, 0.0f, 127.0f / 128}},
      {"16-bit le", {0x00, 0x80, 0xFF, 0x7F}, 16, AudioEncoding::Pcm, false, {-1.0f, 32767.0f / 32768}},
      {"16-bit be", {0x80, 0x00, 0x7F, 0xFF}, 16, AudioEncoding::Pcm, true, {-1.0f, 32767.0f / 32768}},
      {"24-bit le", {0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80}, 24, AudioEncoding::Pcm, false, {8388607.0f / 8388608, -1.0f}},
      {"24-bit be",
       {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       24,
       AudioEncoding::Pcm,
       true,
       {8388607.0f / 8388608, -1.0f / 8388608}},
      {"32-bit", {0x00, 0x00, 0x00, 0x80}, 32, AudioEncoding::Pcm, false, {-1.0f}},
      {"float 32 be", f32be, 32, AudioEncoding::Float, true, {-0.25f}},
      {"float 64 rounded", f64le, 64, AudioEncoding::Float, false, {0.1f}},
      {"trailing partial sample ignored", {0x01, 0x00, 0x02}, 16, AudioEncoding::Pcm, false, {1.0f / 32768}},
      {"fewer bytes than a sample", {0x01}, 16, AudioEncoding::Pcm, false, {}},
      {"fewer bytes than a sample skips the format check", {0x01}, 16, AudioEncoding::Mp3, false, {}},
  };
  for (const auto& c : cases) {
    auto r = pcm_bytes_to_f32(c.in, c.bits, c.encoding, c.big_endian);
    ASSERT_TRUE(r) << c.name << ": " << r.error().to_string();
    // Exact equality is right here, as dividing these integers by a power of two loses nothing and
    // the 64-bit value is rounded to float once.
    EXPECT_EQ(*r, c.out) << c.name;
  }
  // A depth below one byte is reported as a corrupt file, while the cases after it have a usable
  // depth in a combination that is not supported.
  auto e = pcm_bytes_to_f32(Bytes{1, 2}, 4, AudioEncoding::Pcm, false);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().to_string(), "ファイル破損: ビット深度が不正です");
  e = pcm_bytes_to_f32(Bytes{1, 2}, 16, AudioEncoding::Mp3, false);
  EXPECT_EQ(e.error().to_string(), "未対応フォーマット: 16bit Mp3 は未対応です");
  e = pcm_bytes_to_f32(Bytes{1, 2}, 16, AudioEncoding::Float, false);
  EXPECT_EQ(e.error().to_string(), "未対応フォーマット: 16bit Float は未対応です");
  // Eight bytes make one full 64-bit sample; with fewer, the call would return empty and never
  // reach the refusal.
  e = pcm_bytes_to_f32(Bytes{1, 2, 3, 4, 5, 6, 7, 8}, 64, AudioEncoding::Pcm, false);
  EXPECT_EQ(e.error().to_string(), "未対応フォーマット: 64bit Pcm は未対応です");
}

TEST(AudioEncodingText, Forms) {
  EXPECT_EQ(decoder::encoding_from_text("IEEE_FLOAT"), AudioEncoding::Float);
  EXPECT_EQ(decoder::encoding_from_text("Float"), AudioEncoding::Float);
  EXPECT_EQ(decoder::encoding_from_text("vorbis"), AudioEncoding::Vorbis);
  // Text that matches no known encoding falls back to Pcm instead of failing.
  EXPECT_EQ(decoder::encoding_from_text("alaw"), AudioEncoding::Pcm);
  EXPECT_EQ(decoder::encoding_text(AudioEncoding::Opus), "opus");
  EXPECT_EQ(decoder::encoding_name(AudioEncoding::Aac), "Aac");
}

TEST(PcmFileReader, FramesAndBounds) {
  // 5000 stereo 16-bit frames: sample i of the file holds i (mod 2^16).
  B samples;
  for (int i = 0; i < 10000; ++i) samples.le16(static_cast<unsigned>(i));
  const auto path = sample_file(samples);

  auto reader = PcmFileReader::open(path, header_for("wav", "pcm", 16, 2, 5000, 8));
  ASSERT_TRUE(reader);
  std::vector<float> dest(8192);
  // 8192 samples hold 4096 stereo frames, which leaves 904 of the 5000 for the next call.
  EXPECT_EQ(*reader->read_frames(dest), 4096u);
  EXPECT_EQ(dest[8191], 8191.0f / 32768);
  std::vector<float> odd(8191);
  EXPECT_EQ(*reader->read_frames(odd), 904u) << "the rest of the 5000 frames";
  EXPECT_EQ(odd[0], 8192.0f / 32768);
  EXPECT_EQ(*reader->read_frames(dest), 0u);
  EXPECT_EQ(reader->frames_read(), 5000u);

  auto odd_reader = PcmFileReader::open(path, header_for("wav", "pcm", 16, 2, 5000, 8));
  // The spare slot of an odd-sized buffer stays unused, because frames are not split between
  // calls.
  EXPECT_EQ(*odd_reader->read_frames(odd), 4095u) << "a dest of 8191 samples takes 4095 frames";

  // The header claims 10 frames and the file holds 5000; the smaller count wins.
  auto fewer = PcmFileReader::open(path, header_for("wav", "pcm", 16, 2, 10, 8));
  EXPECT_EQ(read_all(*fewer, 64).size(), 20u) << "totalSamples bounds the reading";

  // Claims 6000 frames: stops at the real end (5000), then returns 0.
  auto longer = PcmFileReader::open(path, header_for("wav", "pcm", 16, 2, 6000, 8));
  // Blocks of 3000 samples give 1500 frames three times, then 500, then zero. Running into the
  // real end of the file is not an error.
  EXPECT_EQ(read_all(*longer, 3000).size(), 10000u);
  EXPECT_EQ(longer->frames_read(), 5000u);

  // A last incomplete frame is dropped.
  const auto ragged = sample_file(Bytes{1, 0, 2, 0, 3}, 0);
  // Five bytes are one 4-byte stereo frame and one byte over, so two samples come out although the
  // header promises 100 frames.
  auto r = PcmFileReader::open(ragged, header_for("wav", "pcm", 16, 2, 100, 0));
  EXPECT_EQ(read_all(*r, 64).size(), 2u);
}

TEST(PcmFileReader, SeeksToAFrameInPlace) {
  B samples;
  for (int i = 0; i < 200; ++i) samples.le16(static_cast<unsigned>(i));
  const auto path = sample_file(samples);
  auto reader = PcmFileReader::open(path, header_for("wav", "pcm", 16, 2, 100, 8));
  ASSERT_TRUE(reader);
  std::vector<float> dest(4);
  ASSERT_TRUE(reader->seek_to_frame(90));
  // The buffer has room for two frames, so the reader stops at frame 92 of 100.
  EXPECT_EQ(*reader->read_frames(dest), 2u);
  EXPECT_EQ(dest[0], 180.0f / 32768) << "frame 90 starts with sample 180";
  // The counter follows the position in the data, not the amount read: after the seek to 90 and
  // two frames it is 92.
  EXPECT_EQ(reader->frames_read(), 92u);
  ASSERT_TRUE(reader->seek_to_frame(0));
  EXPECT_EQ(read_all(*reader, 64).size(), 200u) << "back at the start, every frame again";
  // A seek past the end succeeds, and the end shows only at the next read, as zero frames.
  ASSERT_TRUE(reader->seek_to_frame(1000)) << "beyond the data: the next read ends";
  EXPECT_EQ(*reader->read_frames(dest), 0u);
}

TEST(PcmFileReader, ContainerAndEncodingRules) {
  // The samples start at offset 8, behind the filler. Headers with offset 10 skip the first two of
  // them and begin at 0x12: big-endian 16-bit reads 0x1234, little-endian 24-bit reads 0x563412.
  const auto path = sample_file(Bytes{0x80, 0x00, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC});
  struct Case {
    const char* name;
    parser::AudioHeader header;
    std::vector<float> first;
  };
  // For 8-bit data the container decides the form: wav is offset binary, aiff and aifc are signed.
  // The third case sets the little-endian flag to show that it does not switch aifc to offset
  // binary.
  const Case cases[] = {
      {"wav 8-bit", header_for("wav", "pcm", 8, 1, 2, 8), {0.0f, -1.0f}},
      {"aiff 8-bit", header_for("aiff", "pcm", 8, 1, 2, 8, false), {-1.0f, 0.0f}},
      {"aifc 8-bit even when little-endian", header_for("aifc", "pcm", 8, 1, 2, 8, true), {-1.0f, 0.0f}},
      {"16-bit big-endian", header_for("aiff", "pcm", 16, 1, 1, 10, false), {0x1234 / 32768.0f}},
      {"24-bit little-endian", header_for("wav", "pcm", 24, 1, 1, 10), {static_cast<float>(0x563412) / 8388608}},
  };
  for (const auto& c : cases) {
    auto reader = PcmFileReader::open(path, c.header);
    ASSERT_TRUE(reader) << c.name;
    auto got = read_all(*reader, 16);
    got.resize(c.first.size());
    EXPECT_EQ(got, c.first) << c.name;
  }

  struct Refusal {
    parser::AudioHeader header;
    std::string error;
  };
  // These texts come from the reader's own check and begin with different words than those of
  // pcm_bytes_to_f32.
  const Refusal refusals[] = {
      {header_for("wav", "float", 8, 1, 2, 8), "非対応フォーマット: 8bit float"},
      {header_for("wav", "pcm", 64, 1, 1, 8), "非対応フォーマット: 64bit pcm"},
      {header_for("wav", "pcm", 16, 0, 1, 8), "非対応フォーマット: チャンネル数が0です"},
      {header_for("wav", "pcm", 4, 1, 1, 8), "非対応フォーマット: ビット深度が不正です: 4"},
  };
  for (const auto& c : refusals) {
    auto reader = PcmFileReader::open(path, c.header);
    // Opening succeeds even with an unusable header; the refusal comes with the first read, which
    // must leave the frame count at zero.
    ASSERT_TRUE(reader);
    std::vector<float> dest(16);
    auto n = reader->read_frames(dest);
    ASSERT_FALSE(n) << c.error;
    EXPECT_EQ(n.error().to_string(), c.error);
    EXPECT_EQ(reader->frames_read(), 0u);
  }

  // A missing file, in contrast, already fails on opening.
  auto missing = PcmFileReader::open("/nonexistent/x.wav", header_for("wav", "pcm", 16, 1, 1, 0));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "I/Oエラー: No such file or directory (os error 2)");
}

namespace {
// Does nothing, but has to be installed: the default action of SIGUSR1 ends the process, and an
// ignored signal would not interrupt a blocked read.
void on_signal(int) {}
}  // namespace

TEST(ReadFully, LoopsOverShortReadsAndInterruptions) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // A handler without SA_RESTART makes a blocked read fail with EINTR.
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

  // Taken before the writer starts, so that the signals go to the thread that blocks in read_fully
  // and not to the writer itself.
  const pthread_t reader_thread = ::pthread_self();
  std::thread writer([&] {
    for (int i = 0; i < 10; ++i) {
      // Gives the reader time to block on the empty pipe, so the signal normally arrives in the
      // middle of a read. The second pause lets it block again before three bytes come in, which
      // makes each read a short one.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ::pthread_kill(reader_thread, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      // Round i sends 3i, 3i + 1 and 3i + 2, so the ten rounds together count from 0 to 29 and a
      // lost or repeated piece shows up.
      const uint8_t chunk[3] = {static_cast<uint8_t>(3 * i), static_cast<uint8_t>(3 * i + 1),
                                static_cast<uint8_t>(3 * i + 2)};
      ASSERT_EQ(::write(fds[1], chunk, 3), 3);
    }
    ::close(fds[1]);
  });
  // Larger than the 30 bytes sent, so only the closing of the write end can finish the call. If
  // the writer left it open, the read would block for good.
  std::vector<uint8_t> buffer(40);
  auto got = parser::read_fully(fds[0], buffer);
  // Must come before the old handler is restored, because a signal still on its way would then
  // meet the previous action.
  writer.join();
  ::sigaction(SIGUSR1, &previous, nullptr);
  ::close(fds[0]);
  ASSERT_TRUE(got) << got.error().to_string();
  // Reaching the end early is a success that reports the bytes received, not an error.
  EXPECT_EQ(*got, 30u) << "all pieces, then the end";
  for (size_t i = 0; i < 30; ++i) EXPECT_EQ(buffer[i], i);
}
