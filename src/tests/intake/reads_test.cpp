// Raw reads: byte ranges, whole files, the 64 MiB cap, refusing pipes and devices,
// and decoded sample ranges compared with sox's own float output.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "commands/file_reads.h"
#include "intake/intake_support.h"
#include "parser/header_parser.h"
#include "support/json_reader.h"
#include "test_dispatch.h"

namespace tarn2 {
namespace {

using testing::TempDir;

// Hands out one AppContext, built on first use, which range and decode pass to testing::invoke
// along with JSON arguments. The raw-read tests compare the whole reply with lists of byte values
// or error codes. The decoding tests check small hand-made samples first and then files made by
// sox, whose samples must equal the floats that sox or ffmpeg gets from the same frames.
commands::AppContext& context() {
  static commands::AppContext ctx(2, 2);
  return ctx;
}

std::string jq(const std::string& s) { return support::json_string(s); }

testing::Answer range(const std::string& path, uint64_t offset, uint64_t length) {
  return testing::invoke(context(), "read_file_range",
                         R"({"path":)" + jq(path) + R"(,"offset":)" + std::to_string(offset) + R"(,"length":)" +
                             std::to_string(length) + "}");
}

// Offset and length count bytes, not frames or samples, so callers multiply by the frame size
// first.
testing::Answer decode(const std::string& path, uint64_t offset, uint64_t length, int bits, const std::string& encoding,
                       bool big) {
  return testing::invoke(context(), "decode_audio_range",
                         R"({"path":)" + jq(path) + R"(,"offset":)" + std::to_string(offset) + R"(,"length":)" +
                             std::to_string(length) + R"(,"bitDepth":)" + std::to_string(bits) + R"(,"encoding":)" +
                             jq(encoding) + R"(,"bigEndian":)" + (big ? "true" : "false") + "}");
}

TEST(ReadFileRange, AnswersTheBytesThatExist) {
  TempDir dir;
  std::string hundred;
  // The bytes run from 150 to 249. All are above 127, so treating them as signed would show up as
  // negative numbers.
  for (int i = 0; i < 100; ++i) hundred.push_back(static_cast<char>(i + 150));
  testing::write_bytes(dir / "f.bin", hundred);
  // Asks for 50 bytes from offset 90 of a 100-byte file; only the last 10 exist, and a short
  // answer is not an error.
  const auto tail = range(dir / "f.bin", 90, 50);
  ASSERT_TRUE(tail.ok) << tail.text;
  EXPECT_EQ(tail.text, "[240,241,242,243,244,245,246,247,248,249]");
  EXPECT_EQ(range(dir / "f.bin", 0, 0).text, "[]");
  // Starting past the end gives an empty list, just as a length of zero does.
  EXPECT_EQ(range(dir / "f.bin", 500, 10).text, "[]");
  // 100 numbers of three digits, 99 commas and two brackets make 401 characters, which is 100 * 4
  // + 1.
  EXPECT_EQ(range(dir / "f.bin", 0, 64ull << 20).text.size(), hundred.size() * 4 + 1);  // the limit itself is allowed
  // The file does not exist, yet the answer is about size: the length is checked before the file
  // is opened.
  const auto too_large = range("/no/such/file", 0, (64ull << 20) + 1);
  EXPECT_FALSE(too_large.ok);
  EXPECT_EQ(too_large.text, R"({"code":"rustError.file.readTooLarge"})");
  const auto missing = range(dir / "none", 0, 4);
  EXPECT_EQ(missing.text, R"x({"code":"rustError.file.open","detail":"No such file or directory (os error 2)"})x");
}

TEST(RawReads, PipesAndDevicesFailAtOnce) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  // Nothing ever writes to the pipe: a read that waited for it would never end.
  for (const std::string& path : {dir / "pipe", std::string("/dev/zero")}) {
    // /dev/zero never ends and the pipe never starts, so both must be refused by type before any
    // reading.
    const auto whole = testing::invoke(context(), "read_file", R"({"path":)" + jq(path) + "}");
    EXPECT_FALSE(whole.ok) << path;
    EXPECT_EQ(whole.text, R"({"code":"rustError.file.read","detail":"not a regular file"})");
    const auto part = range(path, 0, 16);
    // The same refusal comes under file.open for a range and under file.read for a whole file.
    EXPECT_EQ(part.text, R"({"code":"rustError.file.open","detail":"not a regular file"})");
  }
}

TEST(ReadFile, ReadsWholeFilesUpToTheLimit) {
  TempDir dir;
  // The length is given because the first byte is NUL, which would otherwise end the string at
  // once.
  testing::write_bytes(dir / "small", std::string("\x00\x01\xff", 3));
  EXPECT_EQ(testing::invoke(context(), "read_file", R"({"path":)" + jq(dir / "small") + "}").text, "[0,1,255]");
  // A sparse file just over the limit is refused before anything is read.
  ASSERT_EQ(::truncate((testing::write_bytes(dir / "big", ""), (dir / "big").c_str()), (64ll << 20) + 1), 0);
  const auto big = testing::invoke(context(), "read_file", R"({"path":)" + jq(dir / "big") + "}");
  EXPECT_EQ(big.text, R"({"code":"rustError.file.readTooLarge"})");
  const auto missing = testing::invoke(context(), "read_file", R"({"path":)" + jq(dir / "none") + "}");
  EXPECT_EQ(missing.text, R"x({"code":"rustError.file.read","detail":"No such file or directory (os error 2)"})x");
}

TEST(DecodeAudioRange, ConvertsTheStoredSampleForms) {
  TempDir dir;
  // Little-endian pairs: 00 80 is -32768, giving -1.0; ff 7f is 32767, giving 0.9999695; 00 01 is
  // 256, and 256 / 32768 = 0.0078125. The seventh byte is half a sample and is dropped.
  testing::write_bytes(dir / "s16", std::string("\x00\x80\xff\x7f\x00", 5) + std::string("\x01\x02", 2));
  testing::write_bytes(dir / "u8", std::string("\x80\x00", 2));
  EXPECT_EQ(decode(dir / "s16", 0, 7, 16, "pcm", false).text, "[-1.0,0.9999695,0.0078125]");
  EXPECT_EQ(decode(dir / "u8", 0, 1, 8, "pcm", false).text, "[0.0]");
  // The same byte 0x80 as in the line above. With one byte there is no order to swap, so bigEndian
  // instead selects signed samples: -128 gives -1.0, where the unsigned reading gives 0.0.
  EXPECT_EQ(decode(dir / "u8", 0, 1, 8, "pcm", true).text, "[-1.0]");
  for (int bits : {12, 4}) {
    const auto refused = decode(dir / "s16", 0, 7, bits, "pcm", false);
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.text.find(R"("code":"rustError.audio.decode")"), std::string::npos) << refused.text;
  }
  // Position 0 means that the reply begins with this code; the detail after it is not compared.
  EXPECT_EQ(decode(dir / "none", 0, 4, 16, "pcm", false).text.find(R"({"code":"rustError.file.open")"), 0u);
}

// The samples of frames [first, first + count) as sox itself writes them as floats
// (without the dither it would add when 32-bit samples narrow to a float).
std::vector<float> sox_floats(const std::string& file, uint64_t first, uint64_t count) {
  // The "s" suffix makes trim count samples per channel instead of seconds, and -L asks for
  // little-endian floats.
  const std::string raw = testing::run_output("sox -D " + testing::shell_quote(file) +
                                              " -t f32 -e floating-point -L - trim " + std::to_string(first) + "s " +
                                              std::to_string(count) + "s");
  std::vector<float> out(raw.size() / 4);
  // Copies the bytes straight into floats, which is right where the machine is little-endian like
  // the output. If sox printed nothing, the result is empty and the caller's size check fails.
  std::memcpy(out.data(), raw.data(), out.size() * 4);
  return out;
}

// The same frames as ffmpeg converts them (rounded once, where sox drops the
// low bits of 32-bit integers on its way to a float).
std::vector<float> ffmpeg_floats(const std::string& file, uint64_t first, uint64_t count, uint64_t channels) {
  // Decodes the whole file, and the wanted frames are cut out below. Standard input comes from
  // /dev/null so that ffmpeg does not read the test's own.
  const std::string raw = testing::run_output("ffmpeg -v error -i " + testing::shell_quote(file) +
                                              " -f f32le -c:a pcm_f32le - </dev/null");
  const size_t begin = static_cast<size_t>(first * channels);
  // The inner min keeps the unsigned subtraction from wrapping when begin lies past the end; n is
  // then 0. For 4800 stereo frames there are 9600 samples, so starting at 2468 leaves 7132 and the
  // 642 asked for fit.
  const size_t n = std::min<size_t>(static_cast<size_t>(count * channels),
                                    raw.size() / 4 - std::min(begin, raw.size() / 4));
  std::vector<float> out(n);
  std::memcpy(out.data(), raw.data() + begin * 4, n * 4);
  return out;
}

TEST(DecodeAudioRange, EqualsSoxsOwnFloatOutput) {
  TempDir dir;
  struct Case {
    std::string name;
    std::string make;
    int bits;
    // Has to match the container sox writes: the WAV rows are little-endian, the AIFF rows
    // big-endian.
    bool big;
    bool ffmpeg_reference = false;
  };
  const Case cases[] = {
      {"s16.wav", "-b 16 -e signed-integer", 16, false},       {"s24.wav", "-b 24 -e signed-integer", 24, false},
      {"s32.wav", "-b 32 -e signed-integer", 32, false, true}, {"f32.wav", "-b 32 -e floating-point", 32, false},
      {"u8.wav", "-b 8 -e unsigned-integer", 8, false},        {"s16.aiff", "-b 16 -e signed-integer", 16, true},
      {"s24.aiff", "-b 24 -e signed-integer", 24, true},
  };
  for (const auto& c : cases) {
    const std::string path = dir / c.name;
    // Makes 0.1 s of stereo with a different tone in each channel, so swapped channels or a start
    // that is off by a sample would not match.
    ASSERT_TRUE(testing::run_ok("sox -n -r 48000 -c 2 " + c.make + " " + testing::shell_quote(path) +
                                " synth 0.1 sine 997 sine 1503 gain -1"))
        << c.name;
    // The headers differ in length between formats, so the start of the samples is taken from the
    // parsed header.
    auto header = audio_core::parser::parse_header_from_path(path);
    ASSERT_TRUE(header) << c.name;
    const uint64_t first = 1234, count = 321;
    // Bytes per sample times two channels. For 16 bits a frame is 4 bytes, so the range starts
    // 4936 bytes into the data and covers 1284 bytes, or 642 samples.
    const uint64_t frame_bytes = static_cast<uint64_t>(c.bits / 8) * 2;
    const auto answer = decode(path, header->data_offset + first * frame_bytes, count * frame_bytes, c.bits,
                               c.make.find("floating") != std::string::npos ? "float" : "pcm", c.big);
    ASSERT_TRUE(answer.ok) << answer.text;
    auto ours = support::parse_json_text(answer.text);
    ASSERT_TRUE(ours);
    const auto reference = c.ffmpeg_reference ? ffmpeg_floats(path, first, count, 2) : sox_floats(path, first, count);
    // The sizes must agree before the loop indexes both lists.
    ASSERT_EQ(ours->size(), reference.size()) << c.name;
    for (size_t i = 0; i < reference.size(); ++i) {
      // Exact equality without a tolerance, so the numbers in the JSON must also carry enough
      // digits to give back the same float.
      ASSERT_EQ((*ours)[i].get<float>(), reference[i])
          << c.name << " sample " << i << " " << (*ours)[i].dump() << " " << std::hexfloat << reference[i];
    }
  }
}

}  // namespace
}  // namespace tarn2
