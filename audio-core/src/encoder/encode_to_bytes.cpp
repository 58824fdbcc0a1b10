/*
 * Encodes a whole buffer of interleaved samples into the bytes of one output file. The target
 * rate, channels and length are worked out first, because the encoder is built with them and with
 * the mapped metadata before it sees a sample. Samples then go to it in blocks, through the
 * conversion pipeline only when rate, channels or gain call for it. Finishing the encoder
 * completes the bytes in the memory output, which are then moved out to the caller.
 */
#include "encoder/encode_to_bytes.h"

#include <cerrno>
#include <cmath>
#include <new>
#include <string>

#include "convert/pipeline/conversion_pipeline.h"
#include "encoder/aac/aac_encoder.h"
#include "encoder/flac/flac_encoder.h"
#include "encoder/flac/flac_metadata.h"
#include "encoder/m4a/m4a_writer.h"
#include "encoder/metadata_mapping.h"
#include "encoder/mp3/mp3_encoder.h"
#include "encoder/ogg/vorbis_encoder.h"
#include "encoder/pcm/aiff_writer.h"
#include "encoder/pcm/wav_writer.h"

namespace audio_core::encoder {
namespace {

using convert::ConvertError;
using convert::EncodeError;

// Input frames handed on per step when no resampler sets the block size.
constexpr size_t kBlockFrames = 65536;

// The WAV and AIFF arms: the streaming writers, finished with the metadata.
class WavBlockEncoder final : public BlockEncoder {
 public:
  WavBlockEncoder(WavWriter writer, parser::WavMetadata metadata)
      : writer_(std::move(writer)), metadata_(std::move(metadata)) {}
  tl::expected<void, EncodeError> push(std::span<const float> samples) override {
    return writer_.write_samples(samples);
  }
  // Writing the metadata consumes the writer and hands back its output, which is still needed for
  // the final flush. No samples can be pushed after this.
  tl::expected<void, EncodeError> finish() override {
    auto out = std::move(writer_).write_metadata(metadata_);
    if (!out) return tl::unexpected(out.error());
    return encode_io((*out)->flush());
  }

 private:
  WavWriter writer_;
  parser::WavMetadata metadata_;
};

class AiffBlockEncoder final : public BlockEncoder {
 public:
  AiffBlockEncoder(AiffWriter writer, parser::AiffMetadata metadata)
      : writer_(std::move(writer)), metadata_(std::move(metadata)) {}
  tl::expected<void, EncodeError> push(std::span<const float> samples) override {
    return writer_.write_samples(samples);
  }
  // As with WAV, finalizing uses up the writer and returns the output to flush.
  tl::expected<void, EncodeError> finish() override {
    auto out = std::move(writer_).finalize(metadata_);
    if (!out) return tl::unexpected(out.error());
    return encode_io((*out)->flush());
  }

 private:
  AiffWriter writer_;
  parser::AiffMetadata metadata_;
};

// Picks the richest source for the chunks: a WAV source's own chunks are copied, an AIFF source's
// are translated, and otherwise they are built from the common tag record. Both the source format
// and the matching chunk record must be present for the first two.
parser::WavMetadata wav_chunks_for_output(const EncodeJob& job, const EncoderTarget& t) {
  parser::WavMetadata wav;
  if (job.source_format == OutputFormat::Wav && job.wav_metadata) {
    wav = *job.wav_metadata;
  } else if (job.source_format == OutputFormat::Aiff && job.aiff_metadata) {
    wav = aiff_metadata_to_wav(*job.aiff_metadata);
  } else {
    // The mapping is given the ratio itself, so this path returns before the rescaling below;
    // falling through would apply the ratio twice.
    return audio_metadata_to_wav(map_metadata_for_output(job, t.resampled, t.ratio));
  }
  // Positions in the source's chunks count source frames. From 48000 to 96000 Hz the ratio is 2,
  // so a marker at frame 1000 belongs at frame 2000.
  if (t.resampled) rescale_wav_metadata_positions(wav, t.ratio);
  return wav;
}

// The mirror of the WAV choice: AIFF chunks are kept, WAV chunks are translated, and the common
// record is the fallback. Here too, only the first two paths reach the rescaling.
parser::AiffMetadata aiff_chunks_for_output(const EncodeJob& job, const EncoderTarget& t) {
  parser::AiffMetadata aiff;
  if (job.source_format == OutputFormat::Aiff && job.aiff_metadata) {
    aiff = *job.aiff_metadata;
  } else if (job.source_format == OutputFormat::Wav && job.wav_metadata) {
    aiff = wav_metadata_to_aiff(*job.wav_metadata);
  } else {
    return audio_metadata_to_aiff(map_metadata_for_output(job, t.resampled, t.ratio));
  }
  if (t.resampled) rescale_aiff_marker_positions(aiff, t.ratio);
  return aiff;
}

tl::expected<std::unique_ptr<BlockEncoder>, EncodeError> make_flac(SeekableOutput& out, const EncodeJob& job,
                                                                   const EncoderTarget& t) {
  const auto format = sample_format_or_default(job.sample_format);
  FlacEncoderConfig config;
  config.sample_rate = t.sample_rate;
  config.channels = t.channels;
  // Both 24-bit and 32-bit integer requests are stored with 24 bits; every other sample format
  // becomes 16 bits.
  config.bits_per_sample = format == OutputSampleFormat::Int24 || format == OutputSampleFormat::Int32 ? uint16_t{24}
                                                                                                      : uint16_t{16};
  config.compression_level = job.flac_level.value_or(5);
  // Source chunks travel as extra payloads beside the mapped tags. They stay empty unless the
  // source was WAV or AIFF with its chunks at hand.
  std::vector<std::vector<uint8_t>> payloads;
  if (job.source_format == OutputFormat::Wav && job.wav_metadata) {
    // A copy, since rescaling edits the positions in place and the job is read-only here.
    auto wav = *job.wav_metadata;
    if (t.resampled) rescale_wav_metadata_positions(wav, t.ratio);
    payloads = flac_riff_payloads(wav);
  } else if (job.source_format == OutputFormat::Aiff && job.aiff_metadata) {
    auto aiff = *job.aiff_metadata;
    if (t.resampled) rescale_aiff_marker_positions(aiff, t.ratio);
    payloads = flac_aiff_payloads(aiff);
  }
  auto enc = FlacEncoder::open(out, config, map_metadata_for_output(job, t.resampled, t.ratio), std::move(payloads));
  if (!enc) return tl::unexpected(enc.error());
  return std::unique_ptr<BlockEncoder>(std::move(*enc));
}

tl::expected<std::unique_ptr<BlockEncoder>, EncodeError> make_wav(SeekableOutput& out, const EncodeJob& job,
                                                                  const EncoderTarget& t) {
  // The writer insists on owning its output, so it gets a thin forwarding wrapper and the caller's
  // output survives it. The absent job format falls back through the shared default.
  auto writer = WavWriter::create(std::make_unique<BorrowedOutput>(out), {std::nullopt, t.sample_rate, t.channels,
                                                                          sample_format_or_default(job.sample_format)});
  if (!writer) return tl::unexpected(writer.error());
  return std::unique_ptr<BlockEncoder>(
      std::make_unique<WavBlockEncoder>(std::move(*writer), wav_chunks_for_output(job, t)));
}

tl::expected<std::unique_ptr<BlockEncoder>, EncodeError> make_aiff(SeekableOutput& out, const EncodeJob& job,
                                                                   const EncoderTarget& t) {
  auto writer = AiffWriter::create(std::make_unique<BorrowedOutput>(out), t.sample_rate, t.channels,
                                   sample_format_or_default(job.sample_format));
  if (!writer) return tl::unexpected(writer.error());
  return std::unique_ptr<BlockEncoder>(
      std::make_unique<AiffBlockEncoder>(std::move(*writer), aiff_chunks_for_output(job, t)));
}

// Hands `frames` frames of `samples` on in blocks; whole frames only.
tl::expected<void, ConvertError> push_direct(BlockEncoder& enc, std::span<const float> samples, size_t channels) {
  // The block is counted in values, not frames: stereo gives 131072, so 300000 values go out as
  // 131072, 131072 and 37856. The channel count must not be zero, or the loop would never advance.
  const size_t block = kBlockFrames * channels;
  for (size_t at = 0; at < samples.size(); at += block) {
    const auto part = samples.subspan(at, std::min(block, samples.size() - at));
    if (auto ok = enc.push(part); !ok) return tl::unexpected(ConvertError::from_encode(ok.error()));
  }
  return {};
}

// Feeds the source through the pipeline block by block and passes on whatever comes out. The first
// failure, from either the pipeline or the encoder, ends the run.
tl::expected<void, ConvertError> push_converted(BlockEncoder& enc, std::span<const float> samples, uint32_t source_rate,
                                                uint16_t source_channels, const EncodeJob& job) {
  // The pipeline keeps its job: give it only what it reads, not the metadata.
  EncodeJob conversion;
  conversion.sample_rate = job.sample_rate;
  conversion.channels = job.channels;
  conversion.gain_db = job.gain_db;
  conversion.resampler = job.resampler;
  auto pipeline = convert::ConversionPipeline::create(std::move(conversion), source_rate, source_channels);
  if (!pipeline) return tl::unexpected(pipeline.error());
  // A resampler may dictate how many frames it takes per step; without one the default block
  // applies. Multiplying by the source's channels, not the target's, is needed because the input
  // is still unconverted.
  const size_t block = pipeline->input_chunk_frames().value_or(kBlockFrames) * source_channels;
  // A step may yield no output, and the encoder is then not called at all.
  const auto hand_on = [&](std::span<const float> out) -> tl::expected<void, ConvertError> {
    if (out.empty()) return {};
    if (auto ok = enc.push(out); !ok) return tl::unexpected(ConvertError::from_encode(ok.error()));
    return {};
  };
  for (size_t at = 0; at < samples.size(); at += block) {
    auto out = pipeline->convert(samples.subspan(at, std::min(block, samples.size() - at)));
    if (!out) return tl::unexpected(out.error());
    if (auto ok = hand_on(*out); !ok) return ok;
  }
  // Frames the pipeline still holds after the last block come out here; without this step the end
  // of the audio would be missing.
  auto tail = pipeline->flush();
  if (!tail) return tl::unexpected(tail.error());
  return hand_on(*tail);
}

tl::expected<std::unique_ptr<BlockEncoder>, EncodeError> make_mp3(SeekableOutput& out, const EncodeJob& job,
                                                                  const EncoderTarget& t) {
  auto enc = Mp3Encoder::create({t.sample_rate, t.channels, job.bit_rate.value_or(192000), 2});
  if (!enc) return tl::unexpected(enc.error());
  return make_mp3_block_encoder(out, std::move(*enc), map_metadata_for_output(job, t.resampled, t.ratio));
}

tl::expected<std::unique_ptr<BlockEncoder>, EncodeError> make_ogg(SeekableOutput& out, const EncodeJob& job,
                                                                  const EncoderTarget& t) {
  auto enc = VorbisEncoder::open(out, t.sample_rate, t.channels, map_metadata_for_output(job, t.resampled, t.ratio),
                                 job.bit_rate);
  if (!enc) return tl::unexpected(enc.error());
  return std::unique_ptr<BlockEncoder>(std::move(*enc));
}

tl::expected<std::unique_ptr<BlockEncoder>, EncodeError> make_adts(SeekableOutput& out, const EncodeJob& job,
                                                                   const EncoderTarget& t) {
  return open_adts_block_encoder(out, t.sample_rate, t.channels, job.bit_rate.value_or(128000),
                                 map_metadata_for_output(job, t.resampled, t.ratio));
}

tl::expected<std::unique_ptr<BlockEncoder>, EncodeError> make_m4a(SeekableOutput& out, const EncodeJob& job,
                                                                  const EncoderTarget& t) {
  // Unlike the other encoders, this one is also told the expected number of output frames in
  // advance.
  return open_m4a_block_encoder(out, t.sample_rate, t.channels, job.bit_rate.value_or(128000),
                                map_metadata_for_output(job, t.resampled, t.ratio), t.frames);
}

}  // namespace

tl::expected<std::unique_ptr<BlockEncoder>, EncodeError> make_block_encoder(SeekableOutput& out, const EncodeJob& job,
                                                                            const EncoderTarget& target) {
  switch (job.format) {
    case OutputFormat::Flac: return make_flac(out, job, target);
    case OutputFormat::Mp3: return make_mp3(out, job, target);
    case OutputFormat::Ogg: return make_ogg(out, job, target);
    case OutputFormat::Aac: return make_adts(out, job, target);
    case OutputFormat::M4a: return make_m4a(out, job, target);
    case OutputFormat::Wav: return make_wav(out, job, target);
    case OutputFormat::Aiff: return make_aiff(out, job, target);
  }
  // Reached only when the format holds a value outside the listed ones; it becomes an error that
  // shows the number.
  return tl::unexpected(
      EncodeError::unsupported_format("出力フォーマット " + std::to_string(static_cast<int>(job.format))));
}

namespace {

tl::expected<std::vector<uint8_t>, ConvertError> encode_whole(std::span<const float> samples, uint32_t source_rate,
                                                              uint16_t source_channels, EncodeJob job) {
  EncoderTarget target;
  target.sample_rate = job.sample_rate.value_or(source_rate);
  target.channels = job.channels.value_or(source_channels);
  // The range of 1 to 8 channels is checked only when the count changes. An unchanged count goes
  // on to the encoder as it is.
  if (target.channels != source_channels) {
    if (source_channels < 1 || source_channels > 8)
      return tl::unexpected(
          ConvertError::invalid_parameter("サポートされていない入力チャンネル数: " + std::to_string(source_channels)));
    if (target.channels < 1 || target.channels > 8)
      return tl::unexpected(
          ConvertError::invalid_parameter("サポートされていない出力チャンネル数: " + std::to_string(target.channels)));
  }
  target.resampled = target.sample_rate != source_rate;
  // A source rate of zero would divide by zero, so the ratio then keeps its default.
  if (target.resampled && source_rate != 0)
    target.ratio = static_cast<double>(target.sample_rate) / static_cast<double>(source_rate);

  // The length in output frames: 88200 stereo values are 44100 frames, and from 44100 to 48000 Hz
  // that makes 48000. Rounding goes to the nearest frame.
  if (source_channels > 0)
    target.frames = static_cast<uint64_t>(
        std::llround(static_cast<double>(samples.size() / source_channels) * target.ratio));
  // Declared before the encoder, which writes into it by reference, so it is destroyed after the
  // encoder on every early return.
  MemoryOutput out;
  auto encoder = make_block_encoder(out, job, target);
  if (!encoder) return tl::unexpected(ConvertError::from_encode(encoder.error()));
  // The metadata now lives in the encoder; drop the job's copy early.
  job.wav_metadata.reset();
  job.aiff_metadata.reset();
  job.metadata.reset();

  // Gain alone is enough to need the pipeline, even at the same rate and channel count, because
  // the direct path hands samples on untouched.
  const bool convert = target.resampled || target.channels != source_channels || job.gain_db.has_value();
  auto fed = convert ? push_converted(**encoder, samples, source_rate, source_channels, job)
                     : push_direct(**encoder, samples, source_channels == 0 ? 1 : source_channels);
  if (!fed) return tl::unexpected(fed.error());
  if (auto done = (*encoder)->finish(); !done) return tl::unexpected(ConvertError::from_encode(done.error()));
  // The encoder refers to the output, so it is destroyed before the bytes are moved away.
  encoder->reset();
  return out.take();
}

}  // namespace

tl::expected<std::vector<uint8_t>, ConvertError> encode_to_bytes(std::span<const float> samples, uint32_t source_rate,
                                                                 uint16_t source_channels, EncodeJob job) {
  // The whole output is held in memory; running out of it fails this file only.
  try {
    return encode_whole(samples, source_rate, source_channels, std::move(job));
  } catch (const std::bad_alloc&) {
    // Reported as an I/O error with ENOMEM, so callers handle it like any other encoding failure.
    return tl::unexpected(ConvertError::from_encode(EncodeError::io_error(support::IoError::from_errno(ENOMEM))));
  }
}

}  // namespace audio_core::encoder
