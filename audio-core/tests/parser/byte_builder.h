/*
 * Assembles test files from the inside out: a chain of B calls appends fields to a byte vector,
 * the body functions fill in one chunk's fields, the chunk functions put an id and a size in
 * front, and the file functions join chunks under a twelve-byte header. Sizes come from finished
 * bodies, so inner parts must be built first. The temporary directory is the one thing that
 * callers in the same process share.
 */
#pragma once
// Builds the byte layouts of RIFF and AIFF files in tests, and writes them to
// temporary files.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace test_bytes {

using Bytes = std::vector<uint8_t>;

struct B {
  Bytes v;
  B& str(std::string_view s) {
    v.insert(v.end(), s.begin(), s.end());
    return *this;
  }
  B& u8(unsigned x) {
    v.push_back(static_cast<uint8_t>(x));
    return *this;
  }
  B& raw(const Bytes& b) {
    v.insert(v.end(), b.begin(), b.end());
    return *this;
  }
  // Takes int so that character and hex literals mix in one list; values keep their low eight
  // bits.
  B& raw(std::initializer_list<int> b) {
    for (int x : b) v.push_back(static_cast<uint8_t>(x));
    return *this;
  }
  B& zeros(size_t n) {
    v.insert(v.end(), n, 0);
    return *this;
  }
  B& le16(unsigned x) { return u8(x).u8(x >> 8); }
  B& le32(uint32_t x) { return u8(x).u8(x >> 8).u8(x >> 16).u8(x >> 24); }
  B& le64(uint64_t x) { return le32(static_cast<uint32_t>(x)).le32(static_cast<uint32_t>(x >> 32)); }
  B& be16(unsigned x) { return u8(x >> 8).u8(x); }
  B& be32(uint32_t x) { return u8(x >> 24).u8(x >> 16).u8(x >> 8).u8(x); }
  operator Bytes() const { return v; }
};

// A RIFF chunk with its pad byte; `declared` overrides the size field.
inline Bytes riff_chunk(std::string_view id, const Bytes& body, int64_t declared = -1) {
  B b;
  // The size field leaves out the pad byte: a 3-byte body states 3 yet fills 12 bytes with header
  // and pad.
  b.str(id).le32(declared < 0 ? static_cast<uint32_t>(body.size()) : static_cast<uint32_t>(declared)).raw(body);
  if (body.size() % 2) b.u8(0);
  return b;
}

inline Bytes aiff_chunk(std::string_view id, const Bytes& body, int64_t declared = -1) {
  B b;
  b.str(id).be32(declared < 0 ? static_cast<uint32_t>(body.size()) : static_cast<uint32_t>(declared)).raw(body);
  if (body.size() % 2) b.u8(0);
  return b;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes wav_file(std::initializer_list<Bytes> chunks) {
  Bytes body = concat(chunks);
  // The size counts the form type and the chunks but not the first 8 bytes, so a file without
  // chunks states 4.
  return B().str("RIFF").le32(static_cast<uint32_t>(body.size() + 4)).str("WAVE").raw(body);
}

inline Bytes aiff_file(std::string_view form, std::initializer_list<Bytes> chunks) {
  Bytes body = concat(chunks);
  return B().str("FORM").be32(static_cast<uint32_t>(body.size() + 4)).str(form).raw(body);
}

inline Bytes fmt_body(unsigned tag, unsigned channels, uint32_t rate, unsigned bits) {
  const unsigned align = channels * (bits / 8);
  return B().le16(tag).le16(channels).le32(rate).le32(rate * align).le16(align).le16(bits);
}

inline Bytes fmt_extensible(unsigned channels, uint32_t rate, unsigned bits, uint32_t mask, unsigned sub) {
  // 22 counts the bytes after it: 2 for bits, 4 for mask, 2 for sub and 14 for the constant tail.
  return B()
      .raw(fmt_body(0xFFFE, channels, rate, bits))
      .le16(22)
      .le16(bits)
      .le32(mask)
      .le16(sub)
      .raw({0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71});
}

// 80-bit extended form of a whole-number rate.
inline Bytes extended80(uint32_t rate) {
  B b;
  // Zero has no top bit to find, so the loop below would never end.
  if (rate == 0) return b.zeros(10);
  // Moves the top set bit to bit 63, lowering the exponent once a shift: 44100 shifts 16 times,
  // giving exponent 16398 and leading mantissa bytes AC 44.
  int exponent = 16383 + 31;
  uint64_t mantissa = uint64_t{rate} << 32;
  while (!(mantissa & (uint64_t{1} << 63))) {
    mantissa <<= 1;
    --exponent;
  }
  b.be16(static_cast<unsigned>(exponent));
  b.be32(static_cast<uint32_t>(mantissa >> 32)).be32(static_cast<uint32_t>(mantissa));
  return b;
}

inline Bytes comm_body(unsigned channels, uint32_t frames, unsigned bits, uint32_t rate,
                       std::string_view compression = {}) {
  B b;
  b.be16(channels).be32(frames).be16(bits).raw(extended80(rate));
  if (!compression.empty()) b.str(compression).u8(0).u8(0);  // empty Pascal name
  return b;
}

inline std::filesystem::path temp_dir() {
  const char* base = std::getenv("TARN2_TEST_TMP");
  std::filesystem::path dir = base ? base : std::filesystem::temp_directory_path();
  // The process id keeps test programs running side by side apart.
  dir /= "reading-tests-" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  return dir;
}

inline std::string write_temp(const std::string& name, const Bytes& bytes) {
  const auto path = temp_dir() / name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path.string();
}

}  // namespace test_bytes
