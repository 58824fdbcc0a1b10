// The PCM reader over whatever header the path parser makes of the input.
#include <cstdint>
#include <vector>

#include "decoder/pcm_reader.h"
#include "memfd_file.h"
#include "parser/header_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::MemoryFile file(data, size);
  if (!file.ok()) return 0;
  auto header = audio_core::parser::parse_header_from_path(file.path());
  // Only uncompressed types go on to the PCM reader.
  if (!header || audio_core::is_compressed(header->file_type)) return 0;
  auto reader = audio_core::decoder::PcmFileReader::open(file.path(), *header);
  if (!reader) return 0;
  std::vector<float> block(4096);
  // At most 64 reads into 4096 floats, 262,144 samples in all, so a header that declares hours of
  // audio cannot make one input run long.
  for (int i = 0; i < 64; ++i) {
    auto got = reader->read_frames(block);
    if (!got || *got == 0) break;
  }
  return 0;
}
