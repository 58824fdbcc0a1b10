/*
 * Reads the frames of an ID3v2 tag at the start of a byte block into one metadata record, and
 * offers its text and genre decoding as separate functions. The tag reader bounds each frame and
 * hands it to FrameReader, which chooses the field by frame id and decodes the body by its
 * encoding byte. Text that cannot be decoded, or is only white space, leaves its field as it was,
 * and a tag from which no field was read counts as no metadata. Decoded text is UTF-8 throughout.
 */
#include "parser/id3.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "parser/chunk_text.h"
#include "support/utf8.h"
#include "text/legacy_text.h"

namespace audio_core::parser {
namespace {

using Bytes = std::span<const uint8_t>;

// Indexed by genre number, so the order is fixed: entry 17 is Rock. resolve_id3_genre leaves
// numbers from 40 on as written.
constexpr std::array<std::string_view, 40> kId3v1Genres = {
    "Blues",      "Classic Rock", "Country", "Dance",      "Disco",       "Funk",       "Grunge",      "Hip-Hop",
    "Jazz",       "Metal",        "New Age", "Oldies",     "Other",       "Pop",        "R&B",         "Rap",
    "Reggae",     "Rock",         "Techno",  "Industrial", "Alternative", "Ska",        "Death Metal", "Pranks",
    "Soundtrack", "Euro-Techno",  "Ambient", "Trip-Hop",   "Vocal",       "Jazz+Funk",  "Fusion",      "Trance",
    "Classical",  "Instrumental", "Acid",    "House",      "Game",        "Sound Clip", "Gospel",      "Noise",
};

// Joins four groups of 7 bits and ignores each top bit: 00 00 02 01 is 2 * 128 + 1 = 257.
uint32_t syncsafe(Bytes b) {
  return (uint32_t{b[0] & 0x7Fu} << 21) | (uint32_t{b[1] & 0x7Fu} << 14) | (uint32_t{b[2] & 0x7Fu} << 7) |
         uint32_t{b[3] & 0x7Fu};
}

uint32_t be32(Bytes b) {
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]};
}

// True for a character in U+3040 to U+30FF (hiragana, katakana) or U+4E00 to U+9FFF. Both ranges
// are encoded in three bytes, so other lengths are skipped. Half-width katakana lie outside them
// and do not count, which matters because accented Latin-1 letters read as Shift_JIS can turn into
// those.
bool has_kana_or_cjk(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const size_t len = support::utf8_sequence_length(s, i);
    // A length of 0 must end the scan, as i would not advance.
    if (len == 0) return false;
    if (len == 3) {
      const auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(s[i + k])); };
      const uint32_t cp = ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
      if ((cp >= 0x3040 && cp <= 0x30FF) || (cp >= 0x4E00 && cp <= 0x9FFF)) return true;
    }
    i += len;
  }
  return false;
}

std::optional<std::string> trimmed_or_absent(std::string_view s) {
  const auto t = text::trim_white_space(s);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Decimal floating-point text, as a tempo is written ("120", "98.5", "1e2").
std::optional<float> parse_float_text(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::string_view body = s;
  // from_chars accepts a minus sign but no plus, so the plus is removed here; +-5 would otherwise
  // pass as -5.
  if (body.front() == '+') {
    body.remove_prefix(1);
    if (!body.empty() && body.front() == '-') return std::nullopt;
  }
  float value = 0;
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  // The whole text must be the number, so "120 bpm" is refused.
  if (end != body.data() + body.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Too large for a float is infinite; too small is zero.
    const bool negative = body.front() == '-';
    // from_chars leaves value unchanged on a range error, so strtod tells the two cases apart:
    // 1e50 is above 1, 1e-60 is not.
    const double wide = std::strtod(std::string(body).c_str(), nullptr);
    if (std::fabs(wide) > 1.0) return negative ? -INFINITY : INFINITY;
    return negative ? -0.0f : 0.0f;
  }
  if (ec != std::errc()) return std::nullopt;
  return value;
}

// Index of the first zero 16-bit unit at an even offset, or npos.
size_t find_zero_unit(Bytes b) {
  // Steps by whole units: in 41 00 00 4E, little-endian A and U+4E00, the two zeros in the middle
  // belong to different characters.
  for (size_t i = 0; i + 1 < b.size(); i += 2) {
    if (b[i] == 0 && b[i + 1] == 0) return i;
  }
  return std::string::npos;
}

bool is_bom(Bytes b) { return b.size() >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF)); }

// The text of a COMM or USLT body (description skipped), or nothing.
std::optional<std::string> comment_text(Bytes body) {
  // The body is an encoding byte, three language bytes, a zero-terminated description and the
  // text; encodings above 3 are unknown.
  if (body.size() < 5 || body[0] > 3) return std::nullopt;
  const uint8_t encoding = body[0];
  const Bytes field = body.subspan(4);
  std::string decoded;
  if (encoding == 0 || encoding == 3) {
    const auto zero = std::find(field.begin(), field.end(), uint8_t{0});
    if (zero == field.end() || zero + 1 == field.end()) return std::nullopt;
    const Bytes rest = field.subspan(static_cast<size_t>(zero - field.begin()) + 1);
    decoded = encoding == 0 ? decode_single_byte_text(rest) : text::utf8_lossy(rest);
  } else {
    Bytes units = field;
    // Encoding 2 is big-endian; encoding 1 goes by its byte order mark and is little-endian
    // without one.
    bool little_endian = encoding == 1;
    if (encoding == 1) {
      if (field.size() < 2) return std::nullopt;
      if (is_bom(field)) {
        little_endian = field[0] == 0xFF;
        units = field.subspan(2);
      }
    }
    const size_t terminator = find_zero_unit(units);
    if (terminator == std::string::npos || terminator + 2 >= units.size()) {
      decoded = decode_utf16(units, little_endian);  // the description stands in for the text
    } else {
      Bytes text = units.subspan(terminator + 2);
      if (is_bom(text)) text = text.subspan(2);
      decoded = decode_utf16(text, little_endian);
    }
  }
  return trimmed_or_absent(decoded);
}

// Fills one record frame by frame; `any` turns true with the first frame that gives a value, a
// compilation flag of false included.
struct FrameReader {
  AudioMetadata meta;
  bool any = false;

  void set_text(std::optional<std::string>& field, Bytes body) {
    if (auto t = decode_id3_text(body)) {
      field = std::move(*t);
      any = true;
    }
  }

  // Number and total are replaced together, so a total never stays behind from an earlier frame.
  void set_pair(std::optional<uint32_t>& number, std::optional<uint32_t>& total, Bytes body) {
    const auto t = decode_id3_text(body);
    if (!t) return;
    const auto pair = parse_number_pair(*t);
    if (!pair) return;
    number = pair->number;
    total = pair->total;
    any = true;
  }

  void frame(std::string_view id, Bytes body) {
    AudioMetadata& m = meta;
    if (id == "TIT2") return set_text(m.title, body);
    if (id == "TPE1") return set_text(m.artist, body);
    if (id == "TALB") return set_text(m.album, body);
    if (id == "TPE2") return set_text(m.album_artist, body);
    if (id == "TPE3") return set_text(m.conductor, body);
    if (id == "TCOM") return set_text(m.composer, body);
    if (id == "TEXT") return set_text(m.lyricist, body);
    if (id == "TCOP") return set_text(m.copyright, body);
    if (id == "TENC") return set_text(m.encoded_by, body);
    if (id == "TSSE") return set_text(m.software, body);
    if (id == "TPUB") return set_text(m.publisher, body);
    if (id == "TSRC") return set_text(m.isrc, body);
    if (id == "TLAN") return set_text(m.language, body);
    if (id == "TKEY") return set_text(m.initial_key, body);
    if (id == "TMOO") return set_text(m.mood, body);
    if (id == "TIT1") return set_text(m.grouping, body);
    if (id == "TYER" || id == "TDAT" || id == "TDRC") {
      // The first date frame with text wins, whereas a repeated frame of another kind replaces the
      // earlier value.
      if (m.creation_date) return;
      return set_text(m.creation_date, body);
    }
    if (id == "TCON") {
      if (auto t = decode_id3_text(body)) {
        m.genre = resolve_id3_genre(*t);
        any = true;
      }
      return;
    }
    if (id == "TBPM") {
      if (auto t = decode_id3_text(body)) {
        if (auto bpm = parse_float_text(*t)) {
          m.bpm = *bpm;
          any = true;
        }
      }
      return;
    }
    if (id == "TRCK") return set_pair(m.track_number, m.track_total, body);
    if (id == "TPOS") return set_pair(m.disc_number, m.disc_total, body);
    if (id == "TCMP") {
      if (auto t = decode_id3_text(body)) {
        std::string lower = *t;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
        m.compilation = *t == "1" || lower == "true";
        any = true;
      }
      return;
    }
    if (id == "COMM" || id == "USLT") {
      if (auto t = comment_text(body)) {
        (id == "COMM" ? m.comment : m.lyrics) = std::move(*t);
        any = true;
      }
    }
  }
};

}  // namespace

// Walks the frames until padding, a zero size or a frame that overruns the bytes; what was read
// before that is kept. A tag whose declared end lies past the bytes is refused as a whole.
std::optional<AudioMetadata> read_id3v2_tag(Bytes bytes) {
  if (bytes.size() < 10 || bytes[0] != 'I' || bytes[1] != 'D' || bytes[2] != '3') return std::nullopt;
  const uint8_t major = bytes[3];
  const uint64_t tag_end = 10 + uint64_t{syncsafe(bytes.subspan(6, 4))};
  if (bytes.size() < tag_end) return std::nullopt;
  FrameReader reader;
  uint64_t offset = 10;
  while (offset + 10 <= tag_end) {
    if (bytes[offset] == 0) break;  // padding
    const Bytes header = bytes.subspan(offset, 10);
    // From version 4 on frame sizes use 7 bits per byte, before that all 8: 00 00 02 01 is 257 in
    // version 4 and 513 in version 3.
    const uint64_t size = major >= 4 ? syncsafe(header.subspan(4, 4)) : be32(header.subspan(4, 4));
    if (size == 0) break;
    const uint64_t body_end = offset + 10 + size;
    if (body_end > bytes.size()) break;
    const std::string_view id(reinterpret_cast<const char*>(header.data()), 4);
    reader.frame(id, bytes.subspan(offset + 10, size));
    offset = body_end;
  }
  if (!reader.any) return std::nullopt;
  return std::move(reader.meta);
}

// The first byte selects the encoding, and any value above 3 gives nothing. Each decoder stops at
// the first zero, so only the first of several zero-separated values is kept.
std::optional<std::string> decode_id3_text(Bytes body) {
  if (body.empty()) return std::nullopt;
  std::string decoded;
  switch (body[0]) {
    case 0: decoded = decode_single_byte_text(body.subspan(1)); break;
    case 1:
      if (body.size() < 3) break;
      if (body[1] == 0xFF && body[2] == 0xFE) {
        decoded = decode_utf16(body.subspan(3), true);
      } else if (body[1] == 0xFE && body[2] == 0xFF) {
        decoded = decode_utf16(body.subspan(3), false);
      } else {
        decoded = decode_utf16(body.subspan(1), true);
      }
      break;
    case 2: decoded = decode_utf16(body.subspan(1), false); break;
    case 3: {
      const Bytes rest = body.subspan(1);
      const auto zero = std::find(rest.begin(), rest.end(), uint8_t{0});
      decoded = text::utf8_lossy(rest.first(static_cast<size_t>(zero - rest.begin())));
      break;
    }
    default: return std::nullopt;
  }
  return trimmed_or_absent(decoded);
}

std::string decode_utf16(Bytes bytes, bool little_endian) {
  std::string out;
  if (bytes.size() < 2) return out;
  out.reserve(bytes.size());
  uint32_t pending_high = 0;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const uint32_t unit = little_endian ? (bytes[i] | (bytes[i + 1] << 8)) : ((bytes[i] << 8) | bytes[i + 1]);
    if (unit == 0) break;
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      // Joins a surrogate pair: D83C DFB5 gives 0x10000 + (0x3C << 10) + 0x3B5 = 0x1F3B5. Since a
      // high surrogate is never 0, a pending_high of 0 can mean that none is waiting.
      if (pending_high != 0) support::append_utf8(out, 0x10000 + ((pending_high - 0xD800) << 10) + (unit - 0xDC00));
      pending_high = 0;  // an unpaired low surrogate is dropped
      continue;
    }
    pending_high = 0;  // an unpaired high surrogate is dropped
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      pending_high = unit;
      continue;
    }
    support::append_utf8(out, unit);
  }
  return out;
}

// Guesses the encoding of the text up to the first zero, in a fixed order. Valid UTF-8 is taken
// unless it contains U+FFFD, then Shift_JIS if it is well formed and shows kana or CJK; everything
// else is read as Latin-1, which cannot fail.
std::string decode_single_byte_text(Bytes bytes) {
  const auto zero = std::find(bytes.begin(), bytes.end(), uint8_t{0});
  const Bytes cut = bytes.first(static_cast<size_t>(zero - bytes.begin()));
  const std::string_view raw(reinterpret_cast<const char*>(cut.data()), cut.size());
  if (support::is_valid_utf8(raw) && raw.find("\xEF\xBF\xBD") == std::string_view::npos) return std::string(raw);
  auto sjis = text::decode_bom_or_shift_jis(cut);
  if (!sjis.malformed && has_kana_or_cjk(sjis.text)) return std::move(sjis.text);
  std::string latin1;
  latin1.reserve(cut.size() * 2);
  // Latin-1 byte values equal code points, E9 being U+00E9, and take at most two bytes in UTF-8,
  // hence the reserve above.
  for (const uint8_t b : cut) support::append_utf8(latin1, b);
  return latin1;
}

// "(17)" gives Rock and "(17)Hard Rock" gives Hard Rock, while "(45)", "(300)x" or a plain "17"
// come back as written, trimmed.
std::string resolve_id3_genre(std::string_view text) {
  const std::string_view trimmed = text::trim_white_space(text);
  if (trimmed.empty() || trimmed.front() != '(') return std::string(trimmed);
  const size_t close = trimmed.find(')');
  if (close == std::string_view::npos) return std::string(trimmed);
  const auto number = parse_decimal_u32(trimmed.substr(1, close - 1));
  if (!number || *number > 255) return std::string(trimmed);
  const std::string_view rest = text::trim_white_space(trimmed.substr(close + 1));
  if (!rest.empty()) return std::string(rest);
  if (*number < kId3v1Genres.size()) return std::string(kId3v1Genres[*number]);
  return std::string(trimmed);
}

}  // namespace audio_core::parser
