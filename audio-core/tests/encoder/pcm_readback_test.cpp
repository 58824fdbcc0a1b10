// Files written by the WAV and AIFF writers, read back by sox and ffprobe.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <vector>

#include "decoder/pcm_reader.h"
#include "encoder/byte_output.h"
#include "encoder/pcm/aiff_writer.h"
#include "encoder/pcm/sample_encoding.h"
#include "encoder/pcm/wav_writer.h"
#include "parser/header_parser.h"
#include "tool_runner.h"

namespace audio_core::encoder {
namespace {

using testing_tools::quoted;
using testing_tools::run_tool;

// Each container has its own codec name because the byte order differs, and at 8 bits the sign
// too: WAV stores unsigned bytes, AIFF signed ones.
struct Format {
  OutputSampleFormat f;
  const char* name;
  const char* wav_codec;
  const char* aiff_codec;
};
// The order matters: the bit-exact test below picks the 16- and 24-bit entries by index 1 and 2.
const Format kFormats[] = {
    {OutputSampleFormat::Int8, "i8", "pcm_u8", "pcm_s8"},
    {OutputSampleFormat::Int16, "i16", "pcm_s16le", "pcm_s16be"},
    {OutputSampleFormat::Int24, "i24", "pcm_s24le", "pcm_s24be"},
    {OutputSampleFormat::Int32, "i32", "pcm_s32le", "pcm_s32be"},
    {OutputSampleFormat::Float32, "f32", "pcm_f32le", "pcm_f32be"},
    {OutputSampleFormat::Float64, "f64", "pcm_f64le", "pcm_f64be"},
};

// Samples that every integer format holds exactly: multiples of 2^-7 below full scale.
std::vector<float> exact_samples(size_t frames, uint16_t channels) {
  std::vector<float> s(frames * channels);
  // The numerators run from -127 to 127 and then repeat: i = 0 gives -127/128, i = 127 gives 0, i
  // = 254 gives 127/128. Full scale is never reached, so no writer has to clamp.
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<float>(static_cast<int>(i % 255) - 127) / 128.0f;
  return s;
}

// The ASSERTs work here because the function returns void. A failure leaves only this helper, and
// the caller goes on.
template <class Writer>
void write_blocks(Writer& w, const std::vector<float>& samples, uint16_t channels) {
  // Uneven blocks, as a reader delivers them.
  size_t off = 0;
  for (size_t frames : {size_t{1}, size_t{700}, size_t{4096}}) {
    // A short input shrinks the later blocks. 301 stereo frames are sent as 1, 300 and 0 frames
    // and then an empty rest, so the writers must accept empty blocks.
    const size_t n = std::min(frames * channels, samples.size() - off);
    ASSERT_TRUE(w.write_samples(std::span<const float>(samples).subspan(off, n)));
    off += n;
  }
  ASSERT_TRUE(w.write_samples(std::span<const float>(samples).subspan(off)));
}

std::filesystem::path write_file(bool aiff, const Format& fmt, uint32_t rate, uint16_t channels,
                                 const std::vector<float>& samples) {
  // The rate is not part of the name, so both tests in this file write i16-2.wav and i24-2.wav.
  // Each test must finish reading its files before the other one starts.
  const auto path = testing_tools::scratch_dir() /
                    (std::string(fmt.name) + "-" + std::to_string(channels) + (aiff ? ".aif" : ".wav"));
  auto out = BufferedFileOutput::create(path);
  // EXPECT is used because an ASSERT cannot return from a function that yields a path.
  EXPECT_TRUE(out);
  if (aiff) {
    auto w = AiffWriter::create(std::move(*out), rate, channels, fmt.f);
    EXPECT_TRUE(w);
    write_blocks(*w, samples, channels);
    // The writer must be finalized before the path goes back, since the callers read the file at
    // once.
    EXPECT_TRUE(std::move(*w).finalize());
  } else {
    auto w = WavWriter::create(std::move(*out), {std::nullopt, rate, channels, fmt.f});
    EXPECT_TRUE(w);
    write_blocks(*w, samples, channels);
    EXPECT_TRUE(std::move(*w).finalize());
  }
  return path;
}

// Our own header parser and PCM reader see the format we wrote and the very samples.
void expect_our_reader_gives_back(const std::filesystem::path& path, OutputSampleFormat f, uint16_t channels,
                                  const std::vector<float>& samples) {
  const std::string what = path.filename().string();
  auto header = parser::parse_header_from_path(path.string());
  ASSERT_TRUE(header) << what << ": " << header.error().to_string();
  // The rate is fixed here, so this helper only suits files written at 22050 Hz.
  EXPECT_EQ(header->sample_rate, 22050u) << what;
  EXPECT_EQ(header->channels, channels) << what;
  EXPECT_EQ(header->bit_depth, bits_per_sample(f)) << what;
  EXPECT_EQ(header->encoding, is_float(f) ? audio_core::AudioEncoding::Float : audio_core::AudioEncoding::Pcm) << what;
  // total_samples counts frames, not the interleaved values of all channels.
  EXPECT_EQ(header->total_samples, samples.size() / channels) << what;
  auto reader = decoder::PcmFileReader::open(path.string(), *header);
  ASSERT_TRUE(reader) << what;
  // Room for 64 extra frames, so a reader that delivers too much shows up as a size difference
  // instead of being cut off at the expected length.
  std::vector<float> back(samples.size() + 64 * channels);
  size_t got = 0;
  for (;;) {
    // The reader counts in frames and the buffer in floats, hence the factor of channels in the
    // offset and length. A read of zero frames ends the loop.
    auto n = reader->read_frames(std::span<float>(back).subspan(
        got * channels, std::min<size_t>(4096 * channels, back.size() - got * channels)));
    ASSERT_TRUE(n) << what;
    if (*n == 0) break;
    got += *n;
  }
  back.resize(got * channels);
  // Exact float equality is fair only because exact_samples yields values that every format stores
  // without rounding.
  EXPECT_EQ(back, samples) << what;
}

TEST(WavWriter, EveryFormatReadsBackThroughOurReaderSoxAndFfprobe) {
  const size_t frames = 10001;  // odd, so 8- and 24-bit mono data need a pad byte
  struct Written {
    std::filesystem::path path;
    uint16_t channels;
    // Points into kFormats, which has static storage, so it stays valid after the loops that fill
    // the list.
    const Format* fmt;
    bool aiff;
  };
  std::vector<Written> files;
  for (bool aiff : {false, true}) {
    for (const auto& fmt : kFormats) {
      for (uint16_t channels : {uint16_t{1}, uint16_t{2}, uint16_t{6}}) {
        const auto samples = exact_samples(frames, channels);
        files.push_back({write_file(aiff, fmt, 22050, channels, samples), channels, &fmt, aiff});
        expect_our_reader_gives_back(files.back().path, fmt.f, channels, samples);
      }
    }
  }
  // ffprobe starts slowly: probe every file at once, three at a time, each into
  // a text file beside it.
  std::string list;
  for (const auto& f : files) list += quoted(f.path) + " ";
  // printf puts one path on each line, and xargs hands it to sh as $1, with the underscore filling
  // $0. run_tool returns only after the whole pipeline has ended, so every .probe file is complete
  // when the next loop reads it.
  run_tool("printf '%s\\n' " + list +
           "| xargs -P 3 -I{} sh -c 'ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,duration_ts "
           "-of default=nw=1 \"$1\" > \"$1.probe\"' _ {}");
  for (const auto& f : files) {
    const std::string what = f.path.filename().string();
    EXPECT_EQ(run_tool("soxi -r " + quoted(f.path)), "22050") << what;
    EXPECT_EQ(run_tool("soxi -c " + quoted(f.path)), std::to_string(f.channels)) << what;
    // soxi -s counts samples per channel, so the result is the frame count whatever the number of
    // channels.
    EXPECT_EQ(run_tool("soxi -s " + quoted(f.path)), std::to_string(frames)) << what;
    EXPECT_EQ(run_tool("soxi -b " + quoted(f.path)), std::to_string(bits_per_sample(f.fmt->f))) << what;
    std::ostringstream want;
    want << "codec_name=" << (f.aiff ? f.fmt->aiff_codec : f.fmt->wav_codec)
         << "\nsample_rate=22050\nchannels=" << f.channels << "\nduration_ts=" << frames << "\n";
    // Read straight from the file, so the final newline is still there and the expected text must
    // end with one. The fields stand in ffprobe's own order.
    const auto probe = testing_tools::read_file(f.path.string() + ".probe");
    EXPECT_EQ(std::string(probe.begin(), probe.end()), want.str()) << what;
  }
}

// sox decodes our 16- and 24-bit files to exactly the integers we meant.
TEST(WavWriter, IntegerRoundTripsAreBitExact) {
  for (bool aiff : {false, true}) {
    for (const auto& fmt : {kFormats[1], kFormats[2]}) {
      const int bits = bits_per_sample(fmt.f);
      std::vector<float> samples;
      // Each value is an integer code divided by full scale, 2^15 or 2^23, so it maps back without
      // rounding. The codes run from -29100 to 29003 and fit in 16 bits.
      for (int i = -300; i < 300; ++i) samples.push_back(static_cast<float>(i * 97) / std::ldexp(1.0f, bits - 1));
      samples.push_back(-1.0f);
      // The largest float below 1.0 scales to about 32767.998 at 16 bits, which would round past
      // the highest code, so it needs the clamp. With -1.0 it covers both ends and keeps the
      // sample count even for stereo.
      samples.push_back(std::nextafter(1.0f, 0.0f));
      const auto path = write_file(aiff, fmt, 48000, 2, samples);
      const auto raw = testing_tools::scratch_dir() / (path.filename().string() + ".raw");
      // -D switches off dither, which could alter the lowest bits. -L asks for little-endian
      // output, so the same expected bytes serve WAV and the big-endian AIFF.
      run_tool("sox -D " + quoted(path) + " -t raw -e signed-integer -b " + std::to_string(bits) + " -L " +
               quoted(raw));
      const auto got = testing_tools::read_file(raw);
      std::vector<uint8_t> want;
      encode_samples(samples, fmt.f, ByteOrder::Little, want);
      EXPECT_EQ(got, want) << path.filename();
    }
  }
}

}  // namespace
}  // namespace audio_core::encoder
