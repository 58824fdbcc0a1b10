#pragma once
// An I/O failure as shown to users: the system's message and its error number,
// "No such file or directory (os error 2)", or a message of our own.
#include <string>

namespace support {

struct IoError {
  int os_error = 0;     // 0 when the error did not come from the system
  std::string message;  // the system's text for os_error, or our own description

  static IoError from_errno(int error_number);
  static IoError other(std::string message);
  std::string to_string() const;
};

}  // namespace support
