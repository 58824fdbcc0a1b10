#include "playback/sources.h"

#include <vector>

#include "decoder/compressed/compressed_reader.h"
#include "decoder/pcm_reader.h"
#include "parser/header_parser.h"

namespace audio_core::playback {

namespace {

class PcmSource final : public PlaybackSource {
 public:
  explicit PcmSource(decoder::PcmFileReader reader) : reader_(std::move(reader)) {}

  tl::expected<uint64_t, std::string> read(std::span<float> dest) override {
    auto got = reader_.read_frames(dest);
    if (!got) return tl::unexpected(got.error().to_string());
    return *got;
  }
  tl::expected<void, std::string> seek(uint64_t file_frame, const std::atomic<bool>&) override {
    auto done = reader_.seek_to_frame(file_frame);
    if (!done) return tl::unexpected(done.error().to_string());
    return {};
  }
  uint16_t channels() const override { return reader_.header().channels; }

 private:
  decoder::PcmFileReader reader_;
};

// The compressed reader only streams forward, so a seek backwards reopens the
// file and a seek in either direction decodes up to the frame: exact to the
// frame, at the price of decoding the skipped part.
class CompressedSource final : public PlaybackSource {
 public:
  CompressedSource(std::string path, parser::AudioHeader header, decoder::CompressedReader reader)
      : path_(std::move(path)), header_(std::move(header)), reader_(std::move(reader)) {}

  tl::expected<uint64_t, std::string> read(std::span<float> dest) override {
    auto got = reader_.read_frames(dest);
    if (!got) return tl::unexpected(got.error().to_string());
    frame_ += *got;
    return *got;
  }

  tl::expected<void, std::string> seek(uint64_t file_frame, const std::atomic<bool>& cancel) override {
    if (file_frame < frame_) {
      auto reopened = decoder::CompressedReader::open(path_, header_);
      if (!reopened) return tl::unexpected(reopened.error().to_string());
      reader_ = std::move(*reopened);
      frame_ = 0;
    }
    const uint64_t ch = std::max<uint64_t>(reader_.channels(), 1);
    scratch_.resize(4096 * ch);
    while (frame_ < file_frame && !cancel.load(std::memory_order_acquire)) {
      const uint64_t want = std::min<uint64_t>(4096, file_frame - frame_);
      auto got = reader_.read_frames(std::span<float>(scratch_.data(), want * ch));
      if (!got) return tl::unexpected(got.error().to_string());
      if (*got == 0) break;
      frame_ += *got;
    }
    return {};
  }

  uint16_t channels() const override { return static_cast<uint16_t>(reader_.channels()); }

 private:
  std::string path_;
  parser::AudioHeader header_;
  decoder::CompressedReader reader_;
  uint64_t frame_ = 0;
  std::vector<float> scratch_;
};

// The PCM layout the load names (the file's own header when it could be read).
parser::AudioHeader pcm_layout(const LoadRequest& r) {
  parser::AudioHeader h;
  h.file_type = r.file_type;
  h.encoding = r.encoding;
  h.sample_rate = r.file_sample_rate;
  h.channels = r.channels;
  h.bit_depth = r.bit_depth;
  h.total_samples = r.total_file_frames;
  h.data_offset = r.data_offset;
  h.little_endian = !r.big_endian;
  return h;
}

}  // namespace

tl::expected<std::unique_ptr<PlaybackSource>, std::string> open_playback_source(const LoadRequest& request) {
  if (is_compressed(request.file_type)) {
    auto header = parser::parse_header_from_path(request.path);
    if (!header) return tl::unexpected(header.error().to_string());
    auto reader = decoder::CompressedReader::open(request.path, *header);
    if (!reader) return tl::unexpected(reader.error().to_string());
    if (reader->channels() == 0) return tl::unexpected(std::string("非対応フォーマット: チャンネル数が0です"));
    return std::make_unique<CompressedSource>(request.path, std::move(*header), std::move(*reader));
  }
  auto reader = decoder::PcmFileReader::open(request.path, pcm_layout(request));
  if (!reader) return tl::unexpected(reader.error().to_string());
  return std::make_unique<PcmSource>(std::move(*reader));
}

}  // namespace audio_core::playback
