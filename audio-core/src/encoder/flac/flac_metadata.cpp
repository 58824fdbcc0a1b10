/*
 * Reads, edits and writes the metadata blocks in front of a FLAC stream's audio frames. The usual
 * path is to parse the bytes into a block list, change that list, and splice it back over the old
 * metadata, which leaves the encoded frames unchanged. The list owns copies of the payloads, so
 * the buffer can be modified while the list is in use. Separate builders turn tags and WAV or AIFF
 * chunks into payloads. Block lengths are big-endian, but the Vorbis comment and RIFF contents are
 * little-endian, so each builder must keep to its own byte order.
 */
#include "encoder/flac/flac_metadata.h"

#include <algorithm>
#include <string>

#include "audio_log.h"
#include "encoder/bytes.h"
#include "encoder/pcm/metadata_chunks.h"
#include "encoder/tag_fields.h"

namespace audio_core::encoder {
namespace {

// The length field has three bytes; a larger payload would lose its high bits there and make
// readers lose the block boundaries.
constexpr size_t kMaxBlockLength = 0xFFFFFF;
constexpr std::string_view kVendor = "audio-core (FLAC encoder)";

EncodeError no_magic() {
  return EncodeError::invalid_parameter("無効な FLAC データ: マジックナンバーが見つかりません");
}

// The size test comes first, so the four bytes are read only when they exist.
bool has_magic(std::span<const uint8_t> b) {
  return b.size() >= 4 && b[0] == 'f' && b[1] == 'L' && b[2] == 'a' && b[3] == 'C';
}

void u32_at_le(std::vector<uint8_t>& out, size_t n) { bytes::u32le(out, static_cast<uint32_t>(n)); }

// The stated size covers the body alone. A pad byte, where one is needed, is added by the caller
// afterwards and so stays uncounted.
std::vector<uint8_t> riff_payload(std::string_view id, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> p;
  bytes::text(p, "riff");
  bytes::text(p, id);
  bytes::u32le(p, static_cast<uint32_t>(body.size()));
  p.insert(p.end(), body.begin(), body.end());
  return p;
}

// AIFF sizes are big-endian, and here the caller states the size instead of having it taken from
// body; the two must agree.
std::vector<uint8_t> aiff_payload(std::string_view id, const std::vector<uint8_t>& body, uint32_t size) {
  std::vector<uint8_t> p;
  bytes::text(p, "aiff");
  bytes::text(p, id);
  bytes::u32be(p, size);
  p.insert(p.end(), body.begin(), body.end());
  return p;
}

// Seven fields and two counts make 36 bytes, and each loop adds 24: two loops without sampler data
// give 84. The counts must come before the loops, and the sampler data after them.
std::vector<uint8_t> smpl_body(const parser::SampleChunk& s) {
  std::vector<uint8_t> b;
  for (uint32_t v : {s.manufacturer, s.product, s.sample_period, s.midi_unity_note, s.midi_pitch_fraction,
                     s.smpte_format, s.smpte_offset})
    bytes::u32le(b, v);
  u32_at_le(b, s.loops.size());
  u32_at_le(b, s.sampler_data.size());
  for (size_t i = 0; i < s.loops.size(); ++i) {
    const auto& l = s.loops[i];
    // Loops are renumbered by their index, so the identifiers within the chunk are unique.
    u32_at_le(b, i);
    bytes::u32le(b, l.loop_type);
    bytes::u32le(b, static_cast<uint32_t>(l.start));
    bytes::u32le(b, static_cast<uint32_t>(l.end));
    // The last two fields of a loop, its fraction and play count, are written as zero.
    bytes::u32le(b, 0);
    bytes::u32le(b, 0);
  }
  b.insert(b.end(), s.sampler_data.begin(), s.sampler_data.end());
  return b;
}

}  // namespace

// Collects blocks up to the one flagged as last, or to the end of the data when no flag comes. A
// bare "fLaC" gives an empty list with audio_offset 4. Metadata without frames, as
// FlacEncoderState passes it, gives an audio_offset equal to the buffer size.
tl::expected<FlacBlockList, EncodeError> parse_flac_blocks(std::span<const uint8_t> b) {
  if (!has_magic(b)) return tl::unexpected(no_magic());
  FlacBlockList list;
  size_t at = 4;
  // at never exceeds b.size(), because the length check below rejects any block that would pass
  // the end; the unsigned subtraction therefore cannot wrap.
  while (b.size() - at >= 4) {
    const bool last = (b[at] & 0x80) != 0;
    const uint8_t type = b[at] & 0x7F;
    // Three bytes, high one first: 00 00 22 is 34.
    const size_t length = (size_t{b[at + 1]} << 16) | (size_t{b[at + 2]} << 8) | b[at + 3];
    if (length > b.size() - at - 4)
      return tl::unexpected(EncodeError::invalid_parameter("無効な FLAC データ: メタデータブロックが不完全です"));
    const auto* p = b.data() + at + 4;
    list.blocks.push_back({type, std::vector<uint8_t>(p, p + length)});
    at += 4 + length;
    if (last || at >= b.size()) break;
  }
  list.audio_offset = at;
  return list;
}

// The count is in frames and takes 36 bits: the low half of byte 21 and bytes 22 to 25. For
// 4294967301 frames, which is 2^32 + 5, the half byte is 1 and the bytes are 00 00 00 05.
tl::expected<void, EncodeError> check_streaminfo(std::span<uint8_t> b, uint64_t total_frames) {
  if (b.size() < 8 || !has_magic(b)) return tl::unexpected(no_magic());
  if ((b[4] & 0x7F) != kFlacStreamInfo)
    return tl::unexpected(EncodeError::invalid_parameter("最初のメタデータブロックが STREAMINFO ではありません"));
  const uint32_t length = (uint32_t{b[5]} << 16) | (uint32_t{b[6]} << 8) | b[7];
  // 42 is the 4-byte magic, the 4-byte block header and the 34-byte body; the fixed offsets below
  // depend on it.
  if (length != 34 || b.size() < 42)
    return tl::unexpected(EncodeError::invalid_parameter("STREAMINFO ブロックサイズが不正: " + std::to_string(length) +
                                                         " (expected 34)"));
  // The high half of this byte belongs to the bits-per-sample field and must be kept.
  b[21] = static_cast<uint8_t>((b[21] & 0xF0) | ((total_frames >> 32) & 0x0F));
  for (int i = 0; i < 4; ++i) b[22 + i] = static_cast<uint8_t>(total_frames >> (24 - 8 * i));
  return {};
}

std::vector<uint8_t> build_flac_vorbis_comment(const parser::AudioMetadata& metadata) {
  const auto fields = vorbis_comment_fields(metadata);
  std::vector<uint8_t> out;
  u32_at_le(out, kVendor.size());
  bytes::text(out, kVendor);
  u32_at_le(out, fields.size());
  for (const auto& [key, value] : fields) {
    // The length counts the '=' as well: a 5-byte key with a 3-byte value gives 9.
    u32_at_le(out, key.size() + 1 + value.size());
    bytes::text(out, key);
    out.push_back('=');
    bytes::text(out, value);
  }
  return out;
}

void set_flac_vorbis_comment(FlacBlockList& list, std::vector<uint8_t> comment) {
  const size_t l = comment.size();
  // Must be known before the loop: on reaching STREAMINFO, a comment block further back has not
  // been seen yet, and inserting one there would leave two.
  const bool had_comment = std::any_of(list.blocks.begin(), list.blocks.end(),
                                       [](const FlacBlock& b) { return b.type == kFlacVorbisComment; });
  std::vector<FlacBlock> rebuilt;
  for (auto& block : list.blocks) {
    if (block.type == kFlacVorbisComment) {
      rebuilt.push_back({kFlacVorbisComment, comment});
    } else if (block.type == kFlacPadding) {
      // The comment costs its payload plus a 4-byte header, and padding is kept only if more than
      // 4 bytes remain. With a 100-byte comment, 4096 bytes of padding shrink to 3992, and 108
      // bytes or fewer are dropped.
      if (block.payload.size() > l + 8)
        rebuilt.push_back({kFlacPadding, std::vector<uint8_t>(block.payload.size() - (l + 4))});
    } else {
      const bool streaminfo = block.type == kFlacStreamInfo;
      rebuilt.push_back(std::move(block));
      // STREAMINFO has to stay the first block, so a new comment goes directly behind it.
      if (streaminfo && !had_comment) rebuilt.push_back({kFlacVorbisComment, comment});
    }
  }
  list.blocks = std::move(rebuilt);
}

std::vector<std::vector<uint8_t>> flac_riff_payloads(const parser::WavMetadata& wav) {
  std::vector<std::vector<uint8_t>> out;
  // A sample chunk without loops and with unity note 0 is left out.
  if (wav.sample && (!wav.sample->loops.empty() || wav.sample->midi_unity_note != 0))
    out.push_back(riff_payload("smpl", smpl_body(*wav.sample)));
  if (wav.instrument) {
    const auto& i = *wav.instrument;
    std::vector<uint8_t> body = {i.unshifted_note,
                                 static_cast<uint8_t>(i.fine_tune),
                                 static_cast<uint8_t>(i.gain),
                                 i.low_note,
                                 i.high_note,
                                 i.low_velocity,
                                 i.high_velocity};
    auto p = riff_payload("inst", body);
    // Added after riff_payload has stated the size, so the size reads 7 while 8 bytes follow it.
    p.push_back(0);  // pad byte of the odd-sized chunk
    out.push_back(std::move(p));
  }
  // The body is the number of points followed by one record for each; an empty list writes no
  // chunk at all.
  if (wav.cue_points && !wav.cue_points->empty()) {
    std::vector<uint8_t> body;
    u32_at_le(body, wav.cue_points->size());
    for (const auto& c : *wav.cue_points) {
      bytes::u32le(body, c.id);
      bytes::u32le(body, c.position);
      body.insert(body.end(), c.data_chunk_id.begin(), c.data_chunk_id.end());
      bytes::u32le(body, c.chunk_start);
      bytes::u32le(body, c.block_start);
      bytes::u32le(body, c.sample_offset);
    }
    out.push_back(riff_payload("cue ", body));
  }
  if (wav.bext) out.push_back(riff_payload("bext", bext_payload(*wav.bext)));
  return out;
}

std::vector<std::vector<uint8_t>> flac_aiff_payloads(const parser::AiffMetadata& aiff) {
  std::vector<std::vector<uint8_t>> out;
  if (aiff.markers && !aiff.markers->empty()) {
    std::vector<uint8_t> body;
    bytes::u16be(body, static_cast<uint16_t>(aiff.markers->size()));
    uint64_t size = 2;
    for (const auto& m : *aiff.markers) {
      bytes::u16be(body, static_cast<uint16_t>(m.id));
      bytes::u32be(body, m.position);
      // The name is stored behind a single length byte, so it is cut at 255 bytes.
      const size_t n = std::min<size_t>(m.name.size(), 255);
      body.push_back(static_cast<uint8_t>(n));
      body.insert(body.end(), m.name.begin(), m.name.begin() + static_cast<std::ptrdiff_t>(n));
      // Length byte and text together must fill an even number of bytes, so an even n needs a pad.
      if (n % 2 == 0) body.push_back(0);
      // Equals the bytes just written, pad included: n = 4 adds 12 (2 + 4 + 1 + 4 + 1) and n = 3
      // adds 10 without a pad.
      size += 8 + n - (n % 2);
    }
    out.push_back(aiff_payload("MARK", body, static_cast<uint32_t>(size)));
  }
  if (aiff.instrument) {
    const auto& i = *aiff.instrument;
    std::vector<uint8_t> body = {
        i.base_note, static_cast<uint8_t>(i.detune), i.low_note, i.high_note, i.low_velocity, i.high_velocity};
    bytes::u16be(body, static_cast<uint16_t>(i.gain));
    write_aiff_loop(body, i.sustain_loop);
    write_aiff_loop(body, i.release_loop);
    // 20 is the fixed size of an AIFF INST chunk: six single bytes, the two-byte gain and two
    // loops of six bytes.
    out.push_back(aiff_payload("INST", body, 20));
  }
  return out;
}

// The list's audio_offset must belong to this very file, since it decides how many bytes count as
// old metadata and are replaced.
void splice_flac_metadata(std::vector<uint8_t>& file, const FlacBlockList& list) {
  // Oversized blocks are sorted out before anything is written, so that the last-block flag falls
  // on a block that is really there.
  std::vector<const FlacBlock*> kept;
  for (const auto& block : list.blocks) {
    if (block.payload.size() > kMaxBlockLength) {
      log_event(LogLevel::Warn, "audio_core::encoder::flac",
                "FLAC メタデータブロック (type " + std::to_string(block.type) + ", " +
                    std::to_string(block.payload.size()) + " bytes) は 24 bit 長に収まらないため省略します");
      continue;
    }
    kept.push_back(&block);
  }
  std::vector<uint8_t> head;
  bytes::text(head, "fLaC");
  for (size_t i = 0; i < kept.size(); ++i) {
    const auto& b = *kept[i];
    // The last kept block gets the top bit: an APPLICATION block, type 2, is written as 0x82 at
    // the end and as 0x02 elsewhere.
    head.push_back(static_cast<uint8_t>((i + 1 == kept.size() ? 0x80 : 0) | (b.type & 0x7F)));
    bytes::be(head, b.payload.size(), 3);
    head.insert(head.end(), b.payload.begin(), b.payload.end());
  }
  // Limited to the file size, so the iterator cannot pass the end.
  const auto old_end = file.begin() + static_cast<std::ptrdiff_t>(std::min(list.audio_offset, file.size()));
  // Overwrite the common part, then grow or shrink the front once: the audio
  // frames move at most once.
  const size_t common = std::min<size_t>(head.size(), static_cast<size_t>(old_end - file.begin()));
  std::copy(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(common), file.begin());
  if (head.size() > common) {
    // Example: 120 new bytes over 100 old ones overwrite 100 and insert 20 in front of the frames.
    file.insert(old_end, head.begin() + static_cast<std::ptrdiff_t>(common), head.end());
  } else {
    // Example: 80 new bytes over 100 old ones overwrite 80 and erase 20. With equal sizes the
    // range is empty and nothing moves.
    file.erase(file.begin() + static_cast<std::ptrdiff_t>(common), old_end);
  }
}

tl::expected<std::vector<uint8_t>, EncodeError> rewrite_flac_metadata(std::span<const uint8_t> bytes,
                                                                      const parser::AudioMetadata& metadata) {
  auto list = parse_flac_blocks(bytes);
  if (!list) return tl::unexpected(list.error());
  set_flac_vorbis_comment(*list, build_flac_vorbis_comment(metadata));
  std::vector<uint8_t> out(bytes.begin(), bytes.end());
  splice_flac_metadata(out, *list);
  return out;
}

namespace {

tl::expected<std::vector<uint8_t>, EncodeError> append_payloads(std::span<const uint8_t> bytes,
                                                                std::vector<std::vector<uint8_t>> payloads) {
  std::vector<uint8_t> out(bytes.begin(), bytes.end());
  // Returns before parsing, so with nothing to add the input comes back unchanged, even if it is
  // not FLAC.
  if (payloads.empty()) return out;
  auto list = parse_flac_blocks(bytes);
  if (!list) return tl::unexpected(list.error());
  // New blocks go behind the existing ones, which keep their order and content; the splice moves
  // the last-block flag to the new end.
  for (auto& p : payloads) list->blocks.push_back({kFlacApplication, std::move(p)});
  splice_flac_metadata(out, *list);
  return out;
}

}  // namespace

tl::expected<std::vector<uint8_t>, EncodeError> append_flac_riff_blocks(std::span<const uint8_t> bytes,
                                                                        const parser::WavMetadata& wav) {
  return append_payloads(bytes, flac_riff_payloads(wav));
}

tl::expected<std::vector<uint8_t>, EncodeError> append_flac_aiff_blocks(std::span<const uint8_t> bytes,
                                                                        const parser::AiffMetadata& aiff) {
  return append_payloads(bytes, flac_aiff_payloads(aiff));
}

}  // namespace audio_core::encoder
