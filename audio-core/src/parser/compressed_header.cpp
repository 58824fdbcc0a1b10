#include "parser/compressed_header.h"

namespace audio_core::parser {

// Compressed files are recognised by their first bytes but not read yet.
tl::expected<AudioHeader, HeaderError> parse_compressed_header(const std::string&, uint64_t, uint64_t) {
  return tl::unexpected(HeaderError::unsupported_format("圧縮フォーマットの読み込みはまだできません"));
}

}  // namespace audio_core::parser
