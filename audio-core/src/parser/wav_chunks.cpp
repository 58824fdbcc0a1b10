/*
 * Collects the metadata chunks of a WAV file, or of a FLAC file that carries RIFF chunks in its
 * APPLICATION blocks, into WavMetadata, which wav_metadata_to_audio_metadata then flattens into
 * the common AudioMetadata. Both routes share the readers for chunk bodies. Those with a fixed
 * layout (smpl, inst, cue, bext) index the body without testing its length, so a caller must check
 * the minimum size first. When a single-valued chunk occurs twice, the later usable one replaces
 * the earlier. read_list_info is a shortcut from an INFO list straight to AudioMetadata.
 */
#include "parser/wav_chunks.h"

#include "parser/chunk_metadata_file.h"

#include "parser/byte_reader.h"
#include "parser/chunk_text.h"
#include "parser/chunk_walker.h"
#include "parser/flac_blocks.h"
#include "text/legacy_text.h"

namespace audio_core::parser {
namespace {

// Walks RIFF-style sub-chunks (4-byte id, u32 LE size, pad to even) of `list`
// from `start`, stopping at the first one that runs past the end.
template <class Fn>
void walk_sub_chunks(Bytes list, uint64_t start, Fn&& fn) {
  // Offsets are 64 bits wide, so adding a declared 32-bit size near 4 GiB cannot wrap around and
  // pass the bounds test.
  uint64_t offset = start;
  while (offset + 8 <= list.size()) {
    const uint64_t size = le32(list, offset + 4);
    if (offset + 8 + size > list.size()) return;
    fn(offset, list.subspan(offset + 8, size));
    // An odd size is followed by a pad byte that the size does not count: size 5 moves on by 8 + 5
    // + 1 = 14.
    offset += 8 + size + (size & 1);
  }
}

std::optional<InfoChunk> read_info(Bytes body) {
  // 12 bytes are the list type and one sub-chunk header; anything shorter holds no entry.
  if (body.size() < 12) return std::nullopt;
  InfoChunk info;
  bool stored = false;
  walk_sub_chunks(body, 4, [&](uint64_t at, Bytes payload) {
    std::string value = decode_fixed_text(payload);
    // Skipping empty values keeps an earlier text from being wiped by a later empty duplicate.
    // Among filled duplicates the last one wins.
    if (value.empty()) return;
    stored = true;
    std::optional<std::string>* slot = nullptr;
    if (is_id(body, at, "INAM")) slot = &info.title;
    else if (is_id(body, at, "IART")) slot = &info.artist;
    else if (is_id(body, at, "ICOP")) slot = &info.copyright;
    else if (is_id(body, at, "ICMT")) slot = &info.comment;
    else if (is_id(body, at, "ICRD")) slot = &info.creation_date;
    else if (is_id(body, at, "IGNR")) slot = &info.genre;
    else if (is_id(body, at, "ISFT")) slot = &info.software;
    if (slot) {
      *slot = std::move(value);
    } else {
      // Ids without a slot are kept with their text, in file order, and
      // wav_metadata_to_audio_metadata picks from them later. They count as stored, so a list
      // holding just such entries is still returned.
      info.extra.emplace_back(id_text(body, at), std::move(value));
    }
  });
  if (!stored) return std::nullopt;
  return info;
}

std::optional<AdtlChunk> read_adtl(Bytes body) {
  if (body.size() < 12) return std::nullopt;
  AdtlChunk adtl;
  walk_sub_chunks(body, 4, [&](uint64_t at, Bytes payload) {
    // The first four bytes are the id of the cue point, the text follows. An empty label is kept,
    // whereas an empty note is dropped below.
    if (is_id(body, at, "labl") && payload.size() >= 4) {
      adtl.labels.push_back(AdtlText{le32(payload, 0), decode_fixed_text(payload.subspan(4))});
    } else if (is_id(body, at, "ltxt") && payload.size() >= 20) {
      // The text comes after 20 bytes of fixed fields, of which the cue id at the front is the one
      // used.
      std::string note = decode_fixed_text(payload.subspan(20));
      if (!note.empty()) adtl.notes.push_back(AdtlText{le32(payload, 0), std::move(note)});
    }
  });
  if (adtl.labels.empty() && adtl.notes.empty()) return std::nullopt;
  return adtl;
}

// Header values and loops of a "smpl" body of at least 36 bytes. The sampler
// data is placed by the caller, whose rules differ.
SampleChunk read_sample_head(Bytes body) {
  SampleChunk s;
  s.manufacturer = le32(body, 0);
  s.product = le32(body, 4);
  s.sample_period = le32(body, 8);
  s.midi_unity_note = le32(body, 12);
  s.midi_pitch_fraction = le32(body, 16);
  s.smpte_format = le32(body, 20);
  s.smpte_offset = le32(body, 24);
  const uint64_t declared = le32(body, 28);
  // Counts the 24-byte loop entries that fit after the 36-byte header, so a false declared count
  // cannot lead past the end: a body of 84 bytes has room for (84 - 36) / 24 = 2, even if 1000 are
  // declared.
  const uint64_t room = (body.size() - 36) / 24;
  for (uint64_t i = 0; i < declared && i < room; ++i) {
    const size_t at = 36 + 24 * i;
    // The file has the type ahead of start and end, while SampleLoop takes it last, hence the
    // order of offsets.
    s.loops.push_back(SampleLoop{le32(body, at + 8), le32(body, at + 12), le32(body, at + 4)});
  }
  return s;
}

SampleChunk read_sample(Bytes body) {
  SampleChunk s = read_sample_head(body);
  const uint64_t declared = le32(body, 28);
  const uint64_t data_size = le32(body, 32);
  // Placed by the declared loop count, not by the loops read: 2 declared loops put the data at 36
  // + 48 = 84. The data is taken whole or not at all.
  const uint64_t data_at = 36 + 24 * declared;
  if (data_size > 0 && data_at + data_size <= body.size())
    s.sampler_data.assign(body.begin() + data_at, body.begin() + data_at + data_size);
  return s;
}

InstChunk read_inst(Bytes body) {
  // Fine tune and gain are signed bytes, so 0xF6 means -10; the other values are unsigned.
  return InstChunk{body[0], static_cast<int8_t>(body[1]), static_cast<int8_t>(body[2]), body[3], body[4], body[5],
                   body[6]};
}

std::vector<CuePoint> read_cue_points(Bytes body) {
  std::vector<CuePoint> points;
  const uint64_t count = le32(body, 0);
  // Needs a body of at least 4 bytes, or the unsigned subtraction would wrap to a huge room. As
  // with loops, the smaller of count and room decides.
  const uint64_t room = (body.size() - 4) / 24;
  for (uint64_t i = 0; i < count && i < room; ++i) {
    const size_t at = 4 + 24 * i;
    points.push_back(CuePoint{le32(body, at), le32(body, at + 4), four_cc(body, at + 8), le32(body, at + 12),
                              le32(body, at + 16), le32(body, at + 20)});
  }
  return points;
}

using TextReader = std::string (*)(Bytes);

// A "bext" body of at least 602 bytes; texts through `read_text`, loudness
// values taken when `keep_loudness` says so.
BextChunk read_bext(Bytes body, TextReader read_text, bool zero_loudness_is_absent) {
  BextChunk b;
  // The fields lie back to back: 256 + 32 + 32 + 10 + 8 bytes of text end at 338, where the 64-bit
  // time reference starts. The 64 UMID bytes follow the version, from 348 to 412.
  b.description = read_text(body.subspan(0, 256));
  b.originator = read_text(body.subspan(256, 32));
  b.originator_reference = read_text(body.subspan(288, 32));
  b.date = read_text(body.subspan(320, 10));
  b.time = read_text(body.subspan(330, 8));
  b.time_reference = le64(body, 338);
  b.version = le16(body, 346);
  std::copy(body.begin() + 348, body.begin() + 412, b.umid.begin());
  // Below version 2 the loudness figures stay absent, whatever those bytes hold.
  if (b.version >= 2) {
    auto value = [&](size_t at) -> std::optional<int16_t> {
      // Read as signed 16 bits: 0xF704 is -2300, which later becomes -23.0.
      const auto v = static_cast<int16_t>(le16(body, at));
      if (zero_loudness_is_absent && v == 0) return std::nullopt;
      return v;
    };
    b.loudness_value = value(412);
    b.loudness_range = value(414);
    b.max_true_peak_level = value(416);
    b.max_momentary_loudness = value(418);
    b.max_short_term_loudness = value(420);
  }
  // Takes all that is left, and a body of exactly 602 bytes gives an empty history.
  b.coding_history = read_text(body.subspan(602));
  return b;
}

// UTF-8 with replacements and without trailing U+0000; no other decoding.
std::string lossy_without_trailing_zeros(Bytes bytes) {
  std::string s = text::utf8_lossy(bytes);
  while (!s.empty() && s.back() == '\0') s.pop_back();
  // Zeros inside the text survive: "a", zero, "b", zero becomes three characters.
  return s;
}

// Sorts one chunk into its place in `out`. `at` is where the id stands in `file`; the body is
// passed separately. A known id returns even when its body is too short or unusable, so such a
// chunk is dropped and does not turn up among the unknown ones.
void handle_wav_chunk(Bytes file, uint64_t at, Bytes body, WavMetadata& out) {
  if (is_id(file, at, "fmt ") || is_id(file, at, "data") || is_id(file, at, "fact") || is_id(file, at, "JUNK") ||
      is_id(file, at, "PAD ")) {
    return;
  }
  if (is_id(file, at, "LIST")) {
    if (body.size() >= 4 && is_id(body, 0, "INFO")) {
      // Assigned just when something was read, so an empty second list leaves the first in place.
      if (auto info = read_info(body)) out.info = std::move(info);
    } else if (body.size() >= 4 && is_id(body, 0, "adtl")) {
      if (auto adtl = read_adtl(body)) out.adtl = std::move(adtl);
    }
    return;
  }
  if (is_id(file, at, "smpl")) {
    if (body.size() >= 36) out.sample = read_sample(body);
    return;
  }
  if (is_id(file, at, "inst")) {
    if (body.size() >= 7) out.instrument = read_inst(body);
    return;
  }
  if (is_id(file, at, "cue ")) {
    if (body.size() < 4) return;
    auto points = read_cue_points(body);
    if (!points.empty()) out.cue_points = std::move(points);
    return;
  }
  if (is_id(file, at, "bext")) {
    // Here a loudness of 0 counts as a real value; the FLAC route takes it as absent.
    if (body.size() >= 602) out.bext = read_bext(body, decode_fixed_text, false);
    return;
  }
  if (is_id(file, at, "iXML")) {
    out.ixml = text::utf8_lossy(body);
    return;
  }
  if (is_id(file, at, "id3 ") || is_id(file, at, "ID3 ")) {
    // The tag is kept as raw bytes. The conversion to AudioMetadata below does not look at it.
    out.id3 = std::vector<uint8_t>(body.begin(), body.end());
    return;
  }
  out.unknown_chunks.push_back(RawChunk{four_cc(file, at), std::vector<uint8_t>(body.begin(), body.end())});
}

}  // namespace

tl::expected<WavMetadata, AudioParseError> read_wav_metadata(Bytes file) {
  MemorySource source(file);
  // Wraps the bytes as a source, so memory and file input go through the same parse.
  return read_wav_metadata(source, file.size());
}

tl::expected<WavMetadata, AudioParseError> read_wav_metadata(ByteSource& source, uint64_t file_size) {
  std::array<uint8_t, 12> head{};
  if (file_size < 12 || source.read_exact_at(0, head).kind != ReadOutcome::Kind::Complete)
    return tl::unexpected(AudioParseError::file_too_small());
  if (!is_id(head, 0, "RIFF") || !is_id(head, 8, "WAVE"))
    return tl::unexpected(AudioParseError::invalid_header("RIFF/WAVE ヘッダーがありません"));
  WavMetadata out;
  ChunkWalker walker(source, file_size, ChunkByteOrder::Little);
  while (true) {
    auto chunk = walker.next();
    // The end of the chunks and a failed read both stop the walk, and what was collected so far is
    // returned. Errors come just from the 12-byte header.
    if (!chunk || !*chunk) break;
    // The samples and the format are never metadata: their bodies are not read.
    if ((*chunk)->is("data") || (*chunk)->is("fmt ") || (*chunk)->is("JUNK") || (*chunk)->is("PAD ")) continue;
    auto body = walker.read_body(**chunk, (*chunk)->size);
    // Metadata is all or nothing per chunk: a chunk cut short ends the walk.
    if (!body || body->size() < (*chunk)->size) break;
    // The id array stands in for the file, which is why the offset is 0.
    handle_wav_chunk((*chunk)->id, 0, *body, out);
  }
  return out;
}

// Takes one complete RIFF chunk: id, size, body. The result is true when the chunk was stored; on
// false `into` is unchanged. Bytes behind the declared size are ignored, and ids other than the
// four below are refused.
bool apply_flac_riff_chunk(Bytes payload, WavMetadata& into) {
  if (payload.size() < 8) return false;
  const uint64_t size = le32(payload, 4);
  if (payload.size() < size + 8) return false;
  const Bytes body = payload.subspan(8, size);
  if (is_id(payload, 0, "bext")) {
    if (size < 602) return false;
    into.bext = read_bext(body, lossy_without_trailing_zeros, true);
    return true;
  }
  if (is_id(payload, 0, "cue ")) {
    if (size < 4) return false;
    // Stored even when no point was read, unlike in the WAV route.
    into.cue_points = read_cue_points(body);
    return true;
  }
  if (is_id(payload, 0, "inst")) {
    if (size < 7) return false;
    into.instrument = read_inst(body);
    return true;
  }
  if (is_id(payload, 0, "smpl")) {
    if (size < 36) return false;
    SampleChunk s = read_sample_head(body);
    const uint64_t data_size = le32(body, 32);
    // Placed behind the loops actually read, unlike in read_sample. With 66 bytes, 5 declared
    // loops and 6 data bytes, one loop fits and the data is found at 60; read_sample would look at
    // 156 and take none.
    const uint64_t data_at = 36 + 24 * uint64_t{s.loops.size()};
    if (data_size > 0 && data_at + data_size <= size)
      s.sampler_data.assign(body.begin() + data_at, body.begin() + data_at + data_size);
    into.sample = std::move(s);
    return true;
  }
  return false;
}

namespace {

// Walks the metadata blocks of a FLAC file and hands the payload of every
// APPLICATION block with the given id (after the id) to `apply`.
template <class Fn>
bool walk_flac_application_blocks(Bytes file, std::string_view app_id, Fn&& apply) {
  bool stored = false;
  io::MemoryWindow window(file);
  walk_flac_blocks(window, [&](const FlacBlock& block) {
    // The 4-byte application id and at least one byte more are required. The tests run in this
    // order so that `apply` sees just blocks with a matching id.
    if (block.type == kFlacApplicationBlock && block.length >= 5 && is_id(file, block.body_offset(), app_id) &&
        apply(file.subspan(block.body_offset() + 4, block.length - 4)))
      stored = true;
  });
  return stored;
}

}  // namespace

std::optional<WavMetadata> read_flac_riff_chunks(Bytes file) {
  if (file.size() < 8 || !is_id(file, 0, "fLaC")) return std::nullopt;
  WavMetadata out;
  // No stored chunk gives an absent result, so the caller need not inspect an empty record.
  if (!walk_flac_application_blocks(file, "riff", [&](Bytes p) { return apply_flac_riff_chunk(p, out); }))
    return std::nullopt;
  return out;
}

// The payload starts at the list type, without the "LIST" id and size.
std::optional<AudioMetadata> read_list_info(Bytes payload) {
  if (payload.size() < 12) return std::nullopt;
  if (id_text(payload, 0) != "INFO") return std::nullopt;
  AudioMetadata meta;
  bool stored = false;
  walk_sub_chunks(payload, 4, [&](uint64_t at, Bytes body) {
    const std::string id = id_text(payload, at);
    std::string value = decode_fixed_text(body);
    if (value.empty() || id.size() != 4) return;
    std::optional<std::string>* slot = nullptr;
    if (id == "INAM") slot = &meta.title;
    else if (id == "IART") slot = &meta.artist;
    else if (id == "IPRD") slot = &meta.album;
    else if (id == "ICMT") slot = &meta.comment;
    else if (id == "ICOP") slot = &meta.copyright;
    else if (id == "ISFT") slot = &meta.software;
    else if (id == "ICRD") slot = &meta.creation_date;
    else if (id == "IGNR") slot = &meta.genre;
    // Unlike read_info, ids without a slot are dropped and do not count, so a list of just those
    // is absent.
    if (!slot) return;
    *slot = std::move(value);
    stored = true;
  });
  if (!stored) return std::nullopt;
  return meta;
}

// Copies each part that is present; absent parts leave their members absent or empty.
AudioMetadata wav_metadata_to_audio_metadata(const WavMetadata& wav) {
  AudioMetadata m;
  if (wav.info) {
    const InfoChunk& info = *wav.info;
    m.title = info.title;
    m.artist = info.artist;
    m.copyright = info.copyright;
    m.comment = info.comment;
    m.creation_date = info.creation_date;
    m.genre = info.genre;
    m.software = info.software;
    for (const auto& [id, value] : info.extra) {
      // The ids compared below have four characters, so an id text of another length cannot match.
      if (id.size() != 4) continue;
      std::optional<std::string>* slot = nullptr;
      if (id == "IPRD") slot = &m.album;
      else if (id == "IENG") slot = &m.engineer;
      else if (id == "ITCH") slot = &m.technician;
      else if (id == "IKEY") slot = &m.keywords;
      else if (id == "ISBJ") slot = &m.subject;
      else if (id == "ISRC") slot = &m.source_media;
      else if (id == "IARL") slot = &m.archive_location;
      else if (id == "ICMS") slot = &m.commissioned;
      else if (id == "IMED") slot = &m.original_medium;
      else if (id == "ICRP") slot = &m.cropped;
      else if (id == "IDIM") slot = &m.dimensions;
      else if (id == "IDPI") slot = &m.dots_per_inch;
      else if (id == "ILGT") slot = &m.lightness;
      else if (id == "IPLT") slot = &m.palette_setting;
      else if (id == "ISRF") slot = &m.source_form;
      if (slot) *slot = value;
    }
  }
  if (wav.sample) {
    for (const SampleLoop& loop : wav.sample->loops) {
      const LoopType type = loop.loop_type == 1   ? LoopType::PingPong
                            : loop.loop_type == 2 ? LoopType::Backward
                                                  : LoopType::Forward;
      // SampleLoop carries no play count, so each loop is given 0, endless.
      m.loops.push_back(LoopInfo{type, loop.start, loop.end, 0});
    }
  }
  if (wav.instrument) {
    const InstChunk& i = *wav.instrument;
    // The values must follow the member order of InstrumentInfo. The gain is widened from 8 to 16
    // bits.
    m.instrument = InstrumentInfo{i.unshifted_note, i.fine_tune,    int16_t{i.gain}, i.low_note,
                                  i.high_note,      i.low_velocity, i.high_velocity};
  }
  if (wav.cue_points) {
    for (const CuePoint& cue : *wav.cue_points) {
      // One marker per cue point, in file order. Labels and notes whose id matches no cue point
      // are left out.
      Marker marker{cue.id, cue.sample_offset, std::nullopt, std::nullopt};
      if (wav.adtl) {
        // The first label with the id wins and ends the search; the notes below follow the same
        // rule.
        for (const AdtlText& label : wav.adtl->labels) {
          if (label.cue_id == cue.id) {
            marker.name = label.text;
            break;
          }
        }
        for (const AdtlText& note : wav.adtl->notes) {
          if (note.cue_id == cue.id) {
            marker.text = note.text;
            break;
          }
        }
      }
      m.markers.push_back(std::move(marker));
    }
  }
  if (wav.bext) {
    const BextChunk& b = *wav.bext;
    BroadcastInfo info;
    info.description = b.description;
    info.originator = b.originator;
    info.originator_reference = b.originator_reference;
    info.date = b.date;
    info.time = b.time;
    info.time_reference = b.time_reference;
    info.version = b.version;
    // The UMID is binary; it is carried as text, so it must be valid UTF-8
    // for the record to be written and read back.
    info.umid = text::utf8_lossy(b.umid);
    if (!b.coding_history.empty()) info.coding_history = b.coding_history;
    if (b.loudness_value || b.loudness_range || b.max_true_peak_level) {
      // Stored figures are hundredths, so -2300 gives -23.0 and an absent one gives 0.
      auto hundredths = [](const std::optional<int16_t>& v) { return v ? static_cast<float>(*v) / 100.0f : 0.0f; };
      info.loudness = LoudnessInfo{hundredths(b.loudness_value), hundredths(b.loudness_range),
                                   hundredths(b.max_true_peak_level), hundredths(b.max_momentary_loudness),
                                   hundredths(b.max_short_term_loudness)};
    }
    m.broadcast = std::move(info);
  }
  m.ixml = wav.ixml;
  // Bodies are copied, as the source record is const and keeps its own.
  for (const RawChunk& raw : wav.unknown_chunks)
    m.unknown_chunks.push_back(UnknownChunk{raw.id, ChunkFormat::Wav, raw.body});
  return m;
}

}  // namespace audio_core::parser
