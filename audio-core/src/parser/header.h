#pragma once
// The parsed header of an audio file on disk, its JSON form (every key always
// present, absent values as null), the coarse file kind, and one chunk of a
// WAV or AIFF chunk list.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "audio_kinds.h"
#include "parser/metadata.h"
#include "support/json_codec.h"

namespace audio_core::parser {

struct AudioHeader {
  std::string file_type;  // "wav", "aiff", "aifc", "flac", "mp3", "aac", "m4a", "ogg"
  uint32_t sample_rate = 0;
  uint16_t bit_depth = 0;
  uint16_t channels = 0;
  double duration = 0.0;  // seconds
  std::string encoding;   // "pcm", "float", "flac", "mp3", "aac", "vorbis"
  uint64_t total_samples = 0;  // frames
  uint64_t data_offset = 0;
  std::optional<uint64_t> loop_start_sample;
  std::optional<uint64_t> loop_end_sample;  // present exactly when the start is
  std::optional<uint32_t> channel_mask;
  std::optional<AudioMetadata> metadata;
  uint64_t file_size = 0;
  uint64_t modified_at = 0;  // whole seconds since 1970; 0 before 1970 or unknown
  std::optional<uint32_t> bit_rate;  // kbit/s
  bool little_endian = true;
  bool operator==(const AudioHeader&) const = default;
};

using ::audio_core::AudioFileKind;
using ::audio_core::file_kind_from_extension;
using ::audio_core::file_kind_text;

// The compact JSON text of the header.
std::string header_to_json(const AudioHeader& header);

struct ChunkInfo {
  std::string id;  // identifier bytes as text (invalid UTF-8 replaced)
  uint64_t offset = 0;  // position of the chunk's 8-byte header
  uint64_t size = 0;    // size field as stored
  bool operator==(const ChunkInfo&) const = default;
};

}  // namespace audio_core::parser

namespace support {

template <>
struct RecordTraits<audio_core::parser::AudioHeader> {
  using R = audio_core::parser::AudioHeader;
  static constexpr std::string_view name = "AudioHeader";
  static inline const auto fields = std::make_tuple(
      required("fileType", &R::file_type), required("sampleRate", &R::sample_rate),
      required("bitDepth", &R::bit_depth), required("channels", &R::channels), required("duration", &R::duration),
      required("encoding", &R::encoding), required("totalSamples", &R::total_samples),
      required("dataOffset", &R::data_offset), optional("loopStartSample", &R::loop_start_sample),
      optional("loopEndSample", &R::loop_end_sample), optional("channelMask", &R::channel_mask),
      optional("metadata", &R::metadata), required("fileSize", &R::file_size),
      required("modifiedAt", &R::modified_at), optional("bitRate", &R::bit_rate),
      required("littleEndian", &R::little_endian));
};

template <>
struct RecordTraits<audio_core::parser::ChunkInfo> {
  using R = audio_core::parser::ChunkInfo;
  static constexpr std::string_view name = "ChunkInfo";
  static inline const auto fields =
      std::make_tuple(required("id", &R::id), required("offset", &R::offset), required("size", &R::size));
};

}  // namespace support
