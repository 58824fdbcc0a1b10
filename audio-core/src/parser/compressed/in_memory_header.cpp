/*
 * Turns a file's bytes, or a file on disk, into an InMemoryHeader. Both entry points prepare a
 * byte source, the first 12 bytes and two windows for parse_file_header, which picks the WAV walk,
 * the AIFF walk or the compressed prober by signature. The two chunk parsers share walk_chunks: it
 * lists the chunks in the header while a callback gathers facts in local variables. Totals,
 * durations and AIFF loop positions are worked out only after the walk, so chunks may come in
 * different orders. Read failures and parse errors stay apart in FileParseError until the
 * in-memory entry point folds them into one type.
 */
#include "parser/compressed/in_memory_header.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "ffmpeg/demuxer.h"
#include "io/file.h"
#include "io/probe_reader.h"
#include "parser/byte_source.h"
#include "parser/chunk_text.h"
#include "parser/chunk_walker.h"
#include "parser/compressed/prober.h"
#include "parser/id3.h"
#include "parser/sniff.h"
#include "parser/wav_chunks.h"
#include "text/legacy_text.h"

namespace audio_core::parser::compressed {
namespace {

namespace ff = ffmpeg;
using Unexpected = tl::unexpected<AudioParseError>;

// What one header read from disk may take: FFmpeg's probe of a compressed
// file (its head, its tail, its "moov"), and each metadata chunk of a WAV or
// AIFF file. A larger chunk is read up to the limit.
constexpr uint64_t kHeaderProbeBudget = 256ull * 1024 * 1024;
constexpr uint64_t kFileBodyLimit = 64ull * 1024 * 1024;

// A file's bytes as the chunk walk reads them.
struct FileBytes {
  // Borrowed: the source must outlive this struct and the walk that uses it.
  ByteSource& source;
  uint64_t size = 0;
  // UINT64_MAX for bytes held in memory, kFileBodyLimit for a file on disk.
  uint64_t body_limit = 0;  // bytes read of one chunk's body at most
};

// Pads to at least four upper-case digits, so 0x55 gives "0055". The buffer has room for the eight
// digits of the largest value.
std::string hex4(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04X", v);
  return buf;
}

std::string id_text(Bytes b, size_t at) { return text::utf8_lossy(b.subspan(at, 4)); }

// Does no bounds check, so callers must first make sure that at + 1 lies inside the body.
uint16_t le16(Bytes b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

// One chunk as a callback sees it. The body is a view of a buffer that lives only for that call,
// so a callback must copy what it keeps. Sizes of audio data come from length, since body may hold
// less than the chunk does.
struct Walked {
  std::string id;
  uint64_t position = 0;
  Bytes body;           // the bytes read of the body: all of it (up to the read limit) where the
                        // parser looks inside, the first 8 bytes of "SSND", nothing for other chunks
  uint64_t length = 0;  // the body's length, clamped to the file
};

// The chunks whose bodies the parser reads, and how much of each.
uint64_t body_wanted(const Chunk& c, uint64_t limit) {
  // The size of the audio comes from the chunk header, so the samples themselves are not read.
  if (c.is("data")) return 0;
  // Just the two 4-byte fields ahead of the AIFF samples; the first is the offset that parse_aiff
  // needs.
  if (c.is("SSND")) return 8;
  for (const char* id :
       {"fmt ", "smpl", "LIST", "COMM", "MARK", "INST", "NAME", "AUTH", "(c) ", "ANNO", "ID3 ", "id3 "})
    if (c.is(id)) return limit;
  return 0;
}

// Walks the chunks from 12, listing every one; `visit` sees those with a
// four-byte identifier text. Returns the first error `visit` gives, or the
// read failure of the file.
template <typename Visit>
tl::expected<std::optional<AudioParseError>, support::IoError> walk_chunks(const FileBytes& file, bool big_endian,
                                                                           std::vector<ChunkInfo>& chunks,
                                                                           Visit visit) {
  // RIFF sizes are little-endian, FORM sizes big-endian.
  ChunkWalker walker(file.source, file.size, big_endian ? ChunkByteOrder::Big : ChunkByteOrder::Little);
  for (;;) {
    auto next = walker.next();
    if (!next) return tl::unexpected(next.error());
    if (!*next) break;
    const Chunk& c = **next;
    std::string id = c.id_text();
    chunks.push_back(ChunkInfo{id, c.offset, c.size});
    if (id.size() != 4) continue;
    // Clamping the start keeps file.size - start below from wrapping. In a file of 100 bytes, a
    // body at 60 that claims 80 bytes gets a length of 40.
    const uint64_t start = std::min(c.body_offset(), file.size);
    std::vector<uint8_t> body;
    if (const uint64_t wanted = body_wanted(c, file.body_limit); wanted > 0) {
      auto read = walker.read_body(c, wanted);
      if (!read) return tl::unexpected(read.error());
      body = std::move(*read);
    }
    // A parse error travels inside a successful result; the error side of the return type is kept
    // for read failures. Callers therefore test both levels.
    if (auto error = visit(Walked{id, c.offset, body, std::min(c.size, file.size - start)})) return error;
  }
  return std::nullopt;
}

// The in-memory parser keeps rules of its own where they differ from the path
// parser's, and both are stated that way: it reads whole chunk bodies (the
// path parser reads capped prefixes), fills metadata from LIST/INFO only, takes
// the AIFF rate as a double, chooses the INST sustain loop only when its play
// mode and both marker ids are set (else the release loop), gives compressed
// streams without a stated bit depth 16 bits, and rounds the bit rate.
tl::expected<InMemoryHeader, FileParseError> parse_wav(const FileBytes& file) {
  InMemoryHeader h;
  h.file_kind = AudioFileKind::Wav;
  bool have_fmt = false, have_data = false;
  uint64_t data_size = 0;
  // Filled by the last LIST chunk that read_list_info accepts; a LIST it gives nothing for leaves
  // the earlier value in place.
  std::optional<AudioMetadata> list_meta;
  auto walked = walk_chunks(file, false, h.chunks, [&](const Walked& c) -> std::optional<AudioParseError> {
    const Bytes body = c.body;
    if (c.id == "fmt ") {
      // The fixed part of the chunk: tag at 0, channels at 2, rate at 4 and bit depth at 14, which
      // ends at byte 16.
      if (body.size() < 16) return AudioParseError::corrupted("fmtチャンクが小さすぎます");
      const uint16_t tag = le16(body, 0);
      if (tag == 1) h.encoding = AudioEncoding::Pcm;
      else if (tag == 3) h.encoding = AudioEncoding::Float;
      else if (tag == 0xFFFE) {
        // The extension puts the channel mask at 20 and a 16-byte SubFormat at 24, so 40 bytes are
        // needed. Only the first two bytes of the SubFormat are compared, and they use the same
        // codes as the plain tag.
        if (body.size() < 40) return AudioParseError::corrupted("EXTENSIBLEフォーマットですが、拡張情報がありません");
        h.channel_mask = le32(body, 20);
        const uint16_t sub = le16(body, 24);
        if (sub == 1) h.encoding = AudioEncoding::Pcm;
        else if (sub == 3) h.encoding = AudioEncoding::Float;
        else return AudioParseError::unsupported_format("SubFormat 0x" + hex4(sub) + " は未対応です");
      } else {
        return AudioParseError::unsupported_format("AudioFormat 0x" + hex4(tag) + " は未対応です");
      }
      if (auto refusal = sample_rate_refusal(le32(body, 4))) return AudioParseError::invalid_header(*refusal);
      h.channels = le16(body, 2);
      h.sample_rate = le32(body, 4);
      h.bit_depth = le16(body, 14);
      const uint16_t bits = h.bit_depth;
      // The accepted depths are whole bytes and never 0, which the block size computed after the
      // walk relies on.
      if (bits != 8 && bits != 16 && bits != 24 && bits != 32 && bits != 64)
        return AudioParseError::unsupported_format(std::to_string(bits) + "bit は未対応です");
      have_fmt = true;
    } else if (c.id == "data") {
      have_data = true;
      data_size = c.length;
    } else if (c.id == "smpl") {
      // A later "smpl" chunk replaces an earlier one completely, even when it holds no loop.
      h.loop_start_sample.reset();
      h.loop_end_sample.reset();
      if (body.size() < 36) return std::nullopt;
      const uint64_t count = le32(body, 28);
      if (count == 0) return std::nullopt;
      // Loop records take 24 bytes each after a 36-byte head. The stated count is cut to what the
      // body holds: a body of 84 bytes with a count of 5 gives (84 - 36) / 24 = 2 records.
      const uint64_t n = std::min<uint64_t>(count, (body.size() - 36) / 24);
      std::optional<size_t> chosen;
      // The first forward loop (type 0, stored 4 bytes into the record) is preferred; without one,
      // the first record is used whatever its type.
      for (uint64_t i = 0; i < n && !chosen; ++i)
        if (le32(body, 36 + 24 * i + 4) == 0) chosen = 36 + 24 * i;
      if (!chosen && n > 0 && body.size() >= 60) chosen = 36;
      if (chosen) {
        // Start and end are taken as stored, at 8 and 12 bytes into the record.
        h.loop_start_sample = le32(body, *chosen + 8);
        h.loop_end_sample = le32(body, *chosen + 12);
      }
    } else if (c.id == "LIST") {
      if (auto info = read_list_info(body)) list_meta = std::move(info);
    }
    return std::nullopt;
  });
  // The read failure is looked at first, then the error a chunk gave, and only then missing
  // chunks, so a damaged "fmt " is reported as damaged and not as missing.
  if (!walked) return tl::unexpected(FileParseError(walked.error()));
  if (*walked) return Unexpected(**walked);
  if (!have_fmt) return Unexpected(AudioParseError::missing_chunk("fmt "));
  if (!have_data) return Unexpected(AudioParseError::missing_chunk("data"));
  // The frame size is computed from depth and channels, not read from the chunk: 16-bit stereo
  // gives 2 * 2 = 4 bytes. With the depths accepted above it is 0 only when there are no channels,
  // and the check must stay ahead of the division.
  const uint64_t block = uint64_t{h.bit_depth} / 8 * h.channels;
  if (block == 0) return Unexpected(AudioParseError::corrupted("ブロックアラインが0です"));
  // A partial last frame is dropped: 10 bytes in frames of 4 count as 2.
  h.total_samples = data_size / block;
  h.duration = h.sample_rate > 0 ? static_cast<double>(h.total_samples) / h.sample_rate : 0.0;
  // In kbit/s, cut down to a whole number: 44100 * 2 * 16 / 1000 gives 1411. The product is formed
  // in 64 bits because it can exceed 32.
  h.bit_rate = static_cast<uint32_t>(uint64_t{h.sample_rate} * h.channels * h.bit_depth / 1000);
  // have_data is set only for a chunk that walk_chunks has already listed, so the lookup finds
  // one. The 8 bytes skipped are the chunk header.
  h.data_offset = first_data_chunk(h.chunks)->offset + 8;
  h.metadata = std::move(list_meta);
  return h;
}

// Decodes the 80-bit extended float of an AIFF rate: a sign bit, a 15-bit exponent biased by 16383
// and a 64-bit mantissa whose top bit is the integer bit, hence the further 63. For 44100 the
// exponent field is 16398 and the mantissa 44100 * 2^48, scaled by 2^(16398 - 16383 - 63) = 2^-48.
// The caller must supply 10 bytes.
double extended_rate(Bytes b) {
  const int exponent = ((b[0] & 0x7F) << 8) | b[1];
  const uint64_t mantissa = be64(b, 2);
  if (exponent == 0 && mantissa == 0) return 0.0;
  const double value = std::ldexp(static_cast<double>(mantissa), exponent - 16383 - 63);
  return (b[0] & 0x80) ? -value : value;
}

tl::expected<InMemoryHeader, FileParseError> parse_aiff(const FileBytes& file, Bytes start) {
  InMemoryHeader h;
  h.file_kind = AudioFileKind::Aiff;
  h.encoding = AudioEncoding::Pcm;
  const bool aifc = has_text(start, 8, "AIFC");
  // AIFF-C adds a 4-byte compression type at offset 18, so its chunk must reach byte 22.
  const size_t comm_min = aifc ? 22 : 18;
  bool have_comm = false, have_ssnd = false;
  uint64_t frames = 0, ssnd_bytes = 0, ssnd_offset = 0;
  uint16_t sample_size = 0;
  double rate = 0.0;
  std::vector<std::pair<uint16_t, uint32_t>> markers;
  // Marker ids of the chosen loop. They are resolved after the walk because "MARK" may come after
  // "INST".
  std::optional<std::pair<uint16_t, uint16_t>> loop_ids;
  std::optional<std::string> name, author, copyright, annotation;
  std::optional<AudioMetadata> id3;
  // A smaller file has no room for a chunk header after the 12-byte form header. The walk is
  // skipped and the file is reported as lacking "COMM".
  if (file.size >= 20) {
    auto walked = walk_chunks(file, true, h.chunks, [&](const Walked& c) -> std::optional<AudioParseError> {
      const Bytes body = c.body;
      if (c.id == "COMM") {
        if (body.size() < comm_min) return AudioParseError::corrupted("COMMチャンクが小さすぎます");
        h.channels = be16(body, 0);
        frames = be32(body, 2);
        sample_size = be16(body, 6);
        rate = extended_rate(body.subspan(8, 10));
        // The rate may be huge or infinite here. It is capped before the cast, since converting a
        // double outside the range of uint32_t is undefined.
        if (rate > kMaxSampleRate)
          return AudioParseError::invalid_header(
              *sample_rate_refusal(static_cast<uint32_t>(std::min(rate, 4294967295.0))));
        bool is_float = false;
        // Plain AIFF has no compression type and stays integer PCM; only AIFF-C can name a float
        // type.
        if (aifc) {
          const std::string_view type = as_text(body.subspan(18, 4));
          if (type == "fl32" || type == "FL32" || type == "fl64" || type == "FL64") is_float = true;
          else if (!(type == "in16" || type == "in24" || type == "in32" || type == "NONE" || type == "none" ||
                     type == "twos" || type == "sowt"))
            return AudioParseError::unsupported_format("AIFC圧縮形式 '" + text::utf8_lossy(body.subspan(18, 4)) +
                                                       "' は未対応です");
        }
        h.encoding = is_float ? AudioEncoding::Float : AudioEncoding::Pcm;
        // The depth must match the kind of sample: a float type with 16 bits is refused, and so is
        // integer PCM with 12.
        const bool ok = is_float ? (sample_size == 32 || sample_size == 64)
                                 : (sample_size == 8 || sample_size == 16 || sample_size == 24 || sample_size == 32);
        if (!ok) return AudioParseError::unsupported_format(std::to_string(sample_size) + "bit は未対応です");
        have_comm = true;
      } else if (c.id == "SSND" && c.position + 12 <= file.size && body.size() >= 8) {
        have_ssnd = true;
        ssnd_offset = be32(body, 0);
        // The samples start after the two fields and the stated offset: a length of 1008 with an
        // offset of 16 leaves 984 bytes. Comparing before subtracting keeps a too large offset
        // from wrapping and gives 0 instead.
        ssnd_bytes = c.length - 8 > ssnd_offset ? c.length - 8 - ssnd_offset : 0;
      } else if (c.id == "MARK") {
        // A later "MARK" replaces the markers of an earlier one, even when it is too short to hold
        // a count.
        markers.clear();
        if (body.size() < 2) return std::nullopt;
        const uint16_t count = be16(body, 0);
        size_t p = 2;
        for (uint16_t i = 0; i < count; ++i) {
          if (p + 6 > body.size()) break;
          markers.emplace_back(be16(body, p), be32(body, p + 2));
          // A marker whose name is cut off still counts, since its id and position are complete.
          if (p + 6 >= body.size()) break;
          const size_t name_len = body[p + 6];
          // The name is a length byte plus text, padded to an even total. A length of 3 takes 4
          // bytes and a length of 4 takes 6, so p moves on by 10 or 12.
          p += 6 + ((name_len + 2) & ~size_t{1});
        }
      } else if (c.id == "INST" && body.size() >= 20) {
        loop_ids.reset();
        // Bytes 8 to 13 hold the sustain loop's play mode, begin marker and end marker, bytes 14
        // to 19 the same for the release loop. A zero in one of the three rules that loop out.
        if (be16(body, 8) && be16(body, 10) && be16(body, 12)) loop_ids.emplace(be16(body, 10), be16(body, 12));
        else if (be16(body, 14) && be16(body, 16) && be16(body, 18)) loop_ids.emplace(be16(body, 16), be16(body, 18));
      } else if (c.id == "NAME" || c.id == "AUTH" || c.id == "(c) ") {
        // The last chunk of each kind that decodes wins, while for "ANNO" below the first one
        // does.
        if (auto t = decode_chunk_text(body, body.size()))
          (c.id == "NAME" ? name : c.id == "AUTH" ? author : copyright) = t;
      } else if (c.id == "ANNO") {
        if (!annotation) annotation = decode_chunk_text(body, body.size());
      } else if (c.id == "ID3 " || c.id == "id3 ") {
        if (auto tag = read_id3v2_tag(body)) id3 = std::move(tag);
      }
      return std::nullopt;
    });
    if (!walked) return tl::unexpected(FileParseError(walked.error()));
    if (*walked) return Unexpected(**walked);
  }
  if (!have_comm) return Unexpected(AudioParseError::missing_chunk("COMM"));
  if (!have_ssnd) return Unexpected(AudioParseError::missing_chunk("SSND"));
  h.bit_depth = sample_size;
  // The whole-number rate drops any fraction and turns a negative rate into 0. The duration below
  // divides by the unrounded rate.
  h.sample_rate = static_cast<uint32_t>(std::clamp(rate, 0.0, 4294967295.0));
  h.duration = rate > 0 ? static_cast<double>(frames) / rate : 0.0;
  const uint64_t frame_bytes = uint64_t{sample_size} / 8 * h.channels;
  // The frame count from "COMM" is capped by the bytes present: 1000 frames of 16-bit stereo with
  // 3200 bytes of sound give 800. Without channels the frame size is 0 and the stated count is
  // kept, which avoids a division by zero.
  h.total_samples = frame_bytes == 0 ? frames : std::min(frames, ssnd_bytes / frame_bytes);
  h.bit_rate = static_cast<uint32_t>(uint64_t{h.sample_rate} * h.channels * sample_size / 1000);
  for (const ChunkInfo& c : h.chunks) {
    if (c.id == "SSND") {
      // 16 covers the 8-byte chunk header and the two 4-byte fields before the samples.
      h.data_offset = c.offset + 16 + ssnd_offset;
      break;
    }
  }
  if (loop_ids) {
    // Gives the first marker with this id. An id without a marker leaves both loop ends unset, so
    // a half loop is never reported.
    auto position = [&](uint16_t id) -> std::optional<uint32_t> {
      for (const auto& [marker, pos] : markers)
        if (marker == id) return pos;
      return std::nullopt;
    };
    const auto start = position(loop_ids->first);
    const auto end = position(loop_ids->second);
    if (start && end) {
      h.loop_start_sample = *start;
      h.loop_end_sample = *end;
    }
  }
  // Values of the ID3 tag win; the text chunks only fill the fields it leaves empty.
  if (id3) {
    if (!id3->title) id3->title = name;
    if (!id3->artist) id3->artist = author;
    if (!id3->copyright) id3->copyright = copyright;
    if (!id3->comment) id3->comment = annotation;
    h.metadata = std::move(id3);
  } else if (name || author || copyright || annotation) {
    AudioMetadata m;
    m.title = name;
    m.artist = author;
    m.copyright = copyright;
    m.comment = annotation;
    h.metadata = std::move(m);
  }
  return h;
}

}  // namespace

std::optional<ChunkInfo> first_data_chunk(const std::vector<ChunkInfo>& chunks) {
  for (const ChunkInfo& c : chunks)
    if (c.id == "data") return c;
  return std::nullopt;
}

// Looks for whichever of the two audio chunks is listed first. For "SSND" the result is the end of
// its fixed fields, whereas data_offset also adds the offset stated there. Compressed headers list
// no chunks and fall through to data_offset, which the prober path leaves at 0.
uint64_t audio_data_offset(const InMemoryHeader& header) {
  for (const ChunkInfo& c : header.chunks) {
    if (c.id == "data") return c.offset + 8;
    if (c.id == "SSND") return c.offset + 16;
  }
  return header.data_offset;
}

namespace {

// What the header of a file's first bytes decides; the compressed prober
// reads through `probe` and `scan`.
tl::expected<InMemoryHeader, FileParseError> parse_file_header(const FileBytes& file, Bytes start, ByteWindow& probe,
                                                               ByteWindow& scan) {
  // The start can be short even when the size is not: the file entry point passes an empty one
  // when the first 12 bytes could not be read in full.
  if (file.size <= 11 || start.size() < 12) return Unexpected(AudioParseError::file_too_small());
  const Signature signature = sniff(start);
  if (signature == Signature::Form) {
    if (!has_text(start, 8, "AIFF") && !has_text(start, 8, "AIFC"))
      return Unexpected(AudioParseError::invalid_header("AIFF/AIFCフォーマットではありません: " + id_text(start, 8)));
    return parse_aiff(file, start);
  }
  if (signature == Signature::Riff) {
    // 44 bytes is the 12-byte form header, a "fmt " chunk of 8 + 16 and the 8-byte header of
    // "data". The test comes before the "WAVE" check, so a short RIFF file of another kind is
    // reported as too small.
    if (file.size <= 43) return Unexpected(AudioParseError::file_too_small());
    if (!has_text(start, 8, "WAVE"))
      return Unexpected(AudioParseError::invalid_header("WAVEフォーマットではありません"));
    return parse_wav(file);
  }
  if (is_compressed(signature)) return probe_compressed_windows(probe, scan);
  return Unexpected(AudioParseError::unsupported_format("未対応のファイルフォーマットです"));
}

}  // namespace

tl::expected<InMemoryHeader, AudioParseError> parse_header_from_bytes(std::span<const uint8_t> b) {
  MemorySource source(b);
  MemoryWindow window(b);
  // UINT64_MAX lifts the body limit, and one window serves as both probe and scan because the
  // bytes are already at hand.
  auto header = parse_file_header(FileBytes{source, b.size(), UINT64_MAX}, b.first(std::min<size_t>(b.size(), 12)),
                                  window, window);
  if (header) return std::move(*header);
  // Bytes in memory cannot fail to be read.
  if (const auto* parse = std::get_if<AudioParseError>(&header.error())) return Unexpected(*parse);
  return Unexpected(AudioParseError::corrupted(std::get<support::IoError>(header.error()).to_string()));
}

tl::expected<InMemoryHeader, FileParseError> parse_header_from_file(const std::string& path) {
  // The source and both windows are built on this raw descriptor, so fd must stay in scope until
  // the last read error has been checked.
  auto fd = io::open_read_only(path);
  if (!fd) return tl::unexpected(FileParseError(fd.error()));
  auto status = io::file_status(fd->get());
  if (!status) return tl::unexpected(FileParseError(status.error()));
  FileSource source(fd->get());
  std::array<uint8_t, 12> start{};
  const ReadOutcome first = source.read_exact_at(0, start);
  if (first.kind == ReadOutcome::Kind::Failed) return tl::unexpected(FileParseError(first.error));
  // A file that ends early is not a read failure. The empty head makes parse_file_header answer
  // that the file is too small.
  const Bytes head = first.kind == ReadOutcome::Kind::Complete ? Bytes(start) : Bytes();
  // The budget applies to the probe alone; the scan window takes just the descriptor and the size.
  io::ProbeReader probe(fd->get(), status->size, kHeaderProbeBudget);
  io::FileWindow scan(fd->get(), status->size);
  auto header = parse_file_header(FileBytes{source, status->size, kFileBodyLimit}, head, probe, scan);
  // A read that failed leaves the header unknown, whatever was made of the rest.
  if (const int error = probe.read_error() != 0 ? probe.read_error() : scan.error())
    return tl::unexpected(FileParseError(support::IoError::from_errno(error)));
  return header;
}

tl::expected<InMemoryHeader, AudioParseError> probe_compressed_bytes(std::span<const uint8_t> b) {
  MemoryWindow window(b);
  return probe_compressed_windows(window, window);
}

// Maps the prober's result to the header. The sample rate and a channel count are required; an
// unknown length, depth or bit rate is not an error.
tl::expected<InMemoryHeader, AudioParseError> probe_compressed_windows(ByteWindow& probe, ByteWindow& scan) {
  auto p = probe_compressed(probe, scan, kInMemoryRules);
  if (!p) {
    if (p.error().kind == ProbeFailure::Kind::NoTrack)
      return Unexpected(AudioParseError::missing_chunk(p.error().text));
    return Unexpected(AudioParseError::unsupported_format(p.error().text));
  }
  const ff::TrackInfo& track = p->track;
  InMemoryHeader h;
  h.file_kind = file_kind_of(p->file_type);
  h.encoding = p->encoding;
  if (!track.sample_rate) return Unexpected(AudioParseError::corrupted("sample_rate not found"));
  if (auto refusal = sample_rate_refusal(*track.sample_rate))
    return Unexpected(AudioParseError::invalid_header(*refusal));
  h.sample_rate = *track.sample_rate;
  if (track.channel_count) {
    h.channels = static_cast<uint16_t>(*track.channel_count);
  } else if (h.file_kind == AudioFileKind::Aac && p->mp4_channels) {
    h.channels = static_cast<uint16_t>(*p->mp4_channels);
  } else {
    return Unexpected(AudioParseError::corrupted("channels not found"));
  }
  h.bit_depth = track.bits_per_sample.value_or(16);
  // An unknown length becomes 0 frames, which gives a duration of 0 and leaves the bit rate unset.
  h.total_samples = p->plan.frames.value_or(0);
  h.trim = p->plan;
  h.duration = h.sample_rate > 0 ? static_cast<double>(h.total_samples) / h.sample_rate : 0.0;
  if (h.duration > 0) {
    // An average over everything in the window, tags included: 4,000,000 bytes over 200 seconds
    // give 160 kbit/s. It is clamped before the cast because a very short duration can push it
    // past uint32_t.
    const double rate = std::round(static_cast<double>(probe.size()) * 8.0 / h.duration / 1000.0);
    h.bit_rate = static_cast<uint32_t>(std::clamp(rate, 0.0, 4294967295.0));
  }
  h.channel_mask = track.channel_mask;
  h.metadata = std::move(p->metadata);
  // Read from h.metadata, as p->metadata has just been moved from. Only the first loop is carried
  // over.
  if (h.metadata && !h.metadata->loops.empty()) {
    h.loop_start_sample = h.metadata->loops.front().start;
    h.loop_end_sample = h.metadata->loops.front().end;
  }
  return h;
}

}  // namespace audio_core::parser::compressed
