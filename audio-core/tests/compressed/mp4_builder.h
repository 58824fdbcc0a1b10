#pragma once
// Builds MP4 atoms and other byte layouts in tests.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "encoder/bytes.h"

namespace compressed_test {

using ByteVec = std::vector<uint8_t>;

// The encoders' byte helpers, which grow the vector once per value.
inline void append(ByteVec& out, const ByteVec& more) { audio_core::encoder::bytes::append(out, more); }
inline void append_text(ByteVec& out, std::string_view text) { audio_core::encoder::bytes::text(out, text); }
// Widths above 8 bytes are zero-filled on the left.
inline void put_be(ByteVec& out, uint64_t v, int bytes) {
  if (bytes > 8) out.resize(out.size() + static_cast<size_t>(bytes - 8), 0);
  audio_core::encoder::bytes::be(out, v, bytes);
}
inline void put_le(ByteVec& out, uint64_t v, int bytes) { audio_core::encoder::bytes::le(out, v, bytes); }

inline ByteVec atom(std::string_view type, const ByteVec& payload) {
  ByteVec out;
  put_be(out, payload.size() + 8, 4);
  append_text(out, type);
  append(out, payload);
  return out;
}

template <typename... Parts>
ByteVec cat(const Parts&... parts) {
  ByteVec out;
  (append(out, parts), ...);
  return out;
}

// "meta" with its version and flags word before the children.
inline ByteVec meta_atom(const ByteVec& children) { return atom("meta", cat(ByteVec{0, 0, 0, 0}, children)); }

// An ilst "data" sub-atom: type word, locale word, value.
inline ByteVec data_atom(uint32_t type_word, const ByteVec& value) {
  ByteVec p;
  put_be(p, type_word, 4);
  put_be(p, 0, 4);
  append(p, value);
  return atom("data", p);
}
inline ByteVec text_value(std::string_view text) { return ByteVec(text.begin(), text.end()); }

// A freeform "----" item with mean, name and data texts.
inline ByteVec freeform(std::string_view mean, std::string_view name, std::string_view data) {
  auto with_flags = [](std::string_view type, std::string_view text) {
    ByteVec p = {0, 0, 0, 0};
    append_text(p, text);
    return atom(type, p);
  };
  return atom("----", cat(with_flags("mean", mean), with_flags("name", name), data_atom(1, text_value(data))));
}

// An "elst" of version 0 with the given (segment duration, media time) entries.
inline ByteVec elst_v0(const std::vector<std::pair<uint32_t, int32_t>>& entries) {
  ByteVec p = {0, 0, 0, 0};
  put_be(p, entries.size(), 4);
  for (auto [duration, time] : entries) {
    put_be(p, duration, 4);
    put_be(p, static_cast<uint32_t>(time), 4);
    put_be(p, 0x00010000, 4);
  }
  return atom("elst", p);
}

inline ByteVec mdhd_v0(uint32_t timescale) {
  ByteVec p = {0, 0, 0, 0};
  put_be(p, 0, 4);
  put_be(p, 0, 4);
  put_be(p, timescale, 4);
  put_be(p, 0, 4);
  put_be(p, 0, 4);
  return atom("mdhd", p);
}

inline ByteVec hdlr(std::string_view handler) {
  ByteVec p = {0, 0, 0, 0, 0, 0, 0, 0};
  append_text(p, handler);
  put_be(p, 0, 12);
  p.push_back(0);
  return atom("hdlr", p);
}

// An "mp4a" sample entry (sound description version `version`).
inline ByteVec mp4a(uint16_t version, uint16_t channels, uint32_t rate, const ByteVec& extra = {}) {
  ByteVec p = {0, 0, 0, 0, 0, 0, 0, 1};
  put_be(p, version, 2);
  put_be(p, 0, 6);
  put_be(p, channels, 2);
  put_be(p, 16, 2);
  put_be(p, 0, 4);
  put_be(p, uint64_t{rate} << 16, 4);
  append(p, extra);
  return atom("mp4a", p);
}

inline ByteVec stsd(const ByteVec& entry) {
  ByteVec p = {0, 0, 0, 0};
  put_be(p, 1, 4);
  append(p, entry);
  return atom("stsd", p);
}

inline ByteVec stts(const std::vector<std::pair<uint32_t, uint32_t>>& runs) {
  ByteVec p = {0, 0, 0, 0};
  put_be(p, runs.size(), 4);
  for (auto [count, delta] : runs) {
    put_be(p, count, 4);
    put_be(p, delta, 4);
  }
  return atom("stts", p);
}

// A sound track: optional edit list, media time scale, sample entry, time table.
inline ByteVec sound_trak(const ByteVec& edts_children, uint32_t timescale, const ByteVec& entry,
                          const ByteVec& table) {
  const ByteVec stbl = atom("stbl", cat(stsd(entry), table));
  const ByteVec mdia = atom("mdia", cat(mdhd_v0(timescale), hdlr("soun"), atom("minf", stbl)));
  ByteVec children;
  if (!edts_children.empty()) append(children, atom("edts", edts_children));
  append(children, mdia);
  return atom("trak", children);
}

inline ByteVec ftyp() { return atom("ftyp", cat(text_value("M4A "), ByteVec{0, 0, 0, 0}, text_value("M4A isom"))); }

}  // namespace compressed_test
