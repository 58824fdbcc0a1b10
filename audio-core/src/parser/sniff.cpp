#include "parser/sniff.h"

#include <cstring>
#include <string_view>

namespace audio_core::parser {
namespace {

bool has(std::span<const uint8_t> b, size_t at, std::string_view text) {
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

}  // namespace audio_core::parser
