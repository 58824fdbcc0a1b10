/*
 * Opens a compressed file for streaming and hands out its decoded samples in blocks of the
 * caller's size. Opening settles the trim plan first, because the plan's stream format picks the
 * demuxer, then chooses a track and builds its decoder. From then on read_frames empties a buffer
 * of pending samples and calls decode_more when it runs dry, which carries packets from demuxer to
 * decoder and decoded frames into that buffer. The delay is dropped as frames enter the buffer,
 * and the end is cut as samples leave it.
 */
#include "decoder/compressed/compressed_reader.h"

#include <algorithm>
#include <cstring>

#include "ffmpeg/log_hook.h"
#include "parser/byte_source.h"
#include "parser/compressed/byte_window.h"
#include "parser/compressed/prober.h"
#include "parser/compressed/trim_plan.h"

namespace audio_core::decoder {
namespace {

namespace pc = parser::compressed;
using Unexpected = tl::unexpected<CompressedReaderError>;

constexpr std::string_view kLogTarget = "audio_core::decoder::compressed_reader";

std::string_view hint_of(AudioFileType file_type) {
  switch (file_type) {
    case AudioFileType::Mp3: return "mp3";
    case AudioFileType::Aac:
    case AudioFileType::M4a: return "m4a";
    case AudioFileType::Ogg: return "ogg";
    case AudioFileType::Flac: return "flac";
    default: return "";
  }
}

// The trim of a header that does not carry one (a header made by hand or
// rebuilt from its JSON form): the prober's own computation over the file.
tl::expected<pc::TrimPlan, CompressedReaderError> read_trim(const std::string& path, pc::GaplessFamily family) {
  auto fd = parser::open_read_only(path);
  if (!fd) {
    // For AAC a file that cannot be opened costs only the gapless figures at this point, so a plan
    // made without them is returned; the other families fail here with the I/O error.
    if (family == pc::GaplessFamily::Aac) {
      audio_core::log_event(audio_core::LogLevel::Warn, kLogTarget,
                            "AAC/M4A ギャップレス情報の読み込みに失敗: " + fd.error().to_string());
      return pc::plan_trim(family, std::nullopt, std::nullopt);  // the probe's own open reports the failure
    }
    return Unexpected(CompressedReaderError::io_error(fd.error()));
  }
  auto status = parser::file_status(fd->get());
  if (!status) {
    if (family == pc::GaplessFamily::Aac)
      audio_core::log_event(audio_core::LogLevel::Warn, kLogTarget,
                            "AAC/M4A ギャップレス情報の読み込みに失敗: " + status.error().to_string());
    // A failed status query stops no family: each goes on with a plan made from no gapless data,
    // and AAC also logs a warning.
    return pc::plan_trim(family, std::nullopt, std::nullopt);
  }
  pc::FileWindow window(fd->get(), status->size);
  const pc::TrimPlan plan = pc::read_stream_trim(family, window, window);
  // The window records read errors instead of returning them, so it is asked after the plan is
  // made. The plan is used even then, and the failure shows only as a warning for MP3 and AAC.
  if (window.failed()) {
    if (family == pc::GaplessFamily::Mp3)
      audio_core::log_event(audio_core::LogLevel::Warn, kLogTarget, "MP3 ギャップレス情報の読み込みに失敗: read error");
    if (family == pc::GaplessFamily::Aac)
      audio_core::log_event(audio_core::LogLevel::Warn, kLogTarget,
                            "AAC/M4A ギャップレス情報の読み込みに失敗: read error");
  }
  return plan;
}

}  // namespace

tl::expected<CompressedReader, CompressedReaderError> CompressedReader::open(const std::string& path,
                                                                             const parser::AudioHeader& header) {
  tl::expected<pc::TrimPlan, CompressedReaderError> trim = header.trim
                                                               ? *header.trim
                                                               : read_trim(path, pc::gapless_family(header.file_type));
  if (!trim) return Unexpected(trim.error());

  // The hint and the demuxer choice come from different sources, the header's file type and the
  // plan's stream. AAC in ADTS gets the "m4a" hint like MP4 does, so the plan's stream is what
  // tells them apart.
  auto demuxer = ffmpeg::Demuxer::open_file(path, {hint_of(header.file_type), pc::demuxer_for(trim->stream)});
  if (!demuxer) {
    const ffmpeg::OpenError& e = demuxer.error();
    if (e.kind == ffmpeg::OpenError::Kind::Io) return Unexpected(CompressedReaderError::io_error(e.io));
    if (e.kind == ffmpeg::OpenError::Kind::OggOpus)
      return Unexpected(CompressedReaderError::unsupported_format(e.text));
    return Unexpected(CompressedReaderError::unsupported_format("probe error: " + e.text));
  }
  const auto track = demuxer->first_known_track();
  if (!track) return Unexpected(CompressedReaderError::unsupported_format("no audio track"));
  auto decoder = ffmpeg::AudioDecoder::create(demuxer->codec_parameters(track->index));
  if (!decoder) return Unexpected(CompressedReaderError::unsupported_format("decoder error: " + decoder.error()));

  CompressedReader r(std::move(*demuxer), std::move(*decoder));
  r.packet_ = ffmpeg::make_packet();
  r.track_index_ = track->index;
  // What the demuxer reports about the track wins over the header, which fills in only the values
  // the track leaves open.
  r.channels_ = track->channel_count.value_or(header.channels);
  r.sample_rate_ = track->sample_rate.value_or(header.sample_rate);

  // An ADTS stream states its channel configuration only in its frames.
  if (track->codec_id == AV_CODEC_ID_AAC && track->codec_config.empty()) {
    // Packets of other tracks are dropped until one of the chosen track turns up. The demuxer has
    // then moved past that packet, so it is kept in first_packet_ for decode_more to decode first;
    // otherwise the stream would lose its opening packet. If the packets run out before one is
    // found, opening still succeeds.
    auto first = ffmpeg::make_packet();
    for (;;) {
      const ffmpeg::PacketRead read = r.demuxer_.read_packet(first.get());
      if (read.kind != ffmpeg::PacketRead::Kind::Packet) break;
      if (first->stream_index != r.track_index_) continue;
      if (auto refusal = ffmpeg::adts_header_refusal({first->data, static_cast<size_t>(first->size)}))
        return Unexpected(CompressedReaderError::unsupported_format("decoder error: " + *refusal));
      r.first_packet_ = std::move(first);
      break;
    }
  }

  const pc::TrimPlan& plan = *trim;
  // A plan with 0 untrimmed frames has no count of its own, so the header's total stands in.
  r.total_frames_ = plan.untrimmed != 0 ? plan.untrimmed : header.total_samples;
  // The plan counts frames, while the skipping in decode_more counts interleaved samples: 1,105
  // frames of stereo become 2,210 samples.
  r.delay_samples_ = plan.skip * r.channels_;
  r.padding_frames_ = plan.padding;
  r.deliver_frames_ = plan.frames;
  return r;
}

uint64_t CompressedReader::trimmed_frames() const {
  if (channels_ == 0) return total_frames_;
  return deliver_frames_.value_or(0);
}

// Asks the decoder for a frame before feeding it, since one packet may yield several frames and a
// new packet is needed only when none is ready. True means pending_ has gained at least one
// sample; false means the stream has ended, and later calls return false at once.
bool CompressedReader::decode_more() {
  while (!ended_) {
    const ffmpeg::DecodeStep step = decoder_.receive();
    if (step.kind == ffmpeg::DecodeStep::Kind::Frame) {
      const AVFrame* frame = decoder_.frame();
      if (!ffmpeg::frame_to_interleaved(frame, static_cast<uint32_t>(channels_), converted_)) {
        ended_ = true;
        return false;
      }
      size_t from = 0;
      if (skipped_samples_ < delay_samples_) {
        // The delay can span several frames. With 4,224 samples to skip and frames of 2,048, the
        // first two frames go entirely and the third loses its first 128 samples.
        from = static_cast<size_t>(std::min<uint64_t>(delay_samples_ - skipped_samples_, converted_.size()));
        skipped_samples_ += from;
      }
      // A frame with nothing left after the skip must not end the call, because the caller takes
      // true as a promise of new samples.
      if (from == converted_.size()) continue;
      // Storage is reused once everything in it has been delivered. read_frames calls only in that
      // state, so the buffer does not grow with the length of the file.
      if (pending_pos_ == pending_.size()) {
        pending_.clear();
        pending_pos_ = 0;
      }
      pending_.insert(pending_.end(), converted_.begin() + static_cast<long>(from), converted_.end());
      return true;
    }
    if (step.kind == ffmpeg::DecodeStep::Kind::Damaged) continue;
    // When draining, a decoder that asks for input again has nothing more to give, and no further
    // packet may follow the null one.
    if (step.kind == ffmpeg::DecodeStep::Kind::Failed || step.kind == ffmpeg::DecodeStep::Kind::Drained || draining_) {
      ended_ = true;
      return false;
    }
    // The decoder wants input.
    AVPacket* packet = packet_.get();
    if (first_packet_) {
      av_packet_unref(packet);
      // The reference moves without copying the data. The target is unreferenced first because the
      // move overwrites it and would otherwise leak what it held.
      av_packet_move_ref(packet, first_packet_->get());
      first_packet_.reset();
    } else {
      const ffmpeg::PacketRead read = demuxer_.read_packet(packet);
      if (read.kind != ffmpeg::PacketRead::Kind::Packet) {
        // The end of the file and a failed read are handled alike: the null packet makes the
        // decoder release the frames it still holds back.
        draining_ = true;
        decoder_.send(nullptr);
        continue;
      }
    }
    if (packet->stream_index != track_index_) continue;
    // Of the results of sending, only Failed ends the stream; after a damaged packet the loop
    // carries on with the next receive.
    const ffmpeg::DecodeStep sent = decoder_.send(packet);
    if (sent.kind == ffmpeg::DecodeStep::Kind::Failed) {
      ended_ = true;
      return false;
    }
  }
  return false;
}

tl::expected<uint64_t, CompressedReaderError> CompressedReader::read_frames(std::span<float> dest) {
  if (channels_ == 0) return Unexpected(CompressedReaderError::unsupported_format("チャンネル数が0です"));
  if (dest.empty()) return 0;
  if (deliver_frames_ && delivered_frames_ >= *deliver_frames_) return 0;
  // With no planned count only the size of `dest` limits the call. The product below cannot
  // overflow, since its first factor is at most dest.size() / channels_.
  const uint64_t remaining = deliver_frames_ ? *deliver_frames_ - delivered_frames_ : UINT64_MAX;
  // Never more than the frames left to deliver, so nothing past the end is decoded.
  const size_t room = static_cast<size_t>(std::min<uint64_t>(dest.size() / channels_, remaining) * channels_);
  size_t written = 0;
  while (written < room) {
    // An early end leaves the loop with fewer samples than asked for, and the samples already
    // copied still count.
    if (pending_pos_ == pending_.size() && !decode_more()) break;
    const size_t n = std::min(room - written, pending_.size() - pending_pos_);
    std::memcpy(dest.data() + written, pending_.data() + pending_pos_, n * sizeof(float));
    written += n;
    pending_pos_ += n;
  }
  const uint64_t frames = written / channels_;
  delivered_frames_ += frames;
  return frames;
}

}  // namespace audio_core::decoder
