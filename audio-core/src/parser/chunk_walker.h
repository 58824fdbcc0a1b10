#pragma once
// The one walk over the chunks of a RIFF/WAVE or IFF/AIFF file. Every reader
// of these files (the header parser, the in-memory parser and its chunk list,
// the chunk metadata readers and whole-file decoding) sits on it; they differ
// only in what they do with each chunk.
//
// From offset 12, a chunk is an 8-byte header (identifier, 32-bit size in the
// container's byte order) and its body, padded to an even length. The walk
// goes on while a whole chunk header fits before the end, so a chunk whose
// body runs past the end is still yielded (its body is what is there) and
// ends the walk.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "parser/byte_source.h"

namespace audio_core::parser {

enum class ChunkByteOrder { Little /* RIFF */, Big /* IFF */ };

struct Chunk {
  std::array<uint8_t, 4> id{};
  uint64_t offset = 0;  // of the 8-byte chunk header
  uint64_t size = 0;    // as stored, not clamped to the file

  uint64_t body_offset() const { return offset + 8; }
  bool is(std::string_view four) const {
    return four.size() == 4 && std::equal(id.begin(), id.end(), four.begin(),
                                          [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); });
  }
  // The identifier as text, invalid UTF-8 replaced (so possibly longer than 4 bytes).
  std::string id_text() const;
};

class ChunkWalker {
 public:
  // `end` is the size of the file or buffer.
  ChunkWalker(ByteSource& source, uint64_t end, ChunkByteOrder order) : source_(source), end_(end), order_(order) {}

  // The next chunk, nothing at the end of the walk, or the read failure.
  tl::expected<std::optional<Chunk>, support::IoError> next();

  // Up to `limit` bytes from the start of the chunk's body, fewer where the
  // chunk or the file ends first.
  tl::expected<std::vector<uint8_t>, support::IoError> read_body(const Chunk& chunk, uint64_t limit);

 private:
  ByteSource& source_;
  uint64_t end_;
  ChunkByteOrder order_;
  uint64_t offset_ = 12;
};

// The chunks of a file held in memory, each with its body clamped to the buffer.
struct MemoryChunk {
  Chunk chunk;
  std::span<const uint8_t> body;
};
std::vector<MemoryChunk> memory_chunks(std::span<const uint8_t> file, ChunkByteOrder order);

}  // namespace audio_core::parser
