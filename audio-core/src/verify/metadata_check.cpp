/*
 * Decides whether an export kept the tags and loops its output format has room for. Each file kind
 * maps to an ascending list of field ids plus a loop capability, and the verifier walks the
 * source's list, skips ids the output's kind lacks, and sorts the rest into preserved or lost.
 * Loops get their own verdict, drawn from both capabilities, the loop counts and the first loop's
 * rescaled position. The numeric ids tie the name table, the presence switch and the range lists
 * together, so all three have to change in step. Callers first turn raw bytes into the common
 * metadata record with the reader here, then hand both records to the verifier.
 */
#include "verify/metadata_check.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>

#include "parser/aiff_chunks.h"
#include "parser/compressed/flac_comment.h"
#include "parser/compressed/flac_metadata.h"
#include "parser/compressed/mp4_tags.h"
#include "parser/id3.h"
#include "parser/wav_chunks.h"

namespace audio_core::verify {

namespace {

using parser::AudioFileKind;
using parser::AudioMetadata;

// Indexed by field id, so the order is the contract: entry 8 is "TrackNumber" because case 8 of
// has_metadata_field tests track_number. Dropping an entry would still compile, leaving an empty
// name at the end and shifting the names after the gap.
constexpr std::array<std::string_view, kMetadataFieldCount> kNames = {
    "Title",        "Artist",      "Album",       "Copyright",   "Comment",        "CreationDate",    "Genre",
    "Software",     "TrackNumber", "TrackTotal",  "DiscNumber",  "DiscTotal",      "AlbumArtist",     "Composer",
    "Lyricist",     "Performer",   "Conductor",   "Arranger",    "Producer",       "Engineer",        "Technician",
    "EncodedBy",    "Publisher",   "Label",       "Isrc",        "Language",       "License",         "Bpm",
    "InitialKey",   "Mood",        "Grouping",    "Compilation", "Keywords",       "Description",     "Lyrics",
    "Organization", "Location",    "Contact",     "Subject",     "SourceMedia",    "ArchiveLocation", "Commissioned",
    "Cropped",      "Dimensions",  "DotsPerInch", "Lightness",   "OriginalMedium", "PaletteSetting",  "SourceForm",
    "Markers",      "Loops",       "Instrument",  "Broadcast",   "Ixml",
};

// Fields given as inclusive ranges of ids.
std::vector<MetadataField> ranges(std::initializer_list<std::pair<int, int>> spans) {
  // The spans {0, 1}, {3, 4} give 0, 1, 3, 4. Overlapping spans would leave duplicates, since
  // nothing removes them, and the verifier would then count such a field twice.
  std::vector<MetadataField> out;
  for (auto [lo, hi] : spans) {
    for (int f = lo; f <= hi; ++f) out.push_back(static_cast<MetadataField>(f));
  }
  // The verifier runs a binary search on these lists, which needs ascending order however the
  // spans were written.
  std::sort(out.begin(), out.end());
  return out;
}

// An absent text equals only another absent text; absent against an empty string is a mismatch.
bool same_text(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (!a && !b) return true;
  return a && b && *a == *b;
}

// The order of the tests matters: a source kind without loops wins over everything, so MP3 to WAV
// is NoSourceLoops, while WAV to MP3 is LoopsLost and WAV to Ogg is SingleLoopPreserved.
LoopExpectation loop_expectation(LoopCapability source, LoopCapability output) {
  if (source == LoopCapability::None) return LoopExpectation::NoSourceLoops;
  if (output == LoopCapability::None) return LoopExpectation::LoopsLost;
  if (output == LoopCapability::Single || source == LoopCapability::Single) return LoopExpectation::SingleLoopPreserved;
  return LoopExpectation::FullPreservation;
}

uint64_t rescale(uint64_t position, double ratio) {
  const double v = std::round(static_cast<double>(position) * ratio);
  // Written as a negated comparison so that NaN also ends up here, along with zero and negative
  // results.
  if (!(v > 0.0)) return 0;
  // The literal rounds to 2^64 as a double, the first value whose cast to uint64_t would be
  // undefined, hence >= and not >.
  if (v >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<uint64_t>(v);
}

// Subtracts the smaller from the larger, because an unsigned difference taken the wrong way round
// would wrap to a huge number.
bool within_one(uint64_t a, uint64_t b) { return (a > b ? a - b : b - a) <= 1; }

}  // namespace

std::string_view metadata_field_name(MetadataField field) {
  return field < kMetadataFieldCount ? kNames[field] : std::string_view();
}

// Tests presence, not content: an optional holding an empty string counts as present. Markers and
// loops are lists, so for them presence means at least one entry. Ids from 54 up report false.
bool has_metadata_field(const AudioMetadata& m, MetadataField field) {
  switch (field) {
    case 0: return m.title.has_value();
    case 1: return m.artist.has_value();
    case 2: return m.album.has_value();
    case 3: return m.copyright.has_value();
    case 4: return m.comment.has_value();
    case 5: return m.creation_date.has_value();
    case 6: return m.genre.has_value();
    case 7: return m.software.has_value();
    case 8: return m.track_number.has_value();
    case 9: return m.track_total.has_value();
    case 10: return m.disc_number.has_value();
    case 11: return m.disc_total.has_value();
    case 12: return m.album_artist.has_value();
    case 13: return m.composer.has_value();
    case 14: return m.lyricist.has_value();
    case 15: return m.performer.has_value();
    case 16: return m.conductor.has_value();
    case 17: return m.arranger.has_value();
    case 18: return m.producer.has_value();
    case 19: return m.engineer.has_value();
    case 20: return m.technician.has_value();
    case 21: return m.encoded_by.has_value();
    case 22: return m.publisher.has_value();
    case 23: return m.label.has_value();
    case 24: return m.isrc.has_value();
    case 25: return m.language.has_value();
    case 26: return m.license.has_value();
    case 27: return m.bpm.has_value();
    case 28: return m.initial_key.has_value();
    case 29: return m.mood.has_value();
    case 30: return m.grouping.has_value();
    case 31: return m.compilation.has_value();
    case 32: return m.keywords.has_value();
    case 33: return m.description.has_value();
    case 34: return m.lyrics.has_value();
    case 35: return m.organization.has_value();
    case 36: return m.location.has_value();
    case 37: return m.contact.has_value();
    case 38: return m.subject.has_value();
    case 39: return m.source_media.has_value();
    case 40: return m.archive_location.has_value();
    case 41: return m.commissioned.has_value();
    case 42: return m.cropped.has_value();
    case 43: return m.dimensions.has_value();
    case 44: return m.dots_per_inch.has_value();
    case 45: return m.lightness.has_value();
    case 46: return m.original_medium.has_value();
    case 47: return m.palette_setting.has_value();
    case 48: return m.source_form.has_value();
    case 49: return !m.markers.empty();
    case 50: return !m.loops.empty();
    case 51: return m.instrument.has_value();
    case 52: return m.broadcast.has_value();
    case 53: return m.ixml.has_value();
    default: return false;
  }
}

// Ids missing from a list are never checked for that kind. FLAC, for one, has Multiple loops but
// no id 50, so a loop missing from a FLAC output shows up through the loop verdict and not as a
// lost field.
MetadataSupport metadata_support_for_kind(AudioFileKind kind) {
  switch (kind) {
    case AudioFileKind::Aiff: return {ranges({{0, 1}, {3, 4}, {49, 51}}), LoopCapability::Multiple};
    // The FLAC encoder keeps a WAV or AIFF source's chunks, loops included.
    case AudioFileKind::Flac: return {ranges({{0, 19}, {22, 31}, {33, 37}}), LoopCapability::Multiple};
    case AudioFileKind::Mp3:
      return {ranges({{0, 8}, {10, 10}, {12, 14}, {16, 16}, {21, 22}, {24, 25}, {27, 31}, {34, 34}}),
              LoopCapability::None};
    case AudioFileKind::Aac:
      return {ranges({{0, 8}, {10, 10}, {12, 13}, {21, 21}, {27, 27}, {30, 31}, {34, 34}}), LoopCapability::None};
    case AudioFileKind::Ogg: return {ranges({{0, 19}, {22, 31}, {33, 37}, {50, 50}}), LoopCapability::Single};
    // WAV shares the final return, which also serves any value outside the enum.
    case AudioFileKind::Wav: break;
  }
  return {ranges({{0, 7}, {19, 20}, {32, 32}, {38, 53}}), LoopCapability::Multiple};
}

std::string_view loop_expectation_name(LoopExpectation e) {
  switch (e) {
    case LoopExpectation::NoSourceLoops: return "NoSourceLoops";
    case LoopExpectation::LoopsLost: return "LoopsLost";
    case LoopExpectation::SingleLoopPreserved: return "SingleLoopPreserved";
    case LoopExpectation::FullPreservation: return "FullPreservation";
  }
  return "NoSourceLoops";
}

// A failed read gives an empty record instead of an error. On the output side, the source's fields
// that both kinds support then appear as lost.
AudioMetadata read_file_metadata(std::span<const uint8_t> bytes, AudioFileKind kind) {
  switch (kind) {
    case AudioFileKind::Wav: {
      auto wav = parser::read_wav_metadata(bytes);
      return wav ? parser::wav_metadata_to_audio_metadata(*wav) : AudioMetadata{};
    }
    case AudioFileKind::Aiff: {
      auto aiff = parser::read_aiff_metadata(bytes);
      return aiff ? parser::aiff_metadata_to_audio_metadata(*aiff) : AudioMetadata{};
    }
    case AudioFileKind::Flac: {
      // A comment without a title or an artist still holds what it holds: an
      // exported FLAC holding only the source's Software text has not lost it.
      if (auto m = parser::compressed::read_flac_metadata(bytes)) return std::move(*m);
      return parser::compressed::read_flac_comment(bytes).value_or(AudioMetadata{});
    }
    case AudioFileKind::Mp3: return parser::read_id3v2_tag(bytes).value_or(AudioMetadata{});
    case AudioFileKind::Aac: {
      // An M4A file keeps its tags in atoms, an ADTS stream in an ID3v2 tag in front.
      auto atoms = parser::compressed::read_mp4_metadata(bytes);
      if (atoms) return std::move(*atoms);
      return parser::read_id3v2_tag(bytes).value_or(AudioMetadata{});
    }
    case AudioFileKind::Ogg: return parser::compressed::read_ogg_comments(bytes).value_or(AudioMetadata{});
  }
  return {};
}

// The loop cases look at counts and at the first loop's position; later loops matter by number
// alone. With three source loops and one matching output loop, SingleLoopPreserved passes and
// FullPreservation fails. LoopsLost demands that the output has none at all.
bool metadata_verdict(uint64_t lost_count, LoopExpectation expectation, uint64_t source_loops, uint64_t output_loops,
                      bool first_loop_matches) {
  if (lost_count != 0) return false;
  switch (expectation) {
    case LoopExpectation::NoSourceLoops: return true;
    case LoopExpectation::LoopsLost: return output_loops == 0;
    case LoopExpectation::SingleLoopPreserved: return source_loops == 0 || (output_loops != 0 && first_loop_matches);
    case LoopExpectation::FullPreservation: return source_loops == output_loops && first_loop_matches;
  }
  return false;
}

namespace {

constexpr MetadataField kMarkersField = 49;
// Used as a lower bound, so it relies on these five records holding the highest ids, 49 to 53. A
// new field numbered above them would be skipped along with them.
constexpr MetadataField kFirstChunkRecord = 49;  // Markers, Loops, Instrument, Broadcast, Ixml

// The export's mapping makes markers, loops, the instrument, broadcast data and
// iXML of a WAV, AIFF or FLAC output only from the chunks of a WAV or AIFF
// source; from the tags of an MP3, AAC or Ogg source it has no place for them
// there, so their absence is expected, not a loss.
bool chunk_records_have_no_place(AudioFileKind source, AudioFileKind output) {
  const bool tags_source = source == AudioFileKind::Mp3 || source == AudioFileKind::Aac || source == AudioFileKind::Ogg;
  const bool chunk_output = output == AudioFileKind::Wav || output == AudioFileKind::Aiff ||
                            output == AudioFileKind::Flac;
  return tags_source && chunk_output;
}

// An AIFF marker that bounds a loop becomes that loop in a WAV file, not a cue
// point: true when every marker of the source is such a bound.
bool only_loop_bounds(const AudioMetadata& m) {
  // The match is exact, in the source's own frames: with one loop from 100 to 400, markers at 100
  // and 400 pass, and an extra one at 250 makes the result false, so markers are then expected in
  // the output.
  return std::all_of(m.markers.begin(), m.markers.end(), [&](const parser::Marker& marker) {
    return std::any_of(m.loops.begin(), m.loops.end(), [&](const parser::LoopInfo& loop) {
      return marker.position == loop.start || marker.position == loop.end;
    });
  });
}

}  // namespace

MetadataVerification verify_metadata_preservation(const AudioMetadata& source, AudioFileKind source_kind,
                                                  const AudioMetadata& output, AudioFileKind output_kind,
                                                  double rate_ratio) {
  const auto source_support = metadata_support_for_kind(source_kind);
  auto output_support = metadata_support_for_kind(output_kind);
  const bool chunk_records_dropped = chunk_records_have_no_place(source_kind, output_kind);
  // Has to precede the call to loop_expectation: an Ogg source going to WAV then yields LoopsLost
  // instead of SingleLoopPreserved.
  if (chunk_records_dropped) output_support.loops = LoopCapability::None;
  MetadataVerification v;
  // Both lists are ascending, so the lost fields come out in field order.
  for (MetadataField f : source_support.fields) {
    if (!std::binary_search(output_support.fields.begin(), output_support.fields.end(), f)) continue;
    if (!has_metadata_field(source, f)) continue;
    // With the present support lists this takes effect for the Loops field of an Ogg source going
    // to WAV or AIFF; MP3 and AAC lists end at 34, and FLAC's has nothing from 49 up. A skipped
    // field counts neither as preserved nor as lost.
    if (chunk_records_dropped && f >= kFirstChunkRecord) continue;
    if (f == kMarkersField && source_kind == AudioFileKind::Aiff && output_kind == AudioFileKind::Wav &&
        only_loop_bounds(source))
      continue;
    if (has_metadata_field(output, f)) {
      ++v.preserved_count;
    } else {
      // emplace_back builds the std::string in place; push_back would not compile, as the
      // conversion from string_view is explicit.
      v.unexpected_loss_fields.emplace_back(metadata_field_name(f));
    }
  }
  v.unexpected_loss_count = v.unexpected_loss_fields.size();

  const auto expectation = loop_expectation(source_support.loops, output_support.loops);
  const uint64_t source_loops = source.loops.size();
  const uint64_t output_loops = output.loops.size();
  // A ratio that is zero, negative or not finite falls back to 1.0, comparing positions unscaled.
  const double ratio = std::isfinite(rate_ratio) && rate_ratio > 0.0 ? rate_ratio : 1.0;
  // The count checks come first because they guard the loops[0] accesses. From 44100 to 48000 Hz,
  // a source loop of 1000 to 5000 rescales to 1088 and 5442, so an output start of 1087 to 1089
  // and an end of 5441 to 5443 match.
  const bool first_loop_matches = source_loops == 0 ||
                                  (output_loops != 0 &&
                                   within_one(rescale(source.loops[0].start, ratio), output.loops[0].start) &&
                                   within_one(rescale(source.loops[0].end, ratio), output.loops[0].end));
  // Passes 0 as the lost count so that this flag speaks for the loops alone; lost fields join in
  // on the next line.
  v.loops_preserved = metadata_verdict(0, expectation, source_loops, output_loops, first_loop_matches);
  v.preserved = v.unexpected_loss_count == 0 && v.loops_preserved;

  // These three flags are informative: they change neither preserved nor issues, so a title that
  // is present but altered still counts as preserved.
  v.title_match = same_text(source.title, output.title);
  v.artist_match = same_text(source.artist, output.artist);
  v.copyright_match = same_text(source.copyright, output.copyright);

  if (!v.unexpected_loss_fields.empty()) {
    std::string joined;
    for (const auto& name : v.unexpected_loss_fields) {
      if (!joined.empty()) joined += ", ";
      joined += name;
    }
    v.issues.push_back("予期しないメタデータ消失: " + joined);
  }
  // Together with the loss message above, this keeps issues empty exactly when preserved is true;
  // the export check adds these messages to its own and passes only when there are none.
  if (!v.loops_preserved) {
    v.issues.push_back("ループ検証失敗: 期待 " + std::string(loop_expectation_name(expectation)) + ", ソース " +
                       std::to_string(source_loops) + " 個, 結果 " + std::to_string(output_loops) + " 個");
  }
  return v;
}

}  // namespace audio_core::verify
