#pragma once
// Everything an encoder or the streaming pipeline needs to know about one output
// file besides its samples.
#include <cstdint>
#include <optional>

#include "convert/pipeline/conversion_pipeline.h"
#include "convert/resample/resampler_kind.h"
#include "encoder/output_format.h"
#include "parser/aiff_chunks.h"
#include "parser/metadata.h"
#include "parser/wav_chunks.h"

namespace audio_core::encoder {

struct EncodeJob {
  std::optional<parser::WavMetadata> wav_metadata;    // the RIFF chunks of a WAV source
  std::optional<parser::AiffMetadata> aiff_metadata;  // the chunks of an AIFF source
  std::optional<parser::AudioMetadata> metadata;      // the source's tags as the common record
  std::optional<OutputFormat> source_format;          // Wav or Aiff when chunk metadata came from such a source
  OutputFormat format = OutputFormat::Wav;
  std::optional<OutputSampleFormat> sample_format;  // absent: 16-bit integers
  std::optional<uint32_t> sample_rate;              // absent: the source rate
  std::optional<uint16_t> channels;                 // absent: the source channel count
  std::optional<float> gain_db;                     // applied before anything else
  std::optional<uint32_t> bit_rate;                 // bit/s, lossy encoders only
  std::optional<uint8_t> flac_level;                // absent: 5
  convert::ResamplerKind resampler = convert::ResamplerKind::Fft;

  // The part of the job the conversion pipeline reads; implicit so a pipeline
  // is created straight from a job.
  operator convert::ConversionSettings() const { return {sample_rate, channels, gain_db, resampler}; }
};

}  // namespace audio_core::encoder
