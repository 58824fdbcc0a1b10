/*
 * Passes path, size and time on unchanged to the parser in the compressed namespace, so callers
 * need only this signature.
 */
#include "parser/compressed_header.h"

#include "parser/compressed/path_header.h"

namespace audio_core::parser {

tl::expected<AudioHeader, HeaderError> parse_compressed_header(const std::string& path, uint64_t file_size,
                                                               uint64_t modified_at) {
  return compressed::parse_compressed_header(path, file_size, modified_at);
}

}  // namespace audio_core::parser
