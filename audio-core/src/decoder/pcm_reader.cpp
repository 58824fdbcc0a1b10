/*
 * Turns raw PCM or float bytes into interleaved 32-bit floats, either from an open file or from a
 * buffer in memory. Both routes pick a layout with format_for and pass through convert_any,
 * convert and convert_block, which fix byte order and layout at compile time so the sample loop
 * makes no run-time choice between them. The file route has two positions to keep in step, the
 * descriptor's offset and frames_read_, which seek_to_frame sets and read_frames moves on. Lengths
 * are counted in frames, one sample per channel, until the converters, which count single samples.
 */
#include "decoder/pcm_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>

namespace audio_core::decoder {
namespace {

// One sample layout; the converters below are chosen once per block.
enum class SampleFormat { U8, S8, S16, S24, S32, F32, F64 };

// Builds multi-byte samples with shifts, so src needs no alignment and the result does not depend
// on the machine's own byte order. Nothing is checked here: src must hold `samples` values of the
// layout's width and dst as many floats.
template <SampleFormat F, bool BigEndian>
void convert_block(const uint8_t* src, size_t samples, float* dst) {
  // Each factor is one over the size of the layout's most negative value, so the positive side of
  // 16-bit data stops just short of full scale: 32767 gives about 0.99997.
  constexpr float k7 = 1.0f / 128.0f;
  constexpr float k15 = 1.0f / 32768.0f;
  constexpr float k23 = 1.0f / 8388608.0f;
  constexpr float k31 = 1.0f / 2147483648.0f;
  for (size_t i = 0; i < samples; ++i) {
    if constexpr (F == SampleFormat::U8) {
      // Offset binary has its zero at 128: byte 0 gives -1.0, 128 gives 0.0 and 255 gives 127/128,
      // about 0.992.
      dst[i] = static_cast<float>(static_cast<int>(src[i]) - 128) * k7;
    } else if constexpr (F == SampleFormat::S8) {
      dst[i] = static_cast<float>(static_cast<int8_t>(src[i])) * k7;
    } else if constexpr (F == SampleFormat::S16) {
      const uint8_t* p = src + 2 * i;
      const uint16_t u = BigEndian ? static_cast<uint16_t>((p[0] << 8) | p[1])
                                   : static_cast<uint16_t>(p[0] | (p[1] << 8));
      dst[i] = static_cast<float>(static_cast<int16_t>(u)) * k15;
    } else if constexpr (F == SampleFormat::S24) {
      const uint8_t* p = src + 3 * i;
      const uint32_t u = BigEndian ? (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2]
                                   : (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
      // The left shift moves the 24-bit sign into bit 31 and the signed right shift copies it
      // down: FF FF FF becomes 0xFFFFFF00, then -1. Without it a negative sample would read as a
      // large positive one.
      const int32_t v = static_cast<int32_t>(u << 8) >> 8;  // sign-extend
      dst[i] = static_cast<float>(v) * k23;
    } else if constexpr (F == SampleFormat::S32 || F == SampleFormat::F32) {
      const uint8_t* p = src + 4 * i;
      const uint32_t u = BigEndian ? (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]
                                   : (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
      if constexpr (F == SampleFormat::S32) {
        // A float holds 24 significant bits, so large values are rounded; 2147483647 comes out as
        // exactly 1.0.
        dst[i] = static_cast<float>(static_cast<int32_t>(u)) * k31;
      } else {
        float f;
        // Copies the bit pattern, not the number. NaN and values beyond ±1.0 pass through
        // unclamped.
        std::memcpy(&f, &u, 4);
        dst[i] = f;
      }
    } else {
      const uint8_t* p = src + 8 * i;
      uint64_t u = 0;
      // k runs from the most significant byte down: k = 0 shifts by 56 and takes p[0] for
      // big-endian data, p[7] for little-endian.
      for (int k = 0; k < 8; ++k) u |= uint64_t{p[BigEndian ? k : 7 - k]} << (8 * (7 - k));
      double d;
      std::memcpy(&d, &u, 8);
      dst[i] = static_cast<float>(d);
    }
  }
}

// Turns the run-time layout into a template argument. A new SampleFormat value needs its own case
// here, or dst would stay unwritten.
template <bool BigEndian>
void convert(SampleFormat f, const uint8_t* src, size_t samples, float* dst) {
  switch (f) {
    case SampleFormat::U8: return convert_block<SampleFormat::U8, BigEndian>(src, samples, dst);
    case SampleFormat::S8: return convert_block<SampleFormat::S8, BigEndian>(src, samples, dst);
    case SampleFormat::S16: return convert_block<SampleFormat::S16, BigEndian>(src, samples, dst);
    case SampleFormat::S24: return convert_block<SampleFormat::S24, BigEndian>(src, samples, dst);
    case SampleFormat::S32: return convert_block<SampleFormat::S32, BigEndian>(src, samples, dst);
    case SampleFormat::F32: return convert_block<SampleFormat::F32, BigEndian>(src, samples, dst);
    case SampleFormat::F64: return convert_block<SampleFormat::F64, BigEndian>(src, samples, dst);
  }
}

void convert_any(SampleFormat f, bool big_endian, const uint8_t* src, size_t samples, float* dst) {
  if (big_endian) {
    convert<true>(f, src, samples, dst);
  } else {
    convert<false>(f, src, samples, dst);
  }
}

// The layout for a bit depth; 8-bit data is signed when `signed_bytes`.
std::optional<SampleFormat> format_for(uint16_t bits, bool is_float, bool signed_bytes) {
  // Depths between the listed ones, such as 12 or 20 bits, have no layout; the callers turn the
  // empty result into an unsupported-format error.
  if (!is_float) {
    switch (bits) {
      case 8: return signed_bytes ? SampleFormat::S8 : SampleFormat::U8;
      case 16: return SampleFormat::S16;
      case 24: return SampleFormat::S24;
      case 32: return SampleFormat::S32;
      default: return std::nullopt;
    }
  }
  if (bits == 32) return SampleFormat::F32;
  if (bits == 64) return SampleFormat::F64;
  return std::nullopt;
}

}  // namespace

tl::expected<PcmFileReader, SampleReaderError> PcmFileReader::open(const std::string& path,
                                                                   parser::AudioHeader header) {
  auto fd = parser::open_read_only(path);
  if (!fd) return tl::unexpected(SampleReaderError::io_error(fd.error()));
  // off_t is signed, so a larger offset could turn negative in the cast; it is refused before
  // lseek sees it.
  if (header.data_offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max()) ||
      ::lseek(fd->get(), static_cast<off_t>(header.data_offset), SEEK_SET) < 0) {
    // The range check fails without a system call, so errno may be 0, and EINVAL stands in for it.
    return tl::unexpected(SampleReaderError::io_error(support::IoError::from_errno(errno ? errno : EINVAL)));
  }
  return PcmFileReader(std::move(*fd), std::move(header));
}

tl::expected<void, SampleReaderError> PcmFileReader::seek_to_frame(uint64_t frame) {
  const uint64_t channels = header_.channels;
  const uint16_t bits = header_.bit_depth;
  // Zero channels or a depth under 8 bits would make frame_bytes 0 and the division below invalid.
  if (channels == 0 || bits < 8)
    return tl::unexpected(SampleReaderError::unsupported_format(
        "不正なフォーマット: channels=" + std::to_string(channels) + ", bit_depth=" + std::to_string(bits)));
  frame = std::min(frame, header_.total_samples);
  // The same stride read_frames advances by.
  const uint64_t frame_bytes = uint64_t{bits / 8u} * channels;
  const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<off_t>::max());
  // Dividing rather than multiplying keeps the test itself from overflowing. Once it passes, the
  // offset fits off_t: with data at 44 and 16-bit stereo, frame 100 lies at 44 + 100 * 4 = 444.
  if (header_.data_offset > limit || frame > (limit - header_.data_offset) / frame_bytes)
    return tl::unexpected(SampleReaderError::io_error(support::IoError::from_errno(EINVAL)));
  const uint64_t offset = header_.data_offset + frame * frame_bytes;
  if (::lseek(file_.get(), static_cast<off_t>(offset), SEEK_SET) < 0)
    return tl::unexpected(SampleReaderError::io_error(support::IoError::from_errno(errno)));
  // Set only after lseek succeeded, so a failed seek leaves the count at its old value.
  frames_read_ = frame;
  return {};
}

tl::expected<uint64_t, SampleReaderError> PcmFileReader::read_frames(std::span<float> dest) {
  const uint64_t channels = header_.channels;
  if (channels == 0) return tl::unexpected(SampleReaderError::unsupported_format("チャンネル数が0です"));
  const uint16_t bits = header_.bit_depth;
  if (bits < 8)
    return tl::unexpected(SampleReaderError::unsupported_format("ビット深度が不正です: " + std::to_string(bits)));
  // Cannot wrap below zero: the count starts at 0, a seek clamps it to total_samples and a read
  // adds at most `remaining`. The bound also keeps bytes after the audio data from being read as
  // samples.
  const uint64_t remaining = header_.total_samples - frames_read_;
  const uint64_t wanted = std::min<uint64_t>(dest.size() / channels, remaining);
  // Reached at the end of the data, but also when dest is too small for a single frame.
  if (wanted == 0) return 0;
  const uint64_t frame_bytes = uint64_t{bits / 8u} * channels;
  const uint64_t needed = wanted * frame_bytes;
  if (byte_buffer_.size() < needed) byte_buffer_.resize(needed);

  // A short read is retried until the bytes are there or the file ends, so a
  // partial read never shifts the frame alignment of later blocks.
  auto got = parser::read_fully(file_.get(), std::span<uint8_t>(byte_buffer_.data(), needed));
  if (!got) return tl::unexpected(SampleReaderError::io_error(got.error()));
  // A file that ends inside a frame loses that frame: 10 bytes of 16-bit stereo give 2 frames.
  const uint64_t frames = *got / frame_bytes;
  if (frames == 0) return 0;

  const bool is_float = header_.encoding == AudioEncoding::Float;
  std::optional<SampleFormat> format;
  if (is_float || header_.encoding == AudioEncoding::Pcm) {
    // 8-bit AIFF samples are signed, 8-bit WAV samples offset binary.
    const bool signed_bytes = file_kind_of(header_.file_type) == AudioFileKind::Aiff;
    format = format_for(bits, is_float, signed_bytes);
  }
  if (!format)
    return tl::unexpected(SampleReaderError::unsupported_format(std::to_string(bits) + "bit " +
                                                                std::string(encoding_text(header_.encoding))));
  convert_any(*format, !header_.little_endian, byte_buffer_.data(), frames * channels, dest.data());
  frames_read_ += frames;
  return frames;
}

tl::expected<std::vector<float>, parser::AudioParseError> pcm_bytes_to_f32(std::span<const uint8_t> bytes,
                                                                           uint16_t bit_depth, AudioEncoding encoding,
                                                                           bool big_endian) {
  if (bit_depth < 8) return tl::unexpected(parser::AudioParseError::corrupted("ビット深度が不正です"));
  const size_t sample_bytes = bit_depth / 8u;
  std::vector<float> out;
  out.reserve(bytes.size() / sample_bytes);
  // Less than one sample yields an empty list before the encoding is looked at.
  if (bytes.size() < sample_bytes) return out;
  // Raw bytes carry no container, so the byte order stands for it: big-endian
  // data is AIFF, whose 8-bit samples are signed; WAV's are offset binary.
  const bool signed_bytes = big_endian;
  std::optional<SampleFormat> format;
  if (encoding == AudioEncoding::Pcm || encoding == AudioEncoding::Float)
    format = format_for(bit_depth, encoding == AudioEncoding::Float, signed_bytes);
  if (!format)
    return tl::unexpected(parser::AudioParseError::unsupported_format(
        std::to_string(bit_depth) + "bit " + std::string(encoding_name(encoding)) + " は未対応です"));
  // Bytes short of a last sample are dropped: 7 bytes at 16 bits give 3 samples. Channels play no
  // part, so the input's interleaving is kept.
  const size_t samples = bytes.size() / sample_bytes;
  out.resize(samples);
  convert_any(*format, big_endian, bytes.data(), samples, out.data());
  return out;
}

}  // namespace audio_core::decoder
