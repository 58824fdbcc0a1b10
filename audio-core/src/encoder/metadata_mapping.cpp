/*
 * Carries metadata over to the output: positions are scaled when the audio is resampled, WAV and
 * AIFF chunks are turned into each other, and either set can be built from the common tag record.
 * The main difference to bridge is that WAV loops hold positions while AIFF loops name markers by
 * id, so one direction looks ids up and the other hands them out. Chunks that would end up empty
 * are left unset.
 */
#include "encoder/metadata_mapping.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string>

#include "encoder/id3/id3v2_writer.h"
#include "parser/id3.h"

namespace audio_core::encoder {
namespace {

// Marker ids are signed 16-bit; ids past the largest are not made.
constexpr int kMaxMarkerId = 32767;

double rescaled(double position, double ratio) { return std::round(position * ratio); }

uint32_t low_u32(uint64_t v) {
  // Marker positions are 32-bit; a later loop point is held at the last one they can state.
  return static_cast<uint32_t>(std::min<uint64_t>(v, 0xFFFFFFFFu));
}

}  // namespace

uint64_t rescale_position_u64(uint64_t position, double ratio) {
  const double x = rescaled(static_cast<double>(position), ratio);
  // Written as a negation so that NaN lands here too, along with zero and negative results.
  if (!(x > 0.0)) return 0;
  // As a double this literal is 2^64, the first value that does not fit. The test has to come
  // before the cast, which is undefined out of range.
  if (x >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(x);
}

uint32_t rescale_position_u32(uint32_t position, double ratio) {
  const double x = rescaled(static_cast<double>(position), ratio);
  if (!(x > 0.0)) return 0;
  // A 32-bit limit is exact in a double, so only values from the largest position on are held
  // there.
  if (x >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(x);
}

// Works on a copy, so the job keeps its own positions. Without resampling `ratio` is not used.
parser::AudioMetadata map_metadata_for_output(const EncodeJob& job, bool resampled, double ratio) {
  parser::AudioMetadata m = job.metadata ? *job.metadata : parser::AudioMetadata{};
  if (!resampled) return m;
  for (auto& marker : m.markers) marker.position = rescale_position_u64(marker.position, ratio);
  for (auto& loop : m.loops) {
    loop.start = rescale_position_u64(loop.start, ratio);
    loop.end = rescale_position_u64(loop.end, ratio);
  }
  // The time reference counts samples as well, so it has to follow the new rate.
  if (m.broadcast) m.broadcast->time_reference = rescale_position_u64(m.broadcast->time_reference, ratio);
  return m;
}

// Scales in place, so a second call would scale again. Absent chunks are skipped.
void rescale_wav_metadata_positions(parser::WavMetadata& m, double ratio) {
  if (m.sample) {
    for (auto& loop : m.sample->loops) {
      loop.start = rescale_position_u64(loop.start, ratio);
      loop.end = rescale_position_u64(loop.end, ratio);
    }
  }
  if (m.cue_points) {
    for (auto& c : *m.cue_points) {
      c.position = rescale_position_u32(c.position, ratio);
      // Both positions of a cue move together; wav_metadata_to_aiff reads this one.
      c.sample_offset = rescale_position_u32(c.sample_offset, ratio);
    }
  }
  if (m.bext) m.bext->time_reference = rescale_position_u64(m.bext->time_reference, ratio);
}

// AIFF loops name markers by id, so they move along with the markers.
void rescale_aiff_marker_positions(parser::AiffMetadata& m, double ratio) {
  if (!m.markers) return;
  for (auto& marker : *m.markers) marker.position = rescale_position_u32(marker.position, ratio);
}

parser::WavMetadata aiff_metadata_to_wav(const parser::AiffMetadata& a) {
  parser::WavMetadata w;

  parser::InfoChunk info;
  bool comment_from_tag = false;
  // The ID3 tag is read first and wins; the text chunks below only fill what it left open.
  if (a.id3) {
    if (auto tag = parser::read_id3v2_tag(*a.id3)) {
      if (tag->title) info.title = tag->title;
      if (tag->artist) info.artist = tag->artist;
      if (tag->copyright) info.copyright = tag->copyright;
      if (tag->comment) {
        info.comment = tag->comment;
        comment_from_tag = true;
      }
      if (tag->genre) info.genre = tag->genre;
    }
  }
  if (a.texts) {
    if (!info.title) info.title = a.texts->name;
    if (!info.artist) info.artist = a.texts->author;
    if (!info.copyright) info.copyright = a.texts->copyright;
    const auto& notes = a.texts->annotations;
    if (!comment_from_tag && !info.comment && !notes.empty()) info.comment = notes.front();
    // The first annotation can only serve as the comment; the later ones keep their number, so the
    // second becomes "ANNO2" and the third "ANNO3".
    for (size_t i = 1; i < notes.size(); ++i) info.extra.emplace_back("ANNO" + std::to_string(i + 1), notes[i]);
  }
  if (info.title || info.artist || info.copyright || info.comment || info.genre || !info.extra.empty()) {
    w.info = std::move(info);
  }

  // Ids used as loop ends. They are gathered here so that the marker pass below does not also turn
  // them into cues.
  std::set<int16_t> loop_markers;
  if (a.instrument) {
    const auto& in = *a.instrument;
    // The gain is narrowed to eight bits: 200 is held at 127, where a bare cast would give -56.
    w.instrument = parser::InstChunk{
        in.base_note,    in.detune,    static_cast<int8_t>(std::clamp<int>(in.gain, -128, 127)),
        in.low_note,     in.high_note, in.low_velocity,
        in.high_velocity};
    // Reads `a.markers` unchecked, so it may be called only once that is known to be set. An id
    // without a marker gives position 0.
    const auto position_of = [&a](int16_t id) -> uint64_t {
      for (const auto& m : *a.markers) {
        if (m.id == id) return m.position;
      }
      return 0;
    };
    std::vector<parser::SampleLoop> loops;
    // Sustain before release: wav_metadata_to_aiff takes the first two loops in that same order.
    for (const auto* loop : {&in.sustain_loop, &in.release_loop}) {
      if (!*loop) continue;
      loop_markers.insert((*loop)->begin_marker);
      loop_markers.insert((*loop)->end_marker);
      // Play mode 0 means no loop. Mode 2, back and forth, becomes WAV loop type 1, and other
      // modes become type 0, forward.
      if (a.markers && (*loop)->play_mode != 0) {
        loops.push_back(
            {position_of((*loop)->begin_marker), position_of((*loop)->end_marker), (*loop)->play_mode == 2 ? 1u : 0u});
      }
    }
    if (!loops.empty()) {
      parser::SampleChunk smpl;
      smpl.midi_unity_note = in.base_note;
      smpl.loops = std::move(loops);
      w.sample = std::move(smpl);
    }
  }

  if (a.markers) {
    std::vector<parser::CuePoint> cues;
    parser::AdtlChunk adtl;
    for (const auto& m : *a.markers) {
      if (loop_markers.count(m.id) != 0) continue;
      // The sign is extended, so -1 becomes 0xFFFFFFFF and different ids stay different. The label
      // below uses the same value to point at its cue.
      const auto id = static_cast<uint32_t>(static_cast<int32_t>(m.id));
      cues.push_back({id, m.position, {'d', 'a', 't', 'a'}, 0, 0, m.position});
      adtl.labels.push_back({id, m.name});
    }
    if (!cues.empty()) {
      w.cue_points = std::move(cues);
      w.adtl = std::move(adtl);
    }
  }
  w.id3 = a.id3;
  return w;
}

parser::AiffMetadata wav_metadata_to_aiff(const parser::WavMetadata& w) {
  parser::AiffMetadata a;
  if (w.info) {
    parser::AiffTexts texts;
    texts.name = w.info->title;
    texts.author = w.info->artist;
    texts.copyright = w.info->copyright;
    // The comment goes first because aiff_metadata_to_wav takes the first annotation as the
    // comment. The extras follow with their id in front, as in "IPRD: " and the album.
    if (w.info->comment) texts.annotations.push_back(*w.info->comment);
    for (const auto& [id, text] : w.info->extra) texts.annotations.push_back(id + ": " + text);
    if (texts.name || texts.author || texts.copyright || !texts.annotations.empty()) a.texts = std::move(texts);
  }

  std::vector<parser::AiffMarker> markers;
  // A named empty list lets the choice below bind a reference without copying the loops.
  const std::vector<parser::SampleLoop> no_loops;
  const auto& loops = w.sample ? w.sample->loops : no_loops;
  // Loop k gets the marker ids 2k - 1 and 2k, so the first has 1 and 2 and the second 3 and 4. The
  // last pair that fits is 32765 and 32766.
  for (size_t k = 1; k <= loops.size() && 2 * k <= static_cast<size_t>(kMaxMarkerId); ++k) {
    const auto& loop = loops[k - 1];
    markers.push_back({static_cast<int16_t>(2 * k - 1), low_u32(loop.start), "Loop " + std::to_string(k) + " Start"});
    markers.push_back({static_cast<int16_t>(2 * k), low_u32(loop.end), "Loop " + std::to_string(k) + " End"});
  }

  if (w.instrument || !loops.empty()) {
    parser::AiffInstrument in;
    if (w.instrument) {
      const auto& i = *w.instrument;
      in.base_note = i.unshifted_note;
      in.detune = i.fine_tune;
      in.low_note = i.low_note;
      in.high_note = i.high_note;
      in.low_velocity = i.low_velocity;
      in.high_velocity = i.high_velocity;
      in.gain = i.gain;
    } else {
      // Without an instrument chunk this branch is reached only with loops, which means that
      // `w.sample` is set. The upper limits are opened to 127, the highest MIDI note and velocity.
      in.base_note = static_cast<uint8_t>(w.sample->midi_unity_note & 0xFF);
      in.high_note = 127;
      in.high_velocity = 127;
    }
    const auto mode = [](const parser::SampleLoop& l) -> uint16_t { return l.loop_type == 1 ? 2 : 1; };
    // The ids are those given to the first two loops above and must change with that numbering.
    // Further loops survive as markers only.
    if (!loops.empty()) in.sustain_loop = parser::AiffLoop{mode(loops[0]), 1, 2};
    if (loops.size() >= 2) in.release_loop = parser::AiffLoop{mode(loops[1]), 3, 4};
    a.instrument = in;
  }

  if (w.cue_points) {
    int next = 1;
    // Cues are numbered from behind the loop markers: with two loops they start at 5, without any
    // at 1.
    for (const auto& m : markers) next = std::max(next, m.id + 1);
    for (const auto& cue : *w.cue_points) {
      // Cues that no longer get an id are dropped.
      if (next > kMaxMarkerId) break;
      std::string name = "Cue " + std::to_string(cue.id);
      if (w.adtl) {
        // The first label with the cue's id names the marker; without one it stays "Cue" and the
        // id.
        for (const auto& label : w.adtl->labels) {
          if (label.cue_id == cue.id) {
            name = label.text;
            break;
          }
        }
      }
      markers.push_back({static_cast<int16_t>(next++), cue.sample_offset, std::move(name)});
    }
  }
  if (!markers.empty()) a.markers = std::move(markers);
  a.id3 = w.id3;
  return a;
}

parser::WavMetadata audio_metadata_to_wav(const parser::AudioMetadata& m) {
  parser::InfoChunk info;
  info.title = m.title;
  info.artist = m.artist;
  info.copyright = m.copyright;
  info.comment = m.comment;
  info.creation_date = m.creation_date;
  info.genre = m.genre;
  info.software = m.software;
  // Fields without a member of their own in the info chunk go in under their RIFF ids. Pointers
  // avoid copying each string just to test whether it is set.
  const std::pair<const char*, const std::optional<std::string>*> extras[] = {
      {"IPRD", &m.album},        {"IENG", &m.engineer},        {"ITCH", &m.technician},
      {"ISBJ", &m.subject},      {"ISRC", &m.source_media},    {"IARL", &m.archive_location},
      {"ICMS", &m.commissioned}, {"IMED", &m.original_medium}, {"IKEY", &m.keywords},
  };
  for (const auto& [id, value] : extras) {
    if (*value) info.extra.emplace_back(id, **value);
  }
  parser::WavMetadata w;
  if (info.title || info.artist || info.copyright || info.comment || info.creation_date || info.genre ||
      info.software || !info.extra.empty()) {
    w.info = std::move(info);
  }
  return w;
}

// The AIFF text chunks hold just a few fields, so the record is also written as an ID3 tag.
parser::AiffMetadata audio_metadata_to_aiff(const parser::AudioMetadata& m) {
  parser::AiffMetadata a;
  parser::AiffTexts texts;
  texts.name = m.title;
  texts.author = m.artist;
  texts.copyright = m.copyright;
  if (m.comment) texts.annotations.push_back(*m.comment);
  if (texts.name || texts.author || texts.copyright || !texts.annotations.empty()) a.texts = std::move(texts);
  auto tag = build_id3v2_tag(m);
  // Ten bytes are the tag header alone, which means that no field gave a frame.
  if (tag.size() > 10) a.id3 = std::move(tag);
  return a;
}

}  // namespace audio_core::encoder
