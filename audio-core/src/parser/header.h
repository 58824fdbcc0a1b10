#pragma once
// The parsed header of an audio file on disk, its JSON form (every key always
// present, absent values as null), the coarse file kind, and one chunk of a
// WAV or AIFF chunk list.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "audio_kinds.h"
#include "parser/compressed/trim_plan.h"
#include "parser/metadata.h"
#include "support/json_codec.h"

namespace audio_core::parser {

struct AudioHeader {
  AudioFileType file_type = AudioFileType::Wav;
  uint32_t sample_rate = 0;
  uint16_t bit_depth = 0;
  uint16_t channels = 0;
  double duration = 0.0;  // seconds
  AudioEncoding encoding = AudioEncoding::Pcm;
  uint64_t total_samples = 0;  // frames
  uint64_t data_offset = 0;
  std::optional<uint64_t> loop_start_sample;
  std::optional<uint64_t> loop_end_sample;  // present exactly when the start is
  std::optional<uint32_t> channel_mask;
  std::optional<AudioMetadata> metadata;
  uint64_t file_size = 0;
  uint64_t modified_at = 0;          // whole seconds since 1970; 0 before 1970 or unknown
  std::optional<uint32_t> bit_rate;  // kbit/s
  bool little_endian = true;
  // A compressed stream's gapless trim, worked out once by the prober and used
  // by every reader of the file; none for PCM and for a header rebuilt from its
  // JSON form (which does not carry it), whose reader then works it out itself.
  std::optional<compressed::TrimPlan> trim;
  bool operator==(const AudioHeader&) const = default;
};

// The highest sample rate a header may declare. The fastest real recorders
// (ultrasound research, instrumentation) sample at a few MHz; a rate above
// this is a damaged or hostile header, and every reader refuses it as an
// invalid header rather than let it size a buffer or a loop.
inline constexpr uint32_t kMaxSampleRate = 10'000'000;

// The invalid-header text for a declared rate above kMaxSampleRate, or none.
std::optional<std::string> sample_rate_refusal(uint32_t sample_rate);

using ::audio_core::AudioEncoding;
using ::audio_core::AudioFileKind;
using ::audio_core::AudioFileType;
using ::audio_core::file_kind_from_extension;
using ::audio_core::file_kind_text;

// The compact JSON text of the header.
std::string header_to_json(const AudioHeader& header);

struct ChunkInfo {
  std::string id;       // identifier bytes as text (invalid UTF-8 replaced)
  uint64_t offset = 0;  // position of the chunk's 8-byte header
  uint64_t size = 0;    // size field as stored
  bool operator==(const ChunkInfo&) const = default;
};

}  // namespace audio_core::parser

namespace support {

struct AudioFileTypeValues {
  static constexpr std::string_view name = "AudioFileType";
  static constexpr std::array<std::pair<audio_core::AudioFileType, std::string_view>, 8> values{{
      {audio_core::AudioFileType::Wav, "wav"},
      {audio_core::AudioFileType::Aiff, "aiff"},
      {audio_core::AudioFileType::Aifc, "aifc"},
      {audio_core::AudioFileType::Flac, "flac"},
      {audio_core::AudioFileType::Mp3, "mp3"},
      {audio_core::AudioFileType::Aac, "aac"},
      {audio_core::AudioFileType::M4a, "m4a"},
      {audio_core::AudioFileType::Ogg, "ogg"},
  }};
};
template <>
struct Codec<audio_core::AudioFileType> : StringEnumCodec<audio_core::AudioFileType, AudioFileTypeValues> {};

struct AudioEncodingValues {
  static constexpr std::string_view name = "AudioEncoding";
  static constexpr std::array<std::pair<audio_core::AudioEncoding, std::string_view>, 7> values{{
      {audio_core::AudioEncoding::Pcm, "pcm"},
      {audio_core::AudioEncoding::Float, "float"},
      {audio_core::AudioEncoding::Flac, "flac"},
      {audio_core::AudioEncoding::Mp3, "mp3"},
      {audio_core::AudioEncoding::Aac, "aac"},
      {audio_core::AudioEncoding::Vorbis, "vorbis"},
      {audio_core::AudioEncoding::Opus, "opus"},
  }};
};
template <>
struct Codec<audio_core::AudioEncoding> : StringEnumCodec<audio_core::AudioEncoding, AudioEncodingValues> {};

template <>
struct RecordTraits<audio_core::parser::AudioHeader> {
  using R = audio_core::parser::AudioHeader;
  static constexpr std::string_view name = "AudioHeader";
  static inline const auto fields = std::make_tuple(
      required("fileType", &R::file_type), required("sampleRate", &R::sample_rate), required("bitDepth", &R::bit_depth),
      required("channels", &R::channels), required("duration", &R::duration), required("encoding", &R::encoding),
      required("totalSamples", &R::total_samples), required("dataOffset", &R::data_offset),
      optional("loopStartSample", &R::loop_start_sample), optional("loopEndSample", &R::loop_end_sample),
      optional("channelMask", &R::channel_mask), optional("metadata", &R::metadata),
      required("fileSize", &R::file_size), required("modifiedAt", &R::modified_at), optional("bitRate", &R::bit_rate),
      required("littleEndian", &R::little_endian));
};

template <>
struct RecordTraits<audio_core::parser::ChunkInfo> {
  using R = audio_core::parser::ChunkInfo;
  static constexpr std::string_view name = "ChunkInfo";
  static inline const auto fields = std::make_tuple(required("id", &R::id), required("offset", &R::offset),
                                                    required("size", &R::size));
};

}  // namespace support
