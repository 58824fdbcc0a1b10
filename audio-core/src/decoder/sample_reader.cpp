/*
 * Opens a PCM or a compressed reader by file type and forwards calls to whichever one the variant
 * holds. PCM calls go straight through, since that reader keeps its own position. For a compressed
 * stream frame_ is kept here, raised by read_frames and by seek_to_frame, which needs it to tell a
 * step back from a step forward.
 */
#include "decoder/sample_reader.h"

#include <algorithm>

namespace audio_core::decoder {

namespace {
constexpr uint64_t kSeekBlockFrames = 4096;
}  // namespace

tl::expected<SampleReader, SampleReaderError> open_sample_reader(const std::string& path,
                                                                 const parser::AudioHeader& header) {
  if (is_compressed(header.file_type)) {
    auto reader = CompressedReader::open(path, header);
    if (!reader) return tl::unexpected(reader.error());
    return SampleReader(path, header, std::move(*reader));
  }
  auto reader = PcmFileReader::open(path, header);
  if (!reader) return tl::unexpected(reader.error());
  return SampleReader(path, header, std::move(*reader));
}

tl::expected<uint64_t, SampleReaderError> SampleReader::read_frames(std::span<float> dest) {
  if (auto* pcm = std::get_if<PcmFileReader>(&reader_)) return pcm->read_frames(dest);
  auto got = std::get<CompressedReader>(reader_).read_frames(dest);
  if (got) frame_ += *got;
  return got;
}

tl::expected<void, SampleReaderError> SampleReader::seek_to_frame(uint64_t frame, const std::atomic<bool>& cancel) {
  if (auto* pcm = std::get_if<PcmFileReader>(&reader_)) return pcm->seek_to_frame(frame);
  if (frame < frame_) {
    auto reopened = CompressedReader::open(path_, header_);
    if (!reopened) return tl::unexpected(reopened.error());
    // Replaced only once the reopening succeeded, so a failure leaves the old reader and frame_
    // matching. The reference below is taken after this, as the assignment changes what the
    // variant holds.
    reader_ = std::move(*reopened);
    frame_ = 0;
  }
  auto& reader = std::get<CompressedReader>(reader_);
  const uint64_t ch = std::max<uint64_t>(reader.channels(), 1);
  scratch_.resize(kSeekBlockFrames * ch);
  while (frame_ < frame && !cancel.load(std::memory_order_acquire)) {
    // The last request is cut so decoding cannot pass the target: with full blocks, going from 0
    // to 10000 takes 4096, 4096 and 1808 frames.
    const uint64_t want = std::min<uint64_t>(kSeekBlockFrames, frame - frame_);
    auto got = reader.read_frames(std::span<float>(scratch_.data(), want * ch));
    if (!got) return tl::unexpected(got.error());
    // A target past the end is no error: like a cancelled skip, it returns success with frame_ at
    // the point reached.
    if (*got == 0) break;
    frame_ += *got;
  }
  return {};
}

uint64_t SampleReader::channels() const {
  if (const auto* pcm = std::get_if<PcmFileReader>(&reader_)) return pcm->header().channels;
  return std::get<CompressedReader>(reader_).channels();
}

uint64_t SampleReader::expected_frames() const {
  if (const auto* pcm = std::get_if<PcmFileReader>(&reader_)) return pcm->header().total_samples;
  return std::get<CompressedReader>(reader_).trimmed_frames();
}

}  // namespace audio_core::decoder
