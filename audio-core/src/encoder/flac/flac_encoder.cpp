/*
 * Turns interleaved float samples into a FLAC stream through libFLAC, whose callbacks all work on
 * one shared FlacEncoderState. open validates the settings and starts libFLAC, push converts
 * samples to integers in bounded steps, and finish, which succeeds at most once, completes the
 * metadata. Bytes that libFLAC emits for its own metadata go to a memory copy, while frame bytes
 * go to the output at an offset corrected for our differently sized metadata. An output error
 * inside a callback is stored in the state, stops libFLAC, and is reported by finish. The two
 * whole-buffer functions run the same sequence over a MemoryOutput.
 */
#include "encoder/flac/flac_encoder.h"

#include <FLAC/stream_encoder.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "encoder/flac/flac_metadata.h"
#include "encoder/tag_fields.h"

namespace audio_core::encoder {
namespace {

// Frames converted per step in push. It bounds the integer buffer however long the input is: at 2
// channels that is 9216 values.
constexpr size_t kBlockFrames = 4608;

struct StreamEncoderDeleter {
  void operator()(FLAC__StreamEncoder* e) const { FLAC__stream_encoder_delete(e); }
};
using StreamEncoderPtr = std::unique_ptr<FLAC__StreamEncoder, StreamEncoderDeleter>;

// Status 0 is success and has no name here, so status i sits at index i - 1: status 4 gives
// "InvalidNumberOfChannels". The array must keep libFLAC's enum order.
std::string init_status_name(FLAC__StreamEncoderInitStatus s) {
  static constexpr std::array<const char*, 13> kNames = {"EncoderError",
                                                         "UnsupportedContainer",
                                                         "InvalidCallbacks",
                                                         "InvalidNumberOfChannels",
                                                         "InvalidBitsPerSample",
                                                         "InvalidSampleRate",
                                                         "InvalidBlockSize",
                                                         "InvalidMaxLpcOrder",
                                                         "InvalidQlpCoeffPrecision",
                                                         "BlockSizeTooSmallForLpcOrder",
                                                         "NotStreamable",
                                                         "InvalidMetadata",
                                                         "AlreadyInitialized"};
  const int i = static_cast<int>(s);
  if (i >= 1 && i <= 13) return kNames[static_cast<size_t>(i - 1)];
  return "Unknown(" + std::to_string(i) + ")";
}

}  // namespace

// Handed to libFLAC as the callback client pointer, so its address must stay fixed for as long as
// the encoder lives.
struct FlacEncoderState {
  FlacEncoderConfig config;
  parser::AudioMetadata tags;
  std::vector<std::vector<uint8_t>> application_payloads;
  SeekableOutput* out = nullptr;
  // libFLAC's own metadata blocks. Ours differ (the tags, the carried chunks), so
  // they are kept here and written in front of the first frame, and written
  // again at the end once libFLAC has completed STREAMINFO in this copy.
  std::vector<uint8_t> head;
  std::vector<uint8_t> ours;  // our blocks, as written in front of the frames
  bool head_written = false;
  uint64_t pos = 0;                         // libFLAC's position in the stream as it sees it
  // Example: with 86 bytes of libFLAC metadata and 300 of ours, shift is 214, and the first frame,
  // at position 86 for libFLAC, goes to byte 300 of the output.
  int64_t shift = 0;                        // our metadata's size minus libFLAC's
  // Starts at 0 and lets put skip the seek for consecutive writes, so the output has to stand at
  // its beginning when it is handed to open.
  uint64_t out_pos = 0;                     // the output's write position
  std::optional<support::IoError> failure;  // the first output error
  std::vector<int32_t> ints;
  uint64_t frames = 0;
  bool finished = false;
  bool abandoned = false;  // dropped before finishing: nothing more is written
  // Last, so it goes first: deleting an unfinished encoder still calls back.
  StreamEncoderPtr encoder;

  // Our metadata blocks for libFLAC's: the tags as VORBIS_COMMENT and the carried
  // chunks as APPLICATION blocks; libFLAC's own when there is neither.
  tl::expected<std::vector<uint8_t>, EncodeError> our_head() const {
    // Works on a copy, because head must keep libFLAC's exact layout for the STREAMINFO update
    // that comes later.
    std::vector<uint8_t> ours = head;
    const bool with_tags = !audio_metadata_is_empty(tags);
    if (!with_tags && application_payloads.empty()) return ours;
    auto list = parse_flac_blocks(ours);
    if (!list) return tl::unexpected(list.error());
    if (with_tags) set_flac_vorbis_comment(*list, build_flac_vorbis_comment(tags));
    // Appended after the comment is set, so the carried chunks end up behind every other block.
    for (const auto& p : application_payloads) list->blocks.push_back({kFlacApplication, p});
    splice_flac_metadata(ours, *list);
    return ours;
  }

  // Writes at an absolute output position and seeks only when that differs from where the last
  // write ended. out_pos moves only after success; after an error the stored failure makes the
  // write callback refuse further data.
  bool put(std::span<const uint8_t> bytes, uint64_t at) {
    if (at != out_pos) {
      if (auto ok = out->seek(at); !ok) return fail(ok.error());
    }
    if (auto ok = out->write(bytes); !ok) return fail(ok.error());
    out_pos = at + bytes.size();
    return true;
  }
  bool fail(support::IoError e) {
    // Later errors are usually consequences of the first, so the first one is kept for finish to
    // report.
    if (!failure) failure = std::move(e);
    return false;
  }

  // Runs once, when the first frame arrives. By then head holds all of libFLAC's metadata, so both
  // sizes are final and shift can be fixed for every frame that follows.
  bool start_audio() {
    auto built = our_head();
    // A callback can only return a status code, so a metadata error is stored in the same place as
    // output errors and finish can report it.
    if (!built) return fail(support::IoError::other(built.error().to_string()));
    ours = std::move(*built);
    shift = static_cast<int64_t>(ours.size()) - static_cast<int64_t>(head.size());
    head_written = true;
    return put(ours, 0);
  }

  // libFLAC passes samples == 0 for metadata and a positive count for an audio frame; that is how
  // the first frame is recognised. Depending on pos, the bytes then go into head or to the output.
  static FLAC__StreamEncoderWriteStatus write(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                              uint32_t samples, uint32_t, void* client) {
    auto& s = *static_cast<FlacEncoderState*>(client);
    // Reports success without storing anything, so that libFLAC can wind down while it is being
    // deleted.
    if (s.abandoned) return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    if (s.failure) return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    const std::span<const uint8_t> data(buffer, bytes);
    if (!s.head_written && samples > 0 && !s.start_audio()) return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    // Once the head is written, a position inside it means that libFLAC has sought back to update
    // its metadata. Those bytes must stay in memory: at the same offset the output holds our
    // blocks, which may be laid out differently.
    if (!s.head_written || s.pos < s.head.size()) {
      // Metadata: into our copy of libFLAC's blocks, never past them once frames follow.
      if (s.head_written && bytes > s.head.size() - s.pos) return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
      if (s.pos + bytes > s.head.size()) s.head.resize(s.pos + bytes);
      std::copy(data.begin(), data.end(), s.head.begin() + static_cast<std::ptrdiff_t>(s.pos));
    } else if (!s.put(data, static_cast<uint64_t>(static_cast<int64_t>(s.pos) + s.shift))) {
      return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    }
    // Advances by libFLAC's own byte count, without shift, to agree with what seek and tell
    // exchange with it.
    s.pos += bytes;
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
  }
  // Only the position is recorded. The output itself moves in put, so a seek back into the
  // metadata costs no output operation.
  static FLAC__StreamEncoderSeekStatus seek(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* client) {
    static_cast<FlacEncoderState*>(client)->pos = offset;
    return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
  }
  // Reports the unshifted position, since libFLAC hands remembered offsets back to seek.
  static FLAC__StreamEncoderTellStatus tell(const FLAC__StreamEncoder*, FLAC__uint64* offset, void* client) {
    *offset = static_cast<const FlacEncoderState*>(client)->pos;
    return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
  }
};

// Has to pass before any other step, because later code relies on these ranges without testing
// them again.
tl::expected<void, EncodeError> check_flac_params(const FlacEncoderConfig& c) {
  // Any other width would silently get the 16-bit scale in flac_scale.
  if (c.bits_per_sample != 8 && c.bits_per_sample != 16 && c.bits_per_sample != 24)
    return tl::unexpected(EncodeError::unsupported_format("FLAC は " + std::to_string(c.bits_per_sample) +
                                                          " bit をサポートしていません（8, 16, 24 bit のみ）"));
  // Zero must be refused here, since push divides by the channel count.
  if (c.channels < 1 || c.channels > 8)
    return tl::unexpected(
        EncodeError::invalid_parameter("チャンネル数は 1-8 である必要があります: " + std::to_string(c.channels)));
  if (c.compression_level > 8)
    return tl::unexpected(EncodeError::invalid_parameter("圧縮レベルは 0-8 である必要があります: " +
                                                         std::to_string(c.compression_level)));
  if (c.sample_rate < 1 || c.sample_rate > 655350)
    return tl::unexpected(EncodeError::invalid_parameter("サンプルレートは 1〜655,350 Hz である必要があります: " +
                                                         std::to_string(c.sample_rate)));
  return {};
}

namespace {

// One block at a fixed scale: branch-free, so the compiler can vectorise it.
void to_flac_ints(const float* src, int32_t* dst, size_t n, double g) {
  for (size_t i = 0; i < n; ++i) {
    const float x = src[i];
    // x * g is exact (a float times a power of two); clamping first keeps the
    // half-away rounding in range, and adding 0.5 is exact there. NaN gives 0.
    double v = x == x ? static_cast<double>(x) * g : 0.0;
    // Infinities pass the NaN test above and are brought into range by these two clamps.
    v = v < -g ? -g : v;
    v = v > g - 1.0 ? g - 1.0 : v;
    // The cast truncates toward zero, so adding half with the sign of v rounds. At 16 bits, 1.0
    // scales to 32768, is clamped to 32767, becomes 32767.5 and is stored as 32767; a scaled -1.5
    // becomes -2.
    dst[i] = static_cast<int32_t>(v + (v >= 0 ? 0.5 : -0.5));
  }
}

// The scale is 2^(bits-1), the magnitude of the most negative sample. The largest positive sample
// is one less, hence the uneven clamp in to_flac_ints.
double flac_scale(uint16_t bits) { return bits == 8 ? 128.0 : bits == 24 ? 8388608.0 : 32768.0; }

}  // namespace

// Goes through the same loop as push with a length of one, so single samples and whole blocks
// round alike.
int32_t flac_sample(float x, uint16_t bits) {
  int32_t out = 0;
  to_flac_ints(&x, &out, 1, flac_scale(bits));
  return out;
}

FlacEncoder::FlacEncoder(std::unique_ptr<FlacEncoderState> state) : state_(std::move(state)) {}
// The flag must be set before state_ is destroyed, because deleting the encoder member calls
// write, which reads it. After finish the encoder is already gone and the flag has no effect.
FlacEncoder::~FlacEncoder() {
  // libFLAC's deleter finishes an unfinished stream; that output is not wanted.
  if (state_) state_->abandoned = true;
}

// Counts frames that libFLAC has accepted, per channel and not as single samples.
uint64_t FlacEncoder::frames() const { return state_->frames; }

tl::expected<std::unique_ptr<FlacEncoder>, EncodeError> FlacEncoder::open(
    SeekableOutput& out, const FlacEncoderConfig& config, parser::AudioMetadata tags,
    std::vector<std::vector<uint8_t>> application_payloads) {
  if (auto ok = check_flac_params(config); !ok) return tl::unexpected(ok.error());
  auto state = std::make_unique<FlacEncoderState>();
  // Held as a plain pointer and not owned: the output must outlive the encoder.
  state->out = &out;
  state->config = config;
  state->tags = std::move(tags);
  state->application_payloads = std::move(application_payloads);
  state->encoder.reset(FLAC__stream_encoder_new());
  if (!state->encoder) return tl::unexpected(EncodeError::invalid_parameter("FLAC エンコーダーの作成に失敗"));
  auto* e = state->encoder.get();
  // libFLAC takes these settings only before init_stream, so they cannot be moved below it.
  FLAC__stream_encoder_set_channels(e, config.channels);
  FLAC__stream_encoder_set_bits_per_sample(e, config.bits_per_sample);
  FLAC__stream_encoder_set_sample_rate(e, config.sample_rate);
  FLAC__stream_encoder_set_compression_level(e, config.compression_level);
  // Starting the stream already calls write with libFLAC's metadata, which collects in head; the
  // output stays untouched until the first frame. The state is on the heap, so the pointer given
  // here stays valid when the unique_ptr moves into the FlacEncoder.
  const auto status = FLAC__stream_encoder_init_stream(e, &FlacEncoderState::write, &FlacEncoderState::seek,
                                                       &FlacEncoderState::tell, nullptr, state.get());
  if (status != FLAC__STREAM_ENCODER_INIT_STATUS_OK)
    return tl::unexpected(EncodeError::invalid_parameter("FLAC init_stream エラー: " + init_status_name(status)));
  state->ints.reserve(kBlockFrames * config.channels);
  return std::unique_ptr<FlacEncoder>(new FlacEncoder(std::move(state)));
}

tl::expected<void, EncodeError> FlacEncoder::push(std::span<const float> samples) {
  auto& s = *state_;
  if (s.finished) return tl::unexpected(EncodeError::invalid_parameter("エンコーダーは既にファイナライズされています"));
  const size_t ch = s.config.channels;
  // A remainder is not carried to the next call: at 2 channels, 9 samples give 4 frames and the
  // last sample is lost. Callers must split their input on frame boundaries.
  const size_t frames = samples.size() / ch;
  for (size_t done = 0; done < frames;) {
    // Example: 10000 frames go through as 4608, 4608 and 784.
    const size_t n = std::min(kBlockFrames, frames - done);
    s.ints.resize(n * ch);
    const float* src = samples.data() + done * ch;
    to_flac_ints(src, s.ints.data(), n * ch, flac_scale(s.config.bits_per_sample));
    // Also fails when the write callback refused data; the stored output error itself then comes
    // out of finish.
    if (!FLAC__stream_encoder_process_interleaved(s.encoder.get(), s.ints.data(), static_cast<uint32_t>(n)))
      return tl::unexpected(EncodeError::invalid_parameter("FLAC エンコードエラー"));
    s.frames += n;
    done += n;
  }
  return {};
}

tl::expected<void, EncodeError> FlacEncoder::finish() {
  auto& s = *state_;
  if (s.finished) return tl::unexpected(EncodeError::invalid_parameter("エンコーダーは既にファイナライズされています"));
  // Set before any work, so a finish that fails cannot be run a second time.
  s.finished = true;
  // Flushes the last frames through write, then seeks back and completes STREAMINFO, which lands
  // in head.
  const bool ok = FLAC__stream_encoder_finish(s.encoder.get());
  s.encoder.reset();
  // Tested before ok, because an output error also makes libFLAC fail and is the more exact cause.
  if (s.failure) return tl::unexpected(EncodeError::io_error(*s.failure));
  if (!ok) return tl::unexpected(EncodeError::invalid_parameter("FLAC finish エラー"));
  // Besides checking the block, this writes the frame count into head, so it must come before head
  // is copied or rebuilt below.
  if (auto checked = check_streaminfo(s.head, s.frames); !checked) return tl::unexpected(checked.error());
  if (!s.head_written) {
    // No frame came: the blocks are all there is.
    auto built = s.our_head();
    if (!built) return tl::unexpected(built.error());
    s.ours = std::move(*built);
  } else {
    // STREAMINFO comes first in both lists: its completed body goes over ours.
    constexpr size_t kStreamInfoEnd = 42;
    if (s.ours.size() < kStreamInfoEnd)
      return tl::unexpected(EncodeError::invalid_parameter("FLAC メタデータが STREAMINFO を含みません"));
    // Copies the 34 body bytes, 8 to 41. The block header in bytes 4 to 7 stays ours, since its
    // last-block flag was set for our block list.
    std::copy(s.head.begin() + 8, s.head.begin() + kStreamInfoEnd, s.ours.begin() + 8);
  }
  // When frames exist, ours has kept its size, so this overwrites exactly the old metadata and
  // leaves the frames behind it alone.
  if (!s.put(s.ours, 0)) return tl::unexpected(EncodeError::io_error(*s.failure));
  // The rewrite left the output just behind the metadata; move it behind the last frame.
  return encode_io(s.out->seek_to_end());
}

namespace {

tl::expected<std::vector<uint8_t>, EncodeError> encode_whole(std::span<const float> samples,
                                                             const FlacEncoderConfig& config,
                                                             const parser::AudioMetadata& metadata,
                                                             std::vector<std::vector<uint8_t>> payloads) {
  // Declared before the encoder, so it is destroyed after it on every return path.
  MemoryOutput out;
  auto enc = FlacEncoder::open(out, config, metadata, std::move(payloads));
  if (!enc) return tl::unexpected(enc.error());
  if (auto ok = (*enc)->push(samples); !ok) return tl::unexpected(ok.error());
  if (auto ok = (*enc)->finish(); !ok) return tl::unexpected(ok.error());
  // Taken only after finish, which still rewrites the front of the buffer.
  return out.take();
}

}  // namespace

tl::expected<std::vector<uint8_t>, EncodeError> encode_flac_file(std::span<const float> samples,
                                                                 const FlacEncoderConfig& config,
                                                                 const parser::AudioMetadata& metadata) {
  return encode_whole(samples, config, metadata, {});
}

tl::expected<std::vector<uint8_t>, EncodeError> encode_flac_with_aiff_chunks(std::span<const float> samples,
                                                                             const FlacEncoderConfig& config,
                                                                             const parser::AudioMetadata& metadata,
                                                                             const parser::AiffMetadata& aiff) {
  return encode_whole(samples, config, metadata, flac_aiff_payloads(aiff));
}

}  // namespace audio_core::encoder
