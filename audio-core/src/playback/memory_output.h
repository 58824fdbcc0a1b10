#pragma once
// An output that renders into memory when asked: the tests pull blocks of a
// chosen size and get exactly what a sound server would have played, without
// a server and without timing.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "playback/output.h"

namespace audio_core::playback {

class MemoryOutput final : public OutputBackend {
 public:
  struct Device {
    AudioDeviceInfo info;
    uint32_t sample_rate = 48000;
  };

  // One stereo 48 kHz device, the default.
  MemoryOutput();
  explicit MemoryOutput(std::vector<Device> devices);

  tl::expected<std::vector<AudioDeviceInfo>, std::string> list_devices() override;
  tl::expected<OutputDevice, std::string> open_device(const std::optional<std::string>& device_id) override;
  tl::expected<std::unique_ptr<OutputStream>, std::string> make_stream(const OutputDevice& device,
                                                                       std::shared_ptr<RenderContext> render) override;

  // Replaces the devices (an empty list: no device at all) and the default.
  void set_devices(std::vector<Device> devices);

  // Renders `frames` frames through the running stream, as the output's own
  // thread would; without a running stream, silence of the last format.
  std::vector<float> pull(size_t frames);
  // The running stream's render state (nullptr without one), for tests that
  // wait for the feeder before pulling.
  std::shared_ptr<RenderContext> running() const;
  // The device of the last stream made.
  std::optional<OutputDevice> last_device() const;
  size_t flushes() const;

 private:
  friend class MemoryStream;
  mutable std::mutex mutex_;
  std::vector<Device> devices_;
  struct StreamSlot {
    std::shared_ptr<RenderContext> render;
    bool running = false;
    uint64_t id = 0;
  };
  StreamSlot current_;
  uint64_t next_id_ = 1;
  std::optional<OutputDevice> last_device_;
  size_t flushes_ = 0;
  uint16_t last_channels_ = 2;
};

}  // namespace audio_core::playback
