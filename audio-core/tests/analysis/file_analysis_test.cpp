// The analysis of files on disk: WAV and AIFF layouts read through the PCM
// reader give exactly the result of the same samples in memory; a sox-made
// tone measures as EBU Tech 3341 says; compressed files measure like their
// sources.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

#include "analysis/file_analysis.h"
#include "parser/header_parser.h"
#include "signals.h"

namespace {

using namespace audio_core::analysis;
namespace fs = std::filesystem;

// Creates the directory on demand under TARN2_TEST_TMP, or under the system's temporary directory
// when that is unset. All tests here share it, so each needs its own file names.
fs::path temp_dir() {
  const char* base = std::getenv("TARN2_TEST_TMP");
  fs::path dir = fs::path(base ? base : fs::temp_directory_path().string()) / "analysis-files";
  fs::create_directories(dir);
  return dir;
}

// Each value fixes the container, the sample format and the byte order together.
enum class Layout { Pcm16, Pcm24, Float32, Extensible24, Aiff24 };

// Appends the lowest bytes of v, least significant first, so 0x1234 in two bytes becomes 34 12.
// Negative samples keep their two's complement form because the higher bytes are simply dropped.
void put_le(std::string& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put_be(std::string& out, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Rounds to the nearest step and clamps to the asymmetric integer range: at 16 bits 1.0 would be
// 32768 and becomes 32767, while -1.0 stays -32768.
int32_t quantise(float x, int bits) {
  const double scale = std::ldexp(1.0, bits - 1);
  const auto v = static_cast<int64_t>(std::llround(static_cast<double>(x) * scale));
  return static_cast<int32_t>(std::clamp<int64_t>(v, -static_cast<int64_t>(scale), static_cast<int64_t>(scale) - 1));
}

// Writes the samples and returns them as the reader will decode them.
std::vector<float> write_file(const fs::path& path, Layout layout, const std::vector<float>& s, uint16_t channels,
                              uint32_t rate, uint32_t mask = 0) {
  const int bits = layout == Layout::Pcm16 ? 16 : layout == Layout::Float32 ? 32 : 24;
  const int bytes = bits / 8;
  std::vector<float> decoded(s.size());
  std::string data;
  for (size_t i = 0; i < s.size(); ++i) {
    // Floats are stored bit for bit, without rounding or clamping, so the decoded value is the
    // input itself.
    if (layout == Layout::Float32) {
      uint32_t u;
      std::memcpy(&u, &s[i], 4);
      put_le(data, u, 4);
      decoded[i] = s[i];
      continue;
    }
    const int32_t q = quantise(s[i], bits);
    // Dividing by a power of two is exact for up to 24 bits, so a reader using the same scale gets
    // identical floats. At 16 bits 0.3 becomes 9830 and decodes to about 0.29999.
    decoded[i] = static_cast<float>(q / std::ldexp(1.0, bits - 1));
    if (layout == Layout::Aiff24) {
      put_be(data, static_cast<uint32_t>(q), bytes);
    } else {
      put_le(data, static_cast<uint32_t>(q), bytes);
    }
  }
  std::string out;
  const uint64_t frames = s.size() / channels;
  if (layout == Layout::Aiff24) {
    std::string comm;
    put_be(comm, channels, 2);
    put_be(comm, frames, 4);
    put_be(comm, 24, 2);
    // 80-bit extended sample rate.
    int exponent = 0;
    // The mantissa lies in [0.5, 1), so scaling it by 2^64 sets the top bit, which this format
    // stores explicitly. The bias is 16383, less one for that range: 48000 is 0.732421875 * 2^16,
    // giving exponent field 16398.
    const double mant = std::frexp(static_cast<double>(rate), &exponent);
    put_be(comm, static_cast<uint64_t>(16382 + exponent), 2);
    put_be(comm, static_cast<uint64_t>(std::ldexp(mant, 64)), 8);
    out = "FORM";
    // The size leaves out the first 8 bytes: 4 for the form type, 8 + 18 for COMM, 8 for the SSND
    // header and 8 for its offset and block size, then the samples.
    put_be(out, 4 + 8 + comm.size() + 8 + 8 + data.size(), 4);
    out += "AIFFCOMM";
    put_be(out, comm.size(), 4);
    out += comm;
    out += "SSND";
    put_be(out, 8 + data.size(), 4);
    put_be(out, 0, 8);
    out += data;
  } else {
    std::string fmt;
    const bool ext = layout == Layout::Extensible24;
    // Format tags: 0xFFFE is extensible, 3 is IEEE float and 1 is integer PCM.
    put_le(fmt, ext ? 0xFFFE : layout == Layout::Float32 ? 3 : 1, 2);
    put_le(fmt, channels, 2);
    put_le(fmt, rate, 4);
    put_le(fmt, uint64_t{rate} * channels * bytes, 4);
    put_le(fmt, channels * bytes, 2);
    put_le(fmt, bits, 2);
    if (ext) {
      // The extension is 22 bytes: valid bits (2), channel mask (4) and the subformat GUID (16).
      // The mask is written in this layout only.
      put_le(fmt, 22, 2);
      put_le(fmt, bits, 2);
      put_le(fmt, mask, 4);
      // KSDATAFORMAT_SUBTYPE_PCM
      const unsigned char guid[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
      fmt.append(reinterpret_cast<const char*>(guid), 16);
    }
    out = "RIFF";
    put_le(out, 4 + 8 + fmt.size() + 8 + data.size(), 4);
    out += "WAVEfmt ";
    put_le(out, fmt.size(), 4);
    out += fmt;
    out += "data";
    put_le(out, data.size(), 4);
    out += data;
  }
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // function returns.
  std::ofstream(path, std::ios::binary).write(out.data(), static_cast<std::streamsize>(out.size()));
  return decoded;
}

// Parses the header first because the analysis needs it, and throws on either failure so that the
// running test fails with the error's text.
StreamingAnalysisResult analyze_path(const fs::path& path, const StreamingAnalysisOptions& options = {}) {
  auto header = audio_core::parser::parse_header_from_path(path.string());
  if (!header) throw std::runtime_error(header.error().to_string());
  auto r = analyze_audio_streaming(path.string(), options, *header);
  if (!r) throw std::runtime_error(r.error().to_string());
  return *r;
}

// A signal whose loudest samples lie near both ends and in the middle, so the
// true peak's windows are re-read at the start, inside and at the end of the data.
std::vector<float> peaky(size_t channels, uint32_t rate) {
  std::vector<float> s;
  analysis_test::append_noise(s, channels, 0.3f, rate, 2.0, 21);
  for (size_t c = 0; c < channels; ++c) {
    // The loud frames are the fourth, the middle one, the third from last and the last. The
    // highest value, 0.9, sits in the very last frame, so a reader that stops early reports too
    // low a peak.
    s[3 * channels + c] = 0.8f;
    s[s.size() / 2 + c] = -0.85f;
    s[s.size() - channels + c] = 0.9f;
    s[s.size() - 3 * channels + c] = -0.7f;
  }
  return s;
}

TEST(StreamingFiles, FilesGiveTheResultOfTheirSamplesInMemory) {
  struct Case {
    const char* what;
    Layout layout;
    uint16_t channels;
    uint32_t rate;
  };
  const Case cases[] = {
      {"wav 16-bit stereo 44.1k", Layout::Pcm16, 2, 44100},
      {"wav 24-bit mono 48k", Layout::Pcm24, 1, 48000},
      {"wav float stereo 48k", Layout::Float32, 2, 48000},
      {"wav extensible 24-bit 3ch 96k", Layout::Extensible24, 3, 96000},
      {"aiff 24-bit stereo 44.1k", Layout::Aiff24, 2, 44100},
  };
  for (const auto& c : cases) {
    const fs::path path = temp_dir() / (std::string(c.what) + (c.layout == Layout::Aiff24 ? ".aiff" : ".wav"));
    const auto decoded = write_file(path, c.layout, peaky(c.channels, c.rate), c.channels, c.rate, 0x7);
    const auto from_file = analyze_path(path);
    auto layout = analysis_test::layout(c.rate, c.channels, decoded.size() / c.channels);
    // Only the extensible file carries the mask, so the in-memory layout gets it in that case
    // alone; otherwise the two sides could weight channels differently.
    if (c.layout == Layout::Extensible24) layout.channel_mask = 0x7;
    const auto in_memory = analysis_test::analyze(decoded, layout);
    SCOPED_TRACE(c.what);
    // Exact equality is right here because both sides analyse the same floats; a tolerance would
    // hide small decoding errors.
    EXPECT_EQ(from_file.integrated_loudness, in_memory.integrated_loudness);
    EXPECT_EQ(from_file.sample_peak, in_memory.sample_peak);
    EXPECT_EQ(from_file.true_peak, in_memory.true_peak);
    EXPECT_GE(from_file.true_peak, from_file.sample_peak);
    EXPECT_EQ(from_file.waveform, in_memory.waveform);
    EXPECT_EQ(from_file.silence(), in_memory.silence());
    EXPECT_EQ(from_file.anomalies.end_value, in_memory.anomalies.end_value);
    fs::remove(path);
  }
}

TEST(StreamingFiles, Tech3341FiveChannelCaseThroughAnExtensibleMask) {
  const fs::path path = temp_dir() / "tech3341-case6.wav";
  std::vector<float> s;
  analysis_test::append_sine(s,
                             {analysis_test::dbfs(-28), analysis_test::dbfs(-28), analysis_test::dbfs(-24),
                              analysis_test::dbfs(-30), analysis_test::dbfs(-30)},
                             1000, 48000, 20);
  // Mask 0x37 is front left, right and centre plus back left and right, without the low-frequency
  // bit 0x8. With the back pair weighted 1.41, the five powers sum to about -20 dB, and a sine's
  // RMS lies 3 dB below its peak, which gives -23.
  write_file(path, Layout::Extensible24, s, 5, 48000, 0x37);
  EXPECT_NEAR(analyze_path(path).integrated_loudness, -23.0, 0.1);
  fs::remove(path);
}

TEST(StreamingFiles, SoxToneMeasuresAsTech3341Says) {
  if (std::system("sox --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "sox is not installed";
  const fs::path path = temp_dir() / "sox-1k-minus23.wav";
  // Case 1: a stereo 1 kHz sine at −23 dBFS for 20 s gives −23 LUFS.
  const std::string cmd = "sox -n -r 48000 -b 24 -c 2 '" + path.string() + "' synth 20 sine 1000 gain -23";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const auto r = analyze_path(path);
  EXPECT_NEAR(r.integrated_loudness, -23.0, 0.1);
  // At 48000 Hz a 1 kHz period has 48 samples, so some sample lies within half a step of the
  // crest, at most about 0.02 dB below it.
  EXPECT_NEAR(r.sample_peak, -23.0, 0.05);
  EXPECT_GE(r.true_peak, r.sample_peak);
  fs::remove(path);
}

// FLAC is lossless: its decoded samples are the WAV's.
TEST(StreamingFiles, FlacMeasuresLikeItsWav) {
  if (std::system("flac --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "flac is not installed";
  const fs::path wav = temp_dir() / "lossless.wav";
  const fs::path flac = temp_dir() / "lossless.flac";
  write_file(wav, Layout::Pcm24, peaky(2, 48000), 2, 48000);
  const std::string cmd = "flac -s -f -o '" + flac.string() + "' '" + wav.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const auto a = analyze_path(wav);
  const auto b = analyze_path(flac);
  // Everything is compared exactly, since the 24-bit samples survive the encoding unchanged.
  EXPECT_EQ(b.integrated_loudness, a.integrated_loudness);
  EXPECT_EQ(b.sample_peak, a.sample_peak);
  EXPECT_EQ(b.true_peak, a.true_peak);
  EXPECT_EQ(b.waveform, a.waveform);
  EXPECT_EQ(b.silence(), a.silence());
  fs::remove(wav);
  fs::remove(flac);
}

// A lossy file measures close to its source.
TEST(StreamingFiles, Mp3MeasuresCloseToItsWav) {
  if (std::system("lame --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "lame is not installed";
  const fs::path wav = temp_dir() / "lossy.wav";
  const fs::path mp3 = temp_dir() / "lossy.mp3";
  std::vector<float> s;
  analysis_test::append_sine(s, {0.3f, 0.2f}, 1000, 44100, 6.0);
  write_file(wav, Layout::Pcm16, s, 2, 44100);
  const std::string cmd = "lame --quiet -b 256 '" + wav.string() + "' '" + mp3.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const auto a = analyze_path(wav);
  const auto b = analyze_path(mp3);
  // The encoder alters the samples, so loudness and true peak are compared with tolerances.
  EXPECT_NEAR(b.integrated_loudness, a.integrated_loudness, 0.1);
  EXPECT_NEAR(b.true_peak, a.true_peak, 0.2);
  EXPECT_GE(b.true_peak, b.sample_peak);
  fs::remove(wav);
  fs::remove(mp3);
}

// An MP3 written by FFmpeg's muxer (its encoder tag carries "Lavc", not
// "LAME") is analysed over the frames FFmpeg itself decodes: the same count,
// and the same leading silence, not one lengthened by the encoder's priming.
TEST(StreamingFiles, FfmpegMadeMp3IsAnalysedOverTheFramesFfmpegDecodes) {
  const fs::path wav = temp_dir() / "late.wav";
  const fs::path mp3 = temp_dir() / "late.mp3";
  // Half a second of stereo silence, 22050 frames, comes before the tone.
  std::vector<float> s(22050 * 2, 0.0f);
  analysis_test::append_sine(s, {0.5f, 0.5f}, 440, 44100, 1.0);
  write_file(wav, Layout::Pcm16, s, 2, 44100);
  const std::string make = "ffmpeg -nostdin -v error -y -i '" + wav.string() + "' -c:a libmp3lame '" + mp3.string() + "'";
  ASSERT_EQ(std::system(make.c_str()), 0);
  // FFmpeg's own decode as the reference.
  const std::string raw_path = (temp_dir() / "late.f32").string();
  const std::string decode = "ffmpeg -nostdin -v error -y -i '" + mp3.string() + "' -f f32le '" + raw_path + "'";
  ASSERT_EQ(std::system(decode.c_str()), 0);
  std::ifstream in(raw_path, std::ios::binary);
  const std::string raw((std::istreambuf_iterator<char>(in)), {});
  std::vector<float> reference(raw.size() / sizeof(float));
  std::memcpy(reference.data(), raw.data(), reference.size() * sizeof(float));
  const uint64_t frames = reference.size() / 2;
  uint64_t leading = 0;
  // Counts the frames in which both channels stay below 0.01. This has to agree with the silence
  // threshold of the default options, because the analysis result is compared with it exactly.
  while (leading < frames && std::fabs(reference[2 * leading]) < 0.01f && std::fabs(reference[2 * leading + 1]) < 0.01f)
    ++leading;

  const auto header = audio_core::parser::parse_header_from_path(mp3.string());
  ASSERT_TRUE(header);
  EXPECT_EQ(header->total_samples, frames);
  const auto r = analyze_path(mp3);
  EXPECT_EQ(r.waveform.total_samples, frames);
  EXPECT_EQ(r.leading_silence, leading);
  // Checks the reference itself: the silence must still be about 22050 frames long. A shift by one
  // whole MP3 frame, 1152 samples, would exceed the margin.
  EXPECT_NEAR(static_cast<double>(leading), 22050.0, 600.0);
  fs::remove(wav);
  fs::remove(mp3);
  fs::remove(raw_path);
}

TEST(StreamingFiles, ReaderFailures) {
  const fs::path path = temp_dir() / "gone.wav";
  write_file(path, Layout::Pcm16, std::vector<float>(100, 0.1f), 1, 48000);
  auto header = audio_core::parser::parse_header_from_path(path.string());
  ASSERT_TRUE(header);
  // The header is parsed while the file still exists and the file is removed afterwards, so the
  // failure arises when samples are read, not during header parsing.
  fs::remove(path);
  const auto r = analyze_audio_streaming(path.string(), {}, *header);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, StreamingAnalysisError::Kind::SampleRead);
  EXPECT_TRUE(is_compressed_file_type("flac"));
  // The type name is matched case-sensitively, in lower case.
  EXPECT_FALSE(is_compressed_file_type("FLAC"));
  EXPECT_FALSE(is_compressed_file_type("wav"));
}

}  // namespace
