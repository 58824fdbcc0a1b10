/*
 * Writes a WAV file on a seekable output: create puts down the header, write_samples appends
 * little-endian blocks, and finalize or write_metadata ends the file through finish, which adds
 * the pad and any metadata chunks and then patches the RIFF and data sizes. The header is either
 * plain or extensible, and extensible_ selects the matching size and offset at the end, so it must
 * not change after create. finish moves the output to the caller, and finished_ makes
 * write_samples refuse further blocks.
 */
#include "encoder/pcm/wav_writer.h"

#include <algorithm>
#include <limits>

#include "encoder/bytes.h"
#include "encoder/pcm/metadata_chunks.h"
#include "encoder/pcm/sample_encoding.h"

namespace audio_core::encoder {
namespace {

// Header length less the 8 bytes of RIFF id and size: 44 - 8 here and 68 - 8 below.
constexpr uint32_t kPlainHeaderRest = 36;       // RIFF size of a plain file without data
constexpr uint32_t kExtensibleHeaderRest = 60;  // and of an extensible one
// Follows the 16-bit format code in the extensible header and completes a 16-byte sub-format
// field.
constexpr uint8_t kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

EncodeError io(const support::IoError& e) { return EncodeError::io_error(e); }

}  // namespace

// For 1 to 32 channels the mask has one bit per channel: 2 gives 0x3, 4 gives 0x33 from the table,
// 9 gives 0x1FF.
uint32_t default_channel_mask(uint16_t channels) {
  switch (channels) {
    case 3: return 0x7;
    case 4: return 0x33;
    case 5: return 0x37;
    case 6: return 0x3F;
    case 7: return 0x13F;
    case 8: return 0x63F;
    default: break;
  }
  // Shifting a 32-bit value by 32 or more is undefined, so these counts get all bits.
  if (channels >= 32) return 0xFFFFFFFFu;
  return (uint32_t{1} << channels) - 1;
}

tl::expected<WavWriter, EncodeError> WavWriter::create(std::unique_ptr<SeekableOutput> output, const WavSpec& spec) {
  if (spec.sample_rate == 0) return tl::unexpected(EncodeError::invalid_parameter("サンプルレートが0です"));
  if (spec.channels == 0) return tl::unexpected(EncodeError::invalid_parameter("チャンネル数が0です"));
  WavWriter w;
  w.out_ = std::move(output);
  w.spec_ = spec;
  // The plain header has no field for a mask, so a given one forces the extensible form even for
  // mono or stereo.
  w.extensible_ = spec.channel_mask.has_value() || spec.channels >= 3;

  std::vector<uint8_t> h;
  bytes::text(h, "RIFF");
  bytes::u32le(h, w.extensible_ ? kExtensibleHeaderRest : kPlainHeaderRest);
  bytes::text(h, "WAVE");
  bytes::text(h, "fmt ");
  bytes::u32le(h, w.extensible_ ? 40 : 16);
  if (auto ok = w.out_->write(h); !ok) return tl::unexpected(io(ok.error()));

  // Computed in 64 bits and checked before the narrowing casts below: 24-bit stereo at 48000 Hz
  // gives 6 and 288000, while 8192 channels of Float64 give 65536 and are refused.
  const uint64_t block_align = uint64_t{spec.channels} * bytes_per_sample(spec.sample_format);
  const uint64_t byte_rate = uint64_t{spec.sample_rate} * block_align;
  if (block_align > 0xFFFF) return tl::unexpected(EncodeError::invalid_parameter("block_align が u16 を超えます"));
  if (byte_rate > 0xFFFFFFFFu) return tl::unexpected(EncodeError::invalid_parameter("byte_rate が u32 を超えます"));

  const uint16_t code = is_float(spec.sample_format) ? 3 : 1;
  const uint16_t bits = bits_per_sample(spec.sample_format);
  h.clear();
  bytes::u16le(h, w.extensible_ ? 0xFFFE : code);
  bytes::u16le(h, spec.channels);
  bytes::u32le(h, spec.sample_rate);
  bytes::u32le(h, static_cast<uint32_t>(byte_rate));
  bytes::u16le(h, static_cast<uint16_t>(block_align));
  bytes::u16le(h, bits);
  if (w.extensible_) {
    // Counts the bytes after this field: 2 for the bits, 4 for the mask and 16 for the sub-format.
    // With the 18 up to here they make the 40 stated as the fmt size.
    bytes::u16le(h, 22);
    bytes::u16le(h, bits);
    bytes::u32le(h, spec.channel_mask.value_or(default_channel_mask(spec.channels)));
    bytes::u16le(h, code);
    h.insert(h.end(), std::begin(kGuidTail), std::end(kGuidTail));
  }
  bytes::text(h, "data");
  bytes::u32le(h, 0);
  if (auto ok = w.out_->write(h); !ok) return tl::unexpected(io(ok.error()));
  return w;
}

tl::expected<void, EncodeError> WavWriter::write_samples(std::span<const float> samples) {
  if (finished_) return tl::unexpected(EncodeError::invalid_parameter("既にファイナライズされています"));
  return write_sample_block(*out_, samples, spec_.channels, spec_.sample_format, ByteOrder::Little, scratch_,
                            data_bytes_, "データサイズが 4GB (u32) を超えました");
}

template <class AppendChunks>
tl::expected<std::unique_ptr<SeekableOutput>, EncodeError> WavWriter::finish(AppendChunks&& append_chunks) {
  finished_ = true;
  auto padded = write_chunk_pad(*out_, data_bytes_);
  if (!padded) return tl::unexpected(padded.error());
  const uint32_t pad = *padded;
  auto metadata_size = append_chunks(*out_);
  if (!metadata_size) return tl::unexpected(io(metadata_size.error()));

  const uint64_t header_rest = extensible_ ? kExtensibleHeaderRest : kPlainHeaderRest;
  // The pad counts here but not in the data size. The sum saturates, as samples near 4 GB plus
  // metadata can exceed 32 bits.
  const uint64_t riff = std::min<uint64_t>(uint64_t{*metadata_size} + data_bytes_ + header_rest + pad, 0xFFFFFFFFu);
  std::vector<uint8_t> field;
  bytes::u32le(field, static_cast<uint32_t>(riff));
  if (auto ok = out_->seek(4); !ok) return tl::unexpected(io(ok.error()));
  if (auto ok = out_->write(field); !ok) return tl::unexpected(io(ok.error()));
  field.clear();
  bytes::u32le(field, data_bytes_);
  // The data size sits 4 bytes before the first sample: at 40 after a 16-byte fmt body, at 64
  // after a 40-byte one.
  if (auto ok = out_->seek(extensible_ ? 64 : 40); !ok) return tl::unexpected(io(ok.error()));
  if (auto ok = out_->write(field); !ok) return tl::unexpected(io(ok.error()));
  if (auto ok = out_->seek_to_end(); !ok) return tl::unexpected(io(ok.error()));
  return std::move(out_);
}

tl::expected<std::unique_ptr<SeekableOutput>, EncodeError> WavWriter::finalize() && {
  return finish([](SeekableOutput&) -> tl::expected<uint32_t, support::IoError> { return 0u; });
}

tl::expected<std::unique_ptr<SeekableOutput>, EncodeError> WavWriter::write_metadata(
    const parser::WavMetadata& metadata) && {
  return finish([&metadata](SeekableOutput& out) { return write_riff_metadata_chunks(out, metadata); });
}

}  // namespace audio_core::encoder
