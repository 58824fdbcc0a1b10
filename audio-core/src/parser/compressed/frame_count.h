#pragma once
// Exact, untrimmed frame counts from a stream's own headers: FLAC STREAMINFO,
// the MP3 Xing/Info or VBRI frame count or else a count of the frames, the
// sum of the MP4 time-to-sample table, the last Ogg granule position, a count
// of ADTS frames. Never an estimate from the bit rate.
#include <cstdint>
#include <optional>
#include <vector>

#include "parser/compressed/byte_window.h"

namespace audio_core::parser::compressed {

enum class StreamFormat { Flac, Mp3, Adts, Mp4, Ogg };

std::optional<uint64_t> untrimmed_frame_count(ByteWindow& window, StreamFormat format);

std::optional<uint64_t> flac_streaminfo_frames(Bytes file_start);
std::optional<uint64_t> mp3_frames(ByteWindow& window);
std::optional<uint64_t> adts_frames(ByteWindow& window);
std::optional<uint64_t> ogg_last_granule(ByteWindow& window);

// A "moov" larger than this is not read.
inline constexpr uint64_t kMaxMoovBytes = 64ull * 1024 * 1024;

struct MoovAtom {
  std::vector<uint8_t> bytes;
  // An atom before it has a 64-bit or to-the-end size. The tag and gapless
  // readers walk atoms with 32-bit sizes only and so never reach this one.
  bool behind_extended_size = false;
};

// The top-level "moov" atom, wherever it lies (also after a large "mdat" with
// a 64-bit size); none when absent or implausibly large. Only the atom
// headers on the way and the atom itself are read.
std::optional<MoovAtom> find_moov(ByteWindow& window);
std::optional<std::vector<uint8_t>> load_moov(ByteWindow& window);

struct MpegFrameHeader {
  uint32_t version_bits = 0;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
  uint32_t layer = 0;         // 1, 2, 3
  uint32_t sample_rate = 0;
  uint32_t length = 0;   // bytes, header included
  uint32_t samples = 0;  // frames of audio per channel
  bool mono = false;
};
std::optional<MpegFrameHeader> parse_mpeg_frame_header(Bytes four_bytes);

}  // namespace audio_core::parser::compressed
