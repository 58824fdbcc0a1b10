// The JSON text reader: any bytes either read as a value or give an error text.
#include <cstdint>
#include <string_view>

#include "support/json_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)support::parse_json_text(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
