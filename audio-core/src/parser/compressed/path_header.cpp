#include "parser/compressed/path_header.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ffmpeg/demuxer.h"
#include "ffmpeg/log_hook.h"
#include "parser/byte_source.h"
#include "parser/compressed/flac_metadata.h"
#include "parser/compressed/frame_count.h"
#include "parser/compressed/mp4_tags.h"
#include "parser/compressed/trim_plan.h"
#include "parser/id3.h"
#include "parser/sniff.h"

namespace audio_core::parser::compressed {
namespace {

namespace ff = ffmpeg;
using Unexpected = tl::unexpected<HeaderError>;

struct Classified {
  AudioFileType file_type;
  AudioEncoding encoding;
  std::string_view hint;
};

tl::expected<Classified, HeaderError> classify(Bytes b) {
  switch (sniff(b)) {
    case Signature::Flac: return Classified{AudioFileType::Flac, AudioEncoding::Flac, "flac"};
    case Signature::Id3: {
      // ADTS frames right behind the tag make it AAC.
      uint64_t tag = id3_synchsafe_size(b);
      if (b[5] & 0x10) tag += 10;
      if (tag + 12 <= b.size() && b[tag + 10] == 0xFF && (b[tag + 11] & 0xF6) == 0xF0)
        return Classified{AudioFileType::Aac, AudioEncoding::Aac, "aac"};
      return Classified{AudioFileType::Mp3, AudioEncoding::Mp3, "mp3"};
    }
    case Signature::MpegSync:
      if ((b[1] & 0xF6) == 0xF0) return Classified{AudioFileType::Aac, AudioEncoding::Aac, "aac"};
      return Classified{AudioFileType::Mp3, AudioEncoding::Mp3, "mp3"};
    case Signature::Ogg: {
      if (ff::is_ogg_opus(b)) return Unexpected(HeaderError::unsupported_format(std::string(ff::kOggOpusRefusal)));
      const Bytes head = b.first(std::min<size_t>(b.size(), 200));
      const std::string_view text = as_text(head);
      if (text.find("\x01vorbis") != std::string_view::npos) return Classified{AudioFileType::Ogg, AudioEncoding::Vorbis, "ogg"};
      if (text.find("\x7F" "FLAC") != std::string_view::npos) return Classified{AudioFileType::Ogg, AudioEncoding::Flac, "ogg"};
      return Classified{AudioFileType::Ogg, AudioEncoding::Vorbis, "ogg"};
    }
    case Signature::Mp4: return Classified{AudioFileType::M4a, AudioEncoding::Aac, "m4a"};
    default: return Unexpected(HeaderError::unsupported_format("Unknown compressed format"));
  }
}

std::optional<AudioMetadata> read_tags(AudioFileType file_type, Bytes b) {
  if (file_type == AudioFileType::Flac) return read_flac_metadata(b);
  if (file_type == AudioFileType::Mp3) return read_id3v2_tag(b);
  if (file_type == AudioFileType::Ogg) return read_ogg_comments(b);
  if (auto mp4 = read_mp4_metadata(b)) return mp4;
  return read_id3v2_tag(b);
}

GaplessFamily family_of(AudioFileType file_type) {
  if (file_type == AudioFileType::Mp3) return GaplessFamily::Mp3;
  if (file_type == AudioFileType::Aac || file_type == AudioFileType::M4a) return GaplessFamily::Aac;
  return GaplessFamily::None;
}

}  // namespace

tl::expected<std::vector<uint8_t>, support::IoError> read_whole_file(const std::string& path) {
  auto fd = open_read_only(path);
  if (!fd) return tl::unexpected(fd.error());
  auto status = file_status(fd->get());
  if (!status) return tl::unexpected(status.error());
  if (status->size > std::numeric_limits<size_t>::max() / 2)
    return tl::unexpected(support::IoError::other("file too large to hold in memory"));
  std::vector<uint8_t> bytes(static_cast<size_t>(status->size));
  auto got = read_fully(fd->get(), bytes);
  if (!got) return tl::unexpected(got.error());
  bytes.resize(*got);  // a file that shrank since the status keeps what was there
  return bytes;
}

tl::expected<AudioHeader, HeaderError> parse_compressed_header(const std::string& path, uint64_t file_size,
                                                               uint64_t modified_at) {
  auto bytes = read_whole_file(path);
  if (!bytes) return Unexpected(HeaderError::io_error(bytes.error()));
  return parse_compressed_bytes(*bytes, file_size, modified_at);
}

tl::expected<AudioHeader, HeaderError> parse_compressed_bytes(std::span<const uint8_t> b, uint64_t file_size,
                                                              uint64_t modified_at) {
  if (b.size() < 12) return Unexpected(HeaderError::invalid_header("ファイルが小さすぎます"));
  auto kind = classify(b);
  if (!kind) return Unexpected(kind.error());

  AudioHeader h;
  h.file_type = kind->file_type;
  h.encoding = kind->encoding;
  h.metadata = read_tags(h.file_type, b);
  const GaplessFamily family = family_of(h.file_type);
  std::optional<uint32_t> fallback_channels;
  if (family == GaplessFamily::Aac) fallback_channels = mp4_channel_count(b);

  auto demuxer = ff::Demuxer::open_memory(b, kind->hint);
  if (!demuxer) {
    if (demuxer.error().kind == ff::OpenError::Kind::OggOpus)
      return Unexpected(HeaderError::unsupported_format(demuxer.error().text));
    return Unexpected(HeaderError::unsupported_format("FFmpeg probe error: " + demuxer.error().text));
  }
  const auto track = demuxer->default_track();
  if (!track) return Unexpected(HeaderError::missing_chunk("audio track"));
  if (!track->sample_rate) return Unexpected(HeaderError::invalid_header("sample_rate not found"));
  h.sample_rate = *track->sample_rate;

  if (track->channel_mask) {
    h.channels = static_cast<uint16_t>(__builtin_popcount(*track->channel_mask));
  } else if (track->channel_count) {
    h.channels = static_cast<uint16_t>(*track->channel_count);
  } else if (fallback_channels) {
    h.channels = static_cast<uint16_t>(*fallback_channels);
  } else {
    h.channels = 2;
    audio_core::log_event(audio_core::LogLevel::Warn, "audio_core::parser::file",
                  "チャンネル数が取得できないため、ステレオ (2ch) をデフォルトとして使用");
  }
  h.bit_depth = h.encoding == AudioEncoding::Flac ? track->bits_per_sample.value_or(0) : 0;

  MemoryWindow window(b);
  const auto format = detect_stream_format(b);
  const std::optional<uint64_t> untrimmed = format ? untrimmed_frame_count(window, *format) : std::nullopt;
  const TrimPlan plan = plan_trim(family, untrimmed, gapless_info(family, b));
  h.total_samples = plan.frames.value_or(0);
  h.duration = h.sample_rate > 0 ? static_cast<double>(h.total_samples) / h.sample_rate : 0.0;
  h.channel_mask = track->channel_mask;
  if (h.duration > 0) {
    const double rate = static_cast<double>(file_size) * 8.0 / h.duration / 1000.0;
    h.bit_rate = static_cast<uint32_t>(std::clamp(rate, 0.0, 4294967295.0));
  }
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

}  // namespace audio_core::parser::compressed
