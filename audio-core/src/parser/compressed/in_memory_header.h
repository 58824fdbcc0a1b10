#pragma once
// The header of an audio file held whole in memory, with the list of its WAV
// or AIFF chunks. WAV and AIFF/AIFF-C are walked here; compressed files go
// to the compressed prober over the same bytes (borrowed, not copied).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "audio_kinds.h"
#include "parser/compressed/byte_window.h"
#include "parser/errors.h"
#include "parser/header.h"
#include "parser/metadata.h"
#include "support/io_error.h"

namespace audio_core::parser::compressed {

struct InMemoryHeader {
  AudioFileKind file_kind = AudioFileKind::Wav;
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
  std::optional<TrimPlan> trim;  // compressed streams: the prober's gapless trim
  bool operator==(const InMemoryHeader&) const = default;
};

tl::expected<InMemoryHeader, AudioParseError> parse_header_from_bytes(std::span<const uint8_t> bytes);
tl::expected<InMemoryHeader, AudioParseError> probe_compressed_bytes(std::span<const uint8_t> bytes);
tl::expected<InMemoryHeader, AudioParseError> probe_compressed_windows(ByteWindow& probe, ByteWindow& scan);

// The same header read from a file on disk without holding the file: only
// the chunk headers, the bodies of the chunks that carry facts (each up to
// 64 MiB) and the compressed prober's bounded reads are taken. The result is
// the one parse_header_from_bytes gives for the file's bytes. A failure is
// the file's read error or the header's parse error.
using FileParseError = std::variant<support::IoError, AudioParseError>;
tl::expected<InMemoryHeader, FileParseError> parse_header_from_file(const std::string& path);

std::optional<ChunkInfo> first_data_chunk(const std::vector<ChunkInfo>& chunks);
uint64_t audio_data_offset(const InMemoryHeader& header);

}  // namespace audio_core::parser::compressed
