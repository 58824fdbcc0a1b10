#pragma once
// The tags of a FLAC file's VORBIS_COMMENT block, whatever they hold. The file
// reader gives nothing for a comment without a title or an artist, so that a
// file list shows no metadata for it; an export and its verification still
// have to carry and see what such a comment holds (the album, the software).
#include <optional>

#include "parser/compressed/bytes.h"
#include "parser/metadata.h"

namespace audio_core::parser::compressed {

// The last VORBIS_COMMENT block of the bytes of a whole FLAC file, from "fLaC".
std::optional<AudioMetadata> read_flac_comment(Bytes file);

}  // namespace audio_core::parser::compressed
