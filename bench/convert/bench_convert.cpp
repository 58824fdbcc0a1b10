// Converts a 10-minute 44.1 kHz stereo 24-bit WAV to 48 kHz 16-bit WAV through
// the streaming pipeline and the WAV writer, single-threaded, and times
// `sox --single-threaded in.wav -b 16 out.wav rate -v 48000` on the same file.
// Prints both times and their ratio (ours / sox; at most 1 is the goal).
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "convert/pipeline/conversion_pipeline.h"
#include "decoder/pcm_reader.h"
#include "encoder/byte_output.h"
#include "encoder/encode_job.h"
#include "encoder/pcm/wav_writer.h"
#include "parser/header_parser.h"

namespace fs = std::filesystem;
using audio_core::convert::ConversionPipeline;
using namespace audio_core::encoder;

namespace {

// Generates one synthetic WAV file, then converts it twice from disk, first in-process and then
// through a sox command, each timed by the same wall-clock helper. The in-process path pulls
// blocks from the reader, pushes them through the pipeline and hands the results to the writer,
// with a flush before the writer is finalized. Failures travel back as plain bools, and a ratio is
// printed only when both conversions succeed.
constexpr uint32_t kSourceRate = 44100;
constexpr uint32_t kTargetRate = 48000;
constexpr uint16_t kChannels = 2;
constexpr size_t kSeconds = 600;

// The source: a sweep-like tone with some noise, written by our own WAV writer.
bool write_source(const fs::path& path) {
  auto out = BufferedFileOutput::create(path);
  if (!out) return false;
  auto w = WavWriter::create(std::move(*out), {std::nullopt, kSourceRate, kChannels, OutputSampleFormat::Int24});
  if (!w) return false;
  std::vector<float> block(65536 * kChannels);
  uint32_t noise = 1;
  double phase = 0.0;
  const size_t total = kSeconds * kSourceRate;
  // 26,460,000 frames in blocks of 65,536 make 403 full blocks and a last one of 48,992, so the
  // span written below must be sized by n, not by the buffer.
  for (size_t done = 0; done < total;) {
    const size_t n = std::min<size_t>(65536, total - done);
    for (size_t i = 0; i < n; ++i) {
      // The frequency climbs from 200 Hz to just under 5,200 Hz and starts over each second; half
      // a second in it is 2,700 Hz. Summing the phase keeps the waveform continuous across those
      // jumps.
      phase += 2 * 3.141592653589793 * (200.0 + 5000.0 * static_cast<double>((done + i) % kSourceRate) / kSourceRate) /
               kSourceRate;
      // Unsigned wraparound is intended, and the fixed seed gives the same samples on every run.
      noise = noise * 1664525u + 1013904223u;
      // The top 24 bits scale to 0 up to just under 0.01, so v stays within about -0.5 to 0.51 and
      // never reaches full scale.
      const float v = static_cast<float>(0.5 * std::sin(phase)) + static_cast<float>(noise >> 8) / 16777216.0f * 0.01f;
      block[i * 2] = v;
      block[i * 2 + 1] = -v;
    }
    if (!w->write_samples(std::span<const float>(block.data(), n * kChannels))) return false;
    done += n;
  }
  return static_cast<bool>(std::move(*w).finalize());
}

// Ours: the export's road for WAV output, read through our PCM reader in
// blocks of the resampler's chunk, converted, written.
bool convert_ours(const fs::path& in_path, const fs::path& out_path) {
  auto header = audio_core::parser::parse_header_from_path(in_path.string());
  if (!header) return false;
  auto reader = audio_core::decoder::PcmFileReader::open(in_path.string(), *header);
  if (!reader) return false;
  EncodeJob job;
  job.sample_rate = kTargetRate;
  job.channels = kChannels;
  auto pipeline = ConversionPipeline::create(job, header->sample_rate, header->channels);
  if (!pipeline) return false;
  auto out = BufferedFileOutput::create(out_path);
  if (!out) return false;
  auto w = WavWriter::create(std::move(*out), {std::nullopt, kTargetRate, kChannels, OutputSampleFormat::Int16});
  if (!w) return false;
  const size_t frames = pipeline->input_chunk_frames().value_or(65536);
  std::vector<float> samples(frames * header->channels);
  for (;;) {
    auto got = reader->read_frames(samples);
    if (!got) return false;
    if (*got == 0) break;
    // Only the frames just read are passed on; after a short read the rest of the buffer still
    // holds older samples.
    auto block = pipeline->process(std::span<const float>(samples.data(), *got * header->channels));
    if (!block || !w->write_samples(*block)) return false;
  }
  // Must follow the last process call and precede finalize, or the frames the pipeline still holds
  // would be missing from the end.
  auto tail = pipeline->flush();
  if (!tail || !w->write_samples(*tail)) return false;
  return static_cast<bool>(std::move(*w).finalize());
}

template <class F>
double seconds(F&& f, bool& ok) {
  const auto start = std::chrono::steady_clock::now();
  ok = f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / ("tarn2-bench-convert-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path source = dir / "in.wav";
  int status = 0;
  if (!write_source(source)) {
    std::fprintf(stderr, "could not write the source file\n");
    status = 1;
  } else {
    bool ours_ok = false;
    bool sox_ok = false;
    const double ours = seconds([&] { return convert_ours(source, dir / "ours.wav"); }, ours_ok);
    const std::string command = "sox --single-threaded '" + source.string() + "' -b 16 '" + (dir / "sox.wav").string() +
                                "' rate -v 48000";
    // This time also covers starting the shell and sox; a missing sox gives a nonzero status and
    // counts as failed.
    const double sox = seconds([&] { return std::system(command.c_str()) == 0; }, sox_ok);
    if (!ours_ok || !sox_ok) {
      std::fprintf(stderr, "conversion failed (ours %d, sox %d)\n", ours_ok, sox_ok);
      status = 1;
    } else {
      std::printf("convert 10 min 44.1k/24 stereo -> 48k/16 WAV: ours %.3f s, sox rate -v %.3f s, ratio %.3f\n", ours,
                  sox, ours / sox);
    }
  }
  // Errors above set status instead of returning, so the directory is removed on those paths too.
  fs::remove_all(dir);
  return status;
}
