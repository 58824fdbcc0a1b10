#pragma once
// The one compressed-file prober behind both header parsers, the one for a
// file on disk and the one for a file held in memory. It classifies a FLAC,
// MP3, AAC (ADTS), M4A or Ogg file by its first bytes, reads its tags, its
// gapless figures and its exact frame count from the few places they live,
// and asks FFmpeg for the stream's parameters, all through byte windows: a
// buffer, or a bounded read of a file. Each parser then builds its own record
// by its own rules (channel fallback, bit depth, bit rate, error kinds).
#include <cstdint>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "audio_kinds.h"
#include "ffmpeg/demuxer.h"
#include "parser/compressed/byte_window.h"
#include "parser/compressed/frame_count.h"
#include "parser/compressed/trim_plan.h"
#include "parser/metadata.h"

namespace audio_core::parser::compressed {

// Where the two parsers' rules really differ, named.
struct ProbeRules {
  // The path parser names the classified container to FFmpeg (a tie-break
  // only); the in-memory parser lets the content alone decide.
  bool name_container = true;
  // The in-memory parser lets the probed stream settle what the first bytes
  // leave open: an ID3 tag before AAC frames makes the file AAC, and an Ogg
  // stream's encoding and the gapless family follow the codec. The path
  // parser decides both from the bytes (an ADTS sync right behind the tag,
  // the codec's signature in the first 200 bytes).
  bool stream_settles_kind = false;
};

inline constexpr ProbeRules kPathRules{true, false};
inline constexpr ProbeRules kInMemoryRules{false, true};

struct CompressedProbe {
  AudioFileType file_type = AudioFileType::Mp3;  // M4a for "ftyp" files
  AudioEncoding encoding = AudioEncoding::Mp3;
  std::optional<AudioMetadata> metadata;
  ffmpeg::TrackInfo track;  // the default track
  // The channel count of the first MP4 sample description, when there is one.
  std::optional<uint32_t> mp4_channels;
  TrimPlan plan;
};

struct ProbeFailure {
  enum class Kind { UnknownFormat, OggOpus, Probe, NoTrack };
  Kind kind = Kind::UnknownFormat;
  std::string
      text;  // as shown: "Unknown compressed format", the Opus refusal, FFmpeg's text behind its prefix, "audio track"
};

// `probe` serves the head, the tail, the "moov" atom and FFmpeg's own reads;
// `scan` serves a frame count that has to visit every frame (an MP3 without
// a Xing/Info count, ADTS). They may be the same window.
tl::expected<CompressedProbe, ProbeFailure> probe_compressed(ByteWindow& probe, ByteWindow& scan,
                                                             const ProbeRules& rules);

// The one computation of a stream's gapless trim: its exact untrimmed length
// (from the stream's own headers) and its encoder delay and padding (the MP3
// encoder tag in `head`, the "iTunSMPB" tag and edit list in `moov`), planned by
// plan_trim. The prober runs it over what it already read and puts the plan on
// the header; the readers take the plan from there.
TrimPlan stream_trim(GaplessFamily family, Bytes head, std::optional<StreamFormat> format,
                     const std::optional<MoovAtom>& moov, ByteWindow& probe, ByteWindow& scan);

// The same for a caller that has no probe (bytes without a header, a header
// made by hand): the head and the "moov" are read from `probe` first.
TrimPlan read_stream_trim(GaplessFamily family, ByteWindow& probe, ByteWindow& scan);

// The FFmpeg demuxer that opens a stream our sniffer is sure of, or none to
// let FFmpeg's probe choose. MPEG audio and ADTS frames carry no signature of
// their own, and FFmpeg's probe, which counts frames, refuses a file of only
// a few of them (a short sound effect) although its demuxer reads it exactly.
// The other formats open with a signature that its probe always accepts.
std::string_view demuxer_for(std::optional<StreamFormat> stream);

// The family whose trim rule a decoded codec follows (the in-memory rules and
// whole-file decoding go by the stream's codec, the path parser by the file type).
GaplessFamily gapless_family(AVCodecID codec);

}  // namespace audio_core::parser::compressed
