#pragma once
// Carrying metadata across formats: conversions between the RIFF chunk set, the
// AIFF chunk set and the common tag record, and the rescaling of every sample
// position when an export changes the sample rate. Convert (or copy) first,
// then rescale the result.
#include "encoder/encode_job.h"
#include "parser/aiff_chunks.h"
#include "parser/metadata.h"
#include "parser/wav_chunks.h"

namespace audio_core::encoder {

// A position in frames at the old rate moved to the new one: p x ratio rounded
// half away from zero, saturated to the field's width (negative and NaN give 0).
uint64_t rescale_position_u64(uint64_t position, double ratio);
uint32_t rescale_position_u32(uint32_t position, double ratio);

// The job's tag record (or an empty one), with marker, loop and broadcast
// positions rescaled when `resampled` holds.
parser::AudioMetadata map_metadata_for_output(const EncodeJob& job, bool resampled, double ratio);

// Loop starts and ends, cue positions and sample offsets, the broadcast time reference.
void rescale_wav_metadata_positions(parser::WavMetadata& metadata, double ratio);
// Marker positions.
void rescale_aiff_marker_positions(parser::AiffMetadata& metadata, double ratio);

parser::WavMetadata aiff_metadata_to_wav(const parser::AiffMetadata& metadata);
parser::AiffMetadata wav_metadata_to_aiff(const parser::WavMetadata& metadata);
parser::WavMetadata audio_metadata_to_wav(const parser::AudioMetadata& metadata);
parser::AiffMetadata audio_metadata_to_aiff(const parser::AudioMetadata& metadata);

}  // namespace audio_core::encoder
