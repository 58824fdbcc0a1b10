#pragma once
// FFmpeg's container reading behind a narrow interface: open a file, a byte
// buffer or a byte window (borrowed, never copied) through a 64 KiB I/O
// buffer, describe its
// tracks, and read packets telling the end of the data apart from failures.
//
// Only the FLAC, MP3 (and MPEG layer 1/2), ADTS, MP4 and Ogg demuxers are ever
// tried. The extension hint only breaks ties between them; it never forces one.
// A demuxer is named outright only for what the caller's sniffer is sure of.
// Ogg Opus is refused by our own scan before FFmpeg sees a byte. Edit lists are
// ignored: the callers trim encoder delay and padding themselves.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "support/io_error.h"

namespace audio_core::io {
class ByteWindow;
}

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace audio_core::ffmpeg {

// The text every reading path gives for an Ogg Opus stream.
inline constexpr std::string_view kOggOpusRefusal = "Ogg Opus は現在サポートされていません";

// Whether the bytes are an Ogg stream whose first 200 bytes hold "OpusHead".
bool is_ogg_opus(std::span<const uint8_t> first_bytes);

struct TrackInfo {
  int index = -1;
  AVCodecID codec_id = AV_CODEC_ID_NONE;
  std::string codec_name;
  int profile = FF_PROFILE_UNKNOWN;
  std::optional<uint32_t> sample_rate;
  std::optional<std::pair<int64_t, int64_t>> time_base;  // numerator, denominator
  // The demuxer's own length; the callers prefer the exact counts of frame_count.h.
  std::optional<uint64_t> frame_count;
  std::optional<uint16_t> bits_per_sample;
  std::optional<uint32_t> channel_count;
  // Speaker bits in WAVE_FORMAT_EXTENSIBLE order, when the positions are known.
  std::optional<uint32_t> channel_mask;
  std::vector<uint8_t> codec_config;  // AudioSpecificConfig and the like
};

struct OpenError {
  enum class Kind { Io, OggOpus, Probe };
  Kind kind = Kind::Probe;
  support::IoError io;  // Io only
  std::string text;     // Probe: FFmpeg's error text

  // Built by named steps rather than braces: GCC 12 at -O3 otherwise reports
  // the unused member's string as maybe uninitialised.
  static OpenError io_error(support::IoError e) {
    OpenError r;
    r.kind = Kind::Io;
    r.io = std::move(e);
    return r;
  }
  static OpenError with_text(Kind kind, std::string t) {
    OpenError r;
    r.kind = kind;
    r.text = std::move(t);
    return r;
  }
};

struct PacketDeleter {
  void operator()(AVPacket* p) const noexcept { av_packet_free(&p); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
PacketPtr make_packet();

struct PacketRead {
  enum class Kind { Packet, End, Failed };
  Kind kind = Kind::Packet;
  std::string error;  // Failed only
};

// What the caller already knows of the bytes.
struct OpenAs {
  // The file type's extension: FFmpeg adds a little weight to a demuxer whose
  // extensions match, after the content has been scored.
  std::string_view extension_hint;
  // An allowed demuxer to use without FFmpeg's probe, or empty to probe.
  std::string_view demuxer;
};

class Demuxer {
 public:
  static tl::expected<Demuxer, OpenError> open_file(const std::string& path, const OpenAs& as);
  // The bytes must outlive the demuxer.
  static tl::expected<Demuxer, OpenError> open_memory(std::span<const uint8_t> bytes, const OpenAs& as);
  // Reads only what FFmpeg asks for through the window, which must outlive
  // the demuxer (a probe reader keeps a header's reads bounded).
  static tl::expected<Demuxer, OpenError> open_window(io::ByteWindow& window, const OpenAs& as);

  Demuxer(Demuxer&&) noexcept;
  Demuxer& operator=(Demuxer&&) noexcept;
  ~Demuxer();

  // The stream FFmpeg itself would pick for audio.
  std::optional<TrackInfo> default_track() const;
  // The first audio stream whose codec is known.
  std::optional<TrackInfo> first_known_track() const;

  // The next packet of any track into `packet` (unreferenced first).
  PacketRead read_packet(AVPacket* packet);

  const AVCodecParameters* codec_parameters(int index) const;

  struct State;  // opaque

 private:
  explicit Demuxer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// FFmpeg's text for an error code.
std::string error_text(int code);

}  // namespace audio_core::ffmpeg
