// The in-memory header parser with its chunk list, and the chunk metadata readers.
#include <cstdint>
#include <span>

#include "parser/aiff_chunks.h"
#include "parser/compressed/in_memory_header.h"
#include "parser/wav_chunks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace audio_core::parser;
  const std::span<const uint8_t> bytes(data, size);
  if (auto h = compressed::parse_header_from_bytes(bytes)) (void)compressed::audio_data_offset(*h);
  if (auto wav = read_wav_metadata(bytes)) (void)wav_metadata_to_audio_metadata(*wav);
  (void)read_aiff_metadata(bytes);
  return 0;
}
