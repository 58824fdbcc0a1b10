/*
 * Decodes a complete audio file held in memory into one vector of float samples. The leading bytes
 * choose the path: RIFF and FORM files are walked chunk by chunk to find the sample layout and the
 * span of sound data, which a shared PCM converter then turns into floats; other recognised
 * formats go through the FFmpeg demuxer and decoder, with encoder delay and padding trimmed. The
 * trim plan and the stop flag matter only to the compressed path. Errors are returned as values,
 * and running out of memory is turned into one of them at the entry point.
 */
#include "decoder/compressed/whole_file.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <string>

#include "decoder/pcm_reader.h"
#include "ffmpeg/audio_decoder.h"
#include "ffmpeg/demuxer.h"
#include "ffmpeg/log_hook.h"
#include "parser/chunk_walker.h"
#include "parser/compressed/byte_window.h"
#include "parser/compressed/prober.h"
#include "parser/compressed/trim_plan.h"
#include "parser/sniff.h"
#include "text/legacy_text.h"

namespace audio_core::decoder {
namespace {

namespace pc = parser::compressed;
using parser::AudioParseError;
using Unexpected = tl::unexpected<AudioParseError>;

constexpr std::string_view kLogTarget = "audio_core::decoder::compressed";

std::string hex4(uint32_t v) {
  char buf[16];
  // Pads to four digits, so a tag of 0x55 appears as 0055.
  std::snprintf(buf, sizeof buf, "%04X", v);
  return buf;
}

// Compressed audio rarely decodes to more than this many samples per byte; a
// longer stream still grows the output as it goes.
constexpr uint64_t kSamplesPerByteHint = 16;

// Products of declared frame counts and channels can exceed 64 bits. Stopping at the maximum keeps
// them meaning "very many", where a wrapped value could become a tiny limit.
uint64_t saturating_mul(uint64_t a, uint64_t b) {
  uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}

// The caller must have checked that at + 1 lies inside `b`. The low byte comes first: 44 AC in hex
// reads as 0xAC44, or 44,100.
uint16_t le16(pc::Bytes b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

tl::expected<DecodedAudio, AudioParseError> to_decoded(tl::expected<std::vector<float>, AudioParseError> samples) {
  if (!samples) return Unexpected(samples.error());
  return DecodedAudio{std::move(*samples)};
}

// The chunks are only noted during the walk and decoded after it, so "fmt " and "data" may come in
// either order. If one is repeated, the last one counts.
tl::expected<DecodedAudio, AudioParseError> decode_wav(pc::Bytes b) {
  if (b.size() < 20) return Unexpected(AudioParseError::missing_chunk("fmt "));
  std::optional<std::pair<uint16_t, AudioEncoding>> format;
  std::optional<std::pair<uint64_t, uint64_t>> data;
  for (const parser::MemoryChunk& m : parser::memory_chunks(b, parser::ChunkByteOrder::Little)) {
    const uint64_t size = m.chunk.size;
    if (m.chunk.is("fmt ")) {
      const pc::Bytes body = m.body;
      // Both the declared size and the bytes present must reach 16, because either can be short of
      // the other in a cut or malformed file, and the fields up to offset 15 are read below.
      if (body.size() < 16 || size < 16) return Unexpected(AudioParseError::corrupted("fmtチャンクが小さすぎます"));
      uint16_t tag = le16(body, 0);
      if (tag == 0xFFFE) {
        if (body.size() < 40 || size < 40) return Unexpected(AudioParseError::corrupted("EXTENSIBLE情報がありません"));
        // In the extensible layout the outer tag says nothing about the samples; the real one is
        // the first two bytes of the SubFormat GUID at offset 24. Tag 1 is integer PCM and 3 is
        // floating point, as in the plain layout.
        tag = le16(body, 24);
        if (tag != 1 && tag != 3)
          return Unexpected(AudioParseError::unsupported_format("SubFormat 0x" + hex4(tag) + " は未対応です"));
      } else if (tag != 1 && tag != 3) {
        return Unexpected(AudioParseError::unsupported_format("AudioFormat 0x" + hex4(tag) + " は未対応です"));
      }
      // Offset 14 holds the bits per sample. The width goes on to the PCM converter without being
      // judged here.
      format.emplace(le16(body, 14), tag == 3 ? AudioEncoding::Float : AudioEncoding::Pcm);
    } else if (m.chunk.is("data")) {
      data.emplace(m.chunk.body_offset(), size);
    }
  }
  if (!format) return Unexpected(AudioParseError::missing_chunk("fmt "));
  if (!data || data->second == 0) return Unexpected(AudioParseError::missing_chunk("data"));
  const uint64_t start = std::min<uint64_t>(data->first, b.size());
  // A data chunk may declare more than the file holds, so the span stops at the last byte. A body
  // at offset 44 that declares 1,000 bytes in a file of 544 yields 500 bytes.
  const uint64_t end = std::min<uint64_t>(b.size(), data->first + data->second);
  return to_decoded(pcm_bytes_to_f32(b.subspan(static_cast<size_t>(start), static_cast<size_t>(end - start)),
                                     format->first, format->second, false));
}

tl::expected<DecodedAudio, AudioParseError> decode_aiff(pc::Bytes b) {
  const bool aifc = pc::has_text(b, 8, "AIFC");
  // A COMM body has 18 bytes of fixed fields: channels (2), frames (4), sample width (2) and an
  // 80-bit rate (10). AIFC adds the four-byte compression type that is read at offset 18 below.
  const uint64_t comm_min = aifc ? 22 : 18;
  std::optional<std::pair<uint16_t, AudioEncoding>> format;
  bool little = false;
  std::optional<std::pair<uint64_t, uint64_t>> sound;
  for (const parser::MemoryChunk& m : parser::memory_chunks(b, parser::ChunkByteOrder::Big)) {
    const uint64_t size = m.chunk.size;
    const pc::Bytes body = m.body;
    if (m.chunk.is("COMM")) {
      if (size < comm_min || body.size() < comm_min)
        return Unexpected(AudioParseError::corrupted("COMMチャンクが小さすぎます"));
      AudioEncoding encoding = AudioEncoding::Pcm;
      // Cleared for each COMM chunk, so that the byte order of an earlier one cannot leak into a
      // later one that replaces its format.
      little = false;
      if (aifc) {
        const std::string_view type = pc::as_text(body.subspan(18, 4));
        // The fl32 and fl64 types are floating point and sowt is little-endian integer; the
        // remaining accepted types are big-endian integer, which the defaults already describe.
        if (type == "fl32" || type == "FL32" || type == "fl64" || type == "FL64") encoding = AudioEncoding::Float;
        else if (type == "sowt") little = true;
        else if (!(type == "in16" || type == "in24" || type == "in32" || type == "NONE" || type == "none" ||
                   type == "twos"))
          return Unexpected(AudioParseError::unsupported_format(
              "AIFC圧縮形式 '" + text::utf8_lossy(body.subspan(18, 4)) + "' は未対応です"));
      }
      format.emplace(pc::be16(body, 6), encoding);
    } else if (m.chunk.is("SSND") && size >= 8 && body.size() >= 8) {
      const uint64_t offset = pc::be32(body, 0);
      // The 16 covers the 8-byte chunk header and the two 32-bit fields ahead of the sound, offset
      // and block size. A chunk at 54 with offset 0 starts its samples at 70, and a declared size
      // of 1,008 leaves 1,000 bytes of them.
      const uint64_t start = m.chunk.offset + 16 + offset;
      // The comparison comes before the subtraction because an offset larger than the chunk would
      // wrap the unsigned length; such a chunk counts as empty instead.
      const uint64_t length = size - 8 > offset ? size - 8 - offset : 0;
      // A start beyond the file is not recorded, so without another usable SSND chunk the file is
      // reported as lacking one. This also keeps the subspan below within bounds.
      if (start <= b.size()) sound.emplace(start, length);
    }
  }
  if (!format) return Unexpected(AudioParseError::missing_chunk("COMM"));
  if (!sound || sound->second == 0) return Unexpected(AudioParseError::missing_chunk("SSND"));
  const uint64_t end = std::min<uint64_t>(b.size(), sound->first + sound->second);
  // 8-bit data is signed in AIFF whatever the byte order says.
  const bool big_endian = !(little && format->first > 8);
  return to_decoded(
      pcm_bytes_to_f32(b.subspan(static_cast<size_t>(sound->first), static_cast<size_t>(end - sound->first)),
                       format->first, format->second, big_endian));
}

// The trimming channel count: the AudioSpecificConfig's channel field when it
// holds one, else the track's channels, else 2.
uint32_t trimming_channels(const ffmpeg::TrackInfo& track) {
  const auto& config = track.codec_config;
  if (track.codec_id == AV_CODEC_ID_AAC && config.size() >= 2) {
    // The config packs 5 bits of object type, 4 of rate index and then 4 of channel configuration,
    // which puts the last in bits 6 to 3 of the second byte. For the bytes 12 10 in hex, 0x10 >> 3
    // gives 2, stereo.
    const uint32_t field = (config[1] >> 3) & 0x0F;
    if (field >= 1 && field <= 8) return field;
  }
  return track.channel_count.value_or(2);
}

void log_trim(pc::GaplessFamily family, const pc::TrimPlan& plan, uint32_t channels, uint64_t decoded, uint64_t kept) {
  // The skip is limited to what was decoded, and the kept count to what remains, so neither
  // unsigned subtraction can wrap. With 10,000 samples decoded, 2,210 skipped and 7,000 kept,
  // trim_end is 790.
  const uint64_t skip = std::min(decoded, plan.skip * channels);
  const uint64_t trim_end = decoded - skip - std::min(kept, decoded - skip);
  auto n = [](uint64_t v) { return std::to_string(v); };
  // An MP3 plan skips only when the encoder tag's figures were trusted, and then carries them.
  if (family == pc::GaplessFamily::Mp3 && plan.skip > 0) {
    audio_core::log_event(audio_core::LogLevel::Debug, kLogTarget,
                          "[MP3 Gapless] enc_delay=" + n(plan.encoder_delay) +
                              ", dec_delay=" + n(pc::kMp3DecoderDelay) + ", total_delay=" + n(plan.skip) +
                              ", padding=" + n(plan.padding) + ", channels=" + n(channels) + ", skip=" + n(skip) +
                              ", trim_end=" + n(trim_end) + ", total=" + n(decoded));
  } else if (family == pc::GaplessFamily::Aac) {
    audio_core::log_event(audio_core::LogLevel::Debug, kLogTarget,
                          "[AAC Gapless] delay=" + n(plan.encoder_delay) + " frames, padding=" + n(plan.padding) +
                              " frames, channels=" + n(channels) + ", skip=" + n(skip) +
                              " samples, trim=" + n(trim_end) + " samples, total=" + n(decoded));
  }
}

std::string_view extension_of(pc::StreamFormat stream) {
  switch (stream) {
    case pc::StreamFormat::Flac: return "flac";
    case pc::StreamFormat::Mp3: return "mp3";
    case pc::StreamFormat::Adts: return "aac";
    case pc::StreamFormat::Mp4: return "m4a";
    case pc::StreamFormat::Ogg: return "ogg";
  }
  return {};
}

// Runs the whole decode in one loop: take frames until the decoder wants input, send one packet,
// and repeat, with a null packet at the end to flush it. Skipping, the cap and the log all count
// interleaved samples at the same channel count, so that count is fixed before decoding starts.
tl::expected<DecodedAudio, AudioParseError> decode_compressed(pc::Bytes b, const std::optional<pc::TrimPlan>& trim,
                                                              const std::atomic<bool>* stop) {
  const parser::Signature signature = parser::sniff(b);
  // This check applies even when the caller supplies a plan, so a plan cannot push unrecognised
  // bytes into the demuxer.
  if (!parser::is_compressed(signature))
    return Unexpected(AudioParseError::unsupported_format("未対応のフォーマットです"));
  // A header's plan already names the stream; bytes without one are sniffed here.
  const std::optional<pc::StreamFormat> stream = trim ? trim->stream : pc::detect_stream_format(b);
  if (!stream) return Unexpected(AudioParseError::unsupported_format("Unknown compressed format"));
  auto demuxer = ffmpeg::Demuxer::open_memory(b, {extension_of(*stream), pc::demuxer_for(stream)});
  if (!demuxer) {
    if (demuxer.error().kind == ffmpeg::OpenError::Kind::OggOpus)
      return Unexpected(AudioParseError::unsupported_format(demuxer.error().text));
    return Unexpected(AudioParseError::unsupported_format("FFmpeg probe error: " + demuxer.error().text));
  }
  const auto track = demuxer->first_known_track();
  if (!track) return Unexpected(AudioParseError::missing_chunk("audio track"));
  auto decoder = ffmpeg::AudioDecoder::create(demuxer->codec_parameters(track->index));
  if (!decoder) return Unexpected(AudioParseError::unsupported_format("decoder error: " + decoder.error()));
  const uint32_t channels = trimming_channels(*track);

  const pc::GaplessFamily family = pc::gapless_family(track->codec_id);
  pc::MemoryWindow window(b);
  // A supplied plan is taken as it is; otherwise the gapless data is read from the same bytes, for
  // the family of the codec actually found in the track.
  const pc::TrimPlan plan = trim ? *trim : pc::read_stream_trim(family, window, window);
  DecodedAudio out;
  // The declared frame count is only a hint for the reservation: a few bytes
  // can declare any count, so it is capped by what the bytes can plausibly hold.
  const uint64_t cap = plan.frames ? saturating_mul(*plan.frames, channels) : UINT64_MAX;
  // A file of 1,000 bytes that declares a million stereo frames reserves 16,000 samples here, not
  // 2,000,000.
  if (plan.frames)
    out.samples.reserve(static_cast<size_t>(std::min(cap, saturating_mul(b.size(), kSamplesPerByteHint))));
  std::vector<float> converted;
  uint64_t to_skip = saturating_mul(plan.skip, channels);
  uint64_t decoded_samples = 0;
  auto packet = ffmpeg::make_packet();
  bool draining = false;
  for (;;) {
    const ffmpeg::DecodeStep step = decoder->receive();
    if (step.kind == ffmpeg::DecodeStep::Kind::Frame) {
      if (!ffmpeg::frame_to_interleaved(decoder->frame(), channels, converted))
        return Unexpected(AudioParseError::corrupted("decode error: unknown sample format"));
      decoded_samples += converted.size();
      // One frame may be dropped whole, in part or not at all; to_skip carries what is left of the
      // delay over to the next frame.
      size_t from = static_cast<size_t>(std::min<uint64_t>(to_skip, converted.size()));
      to_skip -= from;
      // With a cap of 10,000 and 9,500 samples stored, a frame of 2,048 adds only 500. A full
      // output does not stop the loop: later frames are still decoded and add nothing, so
      // decoded_samples covers the whole stream for the log.
      const uint64_t room = cap - std::min<uint64_t>(cap, out.samples.size());
      const size_t take = static_cast<size_t>(std::min<uint64_t>(room, converted.size() - from));
      out.samples.insert(out.samples.end(), converted.begin() + static_cast<long>(from),
                         converted.begin() + static_cast<long>(from + take));
      continue;
    }
    // A damaged frame costs a warning and its own samples; the decoder is simply asked again.
    if (step.kind == ffmpeg::DecodeStep::Kind::Damaged) {
      audio_core::log_event(audio_core::LogLevel::Warn, kLogTarget, "decode error: " + step.error);
      continue;
    }
    if (step.kind == ffmpeg::DecodeStep::Kind::Failed)
      return Unexpected(AudioParseError::corrupted("decode error: " + step.error));
    if (step.kind == ffmpeg::DecodeStep::Kind::Drained || draining) break;
    // The flag is polled once for each packet about to be read, so a cancelled decode ends soon
    // without finishing the file. Relaxed order is enough because no other data is passed through
    // the flag. Samples gathered so far are discarded with the error.
    if (stop != nullptr && stop->load(std::memory_order_relaxed))
      return Unexpected(AudioParseError::corrupted("中断されました"));
    const ffmpeg::PacketRead read = demuxer->read_packet(packet.get());
    if (read.kind != ffmpeg::PacketRead::Kind::Packet) {
      if (read.kind == ffmpeg::PacketRead::Kind::Failed)
        audio_core::log_event(audio_core::LogLevel::Warn, kLogTarget, "packet read error: " + read.error);
      // A read failure is logged but then treated as the end of the stream, so the audio decoded
      // before it is still returned.
      draining = true;
      decoder->send(nullptr);
      continue;
    }
    if (packet->stream_index != track->index) continue;
    // Damage reported on sending is only logged, as on receiving, while Failed gives up the file
    // and drops the samples already decoded.
    const ffmpeg::DecodeStep sent = decoder->send(packet.get());
    if (sent.kind == ffmpeg::DecodeStep::Kind::Damaged)
      audio_core::log_event(audio_core::LogLevel::Warn, kLogTarget, "decode error: " + sent.error);
    else if (sent.kind == ffmpeg::DecodeStep::Kind::Failed)
      return Unexpected(AudioParseError::corrupted("decode error: " + sent.error));
  }
  // This also covers a stream so short that the delay swallowed all of it, so success implies at
  // least one sample.
  if (out.samples.empty()) return Unexpected(AudioParseError::corrupted("No samples decoded"));
  log_trim(family, plan, channels, decoded_samples, out.samples.size());
  return out;
}

}  // namespace

tl::expected<DecodedAudio, AudioParseError> decode_whole_file(std::span<const uint8_t> bytes,
                                                              const std::atomic<bool>* stop) {
  return decode_whole_file(bytes, std::nullopt, stop);
}

tl::expected<DecodedAudio, AudioParseError> decode_whole_file(std::span<const uint8_t> bytes,
                                                              const std::optional<parser::compressed::TrimPlan>& trim,
                                                              const std::atomic<bool>* stop) {
  // Twelve bytes are the least that hold a RIFF or FORM header: a four-byte id, a four-byte size
  // and the form type at offset 8, which decode_aiff reads.
  if (bytes.size() <= 11) return Unexpected(AudioParseError::file_too_small());
  // Samples are held in memory whole, so a long file can exhaust it: that is
  // this file's failure, never the end of the process.
  try {
    const parser::Signature signature = parser::sniff(bytes);
    if (signature == parser::Signature::Form) return decode_aiff(bytes);
    if (signature == parser::Signature::Riff) return decode_wav(bytes);
    return decode_compressed(bytes, trim, stop);
  } catch (const std::bad_alloc&) {
    return Unexpected(AudioParseError::corrupted("メモリを確保できません"));
  } catch (const std::length_error&) {
    // A vector throws length_error, not bad_alloc, when asked for more elements than it could ever
    // hold; to the caller both mean that the samples do not fit in memory.
    return Unexpected(AudioParseError::corrupted("メモリを確保できません"));
  }
}

}  // namespace audio_core::decoder
