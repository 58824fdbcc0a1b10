/*
 * Compares the leading bytes with fixed marks to name the container, and measures an ID3v2 tag so
 * that callers can step over it to the audio.
 */
#include "parser/sniff.h"

#include <cstring>
#include <string_view>

namespace audio_core::parser {
namespace {

bool has(std::span<const uint8_t> b, size_t at, std::string_view text) {
  // The length test comes first, so memcmp cannot read past a short buffer.
  return b.size() >= at + text.size() && std::memcmp(b.data() + at, text.data(), text.size()) == 0;
}

}  // namespace

Signature sniff(std::span<const uint8_t> b) {
  if (has(b, 0, "RIFF")) return Signature::Riff;
  if (has(b, 0, "FORM")) return Signature::Form;
  if (has(b, 0, "fLaC")) return Signature::Flac;
  if (has(b, 0, "ID3")) return Signature::Id3;
  if (b.size() >= 2 && b[0] == 0xFF && (b[1] & 0xE0) == 0xE0) return Signature::MpegSync;
  if (has(b, 0, "OggS")) return Signature::Ogg;
  if (has(b, 4, "ftyp")) return Signature::Mp4;
  return Signature::Unknown;
}

uint64_t id3v2_tag_extent(std::span<const uint8_t> b) {
  if (b.size() < 10 || !has(b, 0, "ID3")) return 0;
  // Seven bits count per byte: 00 00 02 01 gives 2 * 128 + 1 = 257, an extent of 267 without a
  // footer.
  const uint64_t size = (uint64_t{b[6] & 0x7Fu} << 21) | (uint64_t{b[7] & 0x7Fu} << 14) |
                        (uint64_t{b[8] & 0x7Fu} << 7) | uint64_t{b[9] & 0x7Fu};
  constexpr uint8_t kFooterFlag = 0x10;
  return 10 + size + ((b[5] & kFooterFlag) != 0 ? 10 : 0);
}

size_t after_id3v2(std::span<const uint8_t> b) {
  const uint64_t extent = id3v2_tag_extent(b);
  // A tag longer than the buffer leaves an empty rest.
  return extent > b.size() ? b.size() : static_cast<size_t>(extent);
}

}  // namespace audio_core::parser
