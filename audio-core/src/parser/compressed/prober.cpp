#include "parser/compressed/prober.h"

#include <algorithm>
#include <vector>

#include "parser/compressed/flac_metadata.h"
#include "parser/compressed/frame_count.h"
#include "parser/compressed/gapless.h"
#include "parser/compressed/mp4_tags.h"
#include "parser/compressed/mp4_track.h"
#include "parser/flac_blocks.h"
#include "parser/id3.h"
#include "parser/sniff.h"

namespace audio_core::parser::compressed {
namespace {

namespace ff = ffmpeg;
using Unexpected = tl::unexpected<ProbeFailure>;

// The head every file gets: stream headers and the first frames.
constexpr uint64_t kPlainHead = 64 * 1024;
// Behind an ID3v2 tag: room for the ADTS look-ahead, the Xing/Info and LAME
// headers of the first frame and the stream-format test.
constexpr uint64_t kAfterTag = 4096;
// Tags (ID3v2, FLAC metadata blocks with pictures) beyond this are not read,
// which keeps the memory of one header bounded whatever the file holds.
constexpr uint64_t kMaxHeadBytes = 32ull * 1024 * 1024;
constexpr size_t kCodecSearchBytes = 200;

struct Classified {
  AudioFileType file_type;
  AudioEncoding encoding;
  std::string_view hint;
};

ProbeFailure failure(ProbeFailure::Kind kind, std::string text) { return ProbeFailure{kind, std::move(text)}; }

tl::expected<Classified, ProbeFailure> classify(Bytes b, std::optional<StreamFormat> stream, const ProbeRules& rules) {
  switch (sniff(b)) {
    case Signature::Flac: return Classified{AudioFileType::Flac, AudioEncoding::Flac, "flac"};
    case Signature::Id3:
      // ADTS frames right behind the tag (and its footer) make it AAC.
      if (!rules.stream_settles_kind && stream == StreamFormat::Adts)
        return Classified{AudioFileType::Aac, AudioEncoding::Aac, "aac"};
      return Classified{AudioFileType::Mp3, AudioEncoding::Mp3, "mp3"};
    case Signature::MpegSync:
      if ((b[1] & 0xF6) == 0xF0) return Classified{AudioFileType::Aac, AudioEncoding::Aac, "aac"};
      return Classified{AudioFileType::Mp3, AudioEncoding::Mp3, "mp3"};
    case Signature::Ogg: {
      if (ff::is_ogg_opus(b)) return Unexpected(failure(ProbeFailure::Kind::OggOpus, std::string(ff::kOggOpusRefusal)));
      const std::string_view text = as_text(b.first(std::min(b.size(), kCodecSearchBytes)));
      if (text.find("\x01vorbis") == std::string_view::npos && text.find("\177FLAC") != std::string_view::npos)
        return Classified{AudioFileType::Ogg, AudioEncoding::Flac, "ogg"};
      return Classified{AudioFileType::Ogg, AudioEncoding::Vorbis, "ogg"};
    }
    case Signature::Mp4: return Classified{AudioFileType::M4a, AudioEncoding::Aac, "m4a"};
    default: return Unexpected(failure(ProbeFailure::Kind::UnknownFormat, "Unknown compressed format"));
  }
}

// The bytes from the start that the head readers (classification, ID3v2,
// FLAC metadata, LAME, stream format) can look at, copied out of the window.
std::vector<uint8_t> read_head(ByteWindow& w) {
  const Bytes first = w.read(0, 10);
  uint64_t want = kPlainHead;
  if (has_text(first, 0, "fLaC")) {
    want = std::max(want, walk_flac_blocks(w, [](const FlacBlock&) {}));
  } else if (const uint64_t tag = id3v2_tag_extent(first); tag != 0) {
    want = std::max(want, tag + kAfterTag);
  }
  want = std::min({want, w.size(), kMaxHeadBytes});
  const Bytes head = w.read(0, static_cast<size_t>(want));
  return std::vector<uint8_t>(head.begin(), head.end());
}

std::optional<AudioMetadata> read_tags(AudioFileType file_type, Bytes head, const std::optional<MoovAtom>& moov,
                                       ByteWindow& w) {
  if (file_type == AudioFileType::Flac) return read_flac_metadata(head);
  if (file_type == AudioFileType::Mp3) return read_id3v2_tag(head);
  if (file_type == AudioFileType::Ogg) return read_ogg_comments(w);
  if (moov && !moov->behind_extended_size) {
    if (auto mp4 = read_mp4_metadata(moov->bytes)) return mp4;
  }
  return read_id3v2_tag(head);
}

// The stream's word on what the first bytes leave open (in-memory rules).
void settle_by_stream(CompressedProbe& p) {
  if (p.file_type == AudioFileType::Mp3 && p.track.codec_id == AV_CODEC_ID_AAC) {
    p.file_type = AudioFileType::Aac;
    p.encoding = AudioEncoding::Aac;
  }
  if (p.file_type == AudioFileType::Ogg)
    p.encoding = p.track.codec_id == AV_CODEC_ID_FLAC ? AudioEncoding::Flac : AudioEncoding::Vorbis;
}

}  // namespace

tl::expected<CompressedProbe, ProbeFailure> probe_compressed(ByteWindow& probe, ByteWindow& scan,
                                                             const ProbeRules& rules) {
  const std::vector<uint8_t> head = read_head(probe);
  const std::optional<StreamFormat> stream = detect_stream_format(head);
  auto kind = classify(head, stream, rules);
  if (!kind) return Unexpected(kind.error());

  auto demuxer = ff::Demuxer::open_window(probe, {rules.name_container ? kind->hint : "", demuxer_for(stream)});
  if (!demuxer) {
    if (demuxer.error().kind == ff::OpenError::Kind::OggOpus)
      return Unexpected(failure(ProbeFailure::Kind::OggOpus, demuxer.error().text));
    return Unexpected(failure(ProbeFailure::Kind::Probe, "FFmpeg probe error: " + demuxer.error().text));
  }
  const auto track = demuxer->default_track();
  if (!track) return Unexpected(failure(ProbeFailure::Kind::NoTrack, "audio track"));

  CompressedProbe p;
  p.file_type = kind->file_type;
  p.encoding = kind->encoding;
  p.track = *track;
  if (rules.stream_settles_kind) settle_by_stream(p);
  const GaplessFamily family = rules.stream_settles_kind ? gapless_family(track->codec_id)
                                                         : gapless_family(p.file_type);

  std::optional<MoovAtom> moov;
  if (family == GaplessFamily::Aac || p.file_type == AudioFileType::Aac || p.file_type == AudioFileType::M4a)
    moov = find_moov(probe);
  // The tag readers walk atoms with 32-bit sizes from the file's start; a
  // "moov" they cannot reach that way is not theirs to read.
  const bool moov_readable = moov && !moov->behind_extended_size;
  p.metadata = read_tags(p.file_type, head, moov, probe);
  if (moov_readable) p.mp4_channels = mp4_channel_count(moov->bytes);

  p.plan = stream_trim(family, head, stream, moov, probe, scan);
  return p;
}

TrimPlan stream_trim(GaplessFamily family, Bytes head, std::optional<StreamFormat> format,
                     const std::optional<MoovAtom>& moov, ByteWindow& probe, ByteWindow& scan) {
  std::optional<uint64_t> untrimmed;
  if (format == StreamFormat::Mp4) {
    if (moov) untrimmed = mp4_untrimmed_frames(moov->bytes);
  } else if (format == StreamFormat::Mp3 || format == StreamFormat::Adts) {
    untrimmed = untrimmed_frame_count(scan, *format);
  } else if (format) {
    untrimmed = untrimmed_frame_count(probe, *format);
  }
  std::optional<GaplessInfo> gapless;
  if (family == GaplessFamily::Mp3) gapless = gapless_info(family, head);
  // The tag readers walk atoms with 32-bit sizes from the file's start; a
  // "moov" they cannot reach that way is not theirs to read.
  if (family == GaplessFamily::Aac && moov && !moov->behind_extended_size) gapless = read_itunsmpb(moov->bytes);
  TrimPlan plan = plan_trim(family, untrimmed, gapless);
  plan.stream = format;
  return plan;
}

TrimPlan read_stream_trim(GaplessFamily family, ByteWindow& probe, ByteWindow& scan) {
  const std::vector<uint8_t> head = read_head(probe);
  const std::optional<StreamFormat> format = detect_stream_format(head);
  std::optional<MoovAtom> moov;
  if (format == StreamFormat::Mp4 || family == GaplessFamily::Aac) moov = find_moov(probe);
  return stream_trim(family, head, format, moov, probe, scan);
}

std::string_view demuxer_for(std::optional<StreamFormat> stream) {
  if (stream == StreamFormat::Mp3) return "mp3";
  if (stream == StreamFormat::Adts) return "aac";
  return {};
}

GaplessFamily gapless_family(AVCodecID codec) {
  if (codec == AV_CODEC_ID_MP3) return GaplessFamily::Mp3;
  if (codec == AV_CODEC_ID_AAC) return GaplessFamily::Aac;
  return GaplessFamily::None;
}

}  // namespace audio_core::parser::compressed
