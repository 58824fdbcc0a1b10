// extract_waveform and analyze_audio_file through the dispatcher, with files
// made here and measured again by ffmpeg where it can.
#include <cmath>

#include <gtest/gtest.h>

#include "cache_test_support.h"
#include "commands/audio_file_analysis.h"
#include "commands/dispatcher.h"
#include "support/json_reader.h"
#include "test_dispatch.h"

namespace tarn2 {
namespace {

using cache_testing::TempDir;
using support::Json;

// Sends commands as JSON text through the dispatcher and checks the JSON that comes back against
// values worked out from the formula that made the file, or measured by ffmpeg. One context, built
// at its first use and kept for the whole process, serves the dispatched commands, while each test
// keeps its files in a folder of its own. ok() is for commands that must succeed; expected errors
// go through testing::invoke, and the stop test calls the task functions directly to hand them a
// flag.
commands::AppContext& context() {
  static commands::AppContext ctx(2, 2);
  return ctx;
}

// The two channels differ in height, sign and phase, so swapped or mixed channels show up. The
// tallest sample is close to 0.8, on channel 0, which the sample peak check relies on.
double sample_at(uint32_t n, uint16_t c) { return (c == 0 ? 0.8 : -0.4) * std::sin(n * 0.01 + c); }

// The value the reader gives for a 16-bit sample: the stored integer over 32768.
float stored(uint32_t n, uint16_t c) { return static_cast<float>(std::lround(sample_at(n, c) * 32767.0)) / 32768.0f; }

Json ok(const std::string& command, const std::string& args) {
  auto answer = testing::invoke(context(), command, args);
  EXPECT_TRUE(answer.ok) << command << ": " << answer.text;
  auto value = support::parse_json_text(answer.text);
  return value ? *value : Json();
}

std::string waveform_args(const std::string& path, uint64_t channels, uint64_t width) {
  return R"({"path":)" + support::json_string(path) + R"(,"channels":)" + std::to_string(channels) +
         R"(,"targetWidth":)" + std::to_string(width) + "}";
}

TEST(ExtractWaveform, BucketsOfAStereoFile) {
  TempDir dir;
  const auto path = cache_testing::write_file(dir.path() / "s.wav",
                                              cache_testing::pcm16_wav(44100, 2, 44100, sample_at));
  const auto w = ok("extract_waveform", waveform_args(path, 2, 2000));
  // 44100 frames over 2000 buckets is 22.05, rounded up to 23 so that the width asked for is a
  // ceiling. 44100 / 23 is 1917.4, hence 1918 buckets, the last one holding only 9 frames.
  EXPECT_EQ(w["samplesPerPeak"], 23);
  EXPECT_EQ(w["totalSamples"], 44100);
  ASSERT_EQ(w["channels"].size(), 2u);
  ASSERT_EQ(w["channels"][1]["min"].size(), 1918u);
  // Bucket 100 of channel 1 against the samples themselves.
  float lo = 1.0f, hi = -1.0f;
  for (uint32_t n = 100 * 23; n < 101 * 23; ++n) {
    lo = std::min(lo, stored(n, 1));
    hi = std::max(hi, stored(n, 1));
  }
  // The comparison can be exact because a 16-bit integer over 32768 fits a float without rounding.
  EXPECT_EQ(w["channels"][1]["min"][100].get<float>(), lo);
  EXPECT_EQ(w["channels"][1]["max"][100].get<float>(), hi);

  // The file's own channel count is used whatever the caller says.
  for (uint64_t wrong : {0u, 1u, 7u, 4294967295u})
    EXPECT_EQ(ok("extract_waveform", waveform_args(path, wrong, 2000)), w) << wrong;

  // A width of zero cannot be divided by; the answer then has 4800 frames to a bucket.
  EXPECT_EQ(ok("extract_waveform", waveform_args(path, 2, 0))["samplesPerPeak"], 4800);
  // Asking for more buckets than there are frames stops at one frame a bucket, so 44100 buckets
  // and no empty ones.
  const auto widest = ok("extract_waveform", waveform_args(path, 2, 4294967295u));
  EXPECT_EQ(widest["samplesPerPeak"], 1);
  EXPECT_EQ(widest["channels"][0]["max"].size(), 44100u);

  const auto missing = testing::invoke(context(), "extract_waveform",
                                       waveform_args((dir.path() / "no.wav").string(), 2, 10));
  EXPECT_EQ(
      missing.text.rfind(R"({"code":"rustError.audio.headerParse","detail":"I/Oエラー: No such file or directory)", 0),
      0u)
      << missing.text;
}

// The flac program encodes 30000 mono frames, so the expected total is known exactly: 30000 / 100
// gives 300 frames a bucket with nothing left over. The caller says two channels, and the answer
// must still hold one.
TEST(ExtractWaveform, ACompressedFileUsesItsGaplessLength) {
  TempDir dir;
  const auto wav = cache_testing::write_file(dir.path() / "s.wav",
                                             cache_testing::pcm16_wav(44100, 1, 30000, sample_at));
  const auto flac = (dir.path() / "s.flac").string();
  int status = 0;
  cache_testing::run_program({"flac", "--silent", "-f", "-o", flac, wav}, &status);
  ASSERT_EQ(status, 0);
  const auto w = ok("extract_waveform", waveform_args(flac, 2, 100));
  EXPECT_EQ(w["totalSamples"], 30000);
  EXPECT_EQ(w["samplesPerPeak"], 300);
  ASSERT_EQ(w["channels"].size(), 1u);
  EXPECT_EQ(w["channels"][0]["min"].size(), 100u);
}

TEST(ExtractWaveform, AClaimedLengthCannotReserveWithoutBound) {
  TempDir dir;
  const auto wav = cache_testing::write_file(dir.path() / "s.wav",
                                             cache_testing::pcm16_wav(44100, 1, 30000, sample_at));
  const auto flac = (dir.path() / "s.flac").string();
  int status = 0;
  cache_testing::run_program({"flac", "--silent", "-f", "-o", flac, wav}, &status);
  ASSERT_EQ(status, 0);
  // STREAMINFO's 36-bit total of samples set to its largest value: about 2^36 frames.
  std::string bytes = cache_testing::read_text(flac);
  ASSERT_EQ(bytes.substr(0, 4), "fLaC");
  // The marker, the block header and the first 10 bytes of STREAMINFO put the sample rate at
  // offset 18, and the total's top 4 bits are the low half of byte 21. The OR keeps the high half,
  // which belongs to the bit depth; bytes 22 to 25 hold the other 32 bits.
  bytes[21] = static_cast<char>(bytes[21] | 0x0F);
  for (int i = 22; i < 26; ++i) bytes[i] = '\xFF';
  const auto claimed = cache_testing::write_file(dir.path() / "claimed.flac", bytes);
  const auto answer = testing::invoke(context(), "extract_waveform", waveform_args(claimed, 1, 4294967295u));
  ASSERT_TRUE(answer.ok) << answer.text.substr(0, 300);
  const auto w = *support::parse_json_text(answer.text);
  // At most 2^24 buckets are planned, whatever the header claims.
  EXPECT_EQ(w["samplesPerPeak"].get<uint64_t>(), (w["totalSamples"].get<uint64_t>() + (1u << 24) - 1) >> 24);
  // The total must stay above 32 bits, which shows that the header's claim was in force. With 2^36
  // - 1 frames the rounded-up division above gives 4096 frames a bucket.
  EXPECT_GT(w["totalSamples"].get<uint64_t>(), uint64_t{1} << 32);
}

// ffmpeg's own integrated loudness of a file, from its ebur128 summary.
double ffmpeg_integrated_lufs(const std::string& path) {
  const auto text = cache_testing::run_program(
      {"ffmpeg", "-nostdin", "-hide_banner", "-nostats", "-i", path, "-filter_complex", "ebur128", "-f", "null", "-"},
      nullptr, true);
  // The last summary: ffmpeg prints an empty one while it sets the filter up.
  const size_t summary = text.rfind("Integrated loudness:");
  // NAN fails any EXPECT_NEAR, so a missing ffmpeg or a changed summary cannot pass for a match.
  if (summary == std::string::npos) return NAN;
  const size_t value = text.find("I:", summary);
  if (value == std::string::npos) return NAN;
  return std::stod(text.substr(value + 2));
}

TEST(AnalyzeAudioFile, AStereoWavMeasuredInOnePass) {
  TempDir dir;
  const auto path = cache_testing::write_file(dir.path() / "s.wav",
                                              cache_testing::pcm16_wav(44100, 2, 88200, sample_at));
  const auto answer = testing::invoke(context(), "analyze_audio_file",
                                      R"({"path":)" + support::json_string(path) + "}");
  ASSERT_TRUE(answer.ok) << answer.text;
  // The reply is compared as text, which pins the order of the keys as well. 44 is 12 bytes of
  // RIFF header, 24 of the fmt chunk and 8 of the data chunk's header; 1411 is 44100 * 2 * 16 /
  // 1000 without its fraction.
  EXPECT_EQ(answer.text.rfind(R"({"fileInfo":{"fileType":"wav","sampleRate":44100,"bitDepth":16,"channels":2,)"
                              R"("duration":2.0,"encoding":"pcm","totalSamples":88200,"dataOffset":44,)"
                              R"("loopStartSample":null,"loopEndSample":null,"bitRate":1411},"loudness":{)",
                              0),
            0u)
      << answer.text;
  const auto reply = *support::parse_json_text(answer.text);
  EXPECT_NEAR(reply["loudness"]["integratedLufs"].get<double>(), ffmpeg_integrated_lufs(path), 0.1);
  // 20 * log10(0.8) is about -1.94 dB; the louder channel decides.
  EXPECT_NEAR(reply["loudness"]["samplePeakDb"].get<double>(), 20 * std::log10(0.8), 0.01);
  EXPECT_GE(reply["loudness"]["truePeakDbtp"].get<double>(), reply["loudness"]["samplePeakDb"].get<double>() - 1e-9);
  EXPECT_EQ(reply["waveform"]["samplesPerPeak"], 441);
  EXPECT_EQ(reply["waveform"]["channels"][0]["min"].size(), 200u);
  const auto& t = reply["timingMs"];
  const double parts = t["fileReadMs"].get<double>() + t["parseMs"].get<double>() + t["sampleExtractMs"].get<double>() +
                       t["analysisMs"].get<double>();
  EXPECT_GE(t["totalMs"].get<double>(), parts);
}

TEST(AnalyzeAudioFile, SilenceAndEmptyData) {
  TempDir dir;
  // Digital silence has no finite level in decibels, and JSON has no infinity, so the three levels
  // come back as null while the rest of the reply stands.
  const auto silent = cache_testing::write_file(
      dir.path() / "z.wav", cache_testing::pcm16_wav(48000, 1, 4800, [](uint32_t, uint16_t) { return 0.0; }));
  const auto quiet = testing::invoke(context(), "analyze_audio_file",
                                     R"({"path":)" + support::json_string(silent) + "}");
  EXPECT_NE(quiet.text.find(R"("loudness":{"integratedLufs":null,"truePeakDbtp":null,"samplePeakDb":null})"),
            std::string::npos)
      << quiet.text;

  // A data chunk of one byte holds no 16-bit sample.
  using cache_testing::le16;
  using cache_testing::le32;
  const std::string fmt = le16(1) + le16(1) + le32(48000) + le32(96000) + le16(2) + le16(16);
  // The chunk states one byte, and the second is the padding RIFF wants after an odd length. The
  // explicit length 2 keeps the zero byte, where a plain C string would end.
  const std::string body = "WAVE" + std::string("fmt ") + le32(16) + fmt + "data" + le32(1) +
                           std::string("\x01\x00", 2);
  const auto tiny = cache_testing::write_file(dir.path() / "t.wav",
                                              "RIFF" + le32(static_cast<uint32_t>(body.size())) + body);
  const auto empty = testing::invoke(context(), "analyze_audio_file", R"({"path":)" + support::json_string(tiny) + "}");
  EXPECT_FALSE(empty.ok);
  EXPECT_EQ(empty.text, R"({"code":"rustError.audio.analyze","detail":"サンプルデータが空です"})");

  const auto missing = testing::invoke(context(), "analyze_audio_file", R"({"path":"/nonexistent/x.wav"})");
  EXPECT_EQ(missing.text, R"j({"code":"rustError.file.read","detail":"No such file or directory (os error 2)"})j");
}

// A process that is ending stops a whole-file analysis at its next block.
TEST(AnalyzeAudioFile, AStopEndsThePassWithAnError) {
  TempDir dir;
  const auto path = cache_testing::write_file(dir.path() / "s.wav",
                                              cache_testing::pcm16_wav(44100, 2, 88200, sample_at));
  const std::atomic<bool> stop{true};
  const auto stopped = commands::analyze_audio_file_task(path, &stop);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), R"({"code":"rustError.audio.analyze","detail":"中断されました"})");
  // The same file without a flag succeeds, so the error above came from the stop alone.
  EXPECT_TRUE(commands::analyze_audio_file_task(path));

  // The overview of any width stops the same way.
  const auto overview = commands::extract_waveform_task(path, 2, 100, &stop);
  ASSERT_FALSE(overview);
  EXPECT_EQ(overview.error(), R"({"code":"rustError.audio.analyze","detail":"中断されました"})");
  EXPECT_TRUE(commands::extract_waveform_task(path, 2, 100));
}

// Short MP3s as ffmpeg makes them, which FFmpeg's own probe refuses, and one
// behind an ID3v2.4 tag with a footer: the header, the analysis and the
// waveform all read the frames ffmpeg decodes through its MP3 demuxer.
TEST(AnalyzeAudioFile, ShortAndFooterTaggedMp3sReadTheirFramesOnEveryCommand) {
  TempDir dir;
  // Builds a file of an exact length: the 2 second tone is longer than any count used here, and
  // atrim cuts it at the given frame. The options go before the path because ffmpeg applies them
  // to the output that follows.
  const auto make = [&](const std::string& name, const std::string& rate, const std::string& frames,
                        const std::vector<std::string>& options) {
    const std::string path = (dir.path() / name).string();
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                     "sine=frequency=50:sample_rate=" + rate + ":duration=2", "-ac", "2", "-af",
                                     "atrim=end_sample=" + frames};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(path);
    int status = -1;
    cache_testing::run_program(argv, &status);
    EXPECT_EQ(status, 0) << name;
    return path;
  };
  // ffmpeg writes an ID3v2.4 tag; set its footer flag and add the footer
  // (the header again under "3DI") where the tag ends.
  const auto with_footer = [&](const std::string& from, const std::string& name) {
    std::string bytes = cache_testing::read_text(from);
    EXPECT_EQ(bytes.substr(0, 4), std::string("ID3\x04", 4));
    // The tag size is four bytes of seven bits each and leaves out the 10-byte header: size bytes
    // 0, 0, 2, 1 mean 2 * 128 + 1 = 257, so the tag ends at 267.
    const size_t end = 10 + ((size_t(bytes[6] & 0x7F) << 21) | (size_t(bytes[7] & 0x7F) << 14) |
                             (size_t(bytes[8] & 0x7F) << 7) | size_t(bytes[9] & 0x7F));
    // The flag is set before the copy, so the footer repeats the header with the flag in it. The
    // size bytes stay as they are, since the size does not count the footer.
    bytes[5] = static_cast<char>(bytes[5] | 0x10);
    bytes.insert(end, "3DI" + bytes.substr(3, 7));
    return cache_testing::write_file(dir.path() / name, bytes);
  };
  const std::string vbr48 = make("short48.mp3", "48000", "4410", {"-q:a", "2"});
  struct Case {
    std::string path;
    uint64_t frames;
    uint32_t rate;
  };
  // 1151 is one sample short of two 576-sample frames at 16000 Hz; 46080 is forty whole frames of
  // 1152.
  const Case cases[] = {
      {vbr48, 4410, 48000},
      {make("short16.mp3", "16000", "1151", {}), 1151, 16000},
      {with_footer(make("long.mp3", "44100", "46080", {}), "footer.mp3"), 46080, 44100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    int status = -1;
    // Naming the mp3 demuxer skips ffmpeg's probing. Its raw output is the yardstick for the three
    // commands: 4410 frames of two 16-bit channels are 17640 bytes.
    const std::string pcm = cache_testing::run_program(
        {"ffmpeg", "-nostdin", "-v", "error", "-f", "mp3", "-i", c.path, "-f", "s16le", "-"}, &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(pcm.size(), c.frames * 2 * 2);
    const std::string args = R"({"path":)" + support::json_string(c.path) + "}";
    const auto header = ok("parse_audio_header", args);
    EXPECT_EQ(header["totalSamples"], c.frames);
    EXPECT_EQ(header["sampleRate"], c.rate);
    EXPECT_TRUE(header["bitRate"].is_number()) << header.dump();
    const auto analysed = ok("analyze_audio_file", args);
    EXPECT_EQ(analysed["fileInfo"]["totalSamples"], c.frames);
    EXPECT_TRUE(analysed["loudness"]["samplePeakDb"].is_number()) << analysed["loudness"].dump();
    EXPECT_EQ(ok("extract_waveform", waveform_args(c.path, 2, 100))["totalSamples"], c.frames);
  }
}

}  // namespace
}  // namespace tarn2
