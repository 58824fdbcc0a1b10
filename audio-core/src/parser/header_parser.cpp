/*
 * Reads the header of an audio file by sniffing its first 12 bytes and then walking WAV or AIFF
 * chunks, or handing a compressed file over by path. Both walks collect facts in a local record
 * and build the header only after the walk has ended, because the chunks may come in any order. A
 * required chunk that is missing is therefore reported at the end, while an unsupported format or
 * a failed read stops the walk at once. ID3 texts take precedence over the container's own texts,
 * which fill the gaps.
 */
#include "parser/header_parser.h"

#include <array>
#include <cstdio>
#include <vector>

#include "parser/byte_reader.h"
#include "parser/chunk_text.h"
#include "parser/chunk_walker.h"
#include "parser/compressed_header.h"
#include "parser/id3.h"
#include "parser/sniff.h"
#include "parser/wav_chunks.h"
#include "support/utf8.h"
#include "text/legacy_text.h"

namespace audio_core::parser {
namespace {

using Unexpected = tl::unexpected<HeaderError>;

std::string hex4(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04X", v);
  return buf;
}

// Reads exactly 12 bytes at 0; any shortfall is an I/O failure.
tl::expected<std::array<uint8_t, 12>, HeaderError> read_start(ByteSource& source) {
  std::array<uint8_t, 12> start{};
  const ReadOutcome outcome = source.read_exact_at(0, start);
  if (outcome.kind == ReadOutcome::Kind::EndOfFile) return Unexpected(HeaderError::io_error(unexpected_end_of_file()));
  if (outcome.kind == ReadOutcome::Kind::Failed) return Unexpected(HeaderError::io_error(outcome.error));
  return start;
}

// Whole kbit/s, rounded down: 44100 Hz, 2 channels and 16 bits give 1411200 / 1000 = 1411. The
// first factor is widened so that the product is formed in 64 bits.
uint32_t bit_rate(uint32_t rate, uint16_t channels, uint16_t bits) {
  return static_cast<uint32_t>(uint64_t{rate} * channels * bits / 1000);
}

// A rate of 0, which aiff_sample_rate returns for a value out of range, gives 0 seconds instead of
// a division by zero.
double duration_of(uint64_t frames, uint32_t rate) {
  return rate == 0 ? 0.0 : static_cast<double>(frames) / static_cast<double>(rate);
}

// The layout facts of a PCM header, WAV or AIFF alike: whole frames of the
// sample bytes, and their duration.
AudioHeader pcm_layout(AudioFileType type, AudioEncoding encoding, uint32_t rate, uint16_t bits, uint16_t channels,
                       uint64_t data_bytes) {
  AudioHeader h;
  h.file_type = type;
  h.sample_rate = rate;
  h.bit_depth = bits;
  h.channels = channels;
  h.encoding = encoding;
  // A trailing partial frame is not counted: 1000 bytes of 24-bit stereo are 1000 / 6 = 166
  // frames. Zero channels make the frame size 0, which yields no frames rather than a division by
  // zero.
  const uint64_t frame_bytes = uint64_t{bits / 8u} * channels;
  h.total_samples = frame_bytes == 0 ? 0 : data_bytes / frame_bytes;
  h.duration = duration_of(h.total_samples, rate);
  return h;
}

// Fills the texts the ID3 record lacks from the chunk texts.
void complete_text(std::optional<std::string>& field, const std::optional<std::string>& fallback) {
  if (!field && fallback) field = fallback;
}

// What the WAV walk has found so far. The two flags tell a chunk that never came from one whose
// values are zero.
struct WavWalk {
  bool have_fmt = false;
  AudioEncoding encoding = AudioEncoding::Pcm;
  uint16_t channels = 0;
  uint32_t sample_rate = 0;
  uint16_t bits = 0;
  std::optional<uint32_t> channel_mask;
  bool have_data = false;
  uint64_t data_size = 0;
  uint64_t data_offset = 0;
  std::optional<std::pair<uint64_t, uint64_t>> loop;
  std::optional<AudioMetadata> list_meta;
  std::optional<AudioMetadata> id3_meta;
};

// Checks the format chunk and copies its values into w only after every check has passed; a
// returned error ends the parse. The caller has made sure that b holds the declared bytes up to
// 64, so the size checks on `declared` also cover the reads below.
std::optional<HeaderError> read_fmt(const std::vector<uint8_t>& b, uint64_t declared, WavWalk& w) {
  if (declared < 16) return HeaderError::invalid_header("fmtチャンクが小さすぎます");
  const Bytes fmt(b);
  const uint16_t tag = le16(fmt, 0);
  AudioEncoding encoding = AudioEncoding::Pcm;
  std::optional<uint32_t> mask;
  if (tag == 1) {
    encoding = AudioEncoding::Pcm;
  } else if (tag == 3) {
    encoding = AudioEncoding::Float;
  } else if (tag == 0xFFFE) {
    if (declared < 40) return HeaderError::invalid_header("EXTENSIBLEフォーマットですが、拡張情報がありません");
    mask = le32(fmt, 20);
    // The first two bytes of the SubFormat GUID hold the real format tag, with the same meaning as
    // the plain tag at offset 0.
    const uint16_t sub = le16(fmt, 24);
    if (sub == 1) {
      encoding = AudioEncoding::Pcm;
    } else if (sub == 3) {
      encoding = AudioEncoding::Float;
    } else {
      return HeaderError::unsupported_format("SubFormat 0x" + hex4(sub) + " は未対応です");
    }
  } else {
    return HeaderError::unsupported_format("AudioFormat 0x" + hex4(tag) + " は未対応です");
  }
  const uint16_t bits = le16(fmt, 14);
  // Each allowed width is a whole number of bytes, which keeps bits / 8 in pcm_layout exact.
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32 && bits != 64)
    return HeaderError::unsupported_format(std::to_string(bits) + "bit は未対応です");
  if (auto refusal = sample_rate_refusal(le32(fmt, 4))) return HeaderError::invalid_header(std::move(*refusal));
  w.have_fmt = true;
  w.encoding = encoding;
  w.channels = le16(fmt, 2);
  w.sample_rate = le32(fmt, 4);
  w.bits = bits;
  w.channel_mask = mask;
  return std::nullopt;
}

// Picks one loop: the first record of type 0 (forward), or else the first record whatever its
// type. Each smpl chunk replaces the result of an earlier one, even with no loop.
void read_smpl_loop(const std::vector<uint8_t>& b, uint64_t declared, WavWalk& w) {
  w.loop.reset();
  if (declared < 36) return;
  const Bytes smpl(b);
  const uint64_t count = le32(smpl, 28);
  if (count == 0) return;
  // Limits the stored count to the records actually read: the 256 bytes the caller reads at most
  // hold (256 - 36) / 24 = 9. The subtraction cannot wrap, because a chunk that declares at least
  // 36 bytes arrives here with at least 36.
  const uint64_t records = std::min<uint64_t>(count, (smpl.size() - 36) / 24);
  for (uint64_t i = 0; i < records; ++i) {
    const size_t at = 36 + 24 * i;
    if (le32(smpl, at + 4) == 0) {
      w.loop = std::make_pair(uint64_t{le32(smpl, at + 8)}, uint64_t{le32(smpl, at + 12)});
      return;
    }
  }
  // Offsets 44 and 48 are the start and end of the first record, 36 + 8 and 36 + 12; that record
  // is complete only from 60 bytes on.
  if (declared >= 60) w.loop = std::make_pair(uint64_t{le32(smpl, 44)}, uint64_t{le32(smpl, 48)});
}

}  // namespace

// Needs both a format and a data chunk, in either order. When a cut-off metadata chunk ends the
// walk early, what was found before it still counts.
tl::expected<AudioHeader, HeaderError> parse_wav_header(ByteSource& source, uint64_t file_size, uint64_t modified_at) {
  auto start = read_start(source);
  if (!start) return Unexpected(start.error());
  if (!is_id(*start, 0, "RIFF")) return Unexpected(HeaderError::invalid_header("RIFFシグネチャがありません"));
  if (!is_id(*start, 8, "WAVE")) return Unexpected(HeaderError::invalid_header("WAVEフォーマットではありません"));

  WavWalk w;
  ChunkWalker walker(source, file_size, ChunkByteOrder::Little);
  for (;;) {
    auto next = walker.next();
    if (!next) return Unexpected(HeaderError::io_error(next.error()));
    if (!*next) break;
    const Chunk& c = **next;
    // Only the metadata chunks are read, and only their first bytes.
    uint64_t cap = 0;
    if (c.is("fmt ")) cap = 64;
    else if (c.is("smpl")) cap = 256;
    else if (c.is("LIST")) cap = 4096;
    else if (c.is("ID3 ") || c.is("id3 ")) cap = 8192;

    if (c.is("data")) {
      // The sample bytes are only located, not read; a second data chunk would replace the first.
      w.have_data = true;
      w.data_size = c.size;
      w.data_offset = c.body_offset();
    } else if (cap > 0) {
      auto body = walker.read_body(c, cap);
      if (!body) return Unexpected(HeaderError::io_error(body.error()));
      if (body->size() < std::min(c.size, cap)) break;  // cut short: the walk ends here
      if (c.is("fmt ")) {
        if (auto error = read_fmt(*body, c.size, w)) return Unexpected(std::move(*error));
      } else if (c.is("smpl")) {
        read_smpl_loop(*body, c.size, w);
      } else if (c.is("LIST")) {
        // A chunk that yields nothing leaves an earlier result in place.
        if (auto meta = read_list_info(*body)) w.list_meta = std::move(meta);
      } else {
        if (auto meta = read_id3v2_tag(*body)) w.id3_meta = std::move(meta);
      }
    }
  }

  if (!w.have_fmt) return Unexpected(HeaderError::missing_chunk("fmt "));
  if (!w.have_data) return Unexpected(HeaderError::missing_chunk("data"));

  AudioHeader h = pcm_layout(AudioFileType::Wav, w.encoding, w.sample_rate, w.bits, w.channels, w.data_size);
  h.data_offset = w.data_offset;
  if (w.loop) {
    h.loop_start_sample = w.loop->first;
    h.loop_end_sample = w.loop->second;
  }
  h.channel_mask = w.channel_mask;
  if (w.id3_meta) {
    AudioMetadata m = std::move(*w.id3_meta);
    if (w.list_meta) {
      const AudioMetadata& list = *w.list_meta;
      complete_text(m.title, list.title);
      complete_text(m.artist, list.artist);
      complete_text(m.copyright, list.copyright);
      complete_text(m.comment, list.comment);
      complete_text(m.creation_date, list.creation_date);
      complete_text(m.genre, list.genre);
    }
    h.metadata = std::move(m);
  } else {
    h.metadata = std::move(w.list_meta);
  }
  h.file_size = file_size;
  h.modified_at = modified_at;
  h.bit_rate = bit_rate(w.sample_rate, w.channels, w.bits);
  h.little_endian = true;
  return h;
}

// Takes the exponent with its bias of 16383 and the 64-bit mantissa, whose top bit is the integer
// part, and shifts the fraction away. For 44100 the exponent is 16398, so the shift is 63 - 15 =
// 48 and 0xAC44 remains. The sign bit is masked off.
uint32_t aiff_sample_rate(std::span<const uint8_t, 10> ext) {
  const uint32_t exponent = (uint32_t{ext[0] & 0x7Fu} << 8) | ext[1];
  const uint64_t mantissa = be64(Bytes(ext.data(), 10), 2);
  if (exponent == 0 && mantissa == 0) return 0;
  // Below 16383 the value is under 1 Hz; above 16414 it would need more than 32 bits.
  if (exponent < 16383 || exponent > 16414) return 0;
  return static_cast<uint32_t>(mantissa >> (63 - (exponent - 16383)));
}

namespace {

struct AiffWalk {
  bool have_comm = false;
  uint16_t channels = 0;
  uint16_t bits = 0;
  uint32_t sample_rate = 0;
  AudioEncoding encoding = AudioEncoding::Pcm;
  bool little_endian = false;
  bool have_ssnd = false;
  uint64_t sound_offset = 0;
  uint64_t sound_size = 0;
  std::vector<std::pair<uint16_t, uint32_t>> markers;
  std::optional<std::pair<uint16_t, uint16_t>> sustain;
  std::optional<std::string> name, author, copyright, annotation;
  std::optional<AudioMetadata> id3_meta;
};

struct Compression {
  const char* id;
  AudioEncoding encoding;
  bool little_endian;
};
// The accepted AIFF-C types, any other being refused. sowt is the one entry with little-endian
// samples.
constexpr Compression kCompressions[] = {
    {"NONE", AudioEncoding::Pcm, false},   {"none", AudioEncoding::Pcm, false},   {"twos", AudioEncoding::Pcm, false},
    {"in16", AudioEncoding::Pcm, false},   {"in24", AudioEncoding::Pcm, false},   {"in32", AudioEncoding::Pcm, false},
    {"sowt", AudioEncoding::Pcm, true},    {"fl32", AudioEncoding::Float, false}, {"FL32", AudioEncoding::Float, false},
    {"fl64", AudioEncoding::Float, false}, {"FL64", AudioEncoding::Float, false},
};

// The frame count stored at offset 2 is not read: pcm_layout derives the frames from the size of
// the sound data. AIFF-C needs four more bytes than AIFF, 22 instead of 18, for the compression
// type at offset 18.
std::optional<HeaderError> read_comm(const std::vector<uint8_t>& b, uint64_t declared, bool aifc, AiffWalk& w) {
  if (declared < (aifc ? 22u : 18u)) return HeaderError::invalid_header("COMMチャンクが小さすぎます");
  const Bytes comm(b);
  AudioEncoding encoding = AudioEncoding::Pcm;
  bool little_endian = false;
  if (aifc) {
    const Compression* found = nullptr;
    for (const auto& c : kCompressions) {
      if (is_id(comm, 18, c.id)) found = &c;
    }
    if (!found) return HeaderError::unsupported_format("AIFC圧縮タイプ '" + id_text(comm, 18) + "' は未対応です");
    encoding = found->encoding;
    little_endian = found->little_endian;
  }
  const uint16_t bits = be16(comm, 6);
  const bool allowed = encoding == AudioEncoding::Pcm ? (bits == 8 || bits == 16 || bits == 24 || bits == 32)
                                                      : (bits == 32 || bits == 64);
  if (!allowed) return HeaderError::unsupported_format(std::to_string(bits) + "bit は未対応です");
  const uint32_t rate = aiff_sample_rate(std::span<const uint8_t, 10>(comm.data() + 8, 10));
  if (auto refusal = sample_rate_refusal(rate)) return HeaderError::invalid_header(std::move(*refusal));
  w.have_comm = true;
  w.channels = be16(comm, 0);
  w.bits = bits;
  w.sample_rate = rate;
  w.encoding = encoding;
  w.little_endian = little_endian;
  return std::nullopt;
}

// Collects id and position pairs until the stored count is reached or the bytes run out; markers
// complete up to that point are kept.
void read_mark(const std::vector<uint8_t>& b, AiffWalk& w) {
  w.markers.clear();
  const Bytes mark(b);
  if (mark.size() < 2) return;
  const uint16_t count = be16(mark, 0);
  uint64_t offset = 2;
  for (uint16_t i = 0; i < count; ++i) {
    if (offset + 6 > mark.size()) return;
    w.markers.emplace_back(be16(mark, offset), be32(mark, offset + 2));
    if (offset + 6 >= mark.size()) return;  // the name's count byte is not there
    // Moves past the name, a count byte and its text padded to an even total: for 4 characters (4
    // + 2) & ~1 = 6, for 5 characters (5 + 2) & ~1 = 6.
    offset += 6 + ((uint64_t{mark[offset + 6]} + 2) & ~uint64_t{1});
  }
}

// NAME, AUTH, "(c) " and ANNO: a Pascal string when it looks like one, else a fixed text.
std::string aiff_text(const std::vector<uint8_t>& b, uint64_t declared) {
  const Bytes t(b);
  // The first byte counts as a length only if it is not zero and that many bytes follow it; text
  // that is not valid UTF-8 falls through to the fixed-text decoder.
  if (!t.empty() && t[0] != 0 && t[0] < declared && t.size() >= 1 + uint64_t{t[0]}) {
    const std::string_view s(reinterpret_cast<const char*>(t.data() + 1), t[0]);
    if (support::is_valid_utf8(s)) return std::string(text::trim_white_space(s));
  }
  return decode_fixed_text(t);
}

}  // namespace

tl::expected<AudioHeader, HeaderError> parse_aiff_header(ByteSource& source, uint64_t file_size, uint64_t modified_at) {
  auto start = read_start(source);
  if (!start) return Unexpected(start.error());
  if (!is_id(*start, 0, "FORM")) return Unexpected(HeaderError::invalid_header("FORMシグネチャがありません"));
  const bool aifc = is_id(*start, 8, "AIFC");
  if (!aifc && !is_id(*start, 8, "AIFF"))
    return Unexpected(HeaderError::invalid_header("AIFF/AIFCフォーマットではありません"));

  AiffWalk w;
  ChunkWalker walker(source, file_size, ChunkByteOrder::Big);
  for (;;) {
    auto next = walker.next();
    if (!next) return Unexpected(HeaderError::io_error(next.error()));
    if (!*next) break;
    const Chunk& c = **next;
    const uint64_t size = c.size;
    const bool text_chunk = c.is("NAME") || c.is("AUTH") || c.is("(c) ") || c.is("ANNO");
    const bool id3_chunk = c.is("ID3 ") || c.is("id3 ");
    // Only the metadata chunks are read, and only their first bytes.
    uint64_t count = 0;
    if (c.is("COMM") || c.is("INST")) count = std::min<uint64_t>(size, 64);
    else if (c.is("SSND")) count = 8;
    else if (c.is("MARK")) count = std::min<uint64_t>(size, 4096);
    else if (text_chunk) count = std::min<uint64_t>(size, 256);
    else if (id3_chunk) count = std::min<uint64_t>(size, 8192);
    // Lets empty chunks of the known kinds through: an empty COMM must be refused as too small,
    // and an empty MARK or INST clears what an earlier one set.
    const bool known = count > 0 || c.is("COMM") || c.is("INST") || c.is("MARK") || text_chunk || id3_chunk;
    if (!known) continue;

    std::vector<uint8_t> body_bytes;
    if (c.is("SSND")) {
      // The SSND header is read whole even from a chunk that declares less.
      body_bytes.resize(8);
      const ReadOutcome outcome = source.read_exact_at(c.body_offset(), body_bytes);
      if (outcome.kind == ReadOutcome::Kind::Failed) return Unexpected(HeaderError::io_error(outcome.error));
      if (outcome.kind == ReadOutcome::Kind::EndOfFile) break;
    } else {
      auto body = walker.read_body(c, count);
      if (!body) return Unexpected(HeaderError::io_error(body.error()));
      if (body->size() < count) break;  // cut short: the walk ends here
      body_bytes = std::move(*body);
    }
    const Bytes b(body_bytes);
    if (c.is("COMM")) {
      if (auto error = read_comm(body_bytes, size, aifc, w)) return Unexpected(std::move(*error));
    } else if (c.is("SSND")) {
      const uint64_t data_offset = be32(b, 0);
      w.have_ssnd = true;
      // The 16 covers the 8-byte chunk header and the offset and block-size fields. A chunk at 54
      // with offset 0 and size 1008 puts the sound at 70 with 1000 bytes; an offset beyond the
      // chunk gives a size of 0 instead of wrapping.
      w.sound_offset = c.offset + 16 + data_offset;
      w.sound_size = size < data_offset + 8 ? 0 : size - 8 - data_offset;
    } else if (c.is("MARK")) {
      read_mark(body_bytes, w);
    } else if (c.is("INST")) {
      w.sustain.reset();
      // Play mode 0 at offset 8 means no sustain loop; offsets 10 and 12 are the ids of its begin
      // and end markers, not positions.
      if (size >= 20 && be16(b, 8) != 0) w.sustain = std::make_pair(be16(b, 10), be16(b, 12));
    } else if (id3_chunk) {
      if (auto meta = read_id3v2_tag(b)) w.id3_meta = std::move(meta);
    } else {
      std::string value = aiff_text(body_bytes, size);
      if (!value.empty()) {
        if (c.is("NAME")) w.name = std::move(value);
        else if (c.is("AUTH")) w.author = std::move(value);
        else if (c.is("(c) ")) w.copyright = std::move(value);
        else if (!w.annotation) w.annotation = std::move(value);
      }
    }
  }

  if (!w.have_comm) return Unexpected(HeaderError::missing_chunk("COMM"));
  if (!w.have_ssnd) return Unexpected(HeaderError::missing_chunk("SSND"));

  AudioHeader h = pcm_layout(aifc ? AudioFileType::Aifc : AudioFileType::Aiff, w.encoding, w.sample_rate, w.bits,
                             w.channels, w.sound_size);
  h.data_offset = w.sound_offset;
  if (w.sustain) {
    // Marker ids are looked up only now, since MARK may follow INST. If an id is listed twice, the
    // first position counts.
    auto position_of = [&](uint16_t id) -> std::optional<uint32_t> {
      for (const auto& [marker, position] : w.markers) {
        if (marker == id) return position;
      }
      return std::nullopt;
    };
    const auto begin = position_of(w.sustain->first);
    const auto end = position_of(w.sustain->second);
    // One unresolved marker drops the loop, which keeps start and end present together.
    if (begin && end) {
      h.loop_start_sample = *begin;
      h.loop_end_sample = *end;
    }
  }
  if (w.id3_meta) {
    AudioMetadata m = std::move(*w.id3_meta);
    complete_text(m.title, w.name);
    complete_text(m.artist, w.author);
    complete_text(m.comment, w.annotation);
    complete_text(m.copyright, w.copyright);
    h.metadata = std::move(m);
  } else if (w.name || w.author || w.copyright || w.annotation) {
    AudioMetadata m;
    m.title = w.name;
    m.artist = w.author;
    m.comment = w.annotation;
    m.copyright = w.copyright;
    h.metadata = std::move(m);
  }
  h.file_size = file_size;
  h.modified_at = modified_at;
  h.bit_rate = bit_rate(w.sample_rate, w.channels, w.bits);
  h.little_endian = w.little_endian;
  return h;
}

// Opens the file, takes size and time from the open descriptor and picks the parser by signature.
// The walks read and check the first 12 bytes again because they also accept other byte sources.
tl::expected<AudioHeader, HeaderError> parse_header_from_path(const std::string& path) {
  auto fd = open_read_only(path);
  if (!fd) return Unexpected(HeaderError::io_error(fd.error()));
  auto status = file_status(fd->get());
  if (!status) return Unexpected(HeaderError::io_error(status.error()));
  FileSource source(fd->get());
  auto start = read_start(source);
  if (!start) return Unexpected(start.error());
  const Signature signature = sniff(*start);
  if (signature == Signature::Form) return parse_aiff_header(source, status->size, status->modified_at);
  if (signature == Signature::Riff) return parse_wav_header(source, status->size, status->modified_at);
  if (is_compressed(signature)) return parse_compressed_header(path, status->size, status->modified_at);
  return Unexpected(HeaderError::invalid_header("未対応のファイルフォーマットです"));
}

}  // namespace audio_core::parser
