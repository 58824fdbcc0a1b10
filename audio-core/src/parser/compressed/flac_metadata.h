#pragma once
// FLAC metadata blocks and Vorbis comments read into AudioMetadata: the texts
// come from the Vorbis comment block, loops and the instrument from the WAV
// or AIFF chunks a FLAC encoder keeps in "riff" and "aiff" APPLICATION blocks.
// Pure functions: a truncated structure ends the walk, a malformed piece is
// skipped, and nothing read gives no record.
#include <optional>
#include <vector>

#include "parser/compressed/bytes.h"
#include "parser/metadata.h"
#include "parser/wav_chunks.h"

namespace audio_core::parser::compressed {

// The bytes of a whole FLAC file, from "fLaC".
std::optional<AudioMetadata> read_flac_metadata(Bytes file);

// A comment block body starting with the vendor length (no packet type, no framing bit).
std::optional<AudioMetadata> read_vorbis_comment(Bytes body);

std::vector<LoopInfo> smpl_loops_to_loop_infos(const std::vector<SampleLoop>& loops);

}  // namespace audio_core::parser::compressed
