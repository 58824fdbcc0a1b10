/*
 * Builds an AIFF or AIFF-C file, big-endian throughout. create writes a header whose sizes
 * describe an empty file, write_samples appends encoded blocks and counts them in data_bytes_, and
 * finalize gives finish a callback that appends metadata before the sizes are patched by absolute
 * offset. The layout in create, the two FORM constants and the offsets in finish therefore have to
 * change together. The writer owns the output until finish moves it to the caller.
 */
#include "encoder/pcm/aiff_writer.h"

#include <algorithm>
#include <bit>

#include "encoder/bytes.h"
#include "encoder/pcm/metadata_chunks.h"
#include "encoder/pcm/sample_encoding.h"

namespace audio_core::encoder {
namespace {

// Both are the header length less the 8 bytes of FORM id and size: 54 - 8 = 46, and 62 - 8 = 54
// for AIFF-C, whose COMM chunk is 8 bytes longer.
constexpr uint32_t kAiffFormRest = 46;  // FORM size of an AIFF file without data
constexpr uint32_t kAifcFormRest = 54;  // and of an AIFF-C file

EncodeError io(const support::IoError& e) { return EncodeError::io_error(e); }

}  // namespace

std::array<uint8_t, 10> aiff_extended_rate(uint32_t rate) {
  std::array<uint8_t, 10> out{};
  // Zero has no leading one bit: e would be -1 and the shift by 64 undefined.
  if (rate == 0) return out;
  // For 44100, e is 15, the exponent 16398 (0x400E) and the mantissa 0xAC44 followed by 48 zero
  // bits, so the bytes are 40 0E AC 44 and six zeros.
  const int e = 31 - std::countl_zero(rate);  // floor(log2(rate))
  const uint16_t exponent = static_cast<uint16_t>(e + 16383);
  const uint64_t mantissa = uint64_t{rate} << (63 - e);  // explicit integer bit set
  out[0] = static_cast<uint8_t>(exponent >> 8);
  out[1] = static_cast<uint8_t>(exponent);
  for (int i = 0; i < 8; ++i) out[2 + i] = static_cast<uint8_t>(mantissa >> (56 - 8 * i));
  return out;
}

tl::expected<AiffWriter, EncodeError> AiffWriter::create(std::unique_ptr<SeekableOutput> output, uint32_t sample_rate,
                                                         uint16_t channels, OutputSampleFormat format) {
  if (sample_rate == 0) return tl::unexpected(EncodeError::invalid_parameter("サンプルレートが0です"));
  if (channels == 0) return tl::unexpected(EncodeError::invalid_parameter("チャンネル数が0です"));
  AiffWriter w;
  w.out_ = std::move(output);
  w.sample_rate_ = sample_rate;
  w.channels_ = channels;
  w.format_ = format;

  const bool aifc = is_float(format);
  std::vector<uint8_t> h;
  bytes::text(h, "FORM");
  bytes::u32be(h, aifc ? kAifcFormRest : kAiffFormRest);
  bytes::text(h, aifc ? "AIFC" : "AIFF");
  bytes::text(h, "COMM");
  bytes::u32be(h, aifc ? 26 : 18);
  bytes::u16be(h, channels);
  bytes::u32be(h, 0);  // sample frames, patched at the end
  bytes::u16be(h, bits_per_sample(format));
  const auto rate = aiff_extended_rate(sample_rate);
  h.insert(h.end(), rate.begin(), rate.end());
  if (aifc) {
    bytes::text(h, format == OutputSampleFormat::Float32 ? "fl32" : "fl64");
    bytes::u32be(h, 0);  // empty compression name, filled to four bytes
  }
  bytes::text(h, "SSND");
  bytes::u32be(h, 8);
  bytes::u32be(h, 0);  // offset
  bytes::u32be(h, 0);  // block size
  if (auto ok = w.out_->write(h); !ok) return tl::unexpected(io(ok.error()));
  return w;
}

tl::expected<void, EncodeError> AiffWriter::write_samples(std::span<const float> samples) {
  if (finished_) return tl::unexpected(EncodeError::invalid_parameter("既にファイナライズされています"));
  return write_sample_block(*out_, samples, channels_, format_, ByteOrder::Big, scratch_, data_bytes_,
                            "SSND データサイズが 4GB (u32) を超えました");
}

template <class AppendChunks>
tl::expected<std::unique_ptr<SeekableOutput>, EncodeError> AiffWriter::finish(AppendChunks&& append_chunks) {
  // Set before any write, so samples stay refused even when a later step fails.
  finished_ = true;
  auto padded = write_chunk_pad(*out_, data_bytes_);
  if (!padded) return tl::unexpected(padded.error());
  const uint32_t pad = *padded;
  auto metadata_size = append_chunks(*out_);
  if (!metadata_size) return tl::unexpected(io(metadata_size.error()));

  const bool aifc = is_float(format_);
  // Divides without remainder, as write_sample_block accepts only whole frames: 400 bytes of
  // 16-bit stereo are 100 frames. create has refused zero channels.
  const uint32_t frames = data_bytes_ / (uint32_t{channels_} * bytes_per_sample(format_));
  // Near the 4 GB limit the 32-bit sizes cannot hold the total: they saturate,
  // as the WAV writer's do.
  const uint64_t form = std::min<uint64_t>(
      uint64_t{aifc ? kAifcFormRest : kAiffFormRest} + data_bytes_ + pad + *metadata_size, 0xFFFFFFFFu);
  // The 8 covers the offset and block size fields; the pad byte counts in FORM but not here.
  const uint64_t ssnd = std::min<uint64_t>(uint64_t{data_bytes_} + 8, 0xFFFFFFFFu);

  // FORM size at 4, frame count at 22, SSND size at 42, or at 50 after the longer AIFF-C COMM
  // chunk.
  const std::pair<uint64_t, uint32_t> patches[] = {
      {4, static_cast<uint32_t>(form)}, {22, frames}, {aifc ? 50u : 42u, static_cast<uint32_t>(ssnd)}};
  for (const auto& [offset, value] : patches) {
    std::vector<uint8_t> field;
    bytes::u32be(field, value);
    if (auto ok = out_->seek(offset); !ok) return tl::unexpected(io(ok.error()));
    if (auto ok = out_->write(field); !ok) return tl::unexpected(io(ok.error()));
  }
  // The patches left the position inside the header; the caller gets the output back at its end.
  if (auto ok = out_->seek_to_end(); !ok) return tl::unexpected(io(ok.error()));
  return std::move(out_);
}

tl::expected<std::unique_ptr<SeekableOutput>, EncodeError> AiffWriter::finalize(
    const std::optional<parser::AiffMetadata>& metadata) && {
  return finish([&metadata](SeekableOutput& out) -> ChunkResult {
    if (!metadata) return 0u;
    return write_aiff_metadata_chunks(out, *metadata);
  });
}

}  // namespace audio_core::encoder
