/*
 * Converts float samples to integer or float bytes in either byte order and appends them to a data
 * chunk. write_sample_block checks a block, encodes it whole into the caller's scratch buffer
 * through encode_samples and writes it in one call; encode picks the loop for the format and put
 * lays out the bytes. The running data size belongs to the calling writer and changes only when a
 * write succeeds. write_chunk_pad belongs after the last block, since a pad between blocks would
 * shift the samples.
 */
#include "encoder/pcm/sample_encoding.h"

#include <bit>
#include <cstring>

namespace audio_core::encoder {
namespace {

// Writes the low kBytes bytes of v, so a negative sample widened to 64 bits keeps its two's
// complement form: -2 in three big-endian bytes is FF FF FE.
template <ByteOrder kOrder, size_t kBytes>
inline void put(uint8_t* p, uint64_t v) {
  for (size_t i = 0; i < kBytes; ++i) {
    const size_t shift = kOrder == ByteOrder::Little ? 8 * i : 8 * (kBytes - 1 - i);
    p[i] = static_cast<uint8_t>(v >> shift);
  }
}

template <ByteOrder kOrder>
void encode(std::span<const float> samples, OutputSampleFormat format, uint8_t* p) {
  switch (format) {
    case OutputSampleFormat::Int8:
      for (float x : samples) {
        // The byte order stands for the container here: silence is 128 in WAV and 0 in AIFF, and
        // -1.0 gives 0 and 0x80.
        const int64_t v = quantize(x, 8);
        *p++ = kOrder == ByteOrder::Little ? static_cast<uint8_t>(v + 128) : static_cast<uint8_t>(v);
      }
      return;
    case OutputSampleFormat::Int16:
      for (float x : samples) put<kOrder, 2>(p, static_cast<uint64_t>(quantize(x, 16))), p += 2;
      return;
    case OutputSampleFormat::Int24:
      for (float x : samples) put<kOrder, 3>(p, static_cast<uint64_t>(quantize(x, 24))), p += 3;
      return;
    case OutputSampleFormat::Int32:
      for (float x : samples) put<kOrder, 4>(p, static_cast<uint64_t>(quantize(x, 32))), p += 4;
      return;
    case OutputSampleFormat::Float32:
      // The sample's own bits: values beyond full scale, NaN and infinities pass.
      for (float x : samples) put<kOrder, 4>(p, std::bit_cast<uint32_t>(x)), p += 4;
      return;
    case OutputSampleFormat::Float64:
      for (float x : samples) put<kOrder, 8>(p, std::bit_cast<uint64_t>(static_cast<double>(x))), p += 8;
      return;
  }
}

}  // namespace

void encode_samples(std::span<const float> samples, OutputSampleFormat format, ByteOrder order,
                    std::vector<uint8_t>& out) {
  const size_t start = out.size();
  out.resize(start + samples.size() * bytes_per_sample(format));
  // The pointer is taken after the resize, which may move the buffer.
  if (order == ByteOrder::Little) {
    encode<ByteOrder::Little>(samples, format, out.data() + start);
  } else {
    encode<ByteOrder::Big>(samples, format, out.data() + start);
  }
}

tl::expected<void, convert::EncodeError> write_sample_block(ByteSink& out, std::span<const float> samples,
                                                            uint16_t channels, OutputSampleFormat format,
                                                            ByteOrder order, std::vector<uint8_t>& scratch,
                                                            uint32_t& data_bytes, std::string_view overflow_text) {
  using convert::EncodeError;
  if (channels != 0 && samples.size() % channels != 0) {
    return tl::unexpected(EncodeError::invalid_parameter("サンプル数 (" + std::to_string(samples.size()) +
                                                         ") がチャンネル数 (" + std::to_string(channels) +
                                                         ") の倍数ではありません"));
  }
  scratch.clear();
  encode_samples(samples, format, order, scratch);
  // Added in 64 bits, as a 32-bit sum would wrap and pass the check; a total of exactly 0xFFFFFFFF
  // is still accepted.
  const uint64_t total = uint64_t{data_bytes} + scratch.size();
  if (total > 0xFFFFFFFFu) return tl::unexpected(EncodeError::invalid_parameter(std::string(overflow_text)));
  if (auto ok = out.write(scratch); !ok) return tl::unexpected(EncodeError::io_error(ok.error()));
  data_bytes = static_cast<uint32_t>(total);
  return {};
}

// The pad is not part of data_bytes; the writers add the returned size to the container size only.
tl::expected<uint32_t, convert::EncodeError> write_chunk_pad(ByteSink& out, uint32_t data_bytes) {
  if (data_bytes % 2 == 0) return 0u;
  const uint8_t zero = 0;
  if (auto ok = out.write(std::span<const uint8_t>(&zero, 1)); !ok)
    return tl::unexpected(convert::EncodeError::io_error(ok.error()));
  return 1u;
}

}  // namespace audio_core::encoder
