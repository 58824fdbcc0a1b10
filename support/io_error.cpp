#include "support/io_error.h"

#include <cstring>

#include "support/utf8.h"

namespace support {

IoError IoError::from_errno(int error_number) {
  char buf[256];
  // GNU strerror_r returns the message, which may or may not be in buf.
  const char* text = strerror_r(error_number, buf, sizeof buf);
  return IoError{error_number, sanitize_utf8(text)};
}

IoError IoError::other(std::string message) { return IoError{0, sanitize_utf8(message)}; }

std::string IoError::to_string() const {
  if (os_error == 0) return message;
  return message + " (os error " + std::to_string(os_error) + ")";
}

}  // namespace support
