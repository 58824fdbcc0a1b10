#pragma once
// The header of an audio file held whole in memory, with the list of its WAV
// or AIFF chunks. WAV and AIFF/AIFF-C are walked here; compressed files go
// to the compressed prober over the same bytes (borrowed, not copied).
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <tl/expected.hpp>

#include "audio_kinds.h"
#include "parser/errors.h"
#include "parser/header.h"
#include "parser/metadata.h"

namespace audio_core::parser::compressed {

struct InMemoryHeader {
  AudioFileKind file_type = AudioFileKind::Wav;
  AudioEncoding encoding = AudioEncoding::Pcm;
  uint32_t sample_rate = 0;
  uint16_t bit_depth = 0;
  uint16_t channels = 0;
  double duration = 0.0;
  uint64_t total_samples = 0;
  uint64_t data_offset = 0;
  std::optional<uint64_t> loop_start_sample;
  std::optional<uint64_t> loop_end_sample;
  std::optional<uint32_t> channel_mask;
  std::optional<uint32_t> bit_rate;
  std::optional<AudioMetadata> metadata;
  std::vector<ChunkInfo> chunks;
  bool operator==(const InMemoryHeader&) const = default;
};

tl::expected<InMemoryHeader, AudioParseError> parse_header_from_bytes(std::span<const uint8_t> bytes);
tl::expected<InMemoryHeader, AudioParseError> probe_compressed_bytes(std::span<const uint8_t> bytes);

std::optional<ChunkInfo> first_data_chunk(const std::vector<ChunkInfo>& chunks);
uint64_t audio_data_offset(const InMemoryHeader& header);

}  // namespace audio_core::parser::compressed
