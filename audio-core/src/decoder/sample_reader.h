#pragma once
// The one place that chooses a file's sample reader: the PCM reader for WAV
// and AIFF/AIFF-C, the compressed reader for everything else, picked from the
// header's file type. Every caller that streams a file's samples (analysis,
// the overview, playback, export, verification) opens it here and reads both
// kinds through the same calls.
#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "decoder/compressed/compressed_reader.h"
#include "decoder/errors.h"
#include "decoder/pcm_reader.h"
#include "parser/header.h"

namespace audio_core::decoder {

class SampleReader {
 public:
  // Whether the header's file type is read by the compressed reader.
  bool compressed() const { return std::holds_alternative<CompressedReader>(reader_); }

  // Interleaved frames from the start of `dest` (a whole number of frames); 0 at the end.
  tl::expected<uint64_t, SampleReaderError> read_frames(std::span<float> dest);

  // The next read starts at `frame`. The PCM reader seeks; the compressed
  // reader only streams forward, so a step back reopens the file, and a step
  // either way decodes up to the frame: exact to the frame, at the price of
  // decoding the skipped part. A long skip gives up once `cancel` is set.
  tl::expected<void, SampleReaderError> seek_to_frame(uint64_t frame, const std::atomic<bool>& cancel);

  // The channels the reader delivers: the header's for PCM, the decoder's track
  // for a compressed stream.
  uint64_t channels() const;
  // The frames the reader delivers in all: the header's count for PCM, the
  // trimmed count for a compressed stream.
  uint64_t expected_frames() const;

 private:
  friend tl::expected<SampleReader, SampleReaderError> open_sample_reader(const std::string& path,
                                                                          const parser::AudioHeader& header);
  SampleReader(std::string path, parser::AudioHeader header, PcmFileReader reader)
      : path_(std::move(path)), header_(std::move(header)), reader_(std::move(reader)) {}
  SampleReader(std::string path, parser::AudioHeader header, CompressedReader reader)
      : path_(std::move(path)), header_(std::move(header)), reader_(std::move(reader)) {}

  std::string path_;
  parser::AudioHeader header_;
  std::variant<PcmFileReader, CompressedReader> reader_;
  uint64_t frame_ = 0;          // compressed: the next frame a read delivers
  std::vector<float> scratch_;  // compressed: the frames a forward seek decodes and drops
};

// Opens the reader the header's file type calls for, positioned at the first frame.
tl::expected<SampleReader, SampleReaderError> open_sample_reader(const std::string& path,
                                                                 const parser::AudioHeader& header);

}  // namespace audio_core::decoder
