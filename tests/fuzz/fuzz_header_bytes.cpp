// The WAV and AIFF header parsers over bytes, as they read a file on disk.
#include <cstdint>
#include <span>

#include "parser/byte_source.h"
#include "parser/header_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace audio_core::parser;
  MemorySource source(std::span<const uint8_t>(data, size));
  (void)parse_wav_header(source, size, 0);
  (void)parse_aiff_header(source, size, 0);
  return 0;
}
