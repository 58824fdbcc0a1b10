#pragma once
// The metadata chunks of a RIFF/WAVE file, kept close to their file form so a
// converted file can carry them again, and read from the bytes of a whole file.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "parser/errors.h"
#include "parser/metadata.h"

namespace audio_core::parser {

struct InfoChunk {
  std::optional<std::string> title;                        // INAM
  std::optional<std::string> artist;                       // IART
  std::optional<std::string> copyright;                    // ICOP
  std::optional<std::string> comment;                      // ICMT
  std::optional<std::string> creation_date;                // ICRD
  std::optional<std::string> genre;                        // IGNR
  std::optional<std::string> software;                     // ISFT
  std::vector<std::pair<std::string, std::string>> extra;  // other identifiers, file order
  bool operator==(const InfoChunk&) const = default;
};

struct SampleLoop {
  uint64_t start = 0;
  uint64_t end = 0;
  uint32_t loop_type = 0;  // 0 forward, 1 alternating, 2 backward
  bool operator==(const SampleLoop&) const = default;
};

struct SampleChunk {
  uint32_t manufacturer = 0;
  uint32_t product = 0;
  uint32_t sample_period = 0;
  uint32_t midi_unity_note = 0;
  uint32_t midi_pitch_fraction = 0;
  uint32_t smpte_format = 0;
  uint32_t smpte_offset = 0;
  std::vector<SampleLoop> loops;
  std::vector<uint8_t> sampler_data;
  bool operator==(const SampleChunk&) const = default;
};

struct InstChunk {
  uint8_t unshifted_note = 0;
  int8_t fine_tune = 0;
  int8_t gain = 0;
  uint8_t low_note = 0;
  uint8_t high_note = 0;
  uint8_t low_velocity = 0;
  uint8_t high_velocity = 0;
  bool operator==(const InstChunk&) const = default;
};

struct CuePoint {
  uint32_t id = 0;
  uint32_t position = 0;
  std::array<uint8_t, 4> data_chunk_id{};
  uint32_t chunk_start = 0;
  uint32_t block_start = 0;
  uint32_t sample_offset = 0;
  bool operator==(const CuePoint&) const = default;
};

struct AdtlText {
  uint32_t cue_id = 0;
  std::string text;
  bool operator==(const AdtlText&) const = default;
};

struct AdtlChunk {
  std::vector<AdtlText> labels;  // "labl"
  std::vector<AdtlText> notes;   // "ltxt"
  bool operator==(const AdtlChunk&) const = default;
};

struct BextChunk {
  std::string description;
  std::string originator;
  std::string originator_reference;
  std::string date;
  std::string time;
  std::array<uint8_t, 64> umid{};
  std::string coding_history;
  uint64_t time_reference = 0;
  // Hundredths of LUFS, LU or dBTP; version 2 and later only.
  std::optional<int16_t> loudness_value;
  std::optional<int16_t> loudness_range;
  std::optional<int16_t> max_true_peak_level;
  std::optional<int16_t> max_momentary_loudness;
  std::optional<int16_t> max_short_term_loudness;
  uint16_t version = 0;
  bool operator==(const BextChunk&) const = default;
};

struct RawChunk {
  std::array<uint8_t, 4> id{};
  std::vector<uint8_t> body;  // without header and pad byte
  bool operator==(const RawChunk&) const = default;
};

struct WavMetadata {
  std::optional<InfoChunk> info;
  std::optional<SampleChunk> sample;
  std::optional<InstChunk> instrument;
  std::optional<std::vector<CuePoint>> cue_points;
  std::optional<AdtlChunk> adtl;
  std::optional<BextChunk> bext;
  std::optional<std::string> ixml;
  std::optional<std::vector<uint8_t>> id3;
  std::vector<RawChunk> unknown_chunks;
  bool operator==(const WavMetadata&) const = default;
};

tl::expected<WavMetadata, AudioParseError> read_wav_metadata(std::span<const uint8_t> file);
std::optional<WavMetadata> read_flac_riff_chunks(std::span<const uint8_t> file);
// One RIFF chunk from a FLAC "riff" APPLICATION block (after the application id).
bool apply_flac_riff_chunk(std::span<const uint8_t> payload, WavMetadata& into);

// The texts of a LIST/INFO payload (the bytes after the 8-byte chunk header),
// as the header parser reads them; absent when none was stored.
std::optional<AudioMetadata> read_list_info(std::span<const uint8_t> payload);

// The common record of a WAV file's chunks. The ID3 chunk is not used here.
AudioMetadata wav_metadata_to_audio_metadata(const WavMetadata& wav);

}  // namespace audio_core::parser
