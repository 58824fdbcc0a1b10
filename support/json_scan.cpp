#include "support/json_scan.h"

#include <emmintrin.h>

#include <atomic>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <tbb/parallel_for.h>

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

  // The elements of an array from one element's start: `n` of them, each followed
  // by "," (or, when `last` says so, the last by "]"); white space allowed between.
  bool elements(size_t n, bool last, int depth, int max_depth) {
    for (size_t k = 0; k < n; ++k) {
      if (!value(depth, max_depth)) return false;
      skip_ws();
      if (i_ >= n_) return false;
      const bool closes = last && k + 1 == n;
      if (byte(i_) != (closes ? ']' : ',')) return false;
      ++i_;
      if (!closes) skip_ws();
    }
    return true;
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

// ---- Long arrays: located first, then checked a stride per core ----

// Arrays in texts at least this long (from the "[" on) are located and checked
// on several cores; below that one pass is quicker.

// Bit i of each mask stands for byte i of a 64-byte block.
struct BlockBits {
  uint64_t quote = 0;
  uint64_t backslash = 0;
  uint64_t open = 0;   // "[" or "{"
  uint64_t close = 0;  // "]" or "}"
  uint64_t comma = 0;
};

BlockBits classify(const char* block) {
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i comma = _mm_set1_epi8(',');
  // "[" and "]" differ from "{" and "}" only in the 0x20 bit.
  const __m128i case_bit = _mm_set1_epi8(0x20);
  const __m128i open = _mm_set1_epi8('{');
  const __m128i close = _mm_set1_epi8('}');
  BlockBits b;
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * k));
    const __m128i folded = _mm_or_si128(v, case_bit);
    auto bits = [&](__m128i eq) {
      return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(eq))) << (16 * k);
    };
    b.quote |= bits(_mm_cmpeq_epi8(v, quote));
    b.backslash |= bits(_mm_cmpeq_epi8(v, backslash));
    b.comma |= bits(_mm_cmpeq_epi8(v, comma));
    b.open |= bits(_mm_cmpeq_epi8(folded, open));
    b.close |= bits(_mm_cmpeq_epi8(folded, close));
  }
  return b;
}

// Bit i set when an odd number of bits at or below i are set.
uint64_t prefix_xor(uint64_t x) {
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
}

// Set bits of a mask that has few: brackets are sparse in a 64-byte block, and
// this needs no instruction beyond the baseline the build targets.
int sparse_bit_count(uint64_t m) {
  int n = 0;
  for (; m != 0; m &= m - 1) ++n;
  return n;
}

size_t skip_ws_from(std::string_view text, size_t i) {
  while (i < text.size() && is_ws(static_cast<unsigned char>(text[i]))) ++i;
  return i;
}

// Finds where the array at `begin` ends and where every stride's first element
// starts, following only its strings (with their escapes) and its brackets, a
// block of 64 bytes at a time. The text is trusted here, not checked: for a
// well-formed array the layout is exact, and for any other text the stride
// check that follows fails. False when no end is found or the array is empty.
bool locate_elements(std::string_view text, size_t begin, ArrayLayout& layout) {
  const size_t n = text.size();
  layout = ArrayLayout{};
  layout.begin = begin;
  const size_t first = skip_ws_from(text, begin + 1);
  if (first >= n || text[first] == ']') return false;
  layout.starts.push_back(first);
  layout.count = 1;
  int64_t depth = 0;            // brackets open, the array's own included
  uint64_t escape_carry = 0;    // the block's first byte follows a lone backslash
  uint64_t string_carry = 0;    // all ones when the block starts inside a string
  char tail[64];
  for (size_t p = begin; p < n; p += 64) {
    const char* block = text.data() + p;
    if (n - p < 64) {
      std::memset(tail, ' ', sizeof tail);
      std::memcpy(tail, block, n - p);
      block = tail;
    }
    const BlockBits b = classify(block);
    // A backslash escapes the byte after it unless it is itself escaped; they
    // are rare in real lists, so they are followed one by one.
    uint64_t escaped = escape_carry;
    escape_carry = 0;
    for (uint64_t m = b.backslash; m != 0; m &= m - 1) {
      const int i = std::countr_zero(m);
      if ((escaped >> i) & 1) continue;
      if (i == 63) {
        escape_carry = 1;
      } else {
        escaped |= uint64_t{1} << (i + 1);
      }
    }
    const uint64_t in_string = prefix_xor(b.quote & ~escaped) ^ string_carry;
    string_carry = static_cast<uint64_t>(static_cast<int64_t>(in_string) >> 63);
    const uint64_t open = b.open & ~in_string;
    const uint64_t close = b.close & ~in_string;
    const uint64_t comma = b.comma & ~in_string;
    // A block that stays two or more levels deep holds no separator of this
    // array and not its end: only its depth changes.
    const int closes = sparse_bit_count(close);
    if (depth - closes >= 2) {
      depth += sparse_bit_count(open) - closes;
      continue;
    }
    for (uint64_t events = open | close | comma; events != 0; events &= events - 1) {
      const int i = std::countr_zero(events);
      const uint64_t bit = uint64_t{1} << i;
      if (open & bit) {
        ++depth;
      } else if (close & bit) {
        if (--depth == 0) {
          layout.end = p + static_cast<size_t>(i) + 1;
          return true;
        }
      } else if (depth == 1) {
        if (layout.count % ArrayLayout::kStride == 0) {
          const size_t start = skip_ws_from(text, p + static_cast<size_t>(i) + 1);
          if (start >= n) return false;
          layout.starts.push_back(start);
        }
        ++layout.count;
      }
    }
  }
  return false;
}

}  // namespace

// Each stride is checked down to the separator that must lead to the next
// stride's start: when every stride is well formed, so is the whole array,
// whatever the locating made of it.
bool scan_long_array(std::string_view text, size_t begin, int depth, int max_depth, ArrayLayout& layout) {
  if (depth + 1 > max_depth || !locate_elements(text, begin, layout)) return false;
  std::atomic<bool> ok = true;
  const size_t strides = layout.starts.size();
  tbb::parallel_for(size_t{0}, strides, [&](size_t stride) {
    if (!ok.load(std::memory_order_relaxed)) return;
    const size_t first = stride * ArrayLayout::kStride;
    const size_t n = std::min(ArrayLayout::kStride, layout.count - first);
    const bool last = stride + 1 == strides;
    Scanner scanner(text, layout.starts[stride]);
    if (!scanner.elements(n, last, depth + 1, max_depth) ||
        scanner.pos() != (last ? layout.end : layout.starts[stride + 1]))
      ok.store(false, std::memory_order_relaxed);
  });
  return ok.load();
}

bool scan_json_value(std::string_view text, size_t pos, int depth, int max_depth, size_t& end) {
  Scanner scanner(text, pos);
  if (!scanner.value(depth, max_depth)) return false;
  end = scanner.pos();
  return true;
}

bool scan_json_value(std::string_view text, size_t pos, int depth, int max_depth, size_t& end, ArrayLayout& layout) {
  pos = skip_ws_from(text, pos);
  if (pos < text.size() && text[pos] == '[' && text.size() - pos >= kParallelScanFrom) {
    if (scan_long_array(text, pos, depth, max_depth, layout)) {
      end = layout.end;
      return true;
    }
  }
  layout = ArrayLayout{};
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
