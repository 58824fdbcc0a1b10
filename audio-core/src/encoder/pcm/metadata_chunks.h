#pragma once
// The metadata chunks that follow the sample data of a WAV or AIFF file. Both
// routines write to any byte sink and return the bytes they appended, which the
// caller adds to the container size.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "encoder/byte_output.h"
#include "parser/aiff_chunks.h"
#include "parser/metadata.h"
#include "parser/wav_chunks.h"

namespace audio_core::encoder {

using ChunkResult = tl::expected<uint32_t, support::IoError>;

// One framed chunk: id, size (little-endian for RIFF, big-endian for AIFF), the
// data and a pad byte when the size is odd. Returns the bytes it occupies.
ChunkResult write_riff_chunk(ByteSink& sink, std::string_view id, std::span<const uint8_t> data);
ChunkResult write_aiff_chunk(ByteSink& sink, std::string_view id, std::span<const uint8_t> data);

// The payload of a broadcast ("bext") chunk, for WAV files and for the copy a
// FLAC file carries.
std::vector<uint8_t> bext_payload(const parser::BextChunk& bext);

// One LIST-INFO sub-chunk: id, size (text + terminator), text, 0, pad.
std::vector<uint8_t> write_info_subchunk(std::string_view id, std::string_view text);

// A text in a field of fixed width: cut to the width without splitting a UTF-8
// character, or followed by zero bytes up to it.
void write_fixed_field(std::vector<uint8_t>& out, std::string_view text, size_t width);

// The three 16-bit values of an AIFF loop; six zero bytes when absent.
void write_aiff_loop(std::vector<uint8_t>& out, const std::optional<parser::AiffLoop>& loop);

// The tag record of a LIST-INFO chunk, for the ID3 chunk of a WAV file that has none.
parser::AudioMetadata info_list_to_audio_metadata(const parser::InfoChunk& info);

// LIST-INFO, smpl, inst, cue, LIST-adtl, bext, iXML, id3 and the kept chunks, in
// this order, each under its own condition. A kept chunk that would repeat one
// this file already has ("fmt ", "data", or any chunk written here) is left out.
ChunkResult write_riff_metadata_chunks(ByteSink& sink, const parser::WavMetadata& metadata);

// NAME, AUTH, "(c) ", ANNO, MARK, INST, "ID3 " and the kept chunks, with the
// same rule for kept chunks ("COMM", "SSND" and the chunks written here).
ChunkResult write_aiff_metadata_chunks(ByteSink& sink, const parser::AiffMetadata& metadata);

}  // namespace audio_core::encoder
