#include "playback/sources.h"

#include "decoder/sample_reader.h"
#include "parser/header_parser.h"

namespace audio_core::playback {

namespace {

// Either sample reader as a playback source.
class ReaderSource final : public PlaybackSource {
 public:
  explicit ReaderSource(decoder::SampleReader reader) : reader_(std::move(reader)) {}

  tl::expected<uint64_t, std::string> read(std::span<float> dest) override {
    auto got = reader_.read_frames(dest);
    if (!got) return tl::unexpected(got.error().to_string());
    return *got;
  }
  tl::expected<void, std::string> seek(uint64_t file_frame, const std::atomic<bool>& cancel) override {
    auto done = reader_.seek_to_frame(file_frame, cancel);
    if (!done) return tl::unexpected(done.error().to_string());
    return {};
  }
  uint16_t channels() const override { return static_cast<uint16_t>(reader_.channels()); }

 private:
  decoder::SampleReader reader_;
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
  // A compressed file's trim comes from its own header; PCM is read with the load's layout.
  parser::AudioHeader header = pcm_layout(request);
  if (is_compressed(request.file_type)) {
    auto parsed = parser::parse_header_from_path(request.path);
    if (!parsed) return tl::unexpected(parsed.error().to_string());
    header = std::move(*parsed);
  }
  auto reader = decoder::open_sample_reader(request.path, header);
  if (!reader) return tl::unexpected(reader.error().to_string());
  if (reader->compressed() && reader->channels() == 0)
    return tl::unexpected(std::string("非対応フォーマット: チャンネル数が0です"));
  return std::make_unique<ReaderSource>(std::move(*reader));
}

}  // namespace audio_core::playback
