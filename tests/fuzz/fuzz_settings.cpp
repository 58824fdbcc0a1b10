// The settings reader, as "config.json" is read at start-up, and the written
// form of what it accepts read back.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/settings_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto config = tarn2::config::read_app_config_from_text(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!config) return 0;
  const std::string written = tarn2::config::write_app_config_pretty(*config);
  if (!tarn2::config::read_app_config_from_text(written)) std::abort();  // our own output must read back
  return 0;
}
