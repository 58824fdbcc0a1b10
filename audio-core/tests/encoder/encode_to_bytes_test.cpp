// The whole-file encoder: one job record drives every format; conversion
// before encoding; the error order for channel counts; metadata positions
// rescaled with the rate; the FLAC depth chosen from the sample format.
#include "encoder/encode_to_bytes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "decoder/compressed/whole_file.h"
#include "encoded_fixtures.h"
#include "encoder/flac/flac_encoder.h"
#include "parser/aiff_chunks.h"
#include "parser/header_parser.h"

namespace audio_core::encoder {
namespace {

using namespace testing_tools;

// Runs encode_to_bytes over its output formats and checks the results with ffprobe, ffmpeg, the
// project's own decoder and parser, or a second encode. Each test starts from a default EncodeJob,
// sets only the fields it is about, and passes the source rate and channel count beside the
// samples. Encoded bytes are written to a file when an outside tool has to read them.
EncodeJob job_for(OutputFormat f) {
  EncodeJob job;
  job.format = f;
  return job;
}

// With nk=1 ffprobe prints bare values, one per line, so several entries can be compared as one
// string.
std::string probe(const std::vector<uint8_t>& bytes, const std::string& name, const std::string& entry) {
  return run_tool("ffprobe -v error -show_entries stream=" + entry + " -of default=nw=1:nk=1 " +
                  quoted(write_bytes(name, bytes)));
}

TEST(EncodeToBytes, EveryFormatFromTheSameJob) {
  const auto src = test_signal(48000, 2, 48000);
  struct Case {
    OutputFormat format;
    const char* ext;
    const char* codec;
  };
  for (const auto& c : std::vector<Case>{{OutputFormat::Wav, "wav", "pcm_s16le"},
                                         {OutputFormat::Aiff, "aiff", "pcm_s16be"},
                                         {OutputFormat::Flac, "flac", "flac"},
                                         {OutputFormat::Mp3, "mp3", "mp3"},
                                         {OutputFormat::Aac, "aac", "aac"},
                                         {OutputFormat::Ogg, "ogg", "vorbis"},
                                         {OutputFormat::M4a, "m4a", "aac"}}) {
    // Rate, channel count and gain all change in one job, so each format is encoded from converted
    // samples. One second of 48000 Hz stereo becomes 44100 mono samples, the size checked below.
    EncodeJob job = job_for(c.format);
    job.sample_rate = 44100;
    job.channels = 1;
    job.gain_db = -6.0f;
    auto bytes = encode_to_bytes(src, 48000, 2, job);
    ASSERT_TRUE(bytes) << c.ext << ": " << bytes.error().to_string();
    EXPECT_EQ(probe(*bytes, std::string("all.") + c.ext, "codec_name,sample_rate,channels"),
              std::string(c.codec) + "\n44100\n1")
        << c.ext;
    // Every format but ADTS states its length: the converted stream's.
    if (c.format == OutputFormat::Aac) continue;
    auto decoded = decoder::decode_whole_file(*bytes);
    ASSERT_TRUE(decoded) << c.ext;
    EXPECT_EQ(decoded->samples.size(), 44100u) << c.ext;
  }
}

TEST(EncodeToBytes, WithoutConversionTheEncoderGetsTheDecodedValues) {
  const auto src = test_signal(5000, 2, 44100);
  // A gain of 0 dB must behave like no gain at all: both runs have to match the direct FLAC encode
  // byte for byte.
  for (bool zero_gain : {false, true}) {
    EncodeJob job = job_for(OutputFormat::Flac);
    job.sample_format = OutputSampleFormat::Int24;
    if (zero_gain) job.gain_db = 0.0f;
    auto bytes = encode_to_bytes(src, 44100, 2, job);
    ASSERT_TRUE(bytes);
    auto direct = encode_flac_file(src, {44100, 2, 24, 5}, {});
    ASSERT_TRUE(direct);
    EXPECT_EQ(*bytes, *direct) << "gain 0 given: " << zero_gain;
  }
}

TEST(EncodeToBytes, ChannelCountErrorsComeInOrder) {
  const std::vector<float> nine(9 * 100, 0.0f);
  const std::vector<float> two(2 * 100, 0.0f);
  struct Case {
    const std::vector<float>* samples;
    uint16_t source;
    std::optional<uint16_t> target;
    OutputFormat format;
    const char* text;
  };
  // The first two rows fail on the source and target counts, and their text has no encoder prefix.
  // The third row also has nine source channels but no target, and there the refusal comes from
  // the MP3 limit, wrapped as an encode error. The fourth shows that a target of 3 passes the
  // general check and is stopped by M4A.
  for (const auto& c :
       std::vector<Case>{{&nine, 9, 2, OutputFormat::Flac, "無効なパラメータ: サポートされていない入力チャンネル数: 9"},
                         {&two, 2, 9, OutputFormat::Flac, "無効なパラメータ: サポートされていない出力チャンネル数: 9"},
                         {&nine, 9, std::nullopt, OutputFormat::Mp3,
                          "エンコードエラー: 無効なパラメータ: MP3 は 1-2 チャンネルのみサポート: 9"},
                         {&two, 2, 3, OutputFormat::M4a,
                          "エンコードエラー: 無効なパラメータ: M4A は 1-2 チャンネルのみサポート: 3"}}) {
    EncodeJob job = job_for(c.format);
    job.channels = c.target;
    auto r = encode_to_bytes(*c.samples, 44100, c.source, job);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), c.text);
  }
}

TEST(EncodeToBytes, FlacDepthFollowsTheSampleFormat) {
  const auto src = test_signal(1000, 1, 44100);
  struct Case {
    OutputSampleFormat format;
    const char* bits;
  };
  // FLAC gets only two depths here: Int24 and Int32 give 24 bits, while Int8 and both float
  // formats give 16.
  for (const auto& c : std::vector<Case>{{OutputSampleFormat::Int8, "16"},
                                         {OutputSampleFormat::Float32, "16"},
                                         {OutputSampleFormat::Float64, "16"},
                                         {OutputSampleFormat::Int24, "24"},
                                         {OutputSampleFormat::Int32, "24"}}) {
    EncodeJob job = job_for(OutputFormat::Flac);
    job.sample_format = c.format;
    auto bytes = encode_to_bytes(src, 44100, 1, job);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(probe(*bytes, "depth.flac", "bits_per_raw_sample"), c.bits);
  }
}

TEST(EncodeToBytes, DefaultBitRates) {
  const auto src = test_signal(44100 * 3, 2, 44100);
  auto mp3 = encode_to_bytes(src, 44100, 2, job_for(OutputFormat::Mp3));
  ASSERT_TRUE(mp3);
  EXPECT_EQ(probe(*mp3, "rate.mp3", "bit_rate"), "192000");
  EncodeJob job = job_for(OutputFormat::Mp3);
  job.bit_rate = 128000;
  auto mp3_128 = encode_to_bytes(src, 44100, 2, job);
  ASSERT_TRUE(mp3_128);
  EXPECT_EQ(probe(*mp3_128, "rate128.mp3", "bit_rate"), "128000");
  auto m4a = encode_to_bytes(src, 44100, 2, job_for(OutputFormat::M4a));
  ASSERT_TRUE(m4a);
  // The esds states 128000 bit/s as both maximum and average.
  const std::string text(m4a->begin(), m4a->end());
  // The literal contains NUL bytes, so its length of 8 is passed explicitly; otherwise the string
  // would be empty and found anywhere. 0x0001F400 is 128000, and it appears twice in a row,
  // big-endian.
  EXPECT_NE(text.find(std::string("\x00\x01\xF4\x00\x00\x01\xF4\x00", 8)), std::string::npos);
}

TEST(EncodeToBytes, MarkerPositionsFollowTheRate) {
  parser::AiffMetadata aiff;
  aiff.markers = std::vector<parser::AiffMarker>{{1, 1000, "m"}};
  EncodeJob job = job_for(OutputFormat::Flac);
  job.source_format = OutputFormat::Aiff;
  job.aiff_metadata = aiff;
  job.sample_rate = 44100;
  auto bytes = encode_to_bytes(test_signal(4800, 1, 48000), 48000, 1, job);
  ASSERT_TRUE(bytes);
  auto back = parser::read_flac_aiff_chunks(*bytes);
  ASSERT_TRUE(back && back->markers);
  // 1000 * 44100 / 48000 is 918.75, so the position is rounded to the nearest frame; truncation
  // would give 918.
  EXPECT_EQ(back->markers->at(0).position, 919u);
}

}  // namespace
}  // namespace audio_core::encoder

namespace audio_core::encoder {
namespace {

TEST(EncodeToBytes, AacAtTheEdgesOfItsRates) {
  struct Case {
    OutputFormat format;
    uint32_t rate;
  };
  // 7350 Hz is tried only as M4A, since the parameter check refuses it for ADTS. 88200 is more
  // than 65535, the largest whole rate that fits the 16.16 field of a plain MP4 sound description.
  for (const auto& c : {Case{OutputFormat::Aac, 8000}, Case{OutputFormat::Aac, 96000}, Case{OutputFormat::M4a, 7350},
                        Case{OutputFormat::M4a, 88200}}) {
    EncodeJob job;
    job.format = c.format;
    const size_t frames = c.rate / 2;
    auto bytes = encode_to_bytes(testing_tools::test_signal(frames, 2, c.rate), c.rate, 2, job);
    ASSERT_TRUE(bytes) << c.rate << ": " << bytes.error().to_string();
    const auto path = testing_tools::write_bytes(
        "edge-" + std::to_string(c.rate) + (c.format == OutputFormat::M4a ? ".m4a" : ".aac"), *bytes);
    EXPECT_EQ(testing_tools::run_tool("ffprobe -v error -show_entries stream=sample_rate -of default=nw=1:nk=1 " +
                                      testing_tools::quoted(path)),
              std::to_string(c.rate));
    const auto decoded = testing_tools::ffmpeg_decode(path);
    EXPECT_GE(decoded.size(), frames * 2) << c.rate;
    // Allows for 2048 frames of priming plus less than one 1024-frame access unit of padding. At
    // 8000 Hz the source has 4000 frames, so the decoded stereo size must be from 8000 up to but
    // not including 14144 values.
    EXPECT_LT(decoded.size(), (frames + 2048 + 1024) * 2) << c.rate;
    if (c.format == OutputFormat::M4a) {
      // The M4A duration must be the source length exactly, with priming and padding left out:
      // 3675 frames for half a second at 7350 Hz.
      EXPECT_EQ(testing_tools::run_tool("ffprobe -v error -show_entries stream=duration_ts -of default=nw=1:nk=1 " +
                                        testing_tools::quoted(path)),
                std::to_string(frames));
      // Our own reader reads the rate of the version-2 sound description too.
      auto header = parser::parse_header_from_path(path);
      ASSERT_TRUE(header) << c.rate;
      EXPECT_EQ(header->sample_rate, c.rate);
      EXPECT_EQ(header->total_samples, frames) << c.rate;
    }
  }
}

}  // namespace
}  // namespace audio_core::encoder

namespace audio_core::encoder {
namespace {

// The export encodes several files at once: runs on separate threads share
// nothing, so each gives the bytes a lone run gives.
TEST(EncodeToBytes, ConcurrentRunsGiveTheSameBytes) {
  const auto src = testing_tools::test_signal(30000, 2, 44100);
  const std::vector<OutputFormat> formats = {OutputFormat::Flac, OutputFormat::Mp3, OutputFormat::Aac,
                                             OutputFormat::M4a};
  std::vector<std::vector<uint8_t>> alone;
  for (auto f : formats) {
    EncodeJob job;
    job.format = f;
    job.sample_rate = 48000;
    auto bytes = encode_to_bytes(src, 44100, 2, job);
    ASSERT_TRUE(bytes);
    alone.push_back(std::move(*bytes));
  }
  constexpr size_t kThreads = 4;
  // Sized before the threads start, so the outer vector never reallocates and each thread appends
  // only to its own element without a lock.
  std::vector<std::vector<std::vector<uint8_t>>> together(kThreads);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (size_t i = 0; i < formats.size(); ++i) {
        EncodeJob job;
        // Each thread starts at a different format, so different encoders overlap. Thread 1 runs
        // Mp3, Aac, M4a, Flac; its result at i = 3 is therefore compared with alone[(3 + 1) % 4],
        // the Flac bytes.
        job.format = formats[(i + t) % formats.size()];
        job.sample_rate = 48000;
        auto bytes = encode_to_bytes(src, 44100, 2, job);
        // A failed run stores an empty vector, which keeps the later results at their index and
        // shows up as a mismatch after the join.
        together[t].push_back(bytes ? std::move(*bytes) : std::vector<uint8_t>{});
      }
    });
  // All threads must finish before together is read, and they hold references to this function's
  // locals.
  for (auto& th : threads) th.join();
  for (size_t t = 0; t < kThreads; ++t)
    for (size_t i = 0; i < formats.size(); ++i)
      EXPECT_EQ(together[t][i], alone[(i + t) % formats.size()]) << "thread " << t << " format " << i;
}

}  // namespace
}  // namespace audio_core::encoder

namespace audio_core::encoder {
namespace {

// A decoded float file may hold NaN and infinities: every format still gives a
// file that ffmpeg decodes without complaint.
TEST(EncodeToBytes, NonFiniteSamplesStillGiveValidFiles) {
  auto src = testing_tools::test_signal(20000, 2, 44100);
  // The odd step makes the bad values alternate between the two channels. Since 997 % 3 is 1, the
  // kinds take turns: index 1000 gets +infinity, 1997 gets -infinity and 2994 gets NaN.
  for (size_t i = 1000; i < src.size(); i += 997)
    src[i] = i % 3 == 0   ? std::numeric_limits<float>::quiet_NaN()
             : i % 3 == 1 ? std::numeric_limits<float>::infinity()
                          : -std::numeric_limits<float>::infinity();
  struct Case {
    OutputFormat format;
    const char* ext;
  };
  for (const auto& c :
       {Case{OutputFormat::Flac, "flac"}, Case{OutputFormat::Mp3, "mp3"}, Case{OutputFormat::Aac, "aac"},
        Case{OutputFormat::Ogg, "ogg"}, Case{OutputFormat::M4a, "m4a"}}) {
    EncodeJob job;
    job.format = c.format;
    auto bytes = encode_to_bytes(src, 44100, 2, job);
    ASSERT_TRUE(bytes) << c.ext;
    const auto path = testing_tools::write_bytes(std::string("nonfinite.") + c.ext, *bytes);
    // The null output decodes the whole file and discards the result. 2>&1 sends ffmpeg's error
    // messages into the captured text, so an empty string means it reported none.
    EXPECT_EQ(
        testing_tools::run_tool("ffmpeg -nostdin -v error -i " + testing_tools::quoted(path) + " -f null - 2>&1 | cat"),
        "")
        << c.ext;
    const auto decoded = testing_tools::ffmpeg_decode(path);
    EXPECT_GE(decoded.size(), 20000u * 2) << c.ext;
    size_t wild = 0;  // values no encoding of full-scale samples can give
    // The negated comparison also counts NaN, for which <= is false; a plain > 2.0f would let it
    // through.
    for (float v : decoded) wild += !(std::fabs(v) <= 2.0f);
    EXPECT_EQ(wild, 0u) << c.ext;
  }
}

}  // namespace
}  // namespace audio_core::encoder
