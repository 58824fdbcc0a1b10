#include "playback/output.h"

#include "support/json_write.h"

namespace audio_core::playback {

std::string device_info_json(const AudioDeviceInfo& d) {
  std::string out = R"({"id":)" + support::json_string(d.id) + R"(,"name":)" + support::json_string(d.name) +
                    R"(,"channels":)" + std::to_string(d.channels) + R"(,"sampleRates":[)";
  for (size_t i = 0; i < d.sample_rates.size(); ++i) {
    if (i > 0) out += ',';
    out += std::to_string(d.sample_rates[i]);
  }
  out += R"(],"isDefault":)";
  out += d.is_default ? "true}" : "false}";
  return out;
}

std::string device_list_json(const std::vector<AudioDeviceInfo>& devices) {
  std::string out = "[";
  for (size_t i = 0; i < devices.size(); ++i) {
    if (i > 0) out += ',';
    out += device_info_json(devices[i]);
  }
  return out + "]";
}

}  // namespace audio_core::playback
