/*
 * Collects text, marker, instrument and ID3 chunks into an AiffMetadata and turns that into the
 * common metadata record. A plain file is walked chunk by chunk, with handle_aiff_chunk sorting
 * each body by its identifier. A FLAC file is searched for "aiff" application blocks, whose
 * payloads go through apply_flac_aiff_chunk. Both paths share read_markers and read_instrument but
 * differ in how they treat names that run too long and empty marker lists. Loops refer to markers
 * by id, so they are resolved only in the final conversion, when both chunks are known whatever
 * their order in the file.
 */
#include "parser/aiff_chunks.h"

#include "parser/chunk_metadata_file.h"

#include "parser/byte_reader.h"
#include "parser/chunk_text.h"
#include "parser/chunk_walker.h"
#include "parser/flac_blocks.h"
#include "parser/id3.h"
#include "text/legacy_text.h"

namespace audio_core::parser {
namespace {

// The largest size_t, so the limit in decode_chunk_text never shortens a body.
constexpr size_t kNoLimit = static_cast<size_t>(-1);

// Markers of a MARK body. `strict_names`: a name running past the body is
// empty and the pad byte is skipped only inside the body (the FLAC block form);
// otherwise the name is cut at the end of the body.
std::vector<AiffMarker> read_markers(Bytes body, bool strict_names) {
  std::vector<AiffMarker> markers;
  if (body.size() < 2) return markers;
  const uint16_t count = be16(body, 0);
  uint64_t offset = 2;
  // The stored count is only an upper bound: the walk also stops when fewer than the 7 bytes of
  // id, position and name length remain.
  while (markers.size() < count && offset + 7 <= body.size()) {
    AiffMarker m;
    m.id = static_cast<int16_t>(be16(body, offset));
    m.position = be32(body, offset + 2);
    const uint64_t n = body[offset + 6];
    const uint64_t name_at = offset + 7;
    if (name_at + n <= body.size()) {
      m.name = text::utf8_lossy(body.subspan(name_at, n));
    } else if (!strict_names) {
      m.name = text::utf8_lossy(body.subspan(name_at));
    }
    markers.push_back(std::move(m));
    uint64_t next = name_at + n;
    // The length byte and the name together take an even number of bytes, so an even n needs a
    // pad. With n = 4 and the name at 9, the name ends at 13 and the next marker starts at 14.
    if (n % 2 == 0 && (!strict_names || next < body.size())) ++next;
    offset = next;
  }
  return markers;
}

// Needs 6 readable bytes at `at`; the marker ids are signed, like the ids in the MARK chunk they
// are compared with.
std::optional<AiffLoop> read_loop(Bytes body, size_t at) {
  const uint16_t mode = be16(body, at);
  if (mode == 0) return std::nullopt;
  return AiffLoop{mode, static_cast<int16_t>(be16(body, at + 2)), static_cast<int16_t>(be16(body, at + 4))};
}

// The caller must have checked for 20 bytes: the release loop starts at 14 and takes the last 6.
AiffInstrument read_instrument(Bytes body) {
  AiffInstrument i;
  i.base_note = body[0];
  i.detune = static_cast<int8_t>(body[1]);
  i.low_note = body[2];
  i.high_note = body[3];
  i.low_velocity = body[4];
  i.high_velocity = body[5];
  i.gain = static_cast<int16_t>(be16(body, 6));
  i.sustain_loop = read_loop(body, 8);
  i.release_loop = read_loop(body, 14);
  return i;
}

void handle_aiff_chunk(Bytes file, uint64_t at, Bytes body, AiffMetadata& out, AiffTexts& texts, bool& any_text) {
  if (is_id(file, at, "COMM") || is_id(file, at, "SSND") || is_id(file, at, "FVER")) return;
  const bool name = is_id(file, at, "NAME"), auth = is_id(file, at, "AUTH"), copy = is_id(file, at, "(c) ");
  if (name || auth || copy) {
    auto value = decode_chunk_text(body, kNoLimit);
    if (!value) return;
    any_text = true;
    (name ? texts.name : auth ? texts.author : texts.copyright) = std::move(value);
    return;
  }
  if (is_id(file, at, "ANNO")) {
    if (auto value = decode_chunk_text(body, kNoLimit)) {
      any_text = true;
      texts.annotations.push_back(std::move(*value));
    }
    return;
  }
  if (is_id(file, at, "MARK")) {
    // A MARK chunk that declares no markers leaves those of an earlier one in place.
    if (body.size() < 2 || be16(body, 0) == 0) return;
    auto markers = read_markers(body, false);
    if (!markers.empty()) out.markers = std::move(markers);
    return;
  }
  if (is_id(file, at, "INST")) {
    if (body.size() >= 20) out.instrument = read_instrument(body);
    return;
  }
  if (is_id(file, at, "ID3 ") || is_id(file, at, "id3 ")) {
    out.id3 = std::vector<uint8_t>(body.begin(), body.end());
    return;
  }
  // Only identifiers not matched above get here; a known chunk that is too short is dropped, not
  // kept raw.
  out.unknown_chunks.push_back(RawChunk{four_cc(file, at), std::vector<uint8_t>(body.begin(), body.end())});
}

}  // namespace

tl::expected<AiffMetadata, AudioParseError> read_aiff_metadata(Bytes file) {
  MemorySource source(file);
  return read_aiff_metadata(source, file.size());
}

tl::expected<AiffMetadata, AudioParseError> read_aiff_metadata(ByteSource& source, uint64_t file_size) {
  std::array<uint8_t, 12> head{};
  if (file_size < 12 || source.read_exact_at(0, head).kind != ReadOutcome::Kind::Complete)
    return tl::unexpected(AudioParseError::file_too_small());
  if (!is_id(head, 0, "FORM")) return tl::unexpected(AudioParseError::invalid_header("FORM ヘッダーがありません"));
  if (!is_id(head, 8, "AIFF") && !is_id(head, 8, "AIFC"))
    return tl::unexpected(AudioParseError::invalid_header("AIFF/AIFC フォーマットではありません"));
  AiffMetadata out;
  AiffTexts texts;
  bool any_text = false;
  ChunkWalker walker(source, file_size, ChunkByteOrder::Big);
  while (true) {
    auto chunk = walker.next();
    // A read failure ends the walk just like the end of the file, and what was gathered so far is
    // still returned.
    if (!chunk || !*chunk) break;
    // The samples and the format are never metadata: their bodies are not read.
    if ((*chunk)->is("SSND") || (*chunk)->is("COMM") || (*chunk)->is("FVER")) continue;
    auto body = walker.read_body(**chunk, (*chunk)->size);
    // Metadata is all or nothing per chunk: a chunk cut short ends the walk.
    if (!body || body->size() < (*chunk)->size) break;
    // The identifier array stands in for the file, hence offset 0.
    handle_aiff_chunk((*chunk)->id, 0, *body, out, texts, any_text);
  }
  // Texts stay absent, not present but empty, when no text chunk decoded to anything.
  if (any_text) out.texts = std::move(texts);
  return out;
}

// The payload is a 4-byte identifier, a big-endian size and the body. False means nothing was
// stored and `into` is unchanged.
bool apply_flac_aiff_chunk(Bytes payload, AiffMetadata& into) {
  if (payload.size() < 8) return false;
  // Held in 64 bits so that adding 8 below cannot wrap, even for a size of 0xFFFFFFFF.
  const uint64_t size = be32(payload, 4);
  if (payload.size() < size + 8) return false;
  const Bytes body = payload.subspan(8, size);
  if (is_id(payload, 0, "INST")) {
    if (size < 20) return false;
    into.instrument = read_instrument(body);
    return true;
  }
  if (is_id(payload, 0, "MARK")) {
    if (size < 2) return false;
    into.markers = read_markers(body, true);
    // A count of 0 stores an empty list here, unlike in the file walk, and replaces earlier
    // markers.
    return true;
  }
  return false;
}

std::optional<AiffMetadata> read_flac_aiff_chunks(Bytes file) {
  if (file.size() < 8 || !is_id(file, 0, "fLaC")) return std::nullopt;
  AiffMetadata out;
  bool stored = false;
  io::MemoryWindow window(file);
  walk_flac_blocks(window, [&](const FlacBlock& block) {
    // A length of 5 is the 4-byte application id plus at least one payload byte. All blocks write
    // into the same record, so a later INST or MARK replaces an earlier one.
    if (block.type == kFlacApplicationBlock && block.length >= 5 && is_id(file, block.body_offset(), "aiff") &&
        apply_flac_aiff_chunk(file.subspan(block.body_offset() + 4, block.length - 4), out))
      stored = true;
  });
  if (!stored) return std::nullopt;
  return out;
}

AudioMetadata aiff_metadata_to_audio_metadata(const AiffMetadata& aiff) {
  AudioMetadata m;
  if (aiff.id3) {
    // ID3 fields are copied first and the AIFF texts only fill the gaps, so this order decides
    // which one wins. An unreadable tag leaves every gap to the texts.
    if (auto tag = read_id3v2_tag(*aiff.id3)) {
      m.title = tag->title;
      m.artist = tag->artist;
      m.album = tag->album;
      m.copyright = tag->copyright;
      m.comment = tag->comment;
      m.creation_date = tag->creation_date;
      m.genre = tag->genre;
      m.software = tag->software;
      m.album_artist = tag->album_artist;
      m.composer = tag->composer;
      m.lyricist = tag->lyricist;
      m.performer = tag->performer;
      m.conductor = tag->conductor;
      m.encoded_by = tag->encoded_by;
      m.publisher = tag->publisher;
      m.isrc = tag->isrc;
      m.initial_key = tag->initial_key;
      m.track_number = tag->track_number;
      m.track_total = tag->track_total;
      m.disc_number = tag->disc_number;
      m.disc_total = tag->disc_total;
      m.bpm = tag->bpm;
    }
  }
  if (aiff.texts) {
    const AiffTexts& t = *aiff.texts;
    if (!m.title) m.title = t.name;
    if (!m.artist) m.artist = t.author;
    if (!m.copyright) m.copyright = t.copyright;
    if (!m.comment && !t.annotations.empty()) m.comment = t.annotations.front();
  }
  if (aiff.markers) {
    for (const AiffMarker& marker : *aiff.markers) {
      // Widening through int32_t keeps the sign, so marker id -1 becomes 4294967295 and not 65535.
      Marker out{static_cast<uint32_t>(static_cast<int32_t>(marker.id)), marker.position, std::nullopt, std::nullopt};
      if (!marker.name.empty()) out.name = marker.name;
      m.markers.push_back(std::move(out));
    }
  }
  if (aiff.instrument) {
    const AiffInstrument& inst = *aiff.instrument;
    auto find = [&](int16_t id) -> const AiffMarker* {
      if (!aiff.markers) return nullptr;
      // With duplicate ids the first marker in the list wins.
      for (const AiffMarker& marker : *aiff.markers) {
        if (marker.id == id) return &marker;
      }
      return nullptr;
    };
    for (const auto* loop : {&inst.sustain_loop, &inst.release_loop}) {
      if (!*loop || (*loop)->play_mode == 0) continue;
      const AiffMarker* begin = find((*loop)->begin_marker);
      const AiffMarker* end = find((*loop)->end_marker);
      // A loop has no positions of its own, so it is dropped when either of its markers is
      // missing.
      if (!begin || !end) continue;
      // Any nonzero mode other than 2 counts as forward.
      const LoopType type = (*loop)->play_mode == 2 ? LoopType::PingPong : LoopType::Forward;
      m.loops.push_back(LoopInfo{type, begin->position, end->position, 0});
    }
    m.instrument = InstrumentInfo{inst.base_note, inst.detune,       inst.gain,         inst.low_note,
                                  inst.high_note, inst.low_velocity, inst.high_velocity};
  }
  for (const RawChunk& raw : aiff.unknown_chunks)
    m.unknown_chunks.push_back(UnknownChunk{raw.id, ChunkFormat::Aiff, raw.body});
  return m;
}

}  // namespace audio_core::parser
