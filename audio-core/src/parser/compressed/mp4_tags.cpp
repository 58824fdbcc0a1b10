/*
 * Reads tags and a channel count from MP4 atoms, and Vorbis comments from Ogg pages.
 * read_mp4_metadata passes once over the items of "ilst" in file order: number items go to the
 * small readers, text items through the table kTextItems to item_text. The Ogg reader walks pages
 * through a ByteWindow, and its overload for bytes wraps them in one. Missing or short structures
 * give nullopt, not an error.
 */
#include "parser/compressed/mp4_tags.h"

#include <string>

#include "parser/compressed/flac_metadata.h"
#include "parser/compressed/mp4_atoms.h"
#include "parser/compressed/text_trim.h"
#include "parser/id3.h"
#include "support/utf8.h"

namespace audio_core::parser::compressed {
namespace {

// Item names begin with the byte 0xA9, written "\251": an octal escape ends
// after three digits, so the name stays one literal.
constexpr std::string_view kCopyright = "\251cpy";

// The first usable text of an item: a "data" atom of type 1 (UTF-8) or 2
// (UTF-16 big-endian) whose trimmed value is not empty.
std::optional<std::string> item_text(Bytes children) {
  std::optional<std::string> text;
  for_each_atom(children, [&](const Atom& sub, std::string_view type) {
    // A "data" atom has its 8-byte header, the value's type at 8, four more bytes, and the value
    // from 16 on.
    if (type != "data" || sub.whole.size() < 16) return true;
    const uint32_t kind = be32(sub.whole, 8);
    const Bytes value = sub.whole.subspan(16);
    std::string decoded;
    if (kind == 1) {
      // Text that is not valid UTF-8 is passed over, and the next "data" atom of the item gets its
      // chance.
      if (!support::is_valid_utf8(as_text(value))) return true;
      decoded = std::string(as_text(value));
    } else if (kind == 2) {
      decoded = decode_utf16(value, false);
    } else {
      return true;
    }
    const std::string_view trimmed = trim_white(decoded);
    if (trimmed.empty()) return true;
    text = std::string(trimmed);
    return false;
  });
  return text;
}

// Which item wins when several fill one field: Last lets a later usable text overwrite, First
// keeps the one already there.
enum class Rule { Last, First };

struct ItemField {
  std::string_view name;
  std::optional<std::string> AudioMetadata::*field;
  Rule rule;
};

const ItemField kTextItems[] = {
    {"\251nam", &AudioMetadata::title, Rule::Last},    {"\251ART", &AudioMetadata::artist, Rule::Last},
    {"\251alb", &AudioMetadata::album, Rule::Last},    {"aART", &AudioMetadata::album_artist, Rule::Last},
    {"\251cmt", &AudioMetadata::comment, Rule::Last},  {"\251day", &AudioMetadata::creation_date, Rule::Last},
    {"\251gen", &AudioMetadata::genre, Rule::First},   {"gnre", &AudioMetadata::genre, Rule::First},
    {"cprt", &AudioMetadata::copyright, Rule::First},  {kCopyright, &AudioMetadata::copyright, Rule::First},
    {"\251too", &AudioMetadata::software, Rule::Last}, {"\251enc", &AudioMetadata::encoded_by, Rule::Last},
    {"\251wrt", &AudioMetadata::composer, Rule::Last}, {"\251grp", &AudioMetadata::grouping, Rule::Last},
    {"\251lyr", &AudioMetadata::lyrics, Rule::Last},
};

}  // namespace

std::optional<std::pair<uint16_t, std::optional<uint16_t>>> read_mp4_number_pair(Bytes children) {
  std::optional<std::pair<uint16_t, std::optional<uint16_t>>> out;
  for_each_atom(children, [&](const Atom& sub, std::string_view type) {
    // "trkn" carries two more bytes than "disk"; both hold the pair at 18 and 20.
    if (type != "data" || sub.whole.size() < 22) return true;
    // The value starts at 16 with two bytes that are skipped. A value of 00 00 00 03 00 0C means 3
    // of 12. A number of 0 counts as unset even beside a total, while a total of 0 only leaves the
    // total out.
    const uint16_t number = be16(sub.whole, 18);
    if (number == 0) return true;
    const uint16_t total = be16(sub.whole, 20);
    out.emplace(number, total != 0 ? std::optional<uint16_t>(total) : std::nullopt);
    return false;
  });
  return out;
}

std::optional<uint16_t> read_mp4_u16(Bytes children) {
  std::optional<uint16_t> out;
  for_each_atom(children, [&](const Atom& sub, std::string_view type) {
    if (type != "data" || sub.whole.size() < 18) return true;
    const uint16_t value = be16(sub.whole, 16);
    if (value == 0) return true;
    out = value;
    return false;
  });
  return out;
}

std::optional<AudioMetadata> read_mp4_metadata(Bytes file) {
  const auto meta = find_path(file, {"moov", "udta", "meta"});
  if (!meta || meta->whole.size() < 12) return std::nullopt;
  const auto ilst = find_atom(children_of(*meta, "meta"), "ilst");
  if (!ilst || ilst->payload.size() < 8) return std::nullopt;
  AudioMetadata m;
  // Set once a field is filled, so a list without a usable item gives nullopt instead of empty
  // metadata.
  bool any = false;
  for_each_atom(ilst->payload, [&](const Atom& item, std::string_view name) {
    const Bytes children = item.payload;
    if (name == "trkn" || name == "disk") {
      if (auto pair = read_mp4_number_pair(children)) {
        (name == "trkn" ? m.track_number : m.disc_number) = pair->first;
        auto& total = name == "trkn" ? m.track_total : m.disc_total;
        // Assigned even when absent, so that number and total come from the same item and no total
        // of an earlier one remains.
        total = pair->second ? std::optional<uint32_t>(*pair->second) : std::nullopt;
        any = true;
      }
    } else if (name == "tmpo") {
      if (auto bpm = read_mp4_u16(children)) {
        m.bpm = static_cast<float>(*bpm);
        any = true;
      }
    } else if (name == "cpil") {
      for_each_atom(children, [&](const Atom& sub, std::string_view type) {
        if (type != "data" || sub.whole.size() < 17) return true;
        // A stored 0 is an answer too: it sets the field to false and counts as metadata found.
        m.compilation = sub.whole[16] != 0;
        any = true;
        return false;
      });
    }
    if (children.size() < 8) return true;
    for (const ItemField& f : kTextItems) {
      if (f.name != name) continue;
      // Leaves the search of the table, not the walk over the items.
      if (f.rule == Rule::First && (m.*f.field).has_value()) break;
      if (auto text = item_text(children)) {
        m.*f.field = std::move(*text);
        any = true;
      }
      break;
    }
    return true;
  });
  if (!any) return std::nullopt;
  return m;
}

std::optional<uint32_t> mp4_channel_count(Bytes file) {
  const auto stsd = find_path(file, {"moov", "trak", "mdia", "minf", "stbl", "stsd"});
  if (!stsd || stsd->whole.size() < 16) return std::nullopt;
  // The children of "stsd" start after 4 bytes of version and flags and a 4-byte entry count.
  const auto entry = find_atom(stsd->payload.subspan(8), "mp4a");
  if (!entry || entry->payload.size() < 18) return std::nullopt;
  const Bytes p = entry->payload;
  const uint16_t version = be16(p, 8);
  const uint16_t channels = be16(p, 16);
  // A version 2 sound description holds a fixed 3 in the 16-bit channel field and the real count
  // in 32 bits at 40, so the entry must reach byte 44.
  if (version == 2 && channels == 3) {
    if (p.size() < 44) return std::nullopt;
    return be32(p, 40);
  }
  if (channels >= 1 && channels <= 8) return channels;
  return std::nullopt;
}

std::optional<AudioMetadata> read_ogg_comments(Bytes file) {
  MemoryWindow window(file);
  return read_ogg_comments(window);
}

std::optional<AudioMetadata> read_ogg_comments(ByteWindow& w) {
  const uint64_t n = w.size();
  if (n < 58 || !has_text(w.read(0, 4), 0, "OggS")) return std::nullopt;
  uint64_t pos = 0;
  // A comment packet (type 3) counts only after an identification packet (type 1) has been met.
  bool identification_seen = false;
  while (pos + 27 < n && pos < kOggCommentReach) {
    const Bytes page = w.read(pos, 27);
    if (page.size() < 27) return std::nullopt;
    // Off a page boundary, the search moves on one byte at a time until the next "OggS".
    if (!has_text(page, 0, "OggS")) {
      ++pos;
      continue;
    }
    const size_t segments = page[26];
    const uint64_t payload_at = pos + 27 + segments;
    if (payload_at >= n) return std::nullopt;
    const Bytes table = w.read(pos + 27, segments);
    if (table.size() < segments) return std::nullopt;
    uint64_t length = 0;
    // The payload length is the sum of the segment table: 255, 255 and 40 make 550. With at most
    // 255 segments, one page is never more than 65025 bytes.
    for (const uint8_t lacing : table) length += lacing;
    if (length > n - payload_at) return std::nullopt;
    const Bytes payload = w.read(payload_at, static_cast<size_t>(length));
    if (payload.size() < length) return std::nullopt;
    if (payload.size() >= 7 && has_text(payload, 1, "vorbis")) {
      if (payload[0] == 1) {
        identification_seen = true;
      } else if (payload[0] == 3 && identification_seen) {
        // Skips the type byte and "vorbis", 7 bytes together. The first comment packet ends the
        // search, whatever it yields.
        return read_vorbis_comment(payload.subspan(7));
      }
    }
    pos = payload_at + length;
  }
  return std::nullopt;
}

}  // namespace audio_core::parser::compressed
