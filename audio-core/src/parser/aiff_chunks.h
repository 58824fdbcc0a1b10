#pragma once
// The metadata chunks of an AIFF or AIFF-C file (texts, markers, instrument,
// ID3, others kept whole), read from the bytes of a whole file.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "parser/errors.h"
#include "parser/metadata.h"
#include "parser/wav_chunks.h"

namespace audio_core::parser {

struct AiffTexts {
  std::optional<std::string> name;       // NAME
  std::optional<std::string> author;     // AUTH
  std::optional<std::string> copyright;  // "(c) "
  std::vector<std::string> annotations;  // ANNO, file order
  bool operator==(const AiffTexts&) const = default;
};

struct AiffMarker {
  int16_t id = 0;
  uint32_t position = 0;  // sample frames
  std::string name;
  bool operator==(const AiffMarker&) const = default;
};

struct AiffLoop {
  uint16_t play_mode = 0;  // 1 forward, 2 forward-backward
  int16_t begin_marker = 0;
  int16_t end_marker = 0;
  bool operator==(const AiffLoop&) const = default;
};

struct AiffInstrument {
  uint8_t base_note = 0;
  int8_t detune = 0;
  uint8_t low_note = 0;
  uint8_t high_note = 0;
  uint8_t low_velocity = 0;
  uint8_t high_velocity = 0;
  int16_t gain = 0;
  std::optional<AiffLoop> sustain_loop;  // absent when its play mode is 0
  std::optional<AiffLoop> release_loop;
  bool operator==(const AiffInstrument&) const = default;
};

struct AiffMetadata {
  std::optional<AiffTexts> texts;
  std::optional<std::vector<AiffMarker>> markers;
  std::optional<AiffInstrument> instrument;
  std::optional<std::vector<uint8_t>> id3;
  std::vector<RawChunk> unknown_chunks;
  bool operator==(const AiffMetadata&) const = default;
};

tl::expected<AiffMetadata, AudioParseError> read_aiff_metadata(std::span<const uint8_t> file);
std::optional<AiffMetadata> read_flac_aiff_chunks(std::span<const uint8_t> file);
// One AIFF chunk from a FLAC "aiff" APPLICATION block (after the application id).
bool apply_flac_aiff_chunk(std::span<const uint8_t> payload, AiffMetadata& into);

// The common record of an AIFF file's chunks; ID3 values win over AIFF texts.
AudioMetadata aiff_metadata_to_audio_metadata(const AiffMetadata& aiff);

}  // namespace audio_core::parser
