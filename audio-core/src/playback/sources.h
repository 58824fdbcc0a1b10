#pragma once
// Where a feeder takes its file frames from: the PCM reader for uncompressed
// files, the compressed reader for the rest. Both hand out interleaved floats
// in the file's own channels and can restart at any file frame.
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include <tl/expected.hpp>

#include "playback/shared_state.h"

namespace audio_core::playback {

class PlaybackSource {
 public:
  virtual ~PlaybackSource() = default;
  // Interleaved frames from the start of `dest`; 0 at the end of the data.
  virtual tl::expected<uint64_t, std::string> read(std::span<float> dest) = 0;
  // The next read starts at `file_frame`. Long skips give up when `cancel` is set.
  virtual tl::expected<void, std::string> seek(uint64_t file_frame, const std::atomic<bool>& cancel) = 0;
  virtual uint16_t channels() const = 0;
};

// Opens the source for a loaded file: the compressed reader for the compressed
// kinds, the PCM reader (with the load's layout) otherwise.
tl::expected<std::unique_ptr<PlaybackSource>, std::string> open_playback_source(const LoadRequest& request);

}  // namespace audio_core::playback
