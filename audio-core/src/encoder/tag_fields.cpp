/*
 * Turns a metadata record into text tags and tells whether there would be any.
 * vorbis_comment_fields walks the record in a fixed order, formatting numbers through the two text
 * helpers and passing strings through as they are. audio_metadata_is_empty tests the same fields
 * for presence, so the two lists must change together: a record it calls empty yields no comments.
 */
#include "encoder/tag_fields.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace audio_core::encoder {

// Presence counts, not content: an empty string or a compilation flag set to false still makes the
// record non-empty.
bool audio_metadata_is_empty(const parser::AudioMetadata& m) {
  return !(m.title || m.artist || m.album || m.copyright || m.comment || m.creation_date || m.genre || m.software ||
           m.track_number || m.disc_number || m.album_artist || m.composer || m.lyricist || m.performer ||
           m.conductor || m.arranger || m.producer || m.engineer || m.encoded_by || m.publisher || m.label || m.isrc ||
           m.language || m.license || m.bpm || m.initial_key || m.mood || m.grouping || m.compilation ||
           m.description || m.lyrics || m.organization || m.location || m.contact);
}

std::string shortest_float_text(float value) {
  // Whole values take this path because to_chars may choose an exponent for them. Below 1e15 there
  // are at most 15 digits and a sign, which fit the buffer; 120.0f gives "120".
  if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e15f) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f", static_cast<double>(value));
    return buf;
  }
  // Fractions, very large values, infinities and NaN end here; 128.5f gives "128.5". to_chars
  // writes no terminating zero, so the string is built from the end pointer.
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

std::string number_with_total(uint32_t number, const std::optional<uint32_t>& total) {
  std::string s = std::to_string(number);
  if (total) {
    // Appended in two steps: "/" + text makes GCC 12 at -O3 report an overlap
    // (-Wrestrict) inside the string concatenation that cannot happen.
    s += '/';
    s += std::to_string(*total);
  }
  return s;
}

std::vector<std::pair<std::string, std::string>> vorbis_comment_fields(const parser::AudioMetadata& m) {
  std::vector<std::pair<std::string, std::string>> out;
  const auto text = [&](const char* key, const std::optional<std::string>& v) {
    if (v) out.emplace_back(key, *v);
  };
  text("TITLE", m.title);
  text("ARTIST", m.artist);
  text("ALBUM", m.album);
  text("DATE", m.creation_date);
  text("COMMENT", m.comment);
  text("GENRE", m.genre);
  text("ENCODER", m.software);
  text("COPYRIGHT", m.copyright);
  // A total without its number produces no comment.
  if (m.track_number) out.emplace_back("TRACKNUMBER", number_with_total(*m.track_number, m.track_total));
  if (m.disc_number) out.emplace_back("DISCNUMBER", number_with_total(*m.disc_number, m.disc_total));
  text("ALBUMARTIST", m.album_artist);
  text("COMPOSER", m.composer);
  text("LYRICIST", m.lyricist);
  text("PERFORMER", m.performer);
  text("CONDUCTOR", m.conductor);
  text("ARRANGER", m.arranger);
  text("PRODUCER", m.producer);
  text("ENGINEER", m.engineer);
  text("ENCODEDBY", m.encoded_by);
  text("PUBLISHER", m.publisher);
  text("LABEL", m.label);
  text("ISRC", m.isrc);
  text("LANGUAGE", m.language);
  text("LICENSE", m.license);
  if (m.bpm) out.emplace_back("BPM", shortest_float_text(*m.bpm));
  text("KEY", m.initial_key);
  text("MOOD", m.mood);
  text("GROUPING", m.grouping);
  // An explicit false is written as "0"; only an absent flag is left out.
  if (m.compilation) out.emplace_back("COMPILATION", *m.compilation ? "1" : "0");
  text("DESCRIPTION", m.description);
  text("LYRICS", m.lyrics);
  text("ORGANIZATION", m.organization);
  text("LOCATION", m.location);
  text("CONTACT", m.contact);
  return out;
}

}  // namespace audio_core::encoder
