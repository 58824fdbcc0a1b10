/*
 * Steps through chunk headers and reads bodies on request. next moves the offset past the whole
 * chunk before returning it, so a caller can skip a body just by calling next again. read_body
 * works from the chunk it is given and does not move the walk. memory_chunks runs the same walk
 * over a buffer.
 */
#include "parser/chunk_walker.h"

#include <algorithm>

#include "parser/byte_reader.h"

namespace audio_core::parser {

std::string Chunk::id_text() const { return text::utf8_lossy(id); }

tl::expected<std::optional<Chunk>, support::IoError> ChunkWalker::next() {
  if (offset_ > end_ || end_ - offset_ < 8) return std::nullopt;
  std::array<uint8_t, 8> head{};
  const ReadOutcome outcome = source_.read_exact_at(offset_, head);
  if (outcome.kind == ReadOutcome::Kind::Failed) return tl::unexpected(outcome.error);
  if (outcome.kind == ReadOutcome::Kind::EndOfFile) return std::nullopt;  // the file shrank under us
  Chunk c;
  std::copy_n(head.begin(), 4, c.id.begin());
  c.offset = offset_;
  c.size = order_ == ChunkByteOrder::Little ? le32(head, 4) : be32(head, 4);
  // Sizes are 32-bit, so this cannot overflow below 2^64 - 2^33.
  const uint64_t step = 8 + c.size + (c.size & 1);
  // An odd body takes a pad byte: size 5 gives a step of 14. Saturating keeps the offset from
  // wrapping back to a place already visited.
  offset_ = offset_ > UINT64_MAX - step ? UINT64_MAX : offset_ + step;
  return c;
}

tl::expected<std::vector<uint8_t>, support::IoError> ChunkWalker::read_body(const Chunk& chunk, uint64_t limit) {
  const uint64_t start = chunk.body_offset();
  const uint64_t there = start >= end_ ? 0 : end_ - start;
  // Clamping to the bytes present keeps a huge stored size from causing a huge allocation.
  std::vector<uint8_t> body(static_cast<size_t>(std::min({limit, chunk.size, there})));
  const ReadOutcome outcome = source_.read_exact_at(start, body);
  if (outcome.kind == ReadOutcome::Kind::Failed) return tl::unexpected(outcome.error);
  // The range was clamped to `end_`, so this means the source is shorter than stated; the buffer
  // is not returned partly filled.
  if (outcome.kind == ReadOutcome::Kind::EndOfFile) body.clear();
  return body;
}

std::vector<MemoryChunk> memory_chunks(std::span<const uint8_t> file, ChunkByteOrder order) {
  MemorySource source(file);
  ChunkWalker walker(source, file.size(), order);
  std::vector<MemoryChunk> chunks;
  while (auto next = walker.next()) {
    if (!*next) break;
    const Chunk& c = **next;
    const uint64_t start = std::min<uint64_t>(c.body_offset(), file.size());
    // In a 30-byte file, a chunk at 12 that claims 100 bytes gets the 10 from offset 20. The span
    // points into the caller's buffer.
    const uint64_t length = std::min<uint64_t>(c.size, file.size() - start);
    chunks.push_back({c, file.subspan(static_cast<size_t>(start), static_cast<size_t>(length))});
  }
  return chunks;
}

}  // namespace audio_core::parser
