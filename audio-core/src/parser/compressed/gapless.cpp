#include "parser/compressed/gapless.h"

#include <string>
#include <vector>

#include "parser/compressed/frame_count.h"
#include "parser/compressed/mp4_atoms.h"
#include "parser/compressed/mp4_track.h"
#include "parser/sniff.h"
#include "support/utf8.h"

namespace audio_core::parser::compressed {
namespace {

// The bytes of the Unicode white-space character that starts at `at` in valid
// UTF-8 text, or 0: the ASCII ones, U+0085, U+00A0, U+1680, U+2000 to U+200A,
// U+2028, U+2029, U+202F, U+205F and U+3000.
size_t white_space_at(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) { return i < text.size() ? static_cast<uint8_t>(text[i]) : 0u; };
  const uint8_t b0 = byte(at);
  if (b0 == ' ' || (b0 >= 0x09 && b0 <= 0x0D)) return 1;
  if (b0 == 0xC2 && (byte(at + 1) == 0x85 || byte(at + 1) == 0xA0)) return 2;
  if (b0 == 0xE1 && byte(at + 1) == 0x9A && byte(at + 2) == 0x80) return 3;
  if (b0 == 0xE2 && byte(at + 1) == 0x80) {
    const uint8_t b2 = byte(at + 2);
    if (b2 <= 0x8A || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF) return 3;
  }
  if (b0 == 0xE2 && byte(at + 1) == 0x81 && byte(at + 2) == 0x9F) return 3;
  if (b0 == 0xE3 && byte(at + 1) == 0x80 && byte(at + 2) == 0x80) return 3;
  return 0;
}

// The tokens between runs of white space, none empty.
std::vector<std::string_view> split_white(std::string_view text) {
  std::vector<std::string_view> tokens;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size()) {
      const size_t n = white_space_at(text, i);
      if (n == 0) break;
      i += n;
    }
    const size_t start = i;
    while (i < text.size() && white_space_at(text, i) == 0) ++i;
    if (i > start) tokens.push_back(text.substr(start, i - start));
  }
  return tokens;
}

bool valid_utf8(Bytes b) { return support::is_valid_utf8(as_text(b)); }

std::optional<GaplessInfo> parse_smpb_item(Bytes item_children) {
  std::optional<std::string_view> mean, name, data;
  for_each_atom(item_children, [&](const Atom& sub, std::string_view type) {
    const Bytes w = sub.whole;
    if (type == "mean" && w.size() >= 13 && valid_utf8(w.subspan(12))) mean = as_text(w.subspan(12));
    if (type == "name" && w.size() >= 13 && valid_utf8(w.subspan(12))) name = as_text(w.subspan(12));
    if (type == "data" && w.size() >= 17 && valid_utf8(w.subspan(16))) data = as_text(w.subspan(16));
    return true;
  });
  if (!mean || !name || !data || *mean != "com.apple.iTunes" || *name != "iTunSMPB") return std::nullopt;
  const auto tokens = split_white(*data);
  if (tokens.size() < 3) return std::nullopt;
  const auto delay = parse_hex_u32(tokens[1]);
  const auto padding = parse_hex_u32(tokens[2]);
  if (!delay || !padding) return std::nullopt;
  return GaplessInfo{*delay, *padding};
}

}  // namespace

std::optional<uint32_t> parse_hex_u32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return std::nullopt;
    value = value * 16 + static_cast<uint64_t>(digit);
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

std::optional<GaplessInfo> read_itunsmpb_tag(Bytes bytes) {
  const auto meta = find_path(bytes, {"moov", "udta", "meta"});
  if (!meta || meta->whole.size() < 12) return std::nullopt;
  const auto ilst = find_atom(children_of(*meta, "meta"), "ilst");
  if (!ilst || ilst->payload.size() < 8) return std::nullopt;
  std::optional<GaplessInfo> found;
  for_each_atom(ilst->payload, [&](const Atom& item, std::string_view type) {
    if (type != "----" || item.payload.size() < 8) return true;
    found = parse_smpb_item(item.payload);
    return !found;
  });
  return found;
}

std::optional<GaplessInfo> read_edit_list_delay(Bytes bytes) {
  const auto moov = find_atom(bytes, "moov");
  if (!moov) return std::nullopt;
  const auto trak = first_audio_trak(moov->payload);
  if (!trak) return std::nullopt;
  const auto elst = find_path(trak->payload, {"edts", "elst"});
  if (!elst) return std::nullopt;
  const Bytes p = elst->payload;
  if (p.size() < 8) return std::nullopt;
  const uint32_t count = be32(p, 4);
  if (count == 0) return std::nullopt;
  const bool v0 = p[0] == 0;
  auto media_time = [&](uint32_t entry) -> std::optional<int64_t> {
    const size_t at = v0 ? 8 + 12 * size_t{entry} + 4 : 8 + 20 * size_t{entry} + 8;
    const size_t need = at + (v0 ? 4 : 8);
    if (p.size() < need) return std::nullopt;
    return v0 ? static_cast<int64_t>(static_cast<int32_t>(be32(p, at))) : static_cast<int64_t>(be64(p, at));
  };
  auto time = media_time(0);
  if (!time) return std::nullopt;
  if (*time < 0) {
    if (count < 2) return std::nullopt;
    time = media_time(1);
    if (!time || *time < 0) return std::nullopt;
  }
  const Mp4TrackFacts facts = mp4_track_facts(trak->payload);
  const uint64_t frames = media_units_to_frames(static_cast<uint64_t>(*time), facts);
  return GaplessInfo{static_cast<uint32_t>(frames), 0};
}

std::optional<GaplessInfo> read_itunsmpb(Bytes bytes) {
  const auto tag = read_itunsmpb_tag(bytes);
  if (auto edit = read_edit_list_delay(bytes)) {
    // The edit list states where the audio starts; the tag, when there is one,
    // still says how much of the last packet is padding.
    if (tag) edit->padding = tag->padding;
    return edit;
  }
  return tag;
}

namespace {

// CRC-16 with the polynomial 0x8005 in its reflected form, starting at 0: the
// checksum of the encoder tag.
uint16_t crc16_update(uint16_t crc, uint8_t byte) {
  crc ^= byte;
  for (int bit = 0; bit < 8; ++bit) crc = (crc & 1u) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001u) : crc >> 1;
  return crc;
}

// The encoder tag's checksum covers the frame up to the checksum itself. One
// common writer instead always sums the first 190 bytes of the frame, with the
// checksum field still 0 and nothing past a shorter frame; both sums agree
// where the field sits at 190 (MPEG-1 stereo). Either is accepted.
bool tag_checksum_holds(Bytes frame, size_t crc_at) {
  const uint16_t stored = be16(frame, crc_at);
  uint16_t up_to_field = 0;
  for (size_t i = 0; i < crc_at; ++i) up_to_field = crc16_update(up_to_field, frame[i]);
  if (up_to_field == stored) return true;
  uint16_t first_190 = 0;
  for (size_t i = 0; i < 190; ++i) {
    const bool in_field = i == crc_at || i == crc_at + 1;
    first_190 = crc16_update(first_190, i < frame.size() && !in_field ? frame[i] : 0);
  }
  return first_190 == stored;
}

// The encoder tag read by its layout: a layer III frame right at the audio
// start whose side information is followed by "Xing" or "Info", the fields its
// flags announce, then the 36-byte tag whose last two bytes are its checksum.
// Whatever text the encoder wrote at the tag's start, a tag whose checksum
// holds is the encoder's word on its delay and padding.
std::optional<GaplessInfo> read_checked_encoder_tag(Bytes bytes) {
  const Bytes rest = bytes.subspan(after_id3v2(bytes));
  const auto header = parse_mpeg_frame_header(rest.first(std::min<size_t>(rest.size(), 4)));
  if (!header || header->layer != 3) return std::nullopt;
  const size_t side = header->version_bits == 3 ? (header->mono ? 17 : 32) : (header->mono ? 9 : 17);
  const bool crc_protected = (rest[1] & 1u) == 0;
  const size_t info_at = 4 + (crc_protected ? 2 : 0) + side;
  const Bytes frame = rest.first(std::min<size_t>(rest.size(), header->length));
  if (!has_text(frame, info_at, "Xing") && !has_text(frame, info_at, "Info")) return std::nullopt;
  if (frame.size() < info_at + 8) return std::nullopt;
  const uint32_t flags = be32(frame, info_at + 4);
  size_t tag_at = info_at + 8;
  if (flags & 1u) tag_at += 4;    // frame count
  if (flags & 2u) tag_at += 4;    // byte count
  if (flags & 4u) tag_at += 100;  // seek table
  if (flags & 8u) tag_at += 4;    // quality
  constexpr size_t kTagBytes = 36;
  if (frame.size() < tag_at + kTagBytes) return std::nullopt;
  if (!tag_checksum_holds(frame, tag_at + 34)) return std::nullopt;
  const uint32_t delay = (uint32_t{frame[tag_at + 21]} << 4) | (frame[tag_at + 22] >> 4);
  const uint32_t padding = ((uint32_t{frame[tag_at + 22]} & 0x0F) << 8) | frame[tag_at + 23];
  if (delay == 0) return std::nullopt;
  return GaplessInfo{delay, padding};
}

// Without a tag whose checksum holds: the text "LAME" near the "Xing"/"Info"
// header, as older files are found.
std::optional<GaplessInfo> read_lame_text_tag(Bytes bytes) {
  const Bytes rest = bytes.subspan(after_id3v2(bytes));
  if (rest.size() < 4) return std::nullopt;
  const size_t scan_end = std::min<size_t>(rest.size(), 200);
  size_t hit = rest.size();
  for (size_t i = 0; i + 4 <= scan_end; ++i) {
    if (has_text(rest, i, "Xing") || has_text(rest, i, "Info")) {
      hit = i;
      break;
    }
  }
  if (hit == rest.size()) return std::nullopt;
  const size_t window_end = std::min(rest.size(), hit + 200);
  size_t k = rest.size();
  for (size_t i = hit; i + 4 <= window_end; ++i) {
    if (has_text(rest, i, "LAME")) {
      k = i;
      break;
    }
  }
  if (k == rest.size() || k + 24 > rest.size()) return std::nullopt;
  const uint32_t delay = (uint32_t{rest[k + 21]} << 4) | (rest[k + 22] >> 4);
  const uint32_t padding = ((uint32_t{rest[k + 22]} & 0x0F) << 8) | rest[k + 23];
  if (delay == 0) return std::nullopt;
  return GaplessInfo{delay, padding};
}

}  // namespace

std::optional<GaplessInfo> read_lame_gapless(Bytes bytes) {
  if (auto checked = read_checked_encoder_tag(bytes)) return checked;
  return read_lame_text_tag(bytes);
}

bool starts_with_mpeg_frame(Bytes bytes) {
  const size_t at = after_id3v2(bytes);
  if (bytes.size() - at < 2) return false;
  return bytes[at] == 0xFF && bytes[at + 1] >= 0xE0 && (bytes[at + 1] & 0x06) != 0;
}

}  // namespace audio_core::parser::compressed
