/*
 * Cuts text at a byte limit by stepping over whole UTF-8 characters until the next one would pass
 * it.
 */
#include "encoder/text_cut.h"

#include "support/utf8.h"

namespace audio_core::encoder {

std::string_view utf8_prefix(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  size_t end = 0;
  while (end < text.size()) {
    size_t len = support::utf8_sequence_length(text, end);
    // A step of 0 would loop forever.
    if (len == 0) len = 1;
    if (end + len > max_bytes) break;
    end += len;
  }
  return text.substr(0, end);
}

}  // namespace audio_core::encoder
