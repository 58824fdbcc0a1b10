#include "playback/memory_output.h"

namespace audio_core::playback {

class MemoryStream final : public OutputStream {
 public:
  MemoryStream(MemoryOutput& owner, uint64_t id) : owner_(owner), id_(id) {}
  ~MemoryStream() override {
    std::lock_guard lock(owner_.mutex_);
    if (owner_.current_.id == id_) owner_.current_ = {};
  }
  tl::expected<void, std::string> start() override { return set_running(true); }
  tl::expected<void, std::string> pause() override { return set_running(false); }
  void flush() override {
    std::lock_guard lock(owner_.mutex_);
    ++owner_.flushes_;
  }

 private:
  tl::expected<void, std::string> set_running(bool running) {
    std::lock_guard lock(owner_.mutex_);
    if (owner_.current_.id == id_) owner_.current_.running = running;
    return {};
  }
  MemoryOutput& owner_;
  uint64_t id_;
};

MemoryOutput::MemoryOutput() {
  Device d;
  d.info = {"Memory:default", "Memory output", 2, {44100, 48000}, true};
  d.sample_rate = 48000;
  devices_.push_back(d);
}

MemoryOutput::MemoryOutput(std::vector<Device> devices) : devices_(std::move(devices)) {}

void MemoryOutput::set_devices(std::vector<Device> devices) {
  std::lock_guard lock(mutex_);
  devices_ = std::move(devices);
}

tl::expected<std::vector<AudioDeviceInfo>, std::string> MemoryOutput::list_devices() {
  std::lock_guard lock(mutex_);
  std::vector<AudioDeviceInfo> out;
  for (const auto& d : devices_) out.push_back(d.info);
  return out;
}

tl::expected<OutputDevice, std::string> MemoryOutput::open_device(const std::optional<std::string>& device_id) {
  std::lock_guard lock(mutex_);
  const Device* chosen = nullptr;
  if (device_id) {
    for (const auto& d : devices_)
      if (d.info.id == *device_id) chosen = &d;
  }
  if (chosen == nullptr) {
    for (const auto& d : devices_)
      if (d.info.is_default) chosen = &d;
  }
  if (chosen == nullptr) {
    if (device_id) return tl::unexpected("デバイス '" + *device_id + "' が見つかりません");
    return tl::unexpected(std::string("デフォルト出力デバイスが見つかりません"));
  }
  return OutputDevice{chosen->info.id, chosen->info.name, chosen->sample_rate,
                      std::min<uint16_t>(chosen->info.channels, kMaxOutputChannels)};
}

tl::expected<std::unique_ptr<OutputStream>, std::string> MemoryOutput::make_stream(
    const OutputDevice& device, std::shared_ptr<RenderContext> render) {
  std::lock_guard lock(mutex_);
  const uint64_t id = next_id_++;
  current_ = {std::move(render), false, id};
  last_device_ = device;
  last_channels_ = device.channels;
  return std::make_unique<MemoryStream>(*this, id);
}

std::vector<float> MemoryOutput::pull(size_t frames) {
  std::shared_ptr<RenderContext> render;
  uint16_t channels;
  {
    std::lock_guard lock(mutex_);
    channels = last_channels_;
    if (current_.running) render = current_.render;
  }
  std::vector<float> out(frames * channels, 0.0f);
  if (render) playback::render(*render, out);
  return out;
}

std::shared_ptr<RenderContext> MemoryOutput::running() const {
  std::lock_guard lock(mutex_);
  return current_.running ? current_.render : nullptr;
}

std::optional<OutputDevice> MemoryOutput::last_device() const {
  std::lock_guard lock(mutex_);
  return last_device_;
}

size_t MemoryOutput::flushes() const {
  std::lock_guard lock(mutex_);
  return flushes_;
}

}  // namespace audio_core::playback
