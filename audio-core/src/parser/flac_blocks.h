#pragma once
// The one walk over the metadata blocks of a FLAC file: "fLaC", then blocks
// of a 4-byte header (last-block flag and type in the first byte, a 24-bit
// big-endian length) and a body. A block that runs past the end of the bytes
// ends the walk unvisited; the block flagged last ends it after its visit.
// The metadata reader, the readers of foreign RIFF and AIFF chunks kept in
// APPLICATION blocks and the header probe (which only needs to know where the
// blocks end) all walk the blocks this way.
#include <cstdint>

#include "io/byte_window.h"

namespace audio_core::parser {

inline constexpr uint8_t kFlacApplicationBlock = 2;

struct FlacBlock {
  uint8_t type = 0;
  bool last = false;
  uint64_t offset = 0;  // of the block header
  uint64_t length = 0;  // of the body, which follows the header
  uint64_t body_offset() const { return offset + 4; }
  uint64_t end() const { return offset + 4 + length; }
};

// Calls `visit(block)` for every whole block from offset 4, reading only the
// block headers; returns where the walk ended (the end of the last block
// visited, or the start of the one that did not fit).
template <class Visit>
uint64_t walk_flac_blocks(io::ByteWindow& w, Visit visit) {
  uint64_t pos = 4;
  while (pos <= w.size() && w.size() - pos >= 4) {
    const std::span<const uint8_t> h = w.read(pos, 4);
    if (h.size() < 4) return pos;
    FlacBlock block;
    block.type = h[0] & 0x7F;
    block.last = (h[0] & 0x80) != 0;
    block.offset = pos;
    block.length = (uint64_t{h[1]} << 16) | (uint64_t{h[2]} << 8) | h[3];
    if (w.size() - pos - 4 < block.length) return pos;
    visit(block);
    pos = block.end();
    if (block.last) return pos;
  }
  return pos;
}

}  // namespace audio_core::parser
