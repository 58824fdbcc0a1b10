#pragma once
// The one place that recognises an audio file by its first bytes. Every entry
// point (the path header parser, the in-memory parser, whole-file decoding)
// asks it, then applies its own rule for what to do with each signature.
#include <cstdint>
#include <span>

namespace audio_core::parser {

enum class Signature {
  Riff,      // "RIFF" at 0
  Form,      // "FORM" at 0
  Flac,      // "fLaC" at 0
  Id3,       // "ID3" at 0: an ID3v2 tag in front of MPEG or ADTS frames
  MpegSync,  // 0xFF, then a byte with its top three bits set: MPEG audio or ADTS
  Ogg,       // "OggS" at 0
  Mp4,       // "ftyp" at 4
  Unknown,
};

// Reads at most the first 8 bytes; fewer bytes recognise what they can.
Signature sniff(std::span<const uint8_t> head);

// The bytes an ID3v2 tag at the start of `head` spans: its 10-byte header,
// the synchsafe size of bytes 6 to 9 and, when the footer flag (bit 4 of the
// flags byte) is set, the 10-byte footer that repeats the header. 0 when
// `head` does not begin with a tag header. Only the first 10 bytes are read;
// the extent may lie past the end of `head`. Every reader that skips or
// measures a tag in front of audio asks this, so none lands on the footer.
uint64_t id3v2_tag_extent(std::span<const uint8_t> head);

// Where the audio starts behind an optional ID3v2 tag, never past the end.
size_t after_id3v2(std::span<const uint8_t> bytes);

// FLAC, MP3, AAC, Ogg and MP4 go to the compressed-format prober.
inline bool is_compressed(Signature s) {
  return s == Signature::Flac || s == Signature::Id3 || s == Signature::MpegSync || s == Signature::Ogg ||
         s == Signature::Mp4;
}

}  // namespace audio_core::parser
