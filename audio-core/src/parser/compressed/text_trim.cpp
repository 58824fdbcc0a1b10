/*
 * Shortens a view from the front and then from the back until neither end holds white space. Each
 * pass tries one-, two- and three-byte UTF-8 forms and starts again after a match, so mixed runs
 * go too. Nothing is copied: the result points into the caller's text and lives no longer than it.
 */
#include "parser/compressed/text_trim.h"

namespace audio_core::parser::compressed {
namespace {

bool is_white(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Trims ASCII and Unicode white space at both ends.
}  // namespace

std::string_view trim_white(std::string_view s) {
  auto strip_front = [](std::string_view& v) {
    for (;;) {
      if (!v.empty() && is_white(static_cast<unsigned char>(v.front()))) {
        v.remove_prefix(1);
        continue;
      }
      // U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000
      if (v.size() >= 2 && static_cast<unsigned char>(v[0]) == 0xC2 &&
          (static_cast<unsigned char>(v[1]) == 0x85 || static_cast<unsigned char>(v[1]) == 0xA0)) {
        v.remove_prefix(2);
        continue;
      }
      if (v.size() >= 3) {
        const auto a = static_cast<unsigned char>(v[0]), b = static_cast<unsigned char>(v[1]),
                   c = static_cast<unsigned char>(v[2]);
        // E2 80 followed by 80..8A is U+2000..U+200A, and A8, A9 and AF are U+2028, U+2029 and
        // U+202F. The zero-width space, E2 80 8B, is kept.
        const bool space = (a == 0xE1 && b == 0x9A && c == 0x80) ||
                           (a == 0xE2 && b == 0x80 && (c <= 0x8A || c == 0xA8 || c == 0xA9 || c == 0xAF)) ||
                           (a == 0xE2 && b == 0x81 && c == 0x9F) || (a == 0xE3 && b == 0x80 && c == 0x80);
        if (space) {
          v.remove_prefix(3);
          continue;
        }
      }
      return;
    }
  };
  auto strip_back = [](std::string_view& v) {
    for (;;) {
      if (!v.empty() && is_white(static_cast<unsigned char>(v.back()))) {
        v.remove_suffix(1);
        continue;
      }
      // From the back, whole sequences must be matched, never a last byte alone: "à" is C3 A0, and
      // without the test for C2 its A0 would pass for a no-break space and the letter would be cut
      // in half.
      const size_t n = v.size();
      if (n >= 2 && static_cast<unsigned char>(v[n - 2]) == 0xC2 &&
          (static_cast<unsigned char>(v[n - 1]) == 0x85 || static_cast<unsigned char>(v[n - 1]) == 0xA0)) {
        v.remove_suffix(2);
        continue;
      }
      if (n >= 3) {
        const auto a = static_cast<unsigned char>(v[n - 3]), b = static_cast<unsigned char>(v[n - 2]),
                   c = static_cast<unsigned char>(v[n - 1]);
        const bool space = (a == 0xE1 && b == 0x9A && c == 0x80) ||
                           (a == 0xE2 && b == 0x80 && (c <= 0x8A || c == 0xA8 || c == 0xA9 || c == 0xAF)) ||
                           (a == 0xE2 && b == 0x81 && c == 0x9F) || (a == 0xE3 && b == 0x80 && c == 0x80);
        if (space) {
          v.remove_suffix(3);
          continue;
        }
      }
      return;
    }
  };
  // Text of nothing but white space is already empty after this call, and the size checks in
  // strip_back then leave it alone.
  strip_front(s);
  strip_back(s);
  return s;
}

}  // namespace audio_core::parser::compressed
