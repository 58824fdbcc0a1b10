// The header from a path, which reads a compressed file through the bounded
// probe reader, against the header from the same bytes held whole: the two
// must agree on every fact they give.
#include <cstdint>
#include <span>

#include "memfd_file.h"
#include "parser/compressed/path_header.h"
#include "parser/header_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace audio_core::parser;
  fuzz::MemoryFile file(data, size);
  if (!file.ok()) return 0;
  const auto from_path = parse_header_from_path(file.path());
  if (!from_path || !is_compressed(from_path->file_type)) return 0;
  const auto whole = compressed::parse_compressed_bytes(std::span<const uint8_t>(data, size), size, 0);
  if (!whole || whole->file_type != from_path->file_type || whole->encoding != from_path->encoding ||
      whole->sample_rate != from_path->sample_rate || whole->channels != from_path->channels ||
      whole->bit_depth != from_path->bit_depth || whole->total_samples != from_path->total_samples ||
      whole->channel_mask != from_path->channel_mask)
    __builtin_trap();
  return 0;
}
