// Whole-file decoding of a buffer.
#include <cstdint>
#include <span>

#include "decoder/compressed/whole_file.h"

// The span borrows the fuzzer's buffer without copying it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)audio_core::decoder::decode_whole_file(std::span<const uint8_t>(data, size));
  // Whatever the decoder returned, the run counts as normal.
  return 0;
}
