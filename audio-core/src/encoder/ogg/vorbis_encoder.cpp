/*
 * Encodes interleaved float samples to Ogg Vorbis, writing each page as soon as libogg completes
 * it. Opening chooses a rate mode, sets up the library state and writes the three header packets.
 * Each push reorders and cleans the samples, hands them to libvorbis and drains whatever packets
 * are ready; finish signals the end of input, drains again and flushes the last page. All calls
 * share one VorbisState, whose flags record what has been set up and whether the stream is
 * finished.
 */
#include "encoder/ogg/vorbis_encoder.h"

#include <ogg/ogg.h>
#include <sys/random.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "audio_log.h"
#include "encoder/bytes.h"
#include "encoder/tag_fields.h"

namespace audio_core::encoder {
namespace {

// Caps how many frames libvorbis has to buffer at once, however large the caller's span is.
constexpr size_t kBlockFrames = 8192;

// The row is the channel count and entry i is the output channel for input i. With six channels
// RIFF has the LFE at index 3 and Vorbis has it last, hence the 5 in that row. Row 0 only keeps
// the index equal to the count.
constexpr std::array<std::array<uint8_t, 8>, 9> kMaps = {{
    {},
    {0},
    {0, 1},
    {0, 2, 1},
    {0, 1, 2, 3},
    {0, 2, 1, 3, 4},
    {0, 2, 1, 5, 3, 4},
    {0, 2, 1, 6, 5, 3, 4},
    {0, 2, 1, 7, 5, 6, 3, 4},
}};

EncodeError library_error(const char* prefix, const char* function, long code) {
  return EncodeError::invalid_parameter(std::string(prefix) + "LibraryError { function: " + function +
                                        ", code: " + std::to_string(code) + " }");
}

// The nominal bit rate libvorbis announces for a quality, or nothing where its
// tables for this rate give none.
std::optional<long> nominal_at_quality(uint16_t channels, uint32_t sample_rate, float quality) {
  // A throwaway info structure, cleared before the single return, so probing never touches an
  // encoder's own state.
  vorbis_info info;
  vorbis_info_init(&info);
  std::optional<long> nominal;
  if (vorbis_encode_setup_vbr(&info, channels, static_cast<long>(sample_rate), quality) == 0 &&
      vorbis_encode_setup_init(&info) == 0 && info.bitrate_nominal > 0)
    nominal = info.bitrate_nominal;
  vorbis_info_clear(&info);
  return nominal;
}

// Managed mode accepts the bit rates that its quality range spans.
std::optional<std::pair<uint32_t, uint32_t>> managed_range(uint16_t channels, uint32_t sample_rate) {
  const auto low = nominal_at_quality(channels, sample_rate, -0.1f);
  const auto high = nominal_at_quality(channels, sample_rate, 1.0f);
  if (!low || !high) return std::nullopt;
  // The low end rounds up and the high end down to whole kbit/s, so both stay within what was
  // measured: 44300 would become 45000, and 500800 would become 500000.
  return std::pair{static_cast<uint32_t>((*low + 999) / 1000 * 1000), static_cast<uint32_t>(*high / 1000 * 1000)};
}

// Rates above the managed tables use the 48 kHz quality scale: the quality
// whose nominal bit rate at 48 kHz is the asked one.
constexpr uint32_t kReferenceRate = 48000;

float quality_for(uint16_t channels, uint32_t bit_rate) {
  float low = -0.1f, high = 1.0f;
  for (int i = 0; i < 30; ++i) {
    const float mid = (low + high) / 2;
    if (nominal_at_quality(channels, kReferenceRate, mid).value_or(0) < static_cast<long>(bit_rate)) low = mid;
    else high = mid;
  }
  return high;
}

}  // namespace

// A rate inside the range passes through unchanged; one outside moves to the nearer end. If
// neither this sample rate nor the reference rate yields a range, the asked value is returned as
// it is.
uint32_t vorbis_bit_rate_for(uint16_t channels, uint32_t sample_rate, uint32_t asked) {
  auto range = managed_range(channels, sample_rate);
  if (!range) range = managed_range(channels, kReferenceRate);
  if (!range) return asked;
  return std::clamp(asked, range->first, range->second);
}

std::span<const uint8_t> vorbis_channel_map(uint16_t channels) {
  // Guards the table index; the empty result stands for an unsupported count.
  if (channels > 8) return {};
  return std::span<const uint8_t>(kMaps[channels].data(), channels);
}

// Lays out the packet type and signature, the vendor length, the field count, then each field as a
// length and key=value text. Lengths are 32-bit little-endian.
tl::expected<std::vector<uint8_t>, EncodeError> build_vorbis_comment_packet(const parser::AudioMetadata& m) {
  auto fields = vorbis_comment_fields(m);
  if (!m.loops.empty()) {
    // Only the first loop is written. Start 1000 and end 5000 give a length of 4000; an end before
    // the start gives 0 instead of wrapping.
    const auto& loop = m.loops.front();
    fields.emplace_back("LOOPSTART", std::to_string(loop.start));
    fields.emplace_back("LOOPLENGTH", std::to_string(loop.end >= loop.start ? loop.end - loop.start : 0));
  }
  constexpr uint64_t kMax = std::numeric_limits<uint32_t>::max();
  std::vector<uint8_t> p = {3, 'v', 'o', 'r', 'b', 'i', 's'};
  bytes::u32le(p, 0);  // empty vendor
  if (fields.size() > kMax)
    return tl::unexpected(EncodeError::invalid_parameter("Vorbis Comment 差し替えエラー: ParseError"));
  bytes::u32le(p, static_cast<uint32_t>(fields.size()));
  for (auto& [key, value] : fields) {
    // Counts the equals sign too: TITLE=Song is 5 + 1 + 4 = 10 bytes. The sum is 64-bit so that
    // the limit check sees the true length.
    const uint64_t length = uint64_t{key.size()} + 1 + value.size();
    if (length > kMax)
      return tl::unexpected(EncodeError::invalid_parameter("Vorbis Comment 差し替えエラー: ParseError"));
    bytes::u32le(p, static_cast<uint32_t>(length));
    // The cast to unsigned char is required, since tolower is undefined for negative values other
    // than EOF.
    for (char c : key) p.push_back(static_cast<uint8_t>(std::tolower(static_cast<unsigned char>(c))));
    p.push_back('=');
    bytes::text(p, value);
  }
  p.push_back(1);
  return p;
}

// libvorbis and libogg state, released in the reverse order of set-up.
struct VorbisState {
  uint16_t channels = 0;
  // Points into the static map table, so it needs no owner.
  std::span<const uint8_t> map;
  ogg_stream_state stream{};
  vorbis_info info{};
  vorbis_comment comment{};
  vorbis_dsp_state dsp{};
  vorbis_block block{};
  // These record how far set-up got, so the destructor releases only what was initialised when
  // opening stops halfway.
  bool stream_ready = false, info_ready = false, dsp_ready = false, block_ready = false;
  bool finished = false, warned = false;
  // Not owned; the output must outlive the encoder.
  ByteSink* out = nullptr;

  VorbisState() {
    vorbis_info_init(&info);
    vorbis_comment_init(&comment);
    info_ready = true;
  }
  ~VorbisState() {
    if (block_ready) vorbis_block_clear(&block);
    if (dsp_ready) vorbis_dsp_clear(&dsp);
    if (stream_ready) ogg_stream_clear(&stream);
    vorbis_comment_clear(&comment);
    if (info_ready) vorbis_info_clear(&info);
  }
  // A copy would release the same library state twice. The block also points to the dsp state and
  // the dsp state to the info, so the object has to stay at one address.
  VorbisState(const VorbisState&) = delete;
  VorbisState& operator=(const VorbisState&) = delete;

  // The page's pointers refer to libogg's own buffers, which later calls on the stream may reuse,
  // so header and body are written out at once.
  tl::expected<void, EncodeError> append(const ogg_page& page) {
    if (auto ok = out->write(std::span<const uint8_t>(page.header, static_cast<size_t>(page.header_len))); !ok)
      return encode_io(ok);
    return encode_io(out->write(std::span<const uint8_t>(page.body, static_cast<size_t>(page.body_len))));
  }
};

VorbisEncoder::VorbisEncoder(std::unique_ptr<VorbisState> state) : state_(std::move(state)) {}
VorbisEncoder::~VorbisEncoder() = default;

// Nothing reaches the output until every set-up step has succeeded, so a refused configuration
// leaves it untouched. Without a bit rate the fixed quality is used; with one, managed mode is
// preferred and the quality search is the fallback.
tl::expected<std::unique_ptr<VorbisEncoder>, EncodeError> VorbisEncoder::open(SeekableOutput& out, uint32_t sample_rate,
                                                                              uint16_t channels,
                                                                              const parser::AudioMetadata& metadata,
                                                                              std::optional<uint32_t> bit_rate) {
  if (channels < 1 || channels > 8)
    return tl::unexpected(
        EncodeError::invalid_parameter("Vorbis は 1-8 チャンネルをサポート: " + std::to_string(channels)));
  auto comment = build_vorbis_comment_packet(metadata);
  if (!comment) return tl::unexpected(comment.error());

  int32_t serial = 0;
  // Ogg tells logical streams apart by serial number, so a random one makes a clash unlikely when
  // files are chained. A short read counts as failure too.
  if (::getrandom(&serial, sizeof serial, 0) != static_cast<ssize_t>(sizeof serial))
    return tl::unexpected(
        EncodeError::invalid_parameter(std::string("Vorbis エンコーダー初期化エラー: ") + std::strerror(errno)));
  // From here on, an early return destroys the state and so releases whatever was set up.
  auto s = std::make_unique<VorbisState>();
  s->out = &out;
  s->channels = channels;
  s->map = vorbis_channel_map(channels);
  constexpr const char* kBuild = "Vorbis エンコーダービルドエラー: ";
  if (ogg_stream_init(&s->stream, serial) != 0) return tl::unexpected(library_error(kBuild, "ogg_stream_init", -1));
  s->stream_ready = true;
  const long rate = static_cast<long>(sample_rate);
  if (!bit_rate) {
    if (int r = vorbis_encode_init_vbr(&s->info, channels, rate, kQuality); r != 0)
      return tl::unexpected(library_error(kBuild, "vorbis_encode_init_vbr", r));
  } else if (managed_range(channels, sample_rate)) {
    // Average bit rate, managed: the stream's nominal rate is the one asked.
    const long nominal = vorbis_bit_rate_for(channels, sample_rate, *bit_rate);
    // The -1 arguments leave the maximum and minimum rates unset, so only the average is steered.
    if (int r = vorbis_encode_init(&s->info, channels, rate, -1, nominal, -1); r != 0)
      return tl::unexpected(library_error(kBuild, "vorbis_encode_init", r));
  } else {
    // The quality is looked up on the 48 kHz scale, but the encoder is set up at the real sample
    // rate, so the resulting bit rate is approximate.
    const float quality = quality_for(channels, vorbis_bit_rate_for(channels, sample_rate, *bit_rate));
    if (int r = vorbis_encode_init_vbr(&s->info, channels, rate, quality); r != 0)
      return tl::unexpected(library_error(kBuild, "vorbis_encode_init_vbr", r));
  }
  // The dsp state keeps a pointer to the info, which must be fully configured by now.
  if (int r = vorbis_analysis_init(&s->dsp, &s->info); r != 0)
    return tl::unexpected(library_error(kBuild, "vorbis_analysis_init", r));
  s->dsp_ready = true;
  if (int r = vorbis_block_init(&s->dsp, &s->block); r != 0)
    return tl::unexpected(library_error(kBuild, "vorbis_block_init", r));
  s->block_ready = true;
  ogg_packet id{}, lib_comment{}, code{};
  if (int r = vorbis_analysis_headerout(&s->dsp, &s->comment, &id, &lib_comment, &code); r != 0)
    return tl::unexpected(library_error(kBuild, "vorbis_analysis_headerout", r));
  // Copying libvorbis's packet keeps its sequence number and stream flags; only the payload is
  // swapped.
  ogg_packet ours = lib_comment;
  ours.packet = comment->data();
  ours.bytes = static_cast<long>(comment->size());
  // Vorbis fixes this order: identification, comment, setup. libogg copies the payload, so the
  // local comment buffer may go away when this function returns.
  for (ogg_packet* p : {&id, &ours, &code})
    if (ogg_stream_packetin(&s->stream, p) != 0)
      return tl::unexpected(library_error(kBuild, "ogg_stream_packetin", -1));
  // The audio starts on a page of its own after the headers.
  ogg_page page;
  while (ogg_stream_flush(&s->stream, &page) != 0)
    if (auto ok = s->append(page); !ok) return tl::unexpected(ok.error());
  return std::unique_ptr<VorbisEncoder>(new VorbisEncoder(std::move(s)));
}

// Moves everything ready from analysis through the bitrate manager into Ogg pages. The prefix
// names the calling phase in error messages.
tl::expected<void, EncodeError> VorbisEncoder::drain(const char* prefix) {
  auto& s = *state_;
  int r = 0;
  // Returns 1 for each complete block, 0 when more input is needed and a negative code on failure,
  // which is checked after the loop.
  while ((r = vorbis_analysis_blockout(&s.dsp, &s.block)) == 1) {
    // No packet is requested here because the bitrate manager takes the block and gives out the
    // packets below.
    if (int a = vorbis_analysis(&s.block, nullptr); a != 0)
      return tl::unexpected(library_error(prefix, "vorbis_analysis", a));
    if (int a = vorbis_bitrate_addblock(&s.block); a != 0)
      return tl::unexpected(library_error(prefix, "vorbis_bitrate_addblock", a));
    ogg_packet packet;
    int f = 0;
    while ((f = vorbis_bitrate_flushpacket(&s.dsp, &packet)) == 1) {
      if (ogg_stream_packetin(&s.stream, &packet) != 0)
        return tl::unexpected(library_error(prefix, "ogg_stream_packetin", -1));
      ogg_page page;
      // Gives out a page only when libogg considers one due; a partly filled page waits for later
      // packets or for the flush in finish.
      while (ogg_stream_pageout(&s.stream, &page) != 0)
        if (auto ok = s.append(page); !ok) return ok;
    }
    if (f < 0) return tl::unexpected(library_error(prefix, "vorbis_bitrate_flushpacket", f));
  }
  if (r < 0) return tl::unexpected(library_error(prefix, "vorbis_analysis_blockout", r));
  return {};
}

tl::expected<void, EncodeError> VorbisEncoder::push(std::span<const float> samples) {
  auto& s = *state_;
  if (s.finished) return tl::unexpected(EncodeError::invalid_parameter("エンコーダーは既にファイナライズされています"));
  const size_t ch = s.channels;
  // Warns once per encoder, not on every push.
  if (samples.size() % ch != 0 && !s.warned) {
    s.warned = true;
    log_event(LogLevel::Warn, "audio_core::encoder::vorbis",
              "Vorbis interleave: サンプル数 (" + std::to_string(samples.size()) + ") がチャンネル数 (" +
                  std::to_string(ch) + ") の倍数ではありません（端数切り捨て）");
  }
  // Integer division drops the partial frame: 7 stereo values make 3 frames. The remainder is not
  // carried over to the next push.
  const size_t frames = samples.size() / ch;
  for (size_t done = 0; done < frames;) {
    const size_t n = std::min(kBlockFrames, frames - done);
    // Fetched anew for every block, as the library may move its storage between calls. It holds
    // one array per channel, with room for n frames.
    float** buffer = vorbis_analysis_buffer(&s.dsp, static_cast<int>(n));
    const float* src = samples.data() + done * ch;
    for (size_t c = 0; c < ch; ++c) {
      float* dst = buffer[s.map[c]];
      for (size_t f = 0; f < n; ++f) {
        // libvorbis's analysis has no answer to NaN or infinity in a decoded file:
        // NaN becomes silence and infinity full scale.
        const float v = src[f * ch + c];
        // Finite values pass unchanged, even those beyond [-1, 1]; infinity keeps its sign and
        // becomes 1 or -1.
        dst[f] = std::isfinite(v) ? v : v != v ? 0.0f : std::copysign(1.0f, v);
      }
    }
    if (int r = vorbis_analysis_wrote(&s.dsp, static_cast<int>(n)); r != 0)
      return tl::unexpected(library_error("Vorbis エンコードエラー: ", "vorbis_analysis_wrote", r));
    // Draining after each block keeps unprocessed input from piling up inside libvorbis.
    if (auto ok = drain("Vorbis エンコードエラー: "); !ok) return ok;
    done += n;
  }
  return {};
}

tl::expected<void, EncodeError> VorbisEncoder::finish() {
  auto& s = *state_;
  if (s.finished) return tl::unexpected(EncodeError::invalid_parameter("エンコーダーは既にファイナライズされています"));
  // Set before any work, so a failed finish cannot be repeated and later pushes are refused.
  s.finished = true;
  constexpr const char* kFinish = "Vorbis フィニッシュエラー: ";
  // A count of zero tells libvorbis that the input has ended, which lets the drain below bring out
  // the remaining blocks and mark the last packet.
  if (int r = vorbis_analysis_wrote(&s.dsp, 0); r != 0)
    return tl::unexpected(library_error(kFinish, "vorbis_analysis_wrote", r));
  if (auto ok = drain(kFinish); !ok) return tl::unexpected(ok.error());
  ogg_page page;
  // Forces out packets still waiting for a full page.
  while (ogg_stream_flush(&s.stream, &page) != 0)
    if (auto ok = s.append(page); !ok) return ok;
  return {};
}

// Encodes a whole buffer in memory; passing no bit rate selects the fixed quality.
tl::expected<std::vector<uint8_t>, EncodeError> encode_vorbis_file(std::span<const float> samples, uint32_t sample_rate,
                                                                   uint16_t channels,
                                                                   const parser::AudioMetadata& metadata) {
  MemoryOutput out;
  auto enc = VorbisEncoder::open(out, sample_rate, channels, metadata);
  if (!enc) return tl::unexpected(enc.error());
  if (auto ok = (*enc)->push(samples); !ok) return tl::unexpected(ok.error());
  if (auto ok = (*enc)->finish(); !ok) return tl::unexpected(ok.error());
  return out.take();
}

}  // namespace audio_core::encoder
