/*
 * Translates analysis results between in-memory records and the bytes, JSON texts and words kept
 * in cache columns. The waveform encoder and decoder must stay mirror images: what goes out
 * through put_u32 and put_f32 comes back through ByteCursor in the same order. The anomaly and
 * silence writers pair with readers in the same way, and a text that does not parse gives an empty
 * result instead of an error. A row read back ends in to_analysis_result, which builds the JSON
 * records of the reply. No state is kept between calls.
 */
#include "database/types.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "support/json_codec.h"

namespace tarn2::database {

namespace {

// The flag shares its word with the channel count, so the count must be masked before use:
// 0x80000002 means a wide block with 2 channels.
constexpr uint32_t kWideCountsFlag = 0x8000'0000u;
constexpr uint64_t kU32Max = std::numeric_limits<uint32_t>::max();

// Shifting out the low byte first fixes the byte order whatever the machine's own is: 0x01020304
// is stored as 04 03 02 01.
void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// The bit pattern is stored rather than a rounded number, so infinities and negative zero come
// back exactly.
void put_f32(std::vector<uint8_t>& out, float v) { put_u32(out, std::bit_cast<uint32_t>(v)); }

// Reads little-endian words from a byte span, never past its end.
class ByteCursor {
 public:
  // Holds only a view, so the bytes must outlive the cursor.
  explicit ByteCursor(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  // pos_ moves only after a length check, so it never passes the size and this subtraction cannot
  // wrap.
  uint64_t remaining() const { return bytes_.size() - pos_; }

  // A short read gives none and leaves the position where it was; with 3 bytes left, nothing is
  // consumed.
  std::optional<uint32_t> u32() {
    if (remaining() < 4) return std::nullopt;
    const uint8_t* p = bytes_.data() + pos_;
    pos_ += 4;
    // Each byte is widened to unsigned before its shift; a plain uint8_t would be promoted to
    // signed int, and a top byte of 0x80 or more would reach the sign bit.
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
  }

  // `count` floats, after checking that their bytes are there.
  bool f32s(uint64_t count, std::vector<float>& out) {
    // Dividing what remains, instead of multiplying count by 4, cannot overflow: 10 bytes left
    // allow 2 floats. The test comes before resize so that a damaged count cannot cause a huge
    // allocation.
    if (count > remaining() / 4) return false;
    out.resize(static_cast<size_t>(count));
    // The check above covers all count words, so u32 cannot give none here.
    for (auto& v : out) v = std::bit_cast<float>(*u32());
    return true;
  }

 private:
  std::span<const uint8_t> bytes_;
  uint64_t pos_ = 0;
};

}  // namespace

std::vector<uint8_t> encode_waveform_peaks(const analysis::WaveformPeaks& peaks) {
  // One large count is enough to make the block wide, and then both high words are written, even
  // if one is zero.
  const bool wide = peaks.total_samples > kU32Max || peaks.samples_per_peak > kU32Max;
  // Three header words take 12 bytes, five take 20. Two channels of 100 peaks in the narrow form
  // need 12 + 2 * (4 + 800) = 1620 bytes.
  uint64_t size = wide ? 20 : 12;
  for (const auto& ch : peaks.channels) size += 4 + 8 * uint64_t{ch.min.size()};
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(size));
  const auto channels = static_cast<uint32_t>(peaks.channels.size());
  put_u32(out, wide ? (channels | kWideCountsFlag) : channels);
  // The cast keeps the low 32 bits: a total of 2^32 + 5 stores 5 here and 1 in the high word
  // below.
  put_u32(out, static_cast<uint32_t>(peaks.total_samples));
  put_u32(out, static_cast<uint32_t>(peaks.samples_per_peak));
  if (wide) {
    put_u32(out, static_cast<uint32_t>(peaks.total_samples >> 32));
    put_u32(out, static_cast<uint32_t>(peaks.samples_per_peak >> 32));
  }
  for (const auto& ch : peaks.channels) {
    // The two lists are always filled together; the minima's length is the count.
    const size_t n = ch.min.size();
    put_u32(out, static_cast<uint32_t>(n));
    for (size_t i = 0; i < n; ++i) put_f32(out, ch.min[i]);
    // A missing maximum is written as 0 so that the block still holds 2N floats; otherwise the
    // decoder would take the next channel's count from the wrong place. Maxima beyond N are
    // dropped.
    for (size_t i = 0; i < n; ++i) put_f32(out, i < ch.max.size() ? ch.max[i] : 0.0f);
  }
  return out;
}

// The result is all or nothing: a last channel that is cut short discards the channels already
// read.
std::optional<analysis::WaveformPeaks> decode_waveform_peaks(std::span<const uint8_t> bytes) {
  ByteCursor in(bytes);
  auto first = in.u32();
  auto total_low = in.u32();
  auto per_peak_low = in.u32();
  if (!first || !total_low || !per_peak_low) return std::nullopt;
  const bool wide = (*first & kWideCountsFlag) != 0;
  const uint64_t channels = *first & ~kWideCountsFlag;
  analysis::WaveformPeaks peaks;
  peaks.total_samples = *total_low;
  peaks.samples_per_peak = *per_peak_low;
  if (wide) {
    auto total_high = in.u32();
    auto per_peak_high = in.u32();
    if (!total_high || !per_peak_high) return std::nullopt;
    // The high word is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    peaks.total_samples |= uint64_t{*total_high} << 32;
    peaks.samples_per_peak |= uint64_t{*per_peak_high} << 32;
  }
  // Every channel block takes at least its 4-byte count.
  if (channels > in.remaining() / 4) return std::nullopt;
  peaks.channels.resize(static_cast<size_t>(channels));
  for (auto& ch : peaks.channels) {
    auto n = in.u32();
    if (!n) return std::nullopt;
    // Tests both lists together before either is allocated. N is widened first because doubling a
    // 32-bit N of 2^31 or more would wrap to a small number and pass. N = 3 needs 6 words, or 24
    // bytes.
    if (uint64_t{*n} * 2 > in.remaining() / 4) return std::nullopt;
    if (!in.f32s(*n, ch.min) || !in.f32s(*n, ch.max)) return std::nullopt;
  }
  return peaks;
}

// Matching is exact and case-sensitive, so "Distortion" falls through to Clip.
analysis::AnomalyKind anomaly_kind_from_word(std::string_view word) {
  if (word == "distortion") return analysis::AnomalyKind::Distortion;
  if (word == "nonZeroCross" || word == "zeroCross" || word == "abruptEnd") return analysis::AnomalyKind::NonZeroCross;
  if (word == "channelMismatch") return analysis::AnomalyKind::ChannelMismatch;
  return analysis::AnomalyKind::Clip;
}

// An event's kind comes from its own word, not from the list that holds it: one stored as "clip"
// among the distortion events stays in that list with kind Clip.
std::optional<analysis::AnomalyInfo> read_stored_anomaly_info(std::string_view text) {
  auto json = analysis::read_anomaly_info_json(text);
  if (!json) return std::nullopt;
  auto events = [](const std::vector<analysis::AnomalyEventJson>& list) {
    std::vector<analysis::AnomalyEvent> out;
    out.reserve(list.size());
    for (const auto& e : list)
      out.push_back(
          analysis::AnomalyEvent{e.start_sample, e.end_sample, e.channel, anomaly_kind_from_word(e.anomaly_type)});
    return out;
  };
  analysis::AnomalyInfo info;
  info.clip_events = events(json->clip_events);
  info.distortion_events = events(json->distortion_events);
  info.has_non_zero_cross_start = json->has_non_zero_cross_start;
  info.start_value = json->non_zero_cross_start_value;
  info.has_non_zero_cross_end = json->has_non_zero_cross_end;
  info.end_value = json->non_zero_cross_end_value;
  info.has_channel_mismatch = json->has_channel_mismatch;
  return info;
}

std::optional<analysis::SilenceInfo> read_stored_silence_info(std::string_view text) {
  auto json = analysis::read_silence_info_json(text);
  if (!json) return std::nullopt;
  // Filled by position, so this order must follow the declaration of SilenceInfo.
  return analysis::SilenceInfo{json->start_silence_samples, json->end_silence_samples, json->start_silence_ms,
                               json->end_silence_ms};
}

// A caller cannot tell an unreadable text from a file without chunks, as both give an empty list.
std::vector<parser::ChunkInfo> read_stored_chunks(std::string_view text) {
  auto chunks = support::read_from_text<std::vector<parser::ChunkInfo>>(text);
  if (!chunks) return {};
  return std::move(*chunks);
}

// Compares with the parser's own words instead of a second table. A new kind must also be added to
// this list, or its rows read as none.
std::optional<parser::AudioFileKind> file_kind_from_word(std::string_view word) {
  using parser::AudioFileKind;
  for (auto kind : {AudioFileKind::Wav, AudioFileKind::Aiff, AudioFileKind::Flac, AudioFileKind::Mp3,
                    AudioFileKind::Aac, AudioFileKind::Ogg}) {
    if (parser::file_kind_text(kind) == word) return kind;
  }
  return std::nullopt;
}

// Works like file_kind_from_word: an encoding left out of the list is not recognised, even when
// encoding_text has a word for it.
std::optional<AudioEncoding> encoding_from_word(std::string_view word) {
  for (auto e : {AudioEncoding::Pcm, AudioEncoding::Float, AudioEncoding::Flac, AudioEncoding::Mp3, AudioEncoding::Aac,
                 AudioEncoding::Vorbis, AudioEncoding::Opus}) {
    if (audio_core::decoder::encoding_text(e) == word) return e;
  }
  return std::nullopt;
}

analysis::AudioAnalysisResult to_analysis_result(const CachedAnalysis& cached) {
  // Turns infinities and NaN into an absent level. Each level is judged alone, so an integrated
  // value of minus infinity still leaves a finite sample peak in the reply.
  auto finite = [](double v) -> std::optional<double> {
    if (!std::isfinite(v)) return std::nullopt;
    return v;
  };
  analysis::AudioAnalysisResult r;
  if (cached.loudness) {
    r.integrated_lufs = finite(cached.loudness->integrated_lufs);
    r.true_peak_dbtp = finite(cached.loudness->true_peak_dbtp);
    r.sample_peak_db = finite(cached.loudness->sample_peak_db);
  }
  r.waveform = cached.waveform;
  if (cached.silence_info) r.silence_info = analysis::silence_info_json(*cached.silence_info);
  if (cached.anomaly_info) r.anomaly_info = analysis::anomaly_info_json(*cached.anomaly_info);
  return r;
}

analysis::AudioAnalysisResult to_analysis_result(CachedAnalysis&& cached) {
  std::optional<analysis::WaveformPeaks> waveform = std::move(cached.waveform);
  // A moved-from optional still counts as holding a value. Without this reset, the call below
  // would copy the emptied waveform.
  cached.waveform.reset();
  // The name cached is an lvalue here, so this picks the copying overload and does not call
  // itself.
  analysis::AudioAnalysisResult r = to_analysis_result(cached);
  r.waveform = std::move(waveform);
  return r;
}

StoredHeader stored_header(const parser::AudioHeader& header) {
  StoredHeader h;
  h.file_kind = audio_core::file_kind_of(header.file_type);
  h.encoding = header.encoding;
  h.sample_rate = header.sample_rate;
  h.bit_depth = header.bit_depth;
  h.channels = header.channels;
  h.duration = header.duration;
  h.total_samples = header.total_samples;
  h.data_start_offset = header.data_offset;
  h.loop_start_sample = header.loop_start_sample;
  h.loop_end_sample = header.loop_end_sample;
  h.channel_mask = header.channel_mask;
  h.bit_rate = header.bit_rate;
  // A header with metadata but none of the seven texts still gets a metadata record, with those
  // texts unset; only a header without metadata leaves it absent.
  if (header.metadata) {
    // The list shows these seven; the rest stays in the file.
    const auto& m = *header.metadata;
    parser::AudioMetadata reduced;
    reduced.title = m.title;
    reduced.artist = m.artist;
    reduced.copyright = m.copyright;
    reduced.comment = m.comment;
    reduced.creation_date = m.creation_date;
    reduced.genre = m.genre;
    reduced.software = m.software;
    h.metadata = std::move(reduced);
  }
  return h;
}

// Reverse of read_stored_anomaly_info. It converts each list by itself instead of using
// anomaly_info_json as the reply does, because that names events by their list and the stored kind
// would be lost.
std::string write_stored_anomaly_info(const analysis::AnomalyInfo& info) {
  analysis::AnomalyInfoJson json;
  json.clip_events = analysis::anomaly_events_to_json(info.clip_events);
  json.distortion_events = analysis::anomaly_events_to_json(info.distortion_events);
  json.has_non_zero_cross_start = info.has_non_zero_cross_start;
  json.non_zero_cross_start_value = info.start_value;
  json.has_non_zero_cross_end = info.has_non_zero_cross_end;
  json.non_zero_cross_end_value = info.end_value;
  json.has_channel_mismatch = info.has_channel_mismatch;
  return support::write_compact(json);
}

// Goes through the same JSON record as the reply, so the stored text and the reply share their
// silence fields.
std::string write_stored_silence_info(const analysis::SilenceInfo& info) {
  return support::write_compact(analysis::silence_info_json(info));
}

}  // namespace tarn2::database
