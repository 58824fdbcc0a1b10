// The JSON text reader: any bytes either read as a value or give an error text;
// the arguments' door (a fast scan, then the careful reader at anything unusual)
// accepts exactly what the value reader accepts and refuses it with the same text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "support/json_object_text.h"
#include "support/json_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto tree = support::parse_json_text(text);
  const auto door = support::JsonObjectText::check(std::string(text));
  if (static_cast<bool>(tree) != static_cast<bool>(door)) std::abort();
  if (!tree && tree.error().to_string() != door.error().to_string()) std::abort();
  return 0;
}
