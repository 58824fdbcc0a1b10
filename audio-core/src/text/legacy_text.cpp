#include "text/legacy_text.h"

#include "support/utf8.h"
#include "text/jis0208_index.h"

namespace audio_core::text {
namespace {

constexpr uint32_t kReplacement = 0xFFFD;

void emit(Decoded& d, uint32_t cp) { support::append_utf8(d.text, cp); }

void emit_error(Decoded& d) {
  support::append_utf8(d.text, kReplacement);
  d.malformed = true;
}

}  // namespace

Decoded decode_utf8(Bytes bytes) {
  Decoded d;
  d.text.reserve(bytes.size());
  uint32_t cp = 0;
  int needed = 0, seen = 0;
  uint8_t lower = 0x80, upper = 0xBF;
  for (size_t i = 0; i < bytes.size();) {
    const uint8_t b = bytes[i];
    if (needed == 0) {
      ++i;
      if (b <= 0x7F) {
        d.text.push_back(static_cast<char>(b));
      } else if (b >= 0xC2 && b <= 0xDF) {
        needed = 1;
        cp = b & 0x1F;
      } else if (b >= 0xE0 && b <= 0xEF) {
        if (b == 0xE0) lower = 0xA0;
        if (b == 0xED) upper = 0x9F;
        needed = 2;
        cp = b & 0x0F;
      } else if (b >= 0xF0 && b <= 0xF4) {
        if (b == 0xF0) lower = 0x90;
        if (b == 0xF4) upper = 0x8F;
        needed = 3;
        cp = b & 0x07;
      } else {
        emit_error(d);
      }
      continue;
    }
    if (b < lower || b > upper) {
      // The sequence so far is one malformed subpart; this byte starts afresh.
      cp = 0;
      needed = seen = 0;
      lower = 0x80;
      upper = 0xBF;
      emit_error(d);
      continue;
    }
    ++i;
    lower = 0x80;
    upper = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
    if (++seen == needed) {
      emit(d, cp);
      cp = 0;
      needed = seen = 0;
    }
  }
  if (needed != 0) emit_error(d);
  return d;
}

Decoded decode_utf16_units(Bytes bytes, bool little_endian) {
  Decoded d;
  d.text.reserve(bytes.size());
  uint32_t lead_surrogate = 0;
  size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    const uint32_t unit = little_endian ? (bytes[i] | (bytes[i + 1] << 8)) : ((bytes[i] << 8) | bytes[i + 1]);
    if (lead_surrogate != 0) {
      const uint32_t lead = lead_surrogate;
      lead_surrogate = 0;
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        emit(d, 0x10000 + ((lead - 0xD800) << 10) + (unit - 0xDC00));
        continue;
      }
      emit_error(d);  // the unit after an unpaired lead is read on its own
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      lead_surrogate = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      emit_error(d);
    } else {
      emit(d, unit);
    }
  }
  if (lead_surrogate != 0 || i < bytes.size()) emit_error(d);
  return d;
}

Decoded decode_shift_jis(Bytes bytes) {
  Decoded d;
  d.text.reserve(bytes.size() * 3 / 2);
  uint8_t lead = 0;
  for (size_t i = 0; i < bytes.size();) {
    const uint8_t b = bytes[i];
    if (lead != 0) {
      const uint8_t leading = lead;
      lead = 0;
      ++i;
      const unsigned offset = b < 0x7F ? 0x40 : 0x41;
      const unsigned lead_offset = leading < 0xA0 ? 0x81 : 0xC1;
      if ((b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC)) {
        const unsigned pointer = (leading - lead_offset) * 188 + b - offset;
        if (pointer >= 8836 && pointer <= 10715) {
          emit(d, 0xE000 - 8836 + pointer);
          continue;
        }
        if (pointer < kJis0208PointerCount && kJis0208Index[pointer] != 0) {
          emit(d, kJis0208Index[pointer]);
          continue;
        }
      }
      if (b <= 0x7F) --i;  // an ASCII trail byte is read again on its own
      emit_error(d);
      continue;
    }
    ++i;
    if (b <= 0x80) {
      emit(d, b);
    } else if (b >= 0xA1 && b <= 0xDF) {
      emit(d, 0xFF61 - 0xA1 + b);
    } else if ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) {
      lead = b;
    } else {
      emit_error(d);
    }
  }
  if (lead != 0) emit_error(d);
  return d;
}

Decoded decode_bom_or_shift_jis(Bytes bytes) {
  if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
    return decode_utf8(bytes.subspan(3));
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) return decode_utf16_units(bytes.subspan(2), true);
  if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) return decode_utf16_units(bytes.subspan(2), false);
  return decode_shift_jis(bytes);
}

std::string utf8_lossy(Bytes bytes) { return decode_utf8(bytes).text; }

bool is_white_space(uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

namespace {

// Decodes the code point of a valid UTF-8 sequence starting at s[i].
uint32_t code_point_at(std::string_view s, size_t i, size_t len) {
  const auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(s[i + k])); };
  switch (len) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

}  // namespace

std::string_view trim_white_space(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    const size_t len = support::utf8_sequence_length(s, start);
    if (len == 0 || !is_white_space(code_point_at(s, start, len))) break;
    start += len;
  }
  size_t end = s.size();
  while (end > start) {
    size_t begin = end - 1;  // find the start of the last sequence
    while (begin > start && (static_cast<unsigned char>(s[begin]) & 0xC0) == 0x80 && end - begin < 4) --begin;
    const size_t len = support::utf8_sequence_length(s, begin);
    if (len != end - begin || !is_white_space(code_point_at(s, begin, len))) break;
    end = begin;
  }
  return s.substr(start, end - start);
}

}  // namespace audio_core::text
