/*
 * Builds an AudioHeader from a compressed file on disk or from its bytes in memory. Both entry
 * points wrap their source in byte windows and end in parse_compressed_windows, which runs the
 * prober under the path rules and derives the header's figures from the result. For a file, read
 * errors are looked at after parsing and replace whatever header or failure came out.
 */
#include "parser/compressed/path_header.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ffmpeg/log_hook.h"
#include "io/file.h"
#include "io/probe_reader.h"
#include "parser/compressed/prober.h"

namespace audio_core::parser::compressed {
namespace {

using Unexpected = tl::unexpected<HeaderError>;

// What one header may read of a file: its head and tail, its "moov" and
// FFmpeg's probe, with room for the largest tags and atom that are read.
constexpr uint64_t kProbeBudget = 256ull * 1024 * 1024;

// Only a missing track counts as a missing chunk; an unknown signature, Ogg Opus and a failed
// FFmpeg open are all reported as an unsupported format.
HeaderError header_error(const ProbeFailure& f) {
  switch (f.kind) {
    case ProbeFailure::Kind::NoTrack: return HeaderError::missing_chunk(f.text);
    default: return HeaderError::unsupported_format(f.text);
  }
}

}  // namespace

tl::expected<AudioHeader, HeaderError> parse_compressed_windows(ByteWindow& probe, ByteWindow& scan, uint64_t file_size,
                                                                uint64_t modified_at) {
  if (probe.size() < 12) return Unexpected(HeaderError::invalid_header("ファイルが小さすぎます"));
  auto p = probe_compressed(probe, scan, kPathRules);
  if (!p) return Unexpected(header_error(p.error()));
  const ffmpeg::TrackInfo& track = p->track;
  AudioHeader h;
  h.file_type = p->file_type;
  h.encoding = p->encoding;
  // The metadata is moved out of the probe here, so the loop points further down must be read from
  // the header's copy.
  h.metadata = std::move(p->metadata);
  if (!track.sample_rate) return Unexpected(HeaderError::invalid_header("sample_rate not found"));
  if (auto refusal = sample_rate_refusal(*track.sample_rate)) return Unexpected(HeaderError::invalid_header(*refusal));
  h.sample_rate = *track.sample_rate;

  // Channel sources in order: the mask's set bits (0x3F gives 6), the stream's own count, the MP4
  // sample entry for the AAC file types, and last a logged guess of stereo.
  const bool aac_family = h.file_type == AudioFileType::Aac || h.file_type == AudioFileType::M4a;
  if (track.channel_mask) {
    h.channels = static_cast<uint16_t>(__builtin_popcount(*track.channel_mask));
  } else if (track.channel_count) {
    h.channels = static_cast<uint16_t>(*track.channel_count);
  } else if (aac_family && p->mp4_channels) {
    h.channels = static_cast<uint16_t>(*p->mp4_channels);
  } else {
    h.channels = 2;
    audio_core::log_event(audio_core::LogLevel::Warn, "audio_core::parser::file",
                          "チャンネル数が取得できないため、ステレオ (2ch) をデフォルトとして使用");
  }
  // A bit depth is given only for FLAC, also inside Ogg; 0 stands for unknown or not applicable.
  h.bit_depth = h.encoding == AudioEncoding::Flac ? track.bits_per_sample.value_or(0) : 0;
  // An unknown frame count becomes 0, which makes the duration 0 and skips the bit rate below, so
  // nothing is divided by zero.
  h.total_samples = p->plan.frames.value_or(0);
  h.trim = p->plan;
  h.duration = h.sample_rate > 0 ? static_cast<double>(h.total_samples) / h.sample_rate : 0.0;
  h.channel_mask = track.channel_mask;
  if (h.duration > 0) {
    // Kilobits per second over the whole file, tags and pictures included: 1,000,000 bytes lasting
    // 200 s give 40. The clamp keeps the cast within 32 bits.
    const double rate = static_cast<double>(file_size) * 8.0 / h.duration / 1000.0;
    h.bit_rate = static_cast<uint32_t>(std::clamp(rate, 0.0, 4294967295.0));
  }
  // Only the first loop reaches the header's loop fields; the full list stays in the metadata.
  if (h.metadata && !h.metadata->loops.empty()) {
    h.loop_start_sample = h.metadata->loops.front().start;
    h.loop_end_sample = h.metadata->loops.front().end;
  }
  h.data_offset = 0;
  h.little_endian = true;
  h.file_size = file_size;
  h.modified_at = modified_at;
  return h;
}

tl::expected<AudioHeader, HeaderError> parse_compressed_header(const std::string& path, uint64_t file_size,
                                                               uint64_t modified_at) {
  auto fd = io::open_read_only(path);
  if (!fd) return Unexpected(HeaderError::io_error(fd.error()));
  auto status = io::file_status(fd->get());
  if (!status) return Unexpected(HeaderError::io_error(status.error()));
  // Both windows use the descriptor that fd owns, so fd must outlive them. They are bounded by the
  // size just read from the open file, while the caller's file_size goes only into the header and
  // its bit rate.
  io::ProbeReader probe(fd->get(), status->size, kProbeBudget);
  io::FileWindow scan(fd->get(), status->size);
  auto header = parse_compressed_windows(probe, scan, file_size, modified_at);
  // A read that failed leaves the header unknown, whatever was made of the rest.
  if (const int error = probe.read_error() != 0 ? probe.read_error() : scan.error())
    return Unexpected(HeaderError::io_error(support::IoError::from_errno(error)));
  return header;
}

tl::expected<AudioHeader, HeaderError> parse_compressed_bytes(std::span<const uint8_t> b, uint64_t file_size,
                                                              uint64_t modified_at) {
  // One memory window can serve both roles, since the prober works from its own copy of the head.
  MemoryWindow window(b);
  return parse_compressed_windows(window, window, file_size, modified_at);
}

}  // namespace audio_core::parser::compressed
