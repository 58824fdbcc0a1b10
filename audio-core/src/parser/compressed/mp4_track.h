#pragma once
// Facts of an MP4 file's first audio track, from its sample tables.
#include <cstdint>
#include <optional>

#include "parser/compressed/mp4_atoms.h"

namespace audio_core::parser::compressed {

struct Mp4TrackFacts {
  uint32_t media_timescale = 0;        // mdhd, units per second
  uint32_t entry_sample_rate = 0;      // first sample entry, whole hertz
  std::optional<uint64_t> stts_total;  // sum of the time-to-sample table, media units
};

// The first "trak" of "moov" whose handler is "soun", else the first "trak".
std::optional<Atom> first_audio_trak(Bytes moov_children);

Mp4TrackFacts mp4_track_facts(Bytes trak_children);

// Media-time units to frames at the sample entry's rate (unchanged when
// either figure is unknown or they agree).
uint64_t media_units_to_frames(uint64_t units, const Mp4TrackFacts& facts);

// The untrimmed frame count of the first audio track: the sum of its stts.
std::optional<uint64_t> mp4_untrimmed_frames(Bytes bytes_with_moov);

}  // namespace audio_core::parser::compressed
