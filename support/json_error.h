#pragma once
// One failure of reading JSON: a message and, for the text reader, where it happened.
#include <cstdint>
#include <string>

namespace support {

struct JsonError {
  std::string message;
  // Line and column of the text reader (both from 1; column counts bytes).
  // Line 0 means the error has no position (value readers, writers).
  uint64_t line = 0;
  uint64_t column = 0;

  // "message" or "message at line L column C".
  std::string to_string() const;
};

JsonError json_error(std::string message);

}  // namespace support
