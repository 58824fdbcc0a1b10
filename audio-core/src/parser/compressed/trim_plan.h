#pragma once
// One rule for every compressed reading path (header from a path, header from
// memory, streaming reader, whole-file decoding): how many frames the decoder
// output starts with that are not audio, and how many frames of audio follow.
// The header's frame count, the reader's trimmed count and the frames the
// reader delivers are all `frames` of the same plan: the frames the encoder
// was given.
#include <cstdint>
#include <optional>

#include "audio_kinds.h"
#include "parser/compressed/frame_count.h"
#include "parser/compressed/gapless.h"

namespace audio_core::parser::compressed {

enum class GaplessFamily { None, Mp3, Aac };

struct TrimPlan {
  uint64_t untrimmed = 0;      // frames the stream holds (0 when unknown)
  uint64_t encoder_delay = 0;  // as the file states it (or the AAC default)
  uint64_t padding = 0;
  uint64_t skip = 0;               // decoded frames dropped at the start
  std::optional<uint64_t> frames;  // frames delivered after the skip; none when unknown
  // The stream format the first bytes show, whose own headers gave `untrimmed`;
  // the readers open the stream with the demuxer it calls for.
  std::optional<StreamFormat> stream;
  bool operator==(const TrimPlan&) const = default;
};

// The family whose trim rule a file type follows: MP3, AAC and M4A; none for the rest.
GaplessFamily gapless_family(AudioFileType file_type);

// MP3: with encoder-tag figures whose delay and padding fit the stream, the decoder
// output loses delay + 529 frames at the start and the audio runs for
// untrimmed - delay - padding frames, so only the padding that remains after
// the decoder's own 529-frame shift is cut. AAC: the delay (2048 without any
// information) is skipped and the padding cut when both fit; a padding that
// does not fit stays. FLAC and Vorbis: nothing is trimmed.
TrimPlan plan_trim(GaplessFamily family, std::optional<uint64_t> untrimmed, std::optional<GaplessInfo> info);

// The stream format behind the first bytes (an ID3v2 tag and its footer
// skipped), or none.
std::optional<StreamFormat> detect_stream_format(Bytes head);

// The gapless figures of a family from bytes that begin at the file's start:
// the MP3 encoder tag (only when an MPEG frame follows the optional ID3 tag) or the
// MP4 edit list and "iTunSMPB".
std::optional<GaplessInfo> gapless_info(GaplessFamily family, Bytes bytes);

}  // namespace audio_core::parser::compressed
