/*
 * Renders an AppError as page text and builds the error for unconvertible file times.
 */
#include "app/error_payload.h"

#include "app/error_keys.h"
#include "support/json_write.h"

namespace tarn2::commands {

std::string AppError::render() const {
  if (!is_keyed()) return detail_.value_or(std::string());
  std::string out = "{\"code\":";
  support::write_json_string(out, key_);
  // Presence decides, not length: an empty detail still writes "detail":"".
  if (detail_) {
    out += ",\"detail\":";
    support::write_json_string(out, *detail_);  // invalid UTF-8 from the system becomes U+FFFD
  }
  out += "}";
  return out;
}

AppError time_convert_error() { return app_error(keys::kFileTimeConvert, "second time provided was later than self"); }

}  // namespace tarn2::commands
