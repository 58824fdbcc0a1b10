#pragma once
// Output devices and streams behind one interface, so the engine runs the
// same on the sound server and on the in-memory output of the tests.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "playback/render.h"

namespace audio_core::playback {

// The rates a device may be listed with, in this order.
inline constexpr uint32_t kStandardSampleRates[] = {44100, 48000, 88200, 96000, 176400, 192000};
inline constexpr uint16_t kMaxOutputChannels = 8;

// An output device as the settings window lists it.
struct AudioDeviceInfo {
  std::string id;  // the host name, a colon and the device's stable name
  std::string name;
  uint16_t channels = 2;
  std::vector<uint32_t> sample_rates;
  bool is_default = false;
  bool operator==(const AudioDeviceInfo&) const = default;
};

// {"id","name","channels","sampleRates","isDefault"} as compact JSON.
std::string device_info_json(const AudioDeviceInfo& device);
std::string device_list_json(const std::vector<AudioDeviceInfo>& devices);

// The device an engine plays on, with its output format.
struct OutputDevice {
  std::string id;
  std::string label;
  uint32_t sample_rate = 48000;
  uint16_t channels = 2;  // at most kMaxOutputChannels
};

// One playback stream. The render step is called on the output's own thread
// while the stream runs.
class OutputStream {
 public:
  virtual ~OutputStream() = default;
  virtual tl::expected<void, std::string> start() = 0;
  virtual tl::expected<void, std::string> pause() = 0;
  // Drops what the output has buffered but not yet played.
  virtual void flush() = 0;
};

class OutputBackend {
 public:
  virtual ~OutputBackend() = default;
  // Every output device, in the order the system gives.
  virtual tl::expected<std::vector<AudioDeviceInfo>, std::string> list_devices() = 0;
  // The device with this id (the default when it is gone), or the default.
  virtual tl::expected<OutputDevice, std::string> open_device(const std::optional<std::string>& device_id) = 0;
  virtual tl::expected<std::unique_ptr<OutputStream>, std::string> make_stream(
      const OutputDevice& device, std::shared_ptr<RenderContext> render) = 0;
};

}  // namespace audio_core::playback
