#include "support/json_scan.h"

#include <emmintrin.h>

#include <charconv>
#include <cmath>
#include <cstring>

#include "support/utf8.h"

namespace support {

namespace {

bool is_ws(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_hex(unsigned char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

class Scanner {
 public:
  Scanner(std::string_view text, size_t pos, ArrayLayout* layout = nullptr)
      : s_(text.data()), n_(text.size()), i_(pos), layout_(layout) {}

  size_t pos() const { return i_; }

  void skip_ws() {
    while (i_ < n_ && is_ws(byte(i_))) ++i_;
  }

  // After the opening quotation mark; stops after the closing one.
  bool string() {
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(0x20);
    while (true) {
      // Sixteen plain bytes at a time: no quote, backslash, control or non-ASCII byte.
      while (i_ + 16 <= n_) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s_ + i_));
        // Bytes below 0x20 or at or above 0x80 are both "less than space" when signed.
        const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                             _mm_cmplt_epi8(v, space));
        const int mask = _mm_movemask_epi8(special);
        if (mask == 0) {
          i_ += 16;
          continue;
        }
        i_ += static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        break;
      }
      if (i_ >= n_) return false;
      const unsigned char c = byte(i_);
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c >= 0x80) {
        const size_t len = utf8_sequence_length(std::string_view(s_, n_), i_);
        if (len == 0) return false;
        i_ += len;
        continue;
      }
      if (c < 0x20) return false;
      if (c != '\\') {
        ++i_;  // the tail of the text, byte by byte
        continue;
      }
      if (!escape()) return false;
    }
  }

  // At '-' or a digit.
  bool number() {
    const size_t start = i_;
    if (byte_or_0(i_) == '-') ++i_;
    if (byte_or_0(i_) == '0') {
      ++i_;
      if (is_digit(byte_or_0(i_))) return false;
    } else if (is_digit(byte_or_0(i_))) {
      while (is_digit(byte_or_0(i_))) ++i_;
    } else {
      return false;
    }
    const size_t integer_digits = i_ - start;
    if (byte_or_0(i_) == '.') {
      ++i_;
      if (!is_digit(byte_or_0(i_))) return false;
      while (is_digit(byte_or_0(i_))) ++i_;
    }
    bool exponent = false;
    if (byte_or_0(i_) == 'e' || byte_or_0(i_) == 'E') {
      exponent = true;
      ++i_;
      if (byte_or_0(i_) == '+' || byte_or_0(i_) == '-') ++i_;
      if (!is_digit(byte_or_0(i_))) return false;
      while (is_digit(byte_or_0(i_))) ++i_;
    }
    // Only a number this large can fall outside a double; the careful reader decides.
    if (exponent || integer_digits > 300) {
      double value = 0;
      auto r = std::from_chars(s_ + start, s_ + i_, value);
      if (r.ec != std::errc() || !std::isfinite(value)) return false;
    }
    return true;
  }

  bool literal(const char* word, size_t len) {
    if (i_ + len > n_ || std::memcmp(s_ + i_, word, len) != 0) return false;
    i_ += len;
    return true;
  }

  // One whole value; false at anything the careful reader must look at.
  bool value(int depth, int max_depth) {
    constexpr int kMost = 128;
    if (max_depth > kMost) return false;
    char open[kMost];  // '{' or '[' for each container open inside this value
    size_t top = 0;
    while (true) {
      skip_ws();
      if (i_ >= n_) return false;
      unsigned char c = byte(i_);
      // A value.
      if (c == '{' || c == '[') {
        if (depth + static_cast<int>(top) + 1 > max_depth) return false;
        open[top++] = static_cast<char>(c);
        ++i_;
        skip_ws();
        if (i_ >= n_) return false;
        const unsigned char next = byte(i_);
        if ((c == '{' && next == '}') || (c == '[' && next == ']')) {
          ++i_;
          --top;
        } else {
          if (c == '{' && !key()) return false;
          if (top == 1) note_element();
          continue;
        }
      } else if (c == '"') {
        ++i_;
        if (!string()) return false;
      } else if (c == '-' || is_digit(c)) {
        if (!number()) return false;
      } else if (c == 't') {
        if (!literal("true", 4)) return false;
      } else if (c == 'f') {
        if (!literal("false", 5)) return false;
      } else if (c == 'n') {
        if (!literal("null", 4)) return false;
      } else {
        return false;
      }
      // After a value: close containers, or move to the next member or element.
      while (true) {
        if (top == 0) return true;
        skip_ws();
        if (i_ >= n_) return false;
        c = byte(i_);
        const char kind = open[top - 1];
        if (c == ',') {
          ++i_;
          skip_ws();
          if (kind == '{') {
            if (!key()) return false;
          } else if (top == 1) {
            note_element();
          }
          break;
        }
        if ((kind == '{' && c == '}') || (kind == '[' && c == ']')) {
          ++i_;
          --top;
          continue;
        }
        return false;
      }
    }
  }

 private:
  unsigned char byte(size_t k) const { return static_cast<unsigned char>(s_[k]); }
  int byte_or_0(size_t k) const { return k < n_ ? static_cast<unsigned char>(s_[k]) : 0; }

  // At an element of the outermost container, white space passed: noted when
  // that container is the array whose layout is wanted.
  void note_element() {
    if (layout_ == nullptr || byte(layout_->begin) != '[') return;
    if (layout_->count % ArrayLayout::kStride == 0) layout_->starts.push_back(i_);
    ++layout_->count;
  }

  // At a member's key: the key, then the colon.
  bool key() {
    if (i_ >= n_ || byte(i_) != '"') return false;
    ++i_;
    if (!string()) return false;
    skip_ws();
    if (i_ >= n_ || byte(i_) != ':') return false;
    ++i_;
    return true;
  }

  // At a backslash inside a string.
  bool escape() {
    ++i_;
    if (i_ >= n_) return false;
    const unsigned char e = byte(i_++);
    switch (e) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't': return true;
      case 'u': break;
      default: return false;
    }
    uint32_t cp = 0;
    if (!hex4(cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
    if (cp < 0xD800 || cp > 0xDBFF) return true;
    if (i_ + 2 > n_ || s_[i_] != '\\' || s_[i_ + 1] != 'u') return false;
    i_ += 2;
    uint32_t low = 0;
    if (!hex4(low)) return false;
    return low >= 0xDC00 && low <= 0xDFFF;
  }

  bool hex4(uint32_t& out) {
    if (i_ + 4 > n_) return false;
    out = 0;
    for (int k = 0; k < 4; ++k) {
      const unsigned char h = byte(i_++);
      if (!is_hex(h)) return false;
      out = out * 16 + static_cast<uint32_t>(hex_digit_value(static_cast<char>(h)));
    }
    return true;
  }

  const char* s_;
  size_t n_;
  size_t i_;
  ArrayLayout* layout_;
};

}  // namespace

bool scan_json_value(std::string_view text, size_t pos, int depth, int max_depth, size_t& end) {
  Scanner scanner(text, pos);
  if (!scanner.value(depth, max_depth)) return false;
  end = scanner.pos();
  return true;
}

bool scan_json_value(std::string_view text, size_t pos, int depth, int max_depth, size_t& end, ArrayLayout& layout) {
  layout = ArrayLayout{};
  while (pos < text.size() && is_ws(static_cast<unsigned char>(text[pos]))) ++pos;
  layout.begin = pos;
  Scanner scanner(text, pos, &layout);
  if (!scanner.value(depth, max_depth)) return false;
  end = scanner.pos();
  if (pos >= text.size() || text[pos] != '[') {
    layout = ArrayLayout{};
  } else {
    layout.end = end;
  }
  return true;
}

}  // namespace support
