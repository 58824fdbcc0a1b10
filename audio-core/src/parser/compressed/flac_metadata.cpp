/*
 * Turns the metadata blocks of a FLAC file held in memory into one AudioMetadata record. A walk
 * over the blocks passes comment bodies to read_vorbis_comment, which gathers KEY=value texts in a
 * CommentState, while riff and aiff application blocks fill WAV and AIFF records beside it.
 * Merging waits until the walk is over, so the order of the blocks does not decide which source
 * wins: comment loops come before sampler loops, and those before the AIFF sustain loop.
 * read_flac_comment makes the same walk but returns the comment record alone, without the final
 * test of read_flac_metadata.
 */
#include "parser/compressed/flac_metadata.h"

#include "parser/compressed/flac_comment.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <charconv>
#include <string>

#include "parser/aiff_chunks.h"
#include "parser/chunk_text.h"
#include "parser/compressed/byte_window.h"
#include "parser/compressed/text_trim.h"
#include "parser/flac_blocks.h"
#include "support/utf8.h"

namespace audio_core::parser::compressed {
namespace {

// Bounds the work for a block that states a huge count; comments past the first 65536 are ignored.
constexpr uint32_t kMaxComments = 65536;
constexpr uint8_t kBlockApplication = 2;
constexpr uint8_t kBlockVorbisComment = 4;

// The root locale keeps the mapping independent of the system language. Under Turkish rules the i
// of "title" would become a dotted capital, and the key would match nothing in apply_comment.
std::string upper(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toUpper(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

// The whole text has to be a number: "120.5" parses, while "120 bpm" leaves characters unread and
// gives nothing.
std::optional<float> parse_f32(std::string_view text) {
  float value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// What one comment block has yielded so far. Loop values wait here instead of going straight into
// m, because a loop needs two of them and their comments may come in either order.
struct CommentState {
  AudioMetadata m;
  bool any = false;
  std::optional<uint64_t> loop_start, loop_end, loop_length;

  // A repeated key replaces the earlier value: of two ARTIST comments the second stays.
  void last(std::optional<std::string>& field, std::string_view value) {
    field = std::string(value);
    any = true;
  }
  // The earliest value stays: DATE=2001 followed by YEAR=1999 keeps 2001, since both keys share
  // one field.
  void first(std::optional<std::string>& field, std::string_view value) {
    if (!field) field = std::string(value);
    any = true;
  }
};

// Expects an upper-case key and a trimmed value that is not empty, as read_vorbis_comment prepares
// them. An unknown key is dropped without setting any, so a block of nothing but unknown keys
// gives no record.
void apply_comment(CommentState& s, const std::string& key, std::string_view value) {
  AudioMetadata& m = s.m;
  if (key == "TITLE") s.last(m.title, value);
  else if (key == "ARTIST") s.last(m.artist, value);
  else if (key == "ALBUM") s.last(m.album, value);
  else if (key == "ALBUMARTIST" || key == "ALBUM ARTIST") s.last(m.album_artist, value);
  else if (key == "DATE" || key == "YEAR") s.first(m.creation_date, value);
  else if (key == "COMMENT") s.first(m.comment, value);
  else if (key == "GENRE") s.last(m.genre, value);
  else if (key == "ENCODER" || key == "ENCODED-BY") s.first(m.software, value);
  else if (key == "COPYRIGHT") s.last(m.copyright, value);
  else if (key == "COMPOSER") s.last(m.composer, value);
  else if (key == "LYRICIST") s.last(m.lyricist, value);
  else if (key == "ARRANGER") s.last(m.arranger, value);
  else if (key == "PRODUCER") s.last(m.producer, value);
  else if (key == "ENGINEER") s.last(m.engineer, value);
  else if (key == "PERFORMER") s.last(m.performer, value);
  else if (key == "CONDUCTOR") s.last(m.conductor, value);
  else if (key == "PUBLISHER") s.last(m.publisher, value);
  else if (key == "LABEL") s.last(m.label, value);
  else if (key == "ISRC") s.last(m.isrc, value);
  else if (key == "LANGUAGE") s.last(m.language, value);
  else if (key == "LICENSE") s.last(m.license, value);
  else if (key == "MOOD") s.last(m.mood, value);
  else if (key == "KEY" || key == "INITIALKEY") s.last(m.initial_key, value);
  else if (key == "GROUPING" || key == "CONTENTGROUP") s.last(m.grouping, value);
  else if (key == "LOCATION") s.last(m.location, value);
  else if (key == "CONTACT") s.last(m.contact, value);
  else if (key == "ORGANIZATION") s.last(m.organization, value);
  else if (key == "DESCRIPTION") s.last(m.description, value);
  else if (key == "LYRICS" || key == "UNSYNCEDLYRICS") s.last(m.lyrics, value);
  else if (key == "BPM" || key == "TEMPO") {
    // A tempo that does not parse leaves an earlier one in place and does not count as metadata.
    if (auto bpm = parse_f32(value)) {
      m.bpm = *bpm;
      s.any = true;
    }
  } else if (key == "TRACKNUMBER" || key == "DISCNUMBER") {
    if (auto pair = parse_number_pair(value)) {
      auto& number = key == "TRACKNUMBER" ? m.track_number : m.disc_number;
      auto& total = key == "TRACKNUMBER" ? m.track_total : m.disc_total;
      number = pair->number;
      // A number without a total must not wipe out the total that an earlier TRACKTOTAL or
      // DISCTOTAL comment set.
      if (pair->total) total = pair->total;
      s.any = true;
    }
  } else if (key == "TRACKTOTAL" || key == "TOTALTRACKS" || key == "DISCTOTAL" || key == "TOTALDISCS") {
    if (auto total = parse_decimal_u32(value)) {
      (key == "TRACKTOTAL" || key == "TOTALTRACKS" ? m.track_total : m.disc_total) = *total;
      s.any = true;
    }
  } else if (key == "COMPILATION") {
    // Any value other than 1 or true, in whatever letter case, is stored as an explicit false and
    // still counts as metadata.
    m.compilation = value == "1" || upper(value) == "TRUE";
    s.any = true;
  } else if (key == "LOOPSTART" || key == "LOOPEND" || key == "LOOPLENGTH") {
    // The flag any stays as it is: a lone LOOPSTART is worth no record until read_vorbis_comment
    // can form a loop from it.
    if (auto n = parse_decimal_u64(value)) {
      (key == "LOOPSTART" ? s.loop_start : key == "LOOPEND" ? s.loop_end : s.loop_length) = *n;
    }
  }
}

InstrumentInfo instrument_from_aiff(const AiffInstrument& inst) {
  return InstrumentInfo{inst.base_note, inst.detune,       inst.gain,         inst.low_note,
                        inst.high_note, inst.low_velocity, inst.high_velocity};
}

}  // namespace

std::optional<AudioMetadata> read_vorbis_comment(Bytes body) {
  if (body.size() < 8) return std::nullopt;
  const uint64_t vendor = le32(body, 0);
  // The 64-bit vendor length keeps the sum from wrapping. The 8 stands for the vendor length field
  // and the comment count, so the read of the count below stays inside the body.
  if (8 + vendor > body.size()) return std::nullopt;
  size_t pos = 4 + static_cast<size_t>(vendor);
  const uint32_t count = le32(body, pos);
  pos += 4;
  if (count == 0) return std::nullopt;
  CommentState s;
  const uint32_t examined = std::min(count, kMaxComments);
  for (uint32_t i = 0; i < examined; ++i) {
    // pos never passes the end of the body, so this subtraction cannot wrap. A comment cut short
    // ends the loop but keeps those already applied.
    if (body.size() - pos < 4) break;
    const uint32_t length = le32(body, pos);
    pos += 4;
    if (body.size() - pos < length) break;
    const std::string_view comment = as_text(body.subspan(pos, length));
    // Moving on before the checks below lets each continue land on the next comment.
    pos += length;
    if (!support::is_valid_utf8(comment)) continue;
    // Only the first '=' separates, so a value may hold further ones.
    const size_t eq = comment.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string key = upper(comment.substr(0, eq));
    const std::string_view value = trim_white(comment.substr(eq + 1));
    if (value.empty()) continue;
    apply_comment(s, key, value);
  }
  bool loop_added = false;
  if (s.loop_start) {
    std::optional<uint64_t> end = s.loop_end;
    // LOOPEND wins over LOOPLENGTH. Start 1000 with length 500 gives end 1500; a sum beyond 64
    // bits becomes 0, which the next test refuses like any other end not after the start.
    if (!end && s.loop_length) end = *s.loop_start > UINT64_MAX - *s.loop_length ? 0 : *s.loop_start + *s.loop_length;
    if (end && *end > *s.loop_start) {
      s.m.loops.push_back(LoopInfo{LoopType::Forward, *s.loop_start, *end, 0});
      loop_added = true;
    }
  }
  if (!loop_added && !s.any) return std::nullopt;
  return s.m;
}

std::vector<LoopInfo> smpl_loops_to_loop_infos(const std::vector<SampleLoop>& loops) {
  std::vector<LoopInfo> out;
  out.reserve(loops.size());
  for (const SampleLoop& l : loops)
    out.push_back(LoopInfo{l.loop_type == 1 ? LoopType::PingPong : LoopType::Forward, l.start, l.end, 0});
  return out;
}

std::optional<AudioMetadata> read_flac_comment(Bytes file) {
  if (file.size() < 8 || !has_text(file, 0, "fLaC")) return std::nullopt;
  std::optional<AudioMetadata> comments;
  MemoryWindow window(file);
  walk_flac_blocks(window, [&](const FlacBlock& block) {
    if (block.type != kBlockVorbisComment) return;
    // Assigned anew for each comment block, so a later block that yields nothing also clears what
    // an earlier one gave.
    comments = read_vorbis_comment(
        file.subspan(static_cast<size_t>(block.body_offset()), static_cast<size_t>(block.length)));
  });
  return comments;
}

std::optional<AudioMetadata> read_flac_metadata(Bytes file) {
  if (file.size() < 8 || !has_text(file, 0, "fLaC")) return std::nullopt;
  std::optional<AudioMetadata> comments;
  std::optional<WavMetadata> wav;
  std::optional<AiffMetadata> aiff;
  MemoryWindow window(file);
  walk_flac_blocks(window, [&](const FlacBlock& block) {
    const Bytes body = file.subspan(static_cast<size_t>(block.body_offset()), static_cast<size_t>(block.length));
    if (block.type == kBlockVorbisComment) comments = read_vorbis_comment(body);
    // The first four bytes are the application id; a block with nothing after it holds no chunk.
    if (block.type == kBlockApplication && body.size() > 4) {
      if (has_text(body, 0, "riff")) {
        // Created once and then shared, so chunks spread over several riff blocks add up in one
        // record.
        if (!wav) wav.emplace();
        apply_flac_riff_chunk(body.subspan(4), *wav);
      } else if (has_text(body, 0, "aiff")) {
        if (!aiff) aiff.emplace();
        apply_flac_aiff_chunk(body.subspan(4), *aiff);
      }
    }
  });
  AudioMetadata m = comments ? std::move(*comments) : AudioMetadata{};
  if (wav && wav->sample) {
    if (!wav->sample->loops.empty() && m.loops.empty()) m.loops = smpl_loops_to_loop_infos(wav->sample->loops);
    // Without an inst chunk the sampler's unity note still makes an instrument, with no detune or
    // gain and the full range of 0 to 127 for both notes and velocities.
    if (!m.instrument)
      m.instrument = InstrumentInfo{static_cast<uint8_t>(wav->sample->midi_unity_note & 0xFF), 0, 0, 0, 127, 0, 127};
  }
  // Replaces the instrument made from the sampler's note above, so this step has to come after it.
  if (wav && wav->instrument) {
    const InstChunk& i = *wav->instrument;
    m.instrument = InstrumentInfo{i.unshifted_note, i.fine_tune, static_cast<int16_t>(i.gain),
                                  i.low_note,       i.high_note, i.low_velocity,
                                  i.high_velocity};
  }
  if (aiff && aiff->instrument) {
    if (!m.instrument) m.instrument = instrument_from_aiff(*aiff->instrument);
    const auto& sustain = aiff->instrument->sustain_loop;
    // The sustain loop names its ends by marker id, so it is of use only with markers; play mode 0
    // means no loop.
    if (m.loops.empty() && sustain && sustain->play_mode != 0 && aiff->markers && !aiff->markers->empty()) {
      const AiffMarker* begin = nullptr;
      const AiffMarker* end = nullptr;
      for (const AiffMarker& marker : *aiff->markers) {
        // If several markers share an id, the first one counts.
        if (!begin && marker.id == sustain->begin_marker) begin = &marker;
        if (!end && marker.id == sustain->end_marker) end = &marker;
      }
      if (begin && end)
        m.loops.push_back(LoopInfo{sustain->play_mode == 2 ? LoopType::PingPong : LoopType::Forward, begin->position,
                                   end->position, 0});
    }
  }
  // A riff or aiff block is enough for a record even if no field came out of it, while comments
  // with just an album, say, are not.
  if (!m.title && !m.artist && !wav && !aiff && m.loops.empty() && !m.instrument) return std::nullopt;
  return m;
}

}  // namespace audio_core::parser::compressed
