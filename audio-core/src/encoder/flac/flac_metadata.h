#pragma once
// FLAC metadata blocks: the block list of a finished stream, the STREAMINFO
// frame count, the VORBIS_COMMENT block built from the tag record, and the
// "riff" and "aiff" APPLICATION blocks that carry WAV and AIFF chunks.
#include <cstdint>
#include <span>
#include <tl/expected.hpp>
#include <vector>

#include "convert/errors.h"
#include "parser/aiff_chunks.h"
#include "parser/metadata.h"
#include "parser/wav_chunks.h"

namespace audio_core::encoder {

using convert::EncodeError;

inline constexpr uint8_t kFlacStreamInfo = 0;
inline constexpr uint8_t kFlacPadding = 1;
inline constexpr uint8_t kFlacApplication = 2;
inline constexpr uint8_t kFlacVorbisComment = 4;

struct FlacBlock {
  uint8_t type = 0;  // 7-bit block type; the last-block flag is recomputed on writing
  std::vector<uint8_t> payload;
};

struct FlacBlockList {
  std::vector<FlacBlock> blocks;
  size_t audio_offset = 4;  // where the audio frames begin
};

tl::expected<FlacBlockList, EncodeError> parse_flac_blocks(std::span<const uint8_t> bytes);

// Sets the STREAMINFO total-samples field in place after checking that the
// stream starts with a 34-byte STREAMINFO block.
tl::expected<void, EncodeError> check_streaminfo(std::span<uint8_t> bytes, uint64_t total_frames);

// The VORBIS_COMMENT payload: vendor "audio-core (FLAC encoder)" and the tags.
std::vector<uint8_t> build_flac_vorbis_comment(const parser::AudioMetadata& metadata);

// The comment payload put into the list: replaces an existing comment block
// (or follows STREAMINFO), and shortens or drops padding to make room.
void set_flac_vorbis_comment(FlacBlockList& list, std::vector<uint8_t> comment);

// "riff" + one RIFF chunk per payload (smpl, inst, cue, bext, each under its condition).
std::vector<std::vector<uint8_t>> flac_riff_payloads(const parser::WavMetadata& wav);
// "aiff" + one AIFF chunk per payload (MARK, INST).
std::vector<std::vector<uint8_t>> flac_aiff_payloads(const parser::AiffMetadata& aiff);

// Replaces the metadata in front of the audio frames of `file` with the
// blocks of `list`, in place. A block whose payload does not fit the 24-bit
// length field is left out with a logged warning.
void splice_flac_metadata(std::vector<uint8_t>& file, const FlacBlockList& list);

// Whole-buffer forms of the steps above.
tl::expected<std::vector<uint8_t>, EncodeError> rewrite_flac_metadata(std::span<const uint8_t> bytes,
                                                                      const parser::AudioMetadata& metadata);
tl::expected<std::vector<uint8_t>, EncodeError> append_flac_riff_blocks(std::span<const uint8_t> bytes,
                                                                        const parser::WavMetadata& wav);
tl::expected<std::vector<uint8_t>, EncodeError> append_flac_aiff_blocks(std::span<const uint8_t> bytes,
                                                                        const parser::AiffMetadata& aiff);

}  // namespace audio_core::encoder
