/*
 * Finds how many audio frames a compressed stream holds, by a route that untrimmed_frame_count
 * picks for the format. FLAC, Ogg and MP4 take the number from stored fields. MP3 does so too if
 * an information frame states a count; otherwise it shares with ADTS the count_frames walk, which
 * steps from header to header by frame length and searches for the next frame after damage.
 * FrameScan does the checking for that walk: a candidate position counts only if a matching frame
 * follows it or the data ends there.
 */
#include "parser/compressed/frame_count.h"

#include <algorithm>
#include <array>

#include "parser/compressed/mp4_track.h"
#include "parser/sniff.h"

namespace audio_core::parser::compressed {
namespace {

// An Ogg page has at most 27 + 255 + 255 * 255 = 65307 bytes, so a tail of 131072 bytes has room
// for two of the largest.
constexpr size_t kOggTail = 128 * 1024;
// How far a scan looks for the next frame after damage before it gives up.
constexpr uint64_t kResyncLimit = 1024 * 1024;

// In kbit/s, by table row and the header's 4-bit index. The zeros at 0 and 15 are never used, as
// parse_mpeg_frame_header refuses both indexes first.
constexpr std::array<std::array<uint16_t, 16>, 5> kBitRates = {{
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},  // MPEG-1 layer I
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},     // MPEG-1 layer II
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},      // MPEG-1 layer III
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},     // MPEG-2/2.5 layer I
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},          // MPEG-2/2.5 layer II, III
}};

// length is in bytes and includes the header; blocks is the number of raw data blocks in the
// frame, each 1024 samples long.
struct AdtsHeader {
  uint32_t sample_rate = 0;
  uint32_t length = 0;
  uint32_t blocks = 0;
  uint32_t version_bits = 0;
};

bool same_stream(const AdtsHeader& a, const AdtsHeader& b) {
  return a.sample_rate == b.sample_rate && a.version_bits == b.version_bits;
}

// Bit rate, padding and channel mode are left out on purpose of the comparison, since they may
// change from frame to frame within one stream.
bool same_stream(const MpegFrameHeader& a, const MpegFrameHeader& b) {
  return a.version_bits == b.version_bits && a.layer == b.layer && a.sample_rate == b.sample_rate;
}

// Whether the frame at `pos` is a Xing/Info or VBRI information frame, and the
// frame count it states (when it states one).
struct InfoFrame {
  bool present = false;
  std::optional<uint32_t> frames;
};

// The Xing or Info mark follows the 4-byte header and the side information, whose size depends on
// version and channels: 4 + 32 = 36 for MPEG-1 stereo, 4 + 9 = 13 for MPEG-2 mono. The VBRI mark
// sits at 36 in either case.
InfoFrame read_info_frame(ByteWindow& w, uint64_t pos, const MpegFrameHeader& h) {
  const Bytes f = w.read(pos, std::min<uint32_t>(h.length, 200));
  const size_t side = h.version_bits == 3 ? (h.mono ? 17 : 32) : (h.mono ? 9 : 17);
  InfoFrame info;
  const size_t x = 4 + side;
  if (h.layer == 3 && (has_text(f, x, "Xing") || has_text(f, x, "Info"))) {
    info.present = true;
    // Bit 0 of the flags says that a frame count follows them. Without it the frame is still
    // reported as present, so that mp3_frames can leave it out of its count.
    if (f.size() >= x + 12 && (be32(f, x + 4) & 1u) != 0) info.frames = be32(f, x + 8);
    return info;
  }
  if (has_text(f, 36, "VBRI")) {
    info.present = true;
    if (f.size() >= 36 + 18) info.frames = be32(f, 36 + 14);
  }
  return info;
}

template <typename Header, typename Parse>
struct FrameScan {
  ByteWindow& w;
  Parse parse;
  size_t header_bytes;

  // Near the end of the data the read may be short; both parsers check the size first and then
  // give no header.
  std::optional<Header> at(uint64_t pos) { return parse(w.read(pos, header_bytes)); }

  // A frame at `pos` like `ref` whose successor is also one, or which ends
  // the data exactly.
  bool locks(uint64_t pos, const Header& ref) {
    const auto h = at(pos);
    if (!h || !same_stream(*h, ref) || pos + h->length > w.size()) return false;
    const uint64_t next = pos + h->length;
    if (next == w.size()) return true;
    const auto n = at(next);
    return n && same_stream(*n, ref);
  }

  // Looks for the next position that locks, at most kResyncLimit bytes ahead.
  std::optional<uint64_t> resync(uint64_t from, const Header& ref) {
    const uint64_t end = std::min(w.size(), from + kResyncLimit);
    for (uint64_t p = from; p + header_bytes <= end; ++p) {
      // Testing the 11 sync bits first spares most positions the full check. ADTS headers pass as
      // well, since their 12-bit sync word includes these bits.
      const Bytes b = w.read(p, 2);
      if (b.size() == 2 && b[0] == 0xFF && (b[1] & 0xE0) == 0xE0 && locks(p, ref)) return p;
    }
    return std::nullopt;
  }
};

constexpr std::array<uint32_t, 13> kAdtsRates = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                                 22050, 16000, 12000, 11025, 8000,  7350};

std::optional<AdtsHeader> parse_adts_header(Bytes b) {
  if (b.size() < 7 || b[0] != 0xFF || (b[1] & 0xF6) != 0xF0) return std::nullopt;
  const uint32_t rate_index = (b[2] >> 2) & 0x0F;
  if (rate_index >= kAdtsRates.size()) return std::nullopt;
  AdtsHeader h;
  h.sample_rate = kAdtsRates[rate_index];
  h.version_bits = (b[1] >> 3) & 1u;
  // 13 bits spread over three bytes: low bits 0 in b[3], 0x2E in b[4] and 0xE0 in b[5] give 46 * 8
  // + 7 = 375 bytes.
  h.length = ((uint32_t{b[3]} & 3u) << 11) | (uint32_t{b[4]} << 3) | (b[5] >> 5);
  h.blocks = (b[6] & 3u) + 1;
  // A cleared lowest bit means that a 2-byte checksum extends the header. Refusing a shorter
  // length also guarantees that a walk over frames moves forward.
  const uint32_t header_len = (b[1] & 1u) ? 7 : 9;
  if (h.length < header_len) return std::nullopt;
  return h;
}

// Lets count_frames stop at a tag after the audio instead of searching the tag's bytes for
// something that looks like a frame.
bool is_trailing_tag(ByteWindow& w, uint64_t pos) {
  const Bytes b = w.read(pos, 8);
  return has_text(b, 0, "TAG") || has_text(b, 0, "APETAGEX") || has_text(b, 0, "ID3") || has_text(b, 0, "LYRICSBEGIN");
}

// Capped at the data size, so a tag that claims more than there is leaves no audio to scan rather
// than an offset past the end.
uint64_t audio_start(ByteWindow& w) { return std::min(id3v2_tag_extent(w.read(0, 10)), w.size()); }

// Counts frames from `start`, resynchronising over damage; `per_frame` gives
// the audio frames a header stands for.
template <typename Header, typename Parse, typename PerFrame>
std::optional<uint64_t> count_frames(ByteWindow& w, uint64_t start, size_t header_bytes, Parse parse,
                                     PerFrame per_frame, bool skip_info_frame) {
  FrameScan<Header, Parse> scan{w, parse, header_bytes};
  // The first frame: right at the start, or the first place a run of frames begins.
  std::optional<Header> first = scan.at(start);
  uint64_t pos = start;
  // A single header is weak evidence, as its bit pattern can occur by chance, so even a header
  // right at the start has to lock.
  if (!first || !scan.locks(start, *first)) {
    std::optional<uint64_t> found;
    const uint64_t end = std::min(w.size(), start + kResyncLimit);
    for (uint64_t p = start; p + header_bytes <= end && !found; ++p) {
      const auto h = scan.at(p);
      if (h && scan.locks(p, *h)) found = p;
    }
    if (!found) return std::nullopt;
    pos = *found;
    first = scan.at(pos);
  }
  // Stays fixed for the whole walk; frames that differ from it in version or sample rate are
  // treated as damage.
  const Header ref = *first;
  uint64_t frames = 0;
  bool first_frame = true;
  while (pos + header_bytes <= w.size()) {
    const auto h = scan.at(pos);
    // A last frame cut off by the end of the data also fails here and is not counted.
    if (!h || !same_stream(*h, ref) || pos + h->length > w.size()) {
      if (is_trailing_tag(w, pos)) break;
      // Starting one byte further on ensures progress. The frame found is parsed again on the next
      // round and counted there.
      const auto next = scan.resync(pos + 1, ref);
      if (!next) break;
      pos = *next;
      continue;
    }
    // The information frame holds no audio. first_frame is cleared by the first accepted frame,
    // not by damage before it.
    if (!(first_frame && skip_info_frame)) frames += per_frame(*h);
    first_frame = false;
    pos += h->length;
  }
  return frames;
}

}  // namespace

std::optional<MpegFrameHeader> parse_mpeg_frame_header(Bytes b) {
  if (b.size() < 4 || b[0] != 0xFF || (b[1] & 0xE0) != 0xE0) return std::nullopt;
  MpegFrameHeader h;
  h.version_bits = (b[1] >> 3) & 3u;
  const uint32_t layer_bits = (b[1] >> 1) & 3u;
  const uint32_t rate_bits = (b[2] >> 2) & 3u;
  const uint32_t bitrate_index = b[2] >> 4;
  // Refuses the reserved version, layer and sample rate, the invalid bit rate index 15, and index
  // 0 (free format), from which no frame length can be worked out.
  if (h.version_bits == 1 || layer_bits == 0 || rate_bits == 3 || bitrate_index == 0 || bitrate_index == 15)
    return std::nullopt;
  h.layer = 4 - layer_bits;
  static constexpr std::array<uint32_t, 3> kRates = {44100, 48000, 32000};
  // MPEG-2 halves the MPEG-1 rate and MPEG-2.5 quarters it: 44100, 22050, 11025.
  h.sample_rate = kRates[rate_bits] >> (h.version_bits == 3 ? 0 : h.version_bits == 2 ? 1 : 2);
  const bool v1 = h.version_bits == 3;
  const size_t table = v1 ? h.layer - 1 : (h.layer == 1 ? 3 : 4);
  const uint32_t bit_rate = uint32_t{kBitRates[table][bitrate_index]} * 1000;
  const uint32_t padding = (b[2] >> 1) & 1u;
  if (h.layer == 1) {
    h.length = (12 * bit_rate / h.sample_rate + padding) * 4;
    h.samples = 384;
  } else if (h.layer == 2 || v1) {
    // 128 kbit/s at 44100 Hz gives 417 bytes, or 418 with padding.
    h.length = 144 * bit_rate / h.sample_rate + padding;
    h.samples = 1152;
  } else {
    // Layer III of MPEG-2 and 2.5 carries half the samples, hence 72 in place of 144: 64 kbit/s at
    // 22050 Hz gives 208 bytes.
    h.length = 72 * bit_rate / h.sample_rate + padding;
    h.samples = 576;
  }
  h.mono = (b[3] >> 6) == 3;
  if (h.length < 4) return std::nullopt;
  return h;
}

std::optional<uint64_t> flac_streaminfo_frames(Bytes b) {
  // "fLaC", block header, STREAMINFO body: total samples are 36 bits at body offset 13.
  if (b.size() < 8 + 18 || !has_text(b, 0, "fLaC") || (b[4] & 0x7F) != 0) return std::nullopt;
  const Bytes s = b.subspan(8);
  // The low half of byte 13 supplies bits 32 to 35; a 1 there with zeros after it means 4294967296
  // frames.
  const uint64_t total = (uint64_t{s[13]} & 0x0F) << 32 | be32(s, 14);
  if (total == 0) return std::nullopt;  // unknown to the encoder
  return total;
}

std::optional<uint64_t> mp3_frames(ByteWindow& w) {
  const uint64_t start = audio_start(w);
  const auto first = parse_mpeg_frame_header(w.read(start, 4));
  bool has_info = false;
  if (first) {
    const InfoFrame info = read_info_frame(w, start, *first);
    // The stated count is taken as it is, without a scan: 1000 frames of 1152 samples give
    // 1152000.
    if (info.frames) return uint64_t{*info.frames} * first->samples;
    has_info = info.present;
  }
  return count_frames<MpegFrameHeader>(
      w, start, 4, [](Bytes b) { return parse_mpeg_frame_header(b); },
      [](const MpegFrameHeader& h) { return uint64_t{h.samples}; }, has_info);
}

std::optional<uint64_t> adts_frames(ByteWindow& w) {
  return count_frames<AdtsHeader>(
      w, audio_start(w), 7, [](Bytes b) { return parse_adts_header(b); },
      [](const AdtsHeader& h) { return uint64_t{h.blocks} * 1024; }, false);
}

std::optional<uint64_t> ogg_last_granule(ByteWindow& w) {
  const Bytes first = w.read(0, 27);
  if (first.size() < 27 || !has_text(first, 0, "OggS")) return std::nullopt;
  const uint32_t serial = le32(first, 14);
  const uint64_t tail_start = w.size() > kOggTail ? w.size() - kOggTail : 0;
  const Bytes tail = w.read(tail_start, static_cast<size_t>(w.size() - tail_start));
  // The last complete page of the first stream that carries a granule position.
  for (size_t i = tail.size() >= 27 ? tail.size() - 27 + 1 : 0; i-- > 0;) {
    // The search runs backwards from the last place where a 27-byte page header fits, so the first
    // page to pass all tests is the last one in the data. The byte after the mark is the version,
    // which is 0.
    if (!has_text(tail, i, "OggS") || tail[i + 4] != 0) continue;
    const uint64_t granule = le64(tail, i + 6);
    // A granule position with all bits set means that no packet ends on the page.
    if (le32(tail, i + 14) != serial || granule == ~uint64_t{0}) continue;
    const size_t segments = tail[i + 26];
    if (i + 27 + segments > tail.size()) continue;
    size_t body = 0;
    // The segment table adds up to the body size: entries 255, 255 and 10 make 520 bytes, so the
    // page takes 27 + 3 + 520 = 550. A page that runs past the tail is passed over for an earlier
    // one.
    for (size_t s = 0; s < segments; ++s) body += tail[i + 27 + s];
    if (i + 27 + segments + body > tail.size()) continue;
    return granule;
  }
  return std::nullopt;
}

std::optional<MoovAtom> find_moov(ByteWindow& w) {
  uint64_t pos = 0;
  bool extended = false;
  while (w.size() - pos >= 8) {
    // 16 bytes cover the 64-bit size that follows the type when the 32-bit size is 1; 8 are enough
    // otherwise.
    const Bytes h = w.read(pos, 16);
    if (h.size() < 8) return std::nullopt;
    uint64_t size = be32(h, 0);
    const bool is_moov = has_text(h, 4, "moov");
    const bool plain = size >= 8;
    if (size == 1) {
      if (h.size() < 16) return std::nullopt;
      size = be64(h, 8);
    } else if (size == 0) {
      size = w.size() - pos;
    }
    // At least 8 bytes per atom keeps the walk moving, and the upper limit keeps pos within the
    // data, so the subtraction in the loop condition cannot wrap. Sizes 2 to 7 end up here too.
    if (size < 8 || size > w.size() - pos) return std::nullopt;
    if (is_moov) {
      if (size > kMaxMoovBytes) return std::nullopt;
      const Bytes moov = w.read(pos, static_cast<size_t>(size));
      if (moov.size() != size) return std::nullopt;
      // The flag is also set when the moov atom itself has such a size.
      return MoovAtom{std::vector<uint8_t>(moov.begin(), moov.end()), extended || !plain};
    }
    // Once set it stays set: after an mdat with a 64-bit size, a moov further on is marked however
    // many plain atoms lie between.
    extended = extended || !plain;
    pos += size;
  }
  return std::nullopt;
}

std::optional<std::vector<uint8_t>> load_moov(ByteWindow& w) {
  auto moov = find_moov(w);
  if (!moov) return std::nullopt;
  return std::move(moov->bytes);
}

std::optional<uint64_t> untrimmed_frame_count(ByteWindow& w, StreamFormat format) {
  switch (format) {
    // 64 bytes are ample, as the total ends at byte 26 of the file.
    case StreamFormat::Flac: return flac_streaminfo_frames(w.read(0, 64));
    case StreamFormat::Mp3: return mp3_frames(w);
    case StreamFormat::Adts: return adts_frames(w);
    case StreamFormat::Ogg: return ogg_last_granule(w);
    case StreamFormat::Mp4: {
      const auto moov = load_moov(w);
      if (!moov) return std::nullopt;
      return mp4_untrimmed_frames(*moov);
    }
  }
  return std::nullopt;
}

}  // namespace audio_core::parser::compressed
