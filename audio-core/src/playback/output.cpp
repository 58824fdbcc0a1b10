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

std::vector<uint32_t> standard_sample_rates_in_range(uint32_t minimum, uint32_t maximum) {
  std::vector<uint32_t> rates;
  for (uint32_t r : kStandardSampleRates)
    if (minimum <= r && r <= maximum) rates.push_back(r);
  return rates;
}

}  // namespace audio_core::playback
