/*
 * Builds a complete ID3v2.3 tag in memory from a metadata record. Each field that is present
 * becomes a frame with its text in UTF-16, the frames collect in one buffer, and the tag header
 * goes in front once their total size is known. Absent fields leave no trace, so an empty record
 * gives just the ten header bytes.
 */
#include "encoder/id3/id3v2_writer.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "encoder/bytes.h"
#include "encoder/tag_fields.h"
#include "encoder/text_cut.h"
#include "support/utf8.h"

namespace audio_core::encoder {
namespace {

// Largest size a synchsafe header field can state.
constexpr size_t kMaxTagBody = 0x0FFFFFFF;

// Low byte first, to match the FF FE byte order mark; bits above the lower 16 are ignored.
void append_code_unit(std::vector<uint8_t>& out, uint32_t unit) {
  out.push_back(static_cast<uint8_t>(unit));
  out.push_back(static_cast<uint8_t>(unit >> 8));
}

// Decodes one UTF-8 character at text[i]; malformed bytes become U+FFFD.
uint32_t next_code_point(std::string_view text, size_t& i) {
  const size_t len = support::utf8_sequence_length(text, i);
  const auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<uint8_t>(text[i + k])); };
  uint32_t cp = 0xFFFD;
  switch (len) {
    case 1: cp = b(0); break;
    case 2: cp = ((b(0) & 0x1F) << 6) | (b(1) & 0x3F); break;
    // Example: E3 81 82 gives 0x3000 | 0x40 | 0x02, which is U+3042.
    case 3: cp = ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F); break;
    case 4: cp = ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F); break;
    default: break;
  }
  // A malformed byte still advances by one; without that the caller's loop would not end.
  i += len == 0 ? 1 : len;
  return cp;
}

// The size leaves out the ten header bytes and is a plain 32-bit number, unlike the synchsafe size
// of the tag header. The two flag bytes are zero.
void frame_header(std::vector<uint8_t>& out, std::string_view id, size_t payload) {
  bytes::text(out, id);
  bytes::u32be(out, static_cast<uint32_t>(payload));
  bytes::u16be(out, 0);
}

// COMM and USLT: encoding, language "eng", an empty descriptor, the text.
std::vector<uint8_t> build_language_frame(std::string_view id, std::string_view text) {
  // The empty descriptor has its own byte order mark and a two-byte terminator; the text behind it
  // brings another mark.
  std::vector<uint8_t> payload = {0x01, 'e', 'n', 'g', 0xFF, 0xFE, 0x00, 0x00};
  const auto encoded = encode_utf16_with_bom(text);
  payload.insert(payload.end(), encoded.begin(), encoded.end());
  std::vector<uint8_t> frame;
  frame_header(frame, id, payload.size());
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

// The tempo rounded half away from zero, in plain decimal digits.
std::optional<std::string> bpm_text(float bpm) {
  const double r = std::round(static_cast<double>(bpm));
  // NaN and infinity have no decimal form, so they yield no text and no frame is written.
  if (!std::isfinite(r)) return std::nullopt;
  // Catches negative zero too: -0.4 rounds to -0.0, which would print as "-0".
  if (r == 0.0) return std::string("0");
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.0f", r);
  return std::string(buf);
}

}  // namespace

std::vector<uint8_t> encode_utf16_with_bom(std::string_view text) {
  std::vector<uint8_t> out = {0xFF, 0xFE};
  // Enough for any input, since no UTF-8 byte leads to more than two bytes of output.
  out.reserve(2 + 2 * text.size());
  for (size_t i = 0; i < text.size();) {
    const uint32_t cp = next_code_point(text, i);
    if (cp >= 0x10000) {
      // Characters beyond 16 bits become a surrogate pair: U+1F600 leaves 0xF600, which gives D83D
      // and DE00.
      const uint32_t v = cp - 0x10000;
      append_code_unit(out, 0xD800 + (v >> 10));
      append_code_unit(out, 0xDC00 + (v & 0x3FF));
    } else {
      append_code_unit(out, cp);
    }
  }
  return out;
}

std::vector<uint8_t> build_id3_text_frame(std::string_view id, std::string_view text) {
  const auto encoded = encode_utf16_with_bom(text);
  std::vector<uint8_t> frame;
  // The 1 counts the encoding byte. "Abc" makes a payload of 1 + 2 + 6 = 9 bytes.
  frame_header(frame, id, 1 + encoded.size());
  frame.push_back(0x01);
  frame.insert(frame.end(), encoded.begin(), encoded.end());
  return frame;
}

std::vector<uint8_t> build_id3v2_tag(const parser::AudioMetadata& m) {
  std::vector<uint8_t> frames;
  // Later frames are still tried after one was left out, so a smaller one can fit.
  const auto add = [&frames](std::vector<uint8_t> frame) {
    // A frame that would take the tag beyond what its header can state is left out.
    if (frames.size() + frame.size() > kMaxTagBody) return;
    frames.insert(frames.end(), frame.begin(), frame.end());
  };
  const auto text = [&add](std::string_view id, const std::optional<std::string>& value) {
    // A value that is present but empty still gets its frame.
    if (value) add(build_id3_text_frame(id, *value));
  };

  text("TIT2", m.title);
  text("TPE1", m.artist);
  text("TALB", m.album);
  // The year: the date's first four bytes, never cutting a character in two.
  if (m.creation_date) add(build_id3_text_frame("TYER", utf8_prefix(*m.creation_date, 4)));
  if (m.comment) add(build_language_frame("COMM", *m.comment));
  text("TCON", m.genre);
  text("TSSE", m.software);
  text("TCOP", m.copyright);
  if (m.track_number) add(build_id3_text_frame("TRCK", number_with_total(*m.track_number, m.track_total)));
  if (m.disc_number) add(build_id3_text_frame("TPOS", number_with_total(*m.disc_number, m.disc_total)));
  text("TPE2", m.album_artist);
  text("TCOM", m.composer);
  text("TEXT", m.lyricist);
  text("TPE3", m.conductor);
  text("TENC", m.encoded_by);
  text("TPUB", m.publisher);
  text("TSRC", m.isrc);
  text("TLAN", m.language);
  if (m.bpm) text("TBPM", bpm_text(*m.bpm));
  text("TKEY", m.initial_key);
  text("TMOO", m.mood);
  text("TIT1", m.grouping);
  // An explicit false is written as "0"; only an unset value leaves the frame out.
  if (m.compilation) add(build_id3_text_frame("TCMP", *m.compilation ? "1" : "0"));
  if (m.lyrics) add(build_language_frame("USLT", *m.lyrics));

  std::vector<uint8_t> tag = {'I', 'D', '3', 3, 0, 0};
  const auto size = static_cast<uint32_t>(frames.size());
  // Seven bits per byte, high part first: a size of 300 is written as 00 00 02 2C. The limit in
  // add keeps the size within these 28 bits.
  for (int shift = 21; shift >= 0; shift -= 7) tag.push_back(static_cast<uint8_t>((size >> shift) & 0x7F));
  tag.insert(tag.end(), frames.begin(), frames.end());
  return tag;
}

}  // namespace audio_core::encoder
