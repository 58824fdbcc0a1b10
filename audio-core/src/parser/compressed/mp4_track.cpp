/*
 * Turns the sample table of an MP4 track into a frame count. mp4_untrimmed_frames finds "moov",
 * picks the track, gathers its timescale, sample rate and summed table, then converts the sum from
 * media units to frames. A timescale, rate or table that is absent or too short stays unset rather
 * than failing the read, and only a missing "moov", track or table ends without a count.
 */
#include "parser/compressed/mp4_track.h"

#include <bit>

namespace audio_core::parser::compressed {

std::optional<Atom> first_audio_trak(Bytes moov_children) {
  std::optional<Atom> first, audio;
  for_each_atom(moov_children, [&](const Atom& atom, std::string_view type) {
    if (type != "trak") return true;
    if (!first) first = atom;
    const auto hdlr = find_path(atom.payload, {"mdia", "hdlr"});
    // The handler type sits behind 4 bytes of version and flags and 4 more bytes, so 12 bytes must
    // be present.
    if (hdlr && hdlr->payload.size() >= 12 && has_text(hdlr->payload, 8, "soun")) {
      audio = atom;
      return false;
    }
    return true;
  });
  return audio ? audio : first;
}

Mp4TrackFacts mp4_track_facts(Bytes trak_children) {
  Mp4TrackFacts facts;
  if (const auto mdhd = find_path(trak_children, {"mdia", "mdhd"})) {
    const Bytes p = mdhd->payload;
    // Version 1 puts two 64-bit times before the timescale (4 + 8 + 8 = 20), version 0 two 32-bit
    // ones (4 + 4 + 4 = 12).
    if (!p.empty() && p[0] == 1 && p.size() >= 24) facts.media_timescale = be32(p, 20);
    else if (!p.empty() && p[0] != 1 && p.size() >= 16) facts.media_timescale = be32(p, 12);
  }
  const auto stbl = find_path(trak_children, {"mdia", "minf", "stbl"});
  if (!stbl) return facts;
  if (const auto stsd = find_atom(stbl->payload, "stsd"); stsd && stsd->payload.size() >= 8) {
    // The first sample entry: 8-byte header, then the sound description whose
    // rate is a 16.16 number at offset 24. A version-2 description (rates above
    // 65535, and what our own M4A writer uses there) keeps 1.0 in that field and
    // the real rate as a 64-bit float at offset 32.
    for_each_atom(stsd->payload.subspan(8), [&](const Atom& entry, std::string_view) {
      const Bytes e = entry.payload;
      if (e.size() >= 40 && be16(e, 8) == 2) {
        const uint64_t bits = (uint64_t{be32(e, 32)} << 32) | be32(e, 36);
        const double rate = std::bit_cast<double>(bits);
        // The range is checked before the cast because converting an out-of-range double is
        // undefined; a NaN fails both comparisons.
        if (rate >= 1.0 && rate <= 4294967295.0) facts.entry_sample_rate = static_cast<uint32_t>(rate + 0.5);
      } else if (e.size() >= 28) {
        facts.entry_sample_rate = be32(e, 24) >> 16;
      }
      return false;
    });
  }
  if (const auto stts = find_atom(stbl->payload, "stts"); stts && stts->payload.size() >= 8) {
    const Bytes p = stts->payload;
    const uint64_t count = be32(p, 4);
    // The stated count is capped by the bytes present: a 24-byte payload holds (24 - 8) / 8 = 2
    // entries, even if it claims 5.
    const uint64_t fits = (p.size() - 8) / 8;
    uint64_t total = 0;
    for (uint64_t i = 0; i < std::min(count, fits); ++i) {
      total += uint64_t{be32(p, 8 + 8 * i)} * be32(p, 12 + 8 * i);
    }
    facts.stts_total = total;
  }
  return facts;
}

uint64_t media_units_to_frames(uint64_t units, const Mp4TrackFacts& facts) {
  if (facts.media_timescale == 0 || facts.entry_sample_rate == 0 || facts.media_timescale == facts.entry_sample_rate)
    return units;
  // At timescale 1000 and rate 44100, 500 units give 22050 frames; adding a half rounds to the
  // nearest frame.
  const long double frames = static_cast<long double>(units) * facts.entry_sample_rate /
                             static_cast<long double>(facts.media_timescale);
  return static_cast<uint64_t>(frames + 0.5L);
}

std::optional<uint64_t> mp4_untrimmed_frames(Bytes bytes) {
  const auto moov = find_atom(bytes, "moov");
  if (!moov) return std::nullopt;
  const auto trak = first_audio_trak(moov->payload);
  if (!trak) return std::nullopt;
  const Mp4TrackFacts facts = mp4_track_facts(trak->payload);
  if (!facts.stts_total) return std::nullopt;
  return media_units_to_frames(*facts.stts_total, facts);
}

}  // namespace audio_core::parser::compressed
