#pragma once
// The chunk metadata of a WAV or AIFF file read from the file chunk by chunk
// through the chunk walker: the sample data is skipped, never read, so what is
// held does not grow with the length of the audio. Same rules as the readers
// of a file held in memory.
#include <cstdint>

#include <tl/expected.hpp>

#include "parser/aiff_chunks.h"
#include "parser/byte_source.h"
#include "parser/errors.h"
#include "parser/wav_chunks.h"

namespace audio_core::parser {

tl::expected<WavMetadata, AudioParseError> read_wav_metadata(ByteSource& source, uint64_t file_size);
tl::expected<AiffMetadata, AudioParseError> read_aiff_metadata(ByteSource& source, uint64_t file_size);

}  // namespace audio_core::parser
