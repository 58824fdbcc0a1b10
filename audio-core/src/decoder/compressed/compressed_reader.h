#pragma once
// Streams the samples of a compressed file (MP3, AAC in ADTS, M4A, Ogg Vorbis,
// FLAC, Ogg FLAC) as interleaved f32 frames, block by block, without holding
// the file in memory. The encoder delay is skipped and the padding cut, so the
// reader delivers exactly `trimmed_frames()` frames: the header's frame count.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "decoder/errors.h"
#include "ffmpeg/audio_decoder.h"
#include "ffmpeg/demuxer.h"
#include "parser/header.h"

namespace audio_core::decoder {

class CompressedReader {
 public:
  static tl::expected<CompressedReader, CompressedReaderError> open(const std::string& path,
                                                                    const parser::AudioHeader& header);

  // Fills `dest` (a whole number of frames) from its start and returns the
  // frames written; 0 at the end. Decoding trouble ends the stream early
  // rather than failing; the only error is a reader without channels.
  tl::expected<uint64_t, CompressedReaderError> read_frames(std::span<float> dest);

  // The frames a caller should expect: what read_frames delivers in total.
  uint64_t trimmed_frames() const;

  uint64_t channels() const { return channels_; }
  uint32_t sample_rate() const { return sample_rate_; }
  uint64_t total_frames() const { return total_frames_; }  // before trimming
  uint64_t delay_samples() const { return delay_samples_; }
  uint64_t padding_frames() const { return padding_frames_; }
  uint64_t delivered_frames() const { return delivered_frames_; }

 private:
  CompressedReader(ffmpeg::Demuxer demuxer, ffmpeg::AudioDecoder decoder)
      : demuxer_(std::move(demuxer)), decoder_(std::move(decoder)) {}
  // Decodes the next packet's frames into `converted_`; false at the end.
  bool decode_more();

  ffmpeg::Demuxer demuxer_;
  ffmpeg::AudioDecoder decoder_;
  ffmpeg::PacketPtr packet_;
  std::vector<float> converted_;  // one decoded frame, interleaved
  std::vector<float> pending_;    // converted samples not yet delivered
  size_t pending_pos_ = 0;
  std::optional<ffmpeg::PacketPtr> first_packet_;  // read ahead while opening
  int track_index_ = -1;
  uint64_t channels_ = 0;
  uint32_t sample_rate_ = 0;
  uint64_t total_frames_ = 0;
  uint64_t delay_samples_ = 0;  // decoder output to drop at the start, in samples
  uint64_t padding_frames_ = 0;
  std::optional<uint64_t> deliver_frames_;  // none: until the packets end
  uint64_t skipped_samples_ = 0;
  uint64_t delivered_frames_ = 0;
  bool draining_ = false;
  bool ended_ = false;
};

}  // namespace audio_core::decoder
