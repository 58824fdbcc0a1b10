/*
 * Turns parsed metadata into chunks, little-endian for RIFF and big-endian for AIFF. The payload
 * helpers build a chunk's body in memory; a ChunkWriter frames it through write_chunk, adds up the
 * bytes and records its key. The RIFF and AIFF routines at the end put the structured chunks first
 * and the kept raw ones last, since put_kept drops a raw chunk whose key is already recorded. The
 * first failed write ends the routine with its error, and chunks written before it stay in the
 * sink.
 */
#include "encoder/pcm/metadata_chunks.h"

#include <algorithm>
#include <set>
#include <string>

#include "audio_log.h"
#include "encoder/bytes.h"
#include "encoder/id3/id3v2_writer.h"
#include "encoder/text_cut.h"

namespace audio_core::encoder {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr std::string_view kWavTarget = "audio_core::encoder::wav";

std::span<const uint8_t> as_bytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

std::string id_text(const std::array<uint8_t, 4>& id) { return std::string(id.begin(), id.end()); }

// What makes two chunks "the same chunk" of a file: the id, with LIST chunks told
// apart by their list type and the ID3 chunk's id compared without case.
std::string chunk_key(std::string_view id, std::span<const uint8_t> data) {
  // INFO and adtl lists share the id LIST, so without the type a written LIST-INFO would also
  // suppress a kept LIST-adtl. A LIST too short to hold a type keeps the bare id.
  if (id == "LIST" && data.size() >= 4) return "LIST/" + std::string(data.begin(), data.begin() + 4);
  if (id == "ID3 " || id == "id3 ") return "id3 ";
  return std::string(id);
}

// The size fields are 32-bit; a larger value is held at 0xFFFFFFFF, where a plain cast would wrap
// to a small number.
uint32_t saturate_u32(uint64_t v) { return static_cast<uint32_t>(std::min<uint64_t>(v, 0xFFFFFFFFu)); }

// The size field counts the data alone, while the result also counts the 8-byte head and the pad:
// 5 bytes of data give a size of 5 and a result of 14. An id longer than four bytes is cut.
ChunkResult write_chunk(ByteSink& sink, std::string_view id, std::span<const uint8_t> data, bool big_endian) {
  Bytes head;
  bytes::text(head, id.substr(0, 4));
  const uint32_t size = saturate_u32(data.size());
  if (big_endian) {
    bytes::u32be(head, size);
  } else {
    bytes::u32le(head, size);
  }
  if (auto ok = sink.write(head); !ok) return tl::unexpected(ok.error());
  if (auto ok = sink.write(data); !ok) return tl::unexpected(ok.error());
  uint64_t total = 8 + data.size();
  if (data.size() % 2 != 0) {
    const uint8_t zero = 0;
    if (auto ok = sink.write(std::span<const uint8_t>(&zero, 1)); !ok) return tl::unexpected(ok.error());
    ++total;
  }
  return saturate_u32(total);
}

// Writes the chunks of one file and remembers which it wrote, so that kept
// chunks never repeat them.
class ChunkWriter {
 public:
  // container_ids name the chunks that the container's own writer produces, so a kept copy of them
  // is dropped as well.
  ChunkWriter(ByteSink& sink, bool big_endian, std::initializer_list<std::string_view> container_ids)
      : sink_(sink), big_endian_(big_endian) {
    for (auto id : container_ids) written_.insert(std::string(id));
  }

  // Does not consult written_, so one id can be put repeatedly, as the ANNO chunks are. The key is
  // recorded only after the write has succeeded.
  tl::expected<void, support::IoError> put(std::string_view id, std::span<const uint8_t> data) {
    auto n = write_chunk(sink_, id, data, big_endian_);
    if (!n) return tl::unexpected(n.error());
    total_ += *n;
    written_.insert(chunk_key(id, data));
    return {};
  }

  // Has to run after the last put, as it sees only the keys recorded so far. It records none
  // itself, so two kept chunks with the same id both go out, in their given order.
  tl::expected<void, support::IoError> put_kept(const std::vector<parser::RawChunk>& chunks) {
    for (const auto& c : chunks) {
      const std::string id = id_text(c.id);
      if (written_.count(chunk_key(id, c.body)) != 0) continue;
      auto n = write_chunk(sink_, id, c.body, big_endian_);
      if (!n) return tl::unexpected(n.error());
      total_ += *n;
    }
    return {};
  }

  uint32_t total() const { return saturate_u32(total_); }

 private:
  ByteSink& sink_;
  bool big_endian_;
  // Kept in 64 bits so that the sum does not wrap before total() saturates it.
  uint64_t total_ = 0;
  std::set<std::string> written_;
};

bool info_has_content(const parser::InfoChunk& i) {
  return i.title || i.artist || i.copyright || i.comment || i.creation_date || i.genre || i.software ||
         !i.extra.empty();
}

// Joins the sub-chunks without the leading INFO type, which the caller adds. The result is empty
// when the extras are the only content and their ids are all too short.
Bytes info_payload(const parser::InfoChunk& info) {
  Bytes payload;
  const auto add = [&payload](std::string_view id, const std::optional<std::string>& text) {
    if (!text) return;
    const auto sub = write_info_subchunk(id, *text);
    payload.insert(payload.end(), sub.begin(), sub.end());
  };
  add("INAM", info.title);
  add("IART", info.artist);
  add("ICOP", info.copyright);
  add("ICMT", info.comment);
  add("ICRD", info.creation_date);
  add("IGNR", info.genre);
  add("ISFT", info.software);
  for (const auto& [id, text] : info.extra) {
    if (id.size() < 4) {
      log_event(LogLevel::Debug, kWavTarget, "LIST-INFO: ID '" + id + "' が 4 バイト未満のためスキップ");
      continue;
    }
    const auto sub = write_info_subchunk(std::string_view(id).substr(0, 4), text);
    payload.insert(payload.end(), sub.begin(), sub.end());
  }
  return payload;
}

// Nine 32-bit words, then 24 bytes per loop, then the sampler data: two loops and no sampler data
// make 36 + 48 = 84 bytes. The loop count tells a reader where the sampler data begins.
Bytes smpl_payload(const parser::SampleChunk& s) {
  Bytes p;
  for (uint32_t v : {s.manufacturer, s.product, s.sample_period, s.midi_unity_note, s.midi_pitch_fraction,
                     s.smpte_format, s.smpte_offset}) {
    bytes::u32le(p, v);
  }
  bytes::u32le(p, saturate_u32(s.loops.size()));
  bytes::u32le(p, saturate_u32(s.sampler_data.size()));
  for (size_t i = 0; i < s.loops.size(); ++i) {
    const auto& loop = s.loops[i];
    bytes::u32le(p, saturate_u32(i));  // cue point id: the loop's index
    bytes::u32le(p, loop.loop_type);
    // The file fields are 32-bit; a later position is held at the last one they can state.
    bytes::u32le(p, saturate_u32(loop.start));
    bytes::u32le(p, saturate_u32(loop.end));
    bytes::u32le(p, 0);  // fraction
    bytes::u32le(p, 0);  // play count
  }
  p.insert(p.end(), s.sampler_data.begin(), s.sampler_data.end());
  return p;
}

// Seven single bytes, an odd size, so write_chunk adds a pad. The casts keep the bit pattern of a
// negative value: -1 goes out as 0xFF.
Bytes inst_payload(const parser::InstChunk& i) {
  return {i.unshifted_note,
          static_cast<uint8_t>(i.fine_tune),
          static_cast<uint8_t>(i.gain),
          i.low_note,
          i.high_note,
          i.low_velocity,
          i.high_velocity};
}

// Point ids go out unchanged, because adtl_payload also writes the cue ids of labels and notes
// unchanged and the two have to match.
Bytes cue_payload(const std::vector<parser::CuePoint>& points) {
  Bytes p;
  bytes::u32le(p, saturate_u32(points.size()));
  for (const auto& c : points) {
    bytes::u32le(p, c.id);
    bytes::u32le(p, c.position);
    p.insert(p.end(), c.data_chunk_id.begin(), c.data_chunk_id.end());
    bytes::u32le(p, c.chunk_start);
    bytes::u32le(p, c.block_start);
    bytes::u32le(p, c.sample_offset);
  }
  return p;
}

void append_sub_chunk(Bytes& out, std::string_view id, const Bytes& body) {
  bytes::text(out, id);
  bytes::u32le(out, saturate_u32(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  // The size above excludes this byte, which keeps the next sub-chunk at an even offset.
  if (body.size() % 2 != 0) out.push_back(0);
}

// Each text ends in a zero byte that its size counts: a label "hi" has a body of 4 + 2 + 1 = 7
// bytes and takes 8 + 7 + 1 = 16 in the list. Notes carry 20 fixed bytes ahead of the text.
Bytes adtl_payload(const parser::AdtlChunk& adtl) {
  Bytes p;
  for (const auto& label : adtl.labels) {
    Bytes body;
    bytes::u32le(body, label.cue_id);
    bytes::text(body, label.text);
    body.push_back(0);
    append_sub_chunk(p, "labl", body);
  }
  for (const auto& note : adtl.notes) {
    Bytes body;
    bytes::u32le(body, note.cue_id);
    bytes::u32le(body, 0);          // sample length
    body.insert(body.end(), 4, 0);  // purpose
    body.insert(body.end(), 8, 0);  // country, language, dialect, code page
    bytes::text(body, note.text);
    body.push_back(0);
    append_sub_chunk(p, "ltxt", body);
  }
  return p;
}

Bytes mark_payload(const std::vector<parser::AiffMarker>& markers) {
  Bytes p;
  // The count field is 16-bit; markers beyond it cannot be stated and are left out.
  const size_t n = std::min<size_t>(markers.size(), 0xFFFF);
  bytes::u16be(p, static_cast<uint16_t>(n));
  for (size_t i = 0; i < n; ++i) {
    const auto& m = markers[i];
    bytes::u16be(p, static_cast<uint16_t>(m.id));
    bytes::u32be(p, m.position);
    // The name is stored behind a one-byte length, so it can have at most 255 bytes.
    const std::string_view name = utf8_prefix(m.name, 255);
    p.push_back(static_cast<uint8_t>(name.size()));
    bytes::text(p, name);
    // Length byte and name together must be even: "ab" takes 1 + 2 and a pad, "abc" takes 1 + 3
    // and none.
    if (name.size() % 2 == 0) p.push_back(0);
  }
  return p;
}

// The body has a constant 20 bytes: six single ones, the 16-bit gain and two loops of 6, since an
// absent loop is written as zeros.
Bytes inst_aiff_payload(const parser::AiffInstrument& i) {
  Bytes p = {i.base_note, static_cast<uint8_t>(i.detune), i.low_note, i.high_note, i.low_velocity, i.high_velocity};
  bytes::u16be(p, static_cast<uint16_t>(i.gain));
  write_aiff_loop(p, i.sustain_loop);
  write_aiff_loop(p, i.release_loop);
  return p;
}

}  // namespace

// The fixed part is 602 bytes: 338 of text fields, 8 for the time reference, 2 for the version, 64
// for the UMID and 190 zeros. The coding history takes the rest with no terminator, so the chunk
// size alone marks its end.
std::vector<uint8_t> bext_payload(const parser::BextChunk& b) {
  std::vector<uint8_t> p;
  p.reserve(602 + b.coding_history.size());
  write_fixed_field(p, b.description, 256);
  write_fixed_field(p, b.originator, 32);
  write_fixed_field(p, b.originator_reference, 32);
  write_fixed_field(p, b.date, 10);
  write_fixed_field(p, b.time, 8);
  bytes::u64le(p, b.time_reference);
  bytes::u16le(p, b.version);
  p.insert(p.end(), b.umid.begin(), b.umid.end());
  // The loudness fields and the reserved area stay zero: loudness measured on
  // the source no longer describes the converted audio.
  p.insert(p.end(), 190, 0);
  bytes::text(p, b.coding_history);
  return p;
}

ChunkResult write_riff_chunk(ByteSink& sink, std::string_view id, std::span<const uint8_t> data) {
  return write_chunk(sink, id, data, false);
}

ChunkResult write_aiff_chunk(ByteSink& sink, std::string_view id, std::span<const uint8_t> data) {
  return write_chunk(sink, id, data, true);
}

// The terminator counts in the size, the pad does not: "abc" has size 4 and no pad, "ab" has size
// 3 and one, and both take 12 bytes.
std::vector<uint8_t> write_info_subchunk(std::string_view id, std::string_view text) {
  Bytes out;
  bytes::text(out, id.substr(0, 4));
  const size_t size = text.size() + 1;
  bytes::u32le(out, saturate_u32(size));
  bytes::text(out, text);
  out.push_back(0);
  if (size % 2 != 0) out.push_back(0);
  return out;
}

// A text that fills the width gets no zero after it, such as a ten-character date in bext. A cut
// can still leave room: with width 8, seven ASCII letters and a two-byte character keep the
// letters and get one zero.
void write_fixed_field(std::vector<uint8_t>& out, std::string_view text, size_t width) {
  const std::string_view cut = utf8_prefix(text, width);
  bytes::text(out, cut);
  out.insert(out.end(), width - cut.size(), 0);
}

void write_aiff_loop(std::vector<uint8_t>& out, const std::optional<parser::AiffLoop>& loop) {
  if (!loop) {
    out.insert(out.end(), 6, 0);
    return;
  }
  bytes::u16be(out, loop->play_mode);
  bytes::u16be(out, static_cast<uint16_t>(loop->begin_marker));
  bytes::u16be(out, static_cast<uint16_t>(loop->end_marker));
}

parser::AudioMetadata info_list_to_audio_metadata(const parser::InfoChunk& info) {
  parser::AudioMetadata m;
  m.title = info.title;
  m.artist = info.artist;
  m.copyright = info.copyright;
  m.comment = info.comment;
  m.creation_date = info.creation_date;
  m.genre = info.genre;
  m.software = info.software;
  const std::pair<std::string_view, std::optional<std::string> parser::AudioMetadata::*> extras[] = {
      {"IPRD", &parser::AudioMetadata::album},
      {"IENG", &parser::AudioMetadata::engineer},
      {"ITCH", &parser::AudioMetadata::technician},
      {"IKEY", &parser::AudioMetadata::keywords},
      {"ISBJ", &parser::AudioMetadata::subject},
      {"ISRC", &parser::AudioMetadata::source_media},
      {"IARL", &parser::AudioMetadata::archive_location},
      {"ICMS", &parser::AudioMetadata::commissioned},
      {"IMED", &parser::AudioMetadata::original_medium},
  };
  for (const auto& [id, text] : info.extra) {
    for (const auto& [want, field] : extras) {
      if (id == want) m.*field = text;  // the last pair of an id wins
    }
  }
  return m;
}

ChunkResult write_riff_metadata_chunks(ByteSink& sink, const parser::WavMetadata& m) {
  ChunkWriter w(sink, false, {"fmt ", "data"});
  const auto fail = [](const support::IoError& e) -> ChunkResult { return tl::unexpected(e); };

  const bool info_present = m.info && info_has_content(*m.info);
  if (info_present) {
    const Bytes payload = info_payload(*m.info);
    // Can be empty in spite of info_present, when the extras are the only content and their ids
    // are too short; a bare INFO list is not written.
    if (!payload.empty()) {
      Bytes data = {'I', 'N', 'F', 'O'};
      data.insert(data.end(), payload.begin(), payload.end());
      if (auto ok = w.put("LIST", data); !ok) return fail(ok.error());
    }
  }
  if (m.sample) {
    if (auto ok = w.put("smpl", smpl_payload(*m.sample)); !ok) return fail(ok.error());
  }
  if (m.instrument) {
    if (auto ok = w.put("inst", inst_payload(*m.instrument)); !ok) return fail(ok.error());
  }
  if (m.cue_points && !m.cue_points->empty()) {
    if (auto ok = w.put("cue ", cue_payload(*m.cue_points)); !ok) return fail(ok.error());
  }
  if (m.adtl && (!m.adtl->labels.empty() || !m.adtl->notes.empty())) {
    Bytes data = {'a', 'd', 't', 'l'};
    const Bytes payload = adtl_payload(*m.adtl);
    data.insert(data.end(), payload.begin(), payload.end());
    if (auto ok = w.put("LIST", data); !ok) return fail(ok.error());
  }
  if (m.bext) {
    if (auto ok = w.put("bext", bext_payload(*m.bext)); !ok) return fail(ok.error());
  }
  if (m.ixml && !m.ixml->empty()) {
    if (auto ok = w.put("iXML", as_bytes(*m.ixml)); !ok) return fail(ok.error());
  }
  // An id3 value that is present but empty writes nothing and also suppresses the tag built from
  // the INFO texts.
  if (m.id3) {
    if (!m.id3->empty()) {
      if (auto ok = w.put("id3 ", *m.id3); !ok) return fail(ok.error());
    }
  } else if (info_present) {
    const Bytes tag = build_id3v2_tag(info_list_to_audio_metadata(*m.info));
    // An ID3v2 header alone is 10 bytes, so a tag no larger than that has no frames.
    if (tag.size() > 10) {
      if (auto ok = w.put("id3 ", tag); !ok) return fail(ok.error());
    }
  }
  if (auto ok = w.put_kept(m.unknown_chunks); !ok) return fail(ok.error());
  return w.total();
}

ChunkResult write_aiff_metadata_chunks(ByteSink& sink, const parser::AiffMetadata& m) {
  ChunkWriter w(sink, true, {"COMM", "SSND"});
  const auto fail = [](const support::IoError& e) -> ChunkResult { return tl::unexpected(e); };

  if (m.texts) {
    const std::pair<std::string_view, const std::optional<std::string>*> texts[] = {
        {"NAME", &m.texts->name}, {"AUTH", &m.texts->author}, {"(c) ", &m.texts->copyright}};
    for (const auto& [id, text] : texts) {
      if (!*text) continue;
      if (auto ok = w.put(id, as_bytes(**text)); !ok) return fail(ok.error());
    }
    for (const auto& note : m.texts->annotations) {
      if (auto ok = w.put("ANNO", as_bytes(note)); !ok) return fail(ok.error());
    }
  }
  if (m.markers && !m.markers->empty()) {
    if (auto ok = w.put("MARK", mark_payload(*m.markers)); !ok) return fail(ok.error());
  }
  if (m.instrument) {
    if (auto ok = w.put("INST", inst_aiff_payload(*m.instrument)); !ok) return fail(ok.error());
  }
  // chunk_key maps both spellings of this id to one key, so a kept "id3 " chunk is dropped once
  // this one is written.
  if (m.id3) {
    if (auto ok = w.put("ID3 ", *m.id3); !ok) return fail(ok.error());
  }
  if (auto ok = w.put_kept(m.unknown_chunks); !ok) return fail(ok.error());
  return w.total();
}

}  // namespace audio_core::encoder
