/*
 * Builds an M4A file from the inside out: each helper returns a finished byte vector, and its
 * parent wraps it with a size and a type. Two paths share the same box builders. write_m4a has all
 * the frames at hand and lays the file out in one go. The block encoder writes "ftyp" and a
 * provisional "mdat" header, passes frames on as they are encoded, then adds "moov" and goes back
 * to rewrite the header. In both, the frames form one unbroken run, so a single chunk offset and
 * the list of frame sizes locate each of them.
 */
#include "encoder/m4a/m4a_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "encoder/bytes.h"
#include "encoder/tag_fields.h"
#include "encoder/text_cut.h"

namespace audio_core::encoder {
namespace {

using Bytes = std::vector<uint8_t>;

// The identity transform, row by row. The first two columns are 16.16 fixed point, the last is
// 2.30, which is why its 1.0 is 0x40000000.
constexpr uint32_t kUnity[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};

Bytes box(std::string_view type, const Bytes& content) {
  Bytes out;
  out.reserve(8 + content.size());
  // The size counts its own four bytes and the type's four, so empty content gives 8. The sum has
  // to fit in 32 bits; only "mdat" has a 64-bit form here, and it does not come through this
  // function.
  bytes::u32be(out, static_cast<uint32_t>(8 + content.size()));
  bytes::text(out, type);
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

// Version 0, the given flags, then the content.
Bytes full_box(std::string_view type, uint32_t flags, const Bytes& content) {
  Bytes c;
  // Version and flags share one 32-bit word; the mask keeps the top byte, the version, at 0.
  bytes::u32be(c, flags & 0xFFFFFF);
  c.insert(c.end(), content.begin(), content.end());
  return box(type, c);
}

// Takes pointers so that the finished children are not copied into the list first. Their order
// here is their order in the file.
Bytes concat(std::initializer_list<const Bytes*> parts) {
  Bytes out;
  for (const auto* p : parts) out.insert(out.end(), p->begin(), p->end());
  return out;
}

void matrix(Bytes& out) {
  for (uint32_t v : kUnity) bytes::u32be(out, v);
}

// An MPEG-4 descriptor: tag, the length in 7-bit groups (fewest bytes), content.
Bytes descriptor(uint8_t tag, const Bytes& content) {
  Bytes out = {tag};
  size_t n = content.size();
  uint8_t groups[4];
  int count = 0;
  // The groups are collected lowest first and written highest first, with 0x80 on all but the
  // last. A length of 200 gives 0x48 and 0x01, written as 81 48. The body runs at least once, so a
  // length of 0 still gets its byte; four groups reach up to 2^28 - 1.
  do {
    groups[count++] = static_cast<uint8_t>(n & 0x7F);
    n >>= 7;
  } while (n > 0 && count < 4);
  for (int i = count - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(groups[i] | (i > 0 ? 0x80 : 0)));
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

// Nests the descriptors from the innermost out: the codec's own configuration (5) goes into the
// decoder configuration (4), which sits beside the sync layer one (6) in the stream descriptor
// (3). A length counts everything nested inside, so a child has to be complete before its parent
// is built.
Bytes esds(const AacEncoderConfig& config, uint8_t index) {
  const auto asc = audio_specific_config(index, config.channels);
  // Object type 0x40 is MPEG-4 audio, 0x15 is the audio stream type with its reserved bit set, and
  // the zeros are the 24-bit buffer size. The maximum and the average bit rate that follow get the
  // same value.
  Bytes dec = {0x40, 0x15, 0, 0, 0};
  bytes::u32be(dec, config.bit_rate);
  bytes::u32be(dec, config.bit_rate);
  const auto specific = descriptor(5, Bytes(asc.begin(), asc.end()));
  dec.insert(dec.end(), specific.begin(), specific.end());
  Bytes es = {0, 1, 0};
  const auto dec_desc = descriptor(4, dec);
  const auto sl = descriptor(6, Bytes{2});
  es.insert(es.end(), dec_desc.begin(), dec_desc.end());
  es.insert(es.end(), sl.begin(), sl.end());
  return full_box("esds", 0, descriptor(3, es));
}

Bytes mp4a(const AacEncoderConfig& config, uint8_t index) {
  Bytes c(6, 0);
  bytes::u16be(c, 1);  // data reference index
  // The plain sample entry holds the rate as 16.16 fixed point, so its whole part must fit in 16
  // bits: 48000 does, 96000 does not. Higher rates take the version 2 layout, where the rate is a
  // 64-bit float.
  if (config.sample_rate < 65536) {
    bytes::u16be(c, 0);  // version
    bytes::u16be(c, 0);  // revision
    bytes::u32be(c, 0);  // vendor
    bytes::u16be(c, config.channels);
    bytes::u16be(c, 16);
    bytes::u16be(c, 0);
    bytes::u16be(c, 0);
    bytes::u32be(c, config.sample_rate << 16);
  } else {
    bytes::u16be(c, 2);
    bytes::u16be(c, 0);
    bytes::u32be(c, 0);
    for (uint16_t v : {uint16_t{3}, uint16_t{16}, uint16_t{0xFFFE}, uint16_t{0}}) bytes::u16be(c, v);
    bytes::u32be(c, 0x00010000);
    // The length of this entry up to where "esds" starts, with the 8-byte box header: 8 + 8 + 8 +
    // 8 + 4 + 4 + 8 + 4 + 4 + 16 = 72. It has to change if a field above or below does.
    bytes::u32be(c, 72);
    uint64_t rate_bits = 0;
    const double rate = config.sample_rate;
    // Copies the bit pattern of the double, which is then written as an integer: 96000.0 becomes
    // 40 F7 70 and five zero bytes.
    std::memcpy(&rate_bits, &rate, sizeof rate_bits);
    bytes::be(c, rate_bits, 8);
    bytes::u32be(c, config.channels);
    bytes::u32be(c, 0x7F000000);
    for (uint32_t v : {0u, 0u, 0u, 1024u}) bytes::u32be(c, v);
  }
  const auto e = esds(config, index);
  c.insert(c.end(), e.begin(), e.end());
  return box("mp4a", c);
}

// The sample tables for one chunk that holds all the frames. "stts" and "stsc" therefore need one
// entry each, and "stco" holds one offset, counted from the start of the file. A reader finds
// frame n by adding the sizes of the frames before it, so `sizes` must be in the order of the
// bytes in "mdat".
Bytes stbl(const std::vector<uint32_t>& sizes, const AacEncoderConfig& config, uint8_t index, uint32_t chunk_offset) {
  const uint32_t count = static_cast<uint32_t>(sizes.size());
  Bytes stsd_c;
  bytes::u32be(stsd_c, 1);
  const auto entry = mp4a(config, index);
  stsd_c.insert(stsd_c.end(), entry.begin(), entry.end());
  Bytes stts_c, stsc_c, stsz_c, stco_c;
  for (uint32_t v : {1u, count, kAacFrameSamples}) bytes::u32be(stts_c, v);
  for (uint32_t v : {1u, 1u, count, 1u}) bytes::u32be(stsc_c, v);
  // A common size of 0 says that the frames differ in size and that a table with one entry per
  // frame follows.
  bytes::u32be(stsz_c, 0);
  bytes::u32be(stsz_c, count);
  for (uint32_t size : sizes) bytes::u32be(stsz_c, size);
  bytes::u32be(stco_c, 1);
  bytes::u32be(stco_c, chunk_offset);
  const auto a = full_box("stsd", 0, stsd_c), b = full_box("stts", 0, stts_c), c = full_box("stsc", 0, stsc_c),
             d = full_box("stsz", 0, stsz_c), e = full_box("stco", 0, stco_c);
  return box("stbl", concat({&a, &b, &c, &d, &e}));
}

// The type tells a reader how to take the value: 1 is UTF-8 text, 21 a big-endian integer, and 0
// leaves it to the item code, as for the track and disc pairs.
Bytes data_box(uint32_t type, const Bytes& value) {
  Bytes c;
  bytes::u32be(c, type);
  bytes::u32be(c, 0);  // locale
  c.insert(c.end(), value.begin(), value.end());
  return box("data", c);
}

Bytes item(std::string_view code, uint32_t type, const Bytes& value) { return box(code, data_box(type, value)); }

// No terminator is added; the size of the enclosing box ends the text.
Bytes text_value(std::string_view s) { return Bytes(s.begin(), s.end()); }

// An item code that starts with the byte 0xA9 ("©" in the file's own encoding).
std::string c9(const char* rest) { return std::string("\xA9") + rest; }

// Turns the fields that are set into "ilst" items, in a fixed order. An unset field leaves nothing
// behind, while a field set to an empty string still gets an item with no text.
Bytes tag_items(const parser::AudioMetadata& m) {
  Bytes out;
  const auto add = [&](const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); };
  const auto text = [&](std::string_view code, const std::optional<std::string>& v) {
    if (v) add(item(code, 1, text_value(*v)));
  };
  // Number and total as 16-bit values after two zero bytes; `trailing` adds the two more that
  // "trkn" has and "disk" has not. Track 3 of 12 becomes 00 00 00 03 00 0C 00 00. A missing total
  // is 0, and larger values are held at 65535, as a bare cast would turn 65536 into 0.
  const auto pair = [&](std::string_view code, uint32_t number, std::optional<uint32_t> total, bool trailing) {
    Bytes v;
    bytes::u16be(v, 0);
    bytes::u16be(v, static_cast<uint16_t>(std::min<uint32_t>(number, 65535)));
    bytes::u16be(v, static_cast<uint16_t>(std::min<uint32_t>(total.value_or(0), 65535)));
    if (trailing) bytes::u16be(v, 0);
    add(item(code, 0, v));
  };
  text(c9("nam"), m.title);
  text(c9("ART"), m.artist);
  text(c9("alb"), m.album);
  text(c9("gen"), m.genre);
  // The year: the first four bytes, moved back so no character is cut.
  if (m.creation_date) add(item(c9("day"), 1, text_value(utf8_prefix(*m.creation_date, 4))));
  text(c9("cmt"), m.comment);
  text(c9("too"), m.software);
  text("cprt", m.copyright);
  if (m.track_number) pair("trkn", *m.track_number, m.track_total, true);
  if (m.disc_number) pair("disk", *m.disc_number, m.disc_total, false);
  text("aART", m.album_artist);
  text(c9("wrt"), m.composer);
  text(c9("enc"), m.encoded_by);
  if (m.bpm) {
    const double r = std::round(static_cast<double>(*m.bpm));
    Bytes v;
    // Converting NaN or an out-of-range double to an integer is undefined, so NaN becomes 0 and
    // the rest is clamped before the cast. 127.6 has been rounded to 128 by then.
    bytes::u16be(v, static_cast<uint16_t>(std::isnan(r) ? 0.0 : std::clamp(r, 0.0, 65535.0)));
    add(item("tmpo", 21, v));
  }
  text(c9("grp"), m.grouping);
  // A flag set to false is still written, as 0, which keeps it apart from one that is not set.
  if (m.compilation) add(item("cpil", 21, Bytes{static_cast<uint8_t>(*m.compilation ? 1 : 0)}));
  text(c9("lyr"), m.lyrics);
  return out;
}

// Wraps the item list for iTunes-style readers; the "mdir" handler marks it as such metadata.
// "iTunSMPB" goes in even when `metadata` is null, so the list is not empty.
Bytes udta(const M4aGapless& gapless, const parser::AudioMetadata* metadata) {
  Bytes hdlr_c;
  bytes::u32be(hdlr_c, 0);
  bytes::text(hdlr_c, "mdir");
  bytes::text(hdlr_c, "appl");
  bytes::u32be(hdlr_c, 0);
  bytes::u32be(hdlr_c, 0);
  hdlr_c.push_back(0);
  Bytes items = write_itunsmpb_atom(gapless);
  if (metadata) {
    const auto tags = tag_items(*metadata);
    items.insert(items.end(), tags.begin(), tags.end());
  }
  const auto hdlr = full_box("hdlr", 0, hdlr_c), ilst = box("ilst", items);
  return box("udta", full_box("meta", 0, concat({&hdlr, &ilst})));
}

}  // namespace

// Turns a rate without an AAC table index into an error that names it. The index ends up in the
// decoder configuration inside "esds".
tl::expected<uint8_t, EncodeError> m4a_sample_rate_index(uint32_t sample_rate) {
  if (auto index = aac_sample_rate_index(sample_rate)) return *index;
  return tl::unexpected(EncodeError::invalid_parameter(
      "M4A はこのサンプルレートをサポートしていません: " + std::to_string(sample_rate) + " Hz"));
}

std::vector<uint8_t> write_itunsmpb_atom(const M4aGapless& g) {
  char text[64];
  // The text is 44 characters whatever the values, as each field is padded to its full width: 9 +
  // 9 + 9 + 17. A delay of 1024 reads 00000400.
  std::snprintf(text, sizeof text, " 00000000 %08X %08X %016llX", g.delay, g.padding,
                static_cast<unsigned long long>(g.total_frames));
  const auto mean = full_box("mean", 0, text_value("com.apple.iTunes"));
  const auto name = full_box("name", 0, text_value("iTunSMPB"));
  const auto data = data_box(1, text_value(text));
  return box("----", concat({&mean, &name, &data}));
}

namespace {

// The result is 28 bytes long: 8 of header, brand, version and three compatible brands. The chunk
// offset is counted from it.
Bytes ftyp_box() {
  Bytes ftyp_c;
  bytes::text(ftyp_c, "M4A ");
  bytes::u32be(ftyp_c, 0);
  for (const char* brand : {"M4A ", "mp42", "isom"}) bytes::text(ftyp_c, brand);
  return box("ftyp", ftyp_c);
}

// A payload beyond the 32-bit size takes the 64-bit box size.
bool needs_large_mdat(uint64_t payload) { return payload + 8 > std::numeric_limits<uint32_t>::max(); }

// A 32-bit size of 1 says that the real size follows the type in 64 bits. The length, 8 or 16
// bytes, depends on `large` alone and not on `payload`, so a header written with size 0 can later
// be overwritten in place.
Bytes mdat_header(uint64_t payload, bool large) {
  Bytes out;
  if (large) {
    bytes::u32be(out, 1);
    bytes::text(out, "mdat");
    bytes::be(out, payload + 16, 8);
  } else {
    bytes::u32be(out, static_cast<uint32_t>(payload + 8));
    bytes::text(out, "mdat");
  }
  return out;
}

// Builds the index of the file, children first. Since it follows "mdat", its own length does not
// move the frames, and `chunk_offset` can be known beforehand.
Bytes moov_box(const std::vector<uint32_t>& sizes, const AacEncoderConfig& config, uint8_t index,
               const M4aGapless& gapless, const parser::AudioMetadata* metadata, uint32_t chunk_offset) {
  const uint64_t count = sizes.size();
  // The 32-bit duration holds up to 0x3FFFFF frames: 4194303 * 1024 = 4294966272, and one more
  // would wrap to 0. Beyond that, all ones stands for a duration that is not known.
  const uint32_t duration = count <= 0x3FFFFF ? static_cast<uint32_t>(count * kAacFrameSamples) : 0xFFFFFFFF;
  Bytes mvhd_c;
  // The time scale is the sample rate, here and in "mdhd", so durations in both are plain sample
  // counts.
  for (uint32_t v : {0u, 0u, config.sample_rate, duration, 0x00010000u}) bytes::u32be(mvhd_c, v);
  bytes::u16be(mvhd_c, 0x0100);
  mvhd_c.insert(mvhd_c.end(), 10, 0);
  matrix(mvhd_c);
  mvhd_c.insert(mvhd_c.end(), 24, 0);
  // The next free track id; the one track has id 1.
  bytes::u32be(mvhd_c, 2);
  const auto mvhd = full_box("mvhd", 0, mvhd_c);

  Bytes tkhd_c;
  for (uint32_t v : {0u, 0u, 1u, 0u, duration}) bytes::u32be(tkhd_c, v);
  tkhd_c.insert(tkhd_c.end(), 8, 0);
  for (uint16_t v : {uint16_t{0}, uint16_t{0}, uint16_t{0x0100}, uint16_t{0}}) bytes::u16be(tkhd_c, v);
  matrix(tkhd_c);
  bytes::u32be(tkhd_c, 0);
  bytes::u32be(tkhd_c, 0);
  const auto tkhd = full_box("tkhd", 3, tkhd_c);

  // The edit list trims the decoded stream to the source: it starts after `delay` and stops before
  // `padding`. 51 frames of 1024 decode to 52224; less a delay of 1024 and a padding of 1200,
  // 50000 remain. Each subtraction is guarded because the values are unsigned and would wrap below
  // 0.
  const uint64_t decoded = count * kAacFrameSamples;
  const uint64_t after_delay = decoded > gapless.delay ? decoded - gapless.delay : 0;
  const uint64_t segment = after_delay > gapless.padding ? after_delay - gapless.padding : 0;
  Bytes elst_c;
  bytes::u32be(elst_c, 1);
  bytes::u32be(elst_c, static_cast<uint32_t>(std::min<uint64_t>(segment, 0xFFFFFFFF)));
  bytes::u32be(elst_c, gapless.delay);
  bytes::u32be(elst_c, 0x00010000);
  const auto edts = box("edts", full_box("elst", 0, elst_c));

  Bytes mdhd_c;
  for (uint32_t v : {0u, 0u, config.sample_rate, duration}) bytes::u32be(mdhd_c, v);
  // The language "und", five bits a letter counted from a = 1: 21, 14 and 4.
  bytes::u16be(mdhd_c, 0x55C4);
  bytes::u16be(mdhd_c, 0);
  const auto mdhd = full_box("mdhd", 0, mdhd_c);
  Bytes hdlr_c;
  bytes::u32be(hdlr_c, 0);
  bytes::text(hdlr_c, "soun");
  hdlr_c.insert(hdlr_c.end(), 12, 0);
  bytes::text(hdlr_c, "SoundHandler");
  hdlr_c.push_back(0);
  const auto hdlr = full_box("hdlr", 0, hdlr_c);
  const auto smhd = full_box("smhd", 0, Bytes(4, 0));
  Bytes dref_c;
  bytes::u32be(dref_c, 1);
  // Flag 1 says that the media is in this same file, so no location follows.
  const auto url = full_box("url ", 1, {});
  dref_c.insert(dref_c.end(), url.begin(), url.end());
  const auto dinf = box("dinf", full_box("dref", 0, dref_c));
  const auto table = stbl(sizes, config, index, chunk_offset);
  const auto minf = box("minf", concat({&smhd, &dinf, &table}));
  const auto mdia = box("mdia", concat({&mdhd, &hdlr, &minf}));
  const auto trak = box("trak", concat({&tkhd, &edts, &mdia}));
  const auto user = udta(gapless, metadata);
  return box("moov", concat({&mvhd, &trak, &user}));
}

}  // namespace

// Lays out the whole file from frames that are already encoded. `index` and `gapless` are taken as
// given and must agree with `config` and the frames.
std::vector<uint8_t> write_m4a(const std::vector<std::vector<uint8_t>>& frames, const AacEncoderConfig& config,
                               uint8_t index, const M4aGapless& gapless, const parser::AudioMetadata* metadata) {
  std::vector<uint32_t> sizes;
  uint64_t payload = 0;
  for (const auto& f : frames) {
    sizes.push_back(static_cast<uint32_t>(f.size()));
    payload += f.size();
  }
  const bool large = needs_large_mdat(payload);
  const auto ftyp = ftyp_box();
  const auto mdat = mdat_header(payload, large);
  // The first frame lies right behind both headers, at 28 + 8 = 36, or at 44 with the 64-bit size.
  const auto moov = moov_box(sizes, config, index, gapless, metadata, static_cast<uint32_t>(ftyp.size() + mdat.size()));
  Bytes out;
  out.reserve(ftyp.size() + mdat.size() + payload + moov.size());
  bytes::append(out, ftyp);
  bytes::append(out, mdat);
  for (const auto& f : frames) bytes::append(out, f);
  bytes::append(out, moov);
  return out;
}

namespace {

// The frames go into "mdat" as they come; "moov", which needs every frame's
// size, follows it at the end, and the size of "mdat" is patched then.
class M4aBlockEncoder final : public BlockEncoder {
 public:
  M4aBlockEncoder(SeekableOutput& out, AacFrameEncoder encoder, AacEncoderConfig config, uint8_t index,
                  parser::AudioMetadata tags, bool large)
      : out_(out),
        encoder_(std::move(encoder)),
        config_(config),
        index_(index),
        tags_(std::move(tags)),
        large_(large) {}
  // Counts the source's frames, encodes, and writes out the AAC frames completed so far. The span
  // should hold whole interleaved frames, since the division drops a remainder.
  tl::expected<void, EncodeError> push(std::span<const float> samples) override {
    if (auto ok = start(); !ok) return ok;
    frames_ += samples.size() / config_.channels;
    if (auto ok = encoder_.push_samples(samples); !ok) return ok;
    return hand_on();
  }
  tl::expected<void, EncodeError> finish() override {
    // A stream that got no samples still needs its "ftyp" and "mdat" header.
    if (auto ok = start(); !ok) return ok;
    if (auto ok = encoder_.flush(); !ok) return tl::unexpected(ok.error());
    if (auto ok = hand_on(); !ok) return ok;
    // The width of the size field was fixed when the header was written, and a wider one would
    // push into the frames, so this can only fail.
    if (!large_ && needs_large_mdat(payload_))
      return tl::unexpected(EncodeError::invalid_parameter("M4A の音声データが 32 bit の大きさを超えました"));
    M4aGapless gapless;
    gapless.total_frames = frames_;
    gapless.delay = encoder_.priming();
    const uint64_t decoded = uint64_t{sizes_.size()} * kAacFrameSamples;
    const uint64_t used = uint64_t{gapless.delay} + frames_;
    // What the decoder puts out beyond the delay and the source. With 50000 source frames, a delay
    // of 1024 and 51 AAC frames: 52224 - 51024 = 1200.
    gapless.padding = decoded > used ? static_cast<uint32_t>(std::min<uint64_t>(decoded - used, 0xFFFFFFFF)) : 0;
    const bool tags = !audio_metadata_is_empty(tags_);
    const auto moov = moov_box(sizes_, config_, index_, gapless, tags ? &tags_ : nullptr, chunk_offset_);
    if (auto ok = encode_io(out_.write(moov)); !ok) return ok;
    // "moov" had to be written first, while the position was still behind the last frame. The new
    // header is as long as the provisional one and so covers it exactly.
    if (auto ok = encode_io(out_.seek(mdat_at_)); !ok) return ok;
    if (auto ok = encode_io(out_.write(mdat_header(payload_, large_))); !ok) return ok;
    return encode_io(out_.seek_to_end());
  }

 private:
  tl::expected<void, EncodeError> start() {
    if (started_) return {};
    started_ = true;
    const auto ftyp = ftyp_box();
    const auto mdat = mdat_header(0, large_);
    // Positions are counted from the start of "ftyp", so `out` must be at its beginning when the
    // first call comes.
    mdat_at_ = ftyp.size();
    chunk_offset_ = static_cast<uint32_t>(ftyp.size() + mdat.size());
    if (auto ok = encode_io(out_.write(ftyp)); !ok) return ok;
    return encode_io(out_.write(mdat));
  }
  // Writes the encoder's finished frames and empties its list, so that none is written twice. Only
  // their sizes are kept, for "stsz".
  tl::expected<void, EncodeError> hand_on() {
    auto& frames = encoder_.frames();
    for (const auto& f : frames) {
      sizes_.push_back(static_cast<uint32_t>(f.size()));
      payload_ += f.size();
      if (auto ok = encode_io(out_.write(f)); !ok) return ok;
    }
    frames.clear();
    return {};
  }

  // Held by reference; the output must outlive this encoder.
  SeekableOutput& out_;
  AacFrameEncoder encoder_;
  AacEncoderConfig config_;
  uint8_t index_;
  parser::AudioMetadata tags_;
  bool large_;
  bool started_ = false;
  // Frames of the source, not AAC frames; those are counted by `sizes_`.
  uint64_t frames_ = 0;
  uint64_t payload_ = 0;
  uint64_t mdat_at_ = 0;
  uint32_t chunk_offset_ = 0;
  std::vector<uint32_t> sizes_;
};

}  // namespace

// Checks the parameters and opens the encoder without touching `out`; the first push or finish
// writes the headers.
tl::expected<std::unique_ptr<BlockEncoder>, EncodeError> open_m4a_block_encoder(SeekableOutput& out,
                                                                                uint32_t sample_rate, uint16_t channels,
                                                                                uint32_t bit_rate,
                                                                                parser::AudioMetadata tags,
                                                                                uint64_t max_frames) {
  if (channels != 1 && channels != 2)
    return tl::unexpected(
        EncodeError::invalid_parameter("M4A は 1-2 チャンネルのみサポート: " + std::to_string(channels)));
  auto index = m4a_sample_rate_index(sample_rate);
  if (!index) return tl::unexpected(index.error());
  const AacEncoderConfig config{sample_rate, aac_bit_rate(bit_rate, sample_rate, channels), channels, false};
  auto enc = AacFrameEncoder::open(config);
  if (!enc) return tl::unexpected(enc.error());
  // The size of "mdat" is settled before its frames are known: 64 bits only when
  // frames of the largest size an AAC-LC frame can have might not fit in 32.
  const uint64_t most_frames = (max_frames + enc->priming()) / kAacFrameSamples + 2;
  // Too low a `max_frames` can make finish fail, while a 64-bit size that was not needed costs 8
  // bytes. The 2 added above makes up for the partial frame the division drops, with one to spare.
  const bool large = needs_large_mdat(most_frames * kAacMaxFrameBytesPerChannel * channels);
  return std::unique_ptr<BlockEncoder>(
      std::make_unique<M4aBlockEncoder>(out, std::move(*enc), config, *index, std::move(tags), large));
}

tl::expected<std::vector<uint8_t>, EncodeError> encode_m4a(std::span<const float> samples, uint32_t sample_rate,
                                                           uint16_t channels, uint32_t bit_rate,
                                                           const parser::AudioMetadata& metadata) {
  // Declared before the encoder, which refers to it, and so destroyed after it. The bytes are
  // complete only once finish has patched the header.
  MemoryOutput out;
  auto enc = open_m4a_block_encoder(out, sample_rate, channels, bit_rate, metadata, samples.size() / channels);
  if (!enc) return tl::unexpected(enc.error());
  if (auto ok = (*enc)->push(samples); !ok) return tl::unexpected(ok.error());
  if (auto ok = (*enc)->finish(); !ok) return tl::unexpected(ok.error());
  return out.take();
}

}  // namespace audio_core::encoder
