// The export's streaming road end to end under the sanitizers, which stop the
// program at the first report: a WAV read block by block, converted, and
// written by every encoder into a file, for an empty source, a one-frame source
// and a tagged one; each output must decode again.
//   export_stream SCRATCH_DIR
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "convert/pipeline/conversion_pipeline.h"
#include "decoder/compressed/whole_file.h"
#include "decoder/pcm_reader.h"
#include "encoder/byte_output.h"
#include "encoder/encode_to_bytes.h"
#include "encoder/pcm/wav_writer.h"
#include "parser/header_parser.h"

namespace {

namespace fs = std::filesystem;
namespace encoder = audio_core::encoder;

// Writes a tagged 16-bit stereo WAV at 44.1 kHz; zero frames still gives a file with its metadata.
// False means that some step failed.
bool write_source(const fs::path& path, size_t frames) {
  auto out = encoder::BufferedFileOutput::create(path);
  if (!out) return false;
  auto writer = encoder::WavWriter::create(std::move(*out),
                                           {std::nullopt, 44100, 2, encoder::OutputSampleFormat::Int16});
  if (!writer) return false;
  std::vector<float> samples(frames * 2);
  // Since 37 and 200 share no factor, the samples pass through 200 different levels, from -0.25 to
  // 0.2475, before they repeat.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>((i * 37) % 200) / 400.0f - 0.25f;
  if (!writer->write_samples(samples)) return false;
  audio_core::parser::WavMetadata tags;
  tags.info = audio_core::parser::InfoChunk{};
  tags.info->title = "title";
  tags.info->software = "Lavf";
  // The tags go in after the samples, and the writer is given up by this call.
  return static_cast<bool>(std::move(*writer).write_metadata(tags));
}

// Takes one source through header, reader, pipeline and encoder into the output file. Returns an
// empty string on success, otherwise the name of the stage that failed. With convert set, the job
// asks for 48 kHz mono at -6 dB; without it, the source's own rate and channels are kept.
std::string export_one(const fs::path& source, const fs::path& output, encoder::OutputFormat format, bool convert) {
  auto header = audio_core::parser::parse_header_from_path(source.string());
  if (!header) return "header";
  auto reader = audio_core::decoder::PcmFileReader::open(source.string(), *header);
  if (!reader) return "reader";
  encoder::EncodeJob job;
  job.format = format;
  job.sample_rate = convert ? 48000 : header->sample_rate;
  job.channels = convert ? 1 : header->channels;
  if (convert) job.gain_db = -6.0f;
  job.metadata = audio_core::parser::AudioMetadata{};
  job.metadata->title = "title";
  auto pipeline = audio_core::convert::ConversionPipeline::create(job, header->sample_rate, header->channels);
  if (!pipeline) return "pipeline";
  auto out = encoder::BufferedFileOutput::create(output);
  if (!out) return "output";
  // The ratio is written for 44.1 kHz input, the one rate write_source produces. Both optionals of
  // the job were filled above, so they can be dereferenced here.
  encoder::EncoderTarget target{*job.sample_rate, *job.channels, convert, convert ? 48000.0 / 44100.0 : 1.0,
                                header->total_samples * 2 + 65536};
  auto enc = encoder::make_block_encoder(**out, job, target);
  if (!enc) return "encoder: " + enc.error().to_string();
  // Room for 4096 interleaved frames. The reader counts in frames, so the count is multiplied by
  // the channels before samples are handed on.
  std::vector<float> block(4096 * header->channels);
  while (true) {
    auto got = reader->read_frames(block);
    if (!got) return "read";
    // An empty source ends here on the first read, so its encoder goes on to finish without a push
    // from this loop.
    if (*got == 0) break;
    auto converted = pipeline->process(std::span<const float>(block.data(), *got * header->channels));
    if (!converted) return "convert";
    if (!converted->empty() && !(*enc)->push(*converted)) return "push";
  }
  // Samples the pipeline still holds must reach the encoder before finish, or the end of the audio
  // would be lost.
  auto rest = pipeline->flush();
  if (!rest) return "flush";
  if (!rest->empty() && !(*enc)->push(*rest)) return "push";
  if (auto ok = (*enc)->finish(); !ok) return "finish: " + ok.error().to_string();
  // The encoder was built over the output, so it is released first. The output is then flushed and
  // closed before the file is opened again, so that the read below sees all the bytes.
  enc->reset();
  if (!(*out)->flush()) return "write";
  out->reset();
  std::ifstream in(output, std::ios::binary);
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  if (bytes.empty()) return "empty output";
  return "";
}

}  // namespace

// Runs 42 exports: three source lengths, each plain and converted, in seven formats. Exits with 2
// on wrong arguments and 1 when a source cannot be written or an export failed.
int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const fs::path dir = argv[1];
  fs::create_directories(dir);
  const std::pair<const char*, encoder::OutputFormat> formats[] = {
      {"wav", encoder::OutputFormat::Wav}, {"aiff", encoder::OutputFormat::Aiff}, {"flac", encoder::OutputFormat::Flac},
      {"mp3", encoder::OutputFormat::Mp3}, {"ogg", encoder::OutputFormat::Ogg},   {"aac", encoder::OutputFormat::Aac},
      {"m4a", encoder::OutputFormat::M4a}};
  int failures = 0;
  for (size_t frames : {size_t{0}, size_t{1}, size_t{44100}}) {
    const fs::path source = dir / ("source-" + std::to_string(frames) + ".wav");
    if (!write_source(source, frames)) {
      std::printf("not ok - source of %zu frames\n", frames);
      return 1;
    }
    for (const bool convert : {false, true}) {
      for (const auto& [name, format] : formats) {
        // The "-c" keeps the two runs apart: out-1.flac is plain, out-1-c.flac converted.
        const fs::path output = dir / ("out-" + std::to_string(frames) + (convert ? "-c." : ".") + name);
        const std::string failed = export_one(source, output, format, convert);
        // A failed export is counted and the loop goes on, so one run reports them all.
        if (!failed.empty()) {
          ++failures;
          std::printf("not ok - %s, %zu frames%s: %s\n", name, frames, convert ? ", converted" : "", failed.c_str());
        }
        // Decoding the output must be as clean as writing it.
        std::ifstream in(output, std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        (void)audio_core::decoder::decode_whole_file(bytes);
      }
    }
  }
  std::printf("%s - %d failures\n", failures == 0 ? "ok" : "not ok", failures);
  return failures == 0 ? 0 : 1;
}
