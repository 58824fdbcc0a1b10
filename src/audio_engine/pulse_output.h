#pragma once
// Output through libpulse (which PipeWire desktops serve as well): the
// server's sinks are the devices ("PulseAudio:" and the sink name), the
// server's default sink is the default device, and each play is one stream of
// 32-bit floats pulled by the server in small blocks. While a device is open,
// a corked stream that never plays holds its sink at the plays' short latency.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "playback/output.h"

namespace tarn2::audio_engine {

inline constexpr std::string_view kPulseIdPrefix = "PulseAudio:";

class PulseConnection;
class PulseStream;

class PulseOutput final : public audio_core::playback::OutputBackend {
 public:
  PulseOutput();
  ~PulseOutput() override;

  tl::expected<std::vector<audio_core::playback::AudioDeviceInfo>, std::string> list_devices() override;
  tl::expected<audio_core::playback::OutputDevice, std::string> open_device(
      const std::optional<std::string>& device_id) override;
  tl::expected<std::unique_ptr<audio_core::playback::OutputStream>, std::string> make_stream(
      const audio_core::playback::OutputDevice& device,
      std::shared_ptr<audio_core::playback::RenderContext> render) override;

  // Calls `changed` (on the output's own thread) whenever the server's default
  // sink gets another name, including when a server or a first sink appears.
  // Keeps trying to reach a server that is not there yet.
  void watch_default_sink(std::function<void()> changed);

 private:
  tl::expected<audio_core::playback::OutputDevice, std::string> choose_device(
      const std::optional<std::string>& device_id);
  void hold_latency(const audio_core::playback::OutputDevice& device);

  std::shared_ptr<PulseConnection> connection_;
  std::unique_ptr<PulseStream> latency_holder_;  // on the device last opened
};

}  // namespace tarn2::audio_engine
