/*
 * Opens an audio container through FFmpeg from a file, borrowed bytes or a borrowed window, then
 * describes its tracks and hands out packets. Each opener looks at the leading bytes to refuse Ogg
 * Opus, fills an Input and gives it to open_input. There the Input is wired to FFmpeg through the
 * callbacks read_input and seek_input, which share its position as their cursor. The resulting
 * State owns the input, the I/O context and the format context, and a Demuxer works on that one
 * format context, so packet reads move the position for all tracks together.
 */
#include "ffmpeg/demuxer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "ffmpeg/log_hook.h"
#include "io/byte_window.h"
#include "io/file.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
}

namespace audio_core::ffmpeg {
namespace {

constexpr int kIoBufferSize = 64 * 1024;
constexpr size_t kOpusScanBytes = 200;
// Speaker bits that WAVE_FORMAT_EXTENSIBLE defines; FFmpeg's bits agree on these.
constexpr uint64_t kWaveSpeakerBits = 0x3FFFF;
// FFmpeg compares a demuxer's names with this comma-separated list. Its MP4 reader goes by several
// names, from mov to mj2, which is why they stand here together.
constexpr const char* kDemuxerAllowList = "flac,mp3,aac,mov,mp4,m4a,3gp,3g2,mj2,ogg";

bool contains(std::span<const uint8_t> bytes, std::string_view needle) {
  if (bytes.size() < needle.size()) return false;
  const auto* begin = reinterpret_cast<const char*>(bytes.data());
  return std::string_view(begin, bytes.size()).find(needle) != std::string_view::npos;
}

// Where the demuxer reads from: an owned file descriptor, borrowed bytes or a
// borrowed byte window.
struct Input {
  // -1 means no descriptor: read_input then reads from memory. A window, when set, takes
  // precedence over both.
  int fd = -1;
  std::span<const uint8_t> memory;
  io::ByteWindow* window = nullptr;
  // The length the opener found. seek_input answers size queries and end-relative seeks from it,
  // while descriptor reads find the end by pread returning 0.
  uint64_t size = 0;
  // Offset of the next read. The descriptor is read with pread, so its own file offset plays no
  // part.
  uint64_t position = 0;

  ~Input() {
    if (fd >= 0) ::close(fd);
  }
};

// FFmpeg's read callback: returns the bytes delivered or a negative AVERROR code. The end has to
// be AVERROR_EOF, because read_packet later relies on the I/O context telling the end from an
// error.
int read_input(void* opaque, uint8_t* buf, int buf_size) {
  auto* in = static_cast<Input*>(opaque);
  if (buf_size <= 0) return 0;
  if (in->window != nullptr) {
    if (in->position >= in->size) return AVERROR_EOF;
    const std::span<const uint8_t> got = in->window->read(in->position, static_cast<size_t>(buf_size));
    // The position is still below the size here, so an empty view means the bytes could not be
    // read, not that the data ended.
    if (got.empty()) return AVERROR(EIO);
    // The view lasts just until the window's next read, so its bytes are copied out now.
    std::memcpy(buf, got.data(), got.size());
    in->position += got.size();
    return static_cast<int>(got.size());
  }
  if (in->fd < 0) {
    if (in->position >= in->memory.size()) return AVERROR_EOF;
    // With 100 bytes of memory and the position at 90, a request for 65536 copies 10; the next
    // call finds the position at 100 and reports the end.
    const size_t n = std::min<uint64_t>(static_cast<uint64_t>(buf_size), in->memory.size() - in->position);
    std::memcpy(buf, in->memory.data() + in->position, n);
    in->position += n;
    return static_cast<int>(n);
  }
  for (;;) {
    // A short read is passed on as it is, since FFmpeg asks again for the rest. Only a read
    // interrupted by a signal is repeated here.
    const ssize_t n = ::pread(in->fd, buf, static_cast<size_t>(buf_size), static_cast<off_t>(in->position));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return AVERROR(errno);
    if (n == 0) return AVERROR_EOF;
    in->position += static_cast<uint64_t>(n);
    return static_cast<int>(n);
  }
}

int64_t seek_input(void* opaque, int64_t offset, int whence) {
  auto* in = static_cast<Input*>(opaque);
  // AVSEEK_FORCE is a flag that may be combined with the mode; left in, it would make each
  // comparison below fail.
  const int how = whence & ~AVSEEK_FORCE;
  if (how == AVSEEK_SIZE) return static_cast<int64_t>(in->size);
  int64_t base = 0;
  if (how == SEEK_CUR) base = static_cast<int64_t>(in->position);
  else if (how == SEEK_END) base = static_cast<int64_t>(in->size);
  else if (how != SEEK_SET) return AVERROR(EINVAL);
  // For a size of 1000, SEEK_END with offset -128 gives 872. A target past the end is accepted,
  // and the next read then reports the end.
  const int64_t target = base + offset;
  if (target < 0) return AVERROR(EINVAL);
  in->position = static_cast<uint64_t>(target);
  return target;
}

struct IoContextDeleter {
  void operator()(AVIOContext* io) const noexcept {
    if (io == nullptr) return;
    // avio_context_free leaves the buffer alone, so it goes first. It is taken from the context
    // because FFmpeg may have replaced the one allocated in open_input.
    av_freep(&io->buffer);
    avio_context_free(&io);
  }
};

// Leaves the I/O context alone, because open_input sets AVFMT_FLAG_CUSTOM_IO; State frees that
// separately afterwards.
struct FormatDeleter {
  void operator()(AVFormatContext* ctx) const noexcept { avformat_close_input(&ctx); }
};

struct DictDeleter {
  void operator()(AVDictionary* d) const noexcept { av_dict_free(&d); }
};

std::optional<uint32_t> wave_channel_mask(const AVChannelLayout& layout) {
  // The mask member of the layout's union has a meaning only in native order; other orders keep
  // different data there or none.
  if (layout.order != AV_CHANNEL_ORDER_NATIVE || layout.nb_channels <= 0) return std::nullopt;
  const uint64_t mask = layout.u.mask & kWaveSpeakerBits;
  // A layout with speakers outside the WAVE set has no faithful mask.
  if (static_cast<int>(__builtin_popcountll(mask)) != layout.nb_channels) return std::nullopt;
  // Plain 5.1 has mask 0x3F, six bits for six channels, and passes unchanged. A speaker above bit
  // 17 is masked off above, leaves the count one short and gives no mask.
  return static_cast<uint32_t>(mask);
}

// Copies what FFmpeg knows of a stream into a TrackInfo that holds no pointers into the demuxer.
// Values FFmpeg reports as zero or unset leave their optional fields empty.
TrackInfo describe(const AVStream* st) {
  const AVCodecParameters* par = st->codecpar;
  TrackInfo t;
  t.index = st->index;
  t.codec_id = par->codec_id;
  t.codec_name = avcodec_get_name(par->codec_id);
  t.profile = par->profile;
  if (par->sample_rate > 0) t.sample_rate = static_cast<uint32_t>(par->sample_rate);
  if (st->time_base.num > 0 && st->time_base.den > 0)
    t.time_base = std::pair<int64_t, int64_t>{st->time_base.num, st->time_base.den};
  // Converts the duration from time base units to samples: 2500 units of 1/1000 s at 44100 Hz give
  // 110250 frames.
  if (st->duration != AV_NOPTS_VALUE && st->duration > 0 && par->sample_rate > 0 && st->time_base.den > 0)
    t.frame_count = static_cast<uint64_t>(av_rescale_q(st->duration, st->time_base, AVRational{1, par->sample_rate}));
  if (par->bits_per_raw_sample > 0) t.bits_per_sample = static_cast<uint16_t>(par->bits_per_raw_sample);
  if (par->ch_layout.nb_channels > 0) t.channel_count = static_cast<uint32_t>(par->ch_layout.nb_channels);
  t.channel_mask = wave_channel_mask(par->ch_layout);
  if (par->extradata != nullptr && par->extradata_size > 0)
    t.codec_config.assign(par->extradata, par->extradata + par->extradata_size);
  return t;
}

}  // namespace

bool is_ogg_opus(std::span<const uint8_t> first_bytes) {
  if (first_bytes.size() < 4 || std::memcmp(first_bytes.data(), "OggS", 4) != 0) return false;
  // The count is clamped because first() must not exceed the span. open_memory passes its whole
  // buffer, yet the search stays within the first 200 bytes.
  return contains(first_bytes.first(std::min(first_bytes.size(), kOpusScanBytes)), "OpusHead");
}

std::string error_text(int code) {
  std::array<char, AV_ERROR_MAX_STRING_SIZE> buf{};
  av_strerror(code, buf.data(), buf.size());
  return buf.data();
}

// The pointer is null when FFmpeg cannot allocate the packet.
PacketPtr make_packet() { return PacketPtr(av_packet_alloc()); }

// The I/O context keeps the raw address of the Input. Holding the Input by pointer keeps that
// address valid when a State or Demuxer changes hands.
struct Demuxer::State {
  // Destruction order matters: the format context reads through the I/O
  // context, which reads from the input.
  std::unique_ptr<Input> input;
  std::unique_ptr<AVIOContext, IoContextDeleter> io;
  std::unique_ptr<AVFormatContext, FormatDeleter> format;
  ~State() {
    format.reset();
    io.reset();
    input.reset();
  }
};

Demuxer::Demuxer(std::unique_ptr<State> state) : state_(std::move(state)) {}
// A moved-from Demuxer has no State, and its methods dereference the State unchecked, so it may
// only be assigned to or destroyed.
Demuxer::Demuxer(Demuxer&&) noexcept = default;
Demuxer& Demuxer::operator=(Demuxer&&) noexcept = default;
// Defined here because deleting a State needs its complete type, which the header does not have.
Demuxer::~Demuxer() = default;

namespace {

// Takes over the Input even on failure, so an owned descriptor is closed on every error return.
tl::expected<std::unique_ptr<Demuxer::State>, OpenError> open_input(std::unique_ptr<Input> input, const OpenAs& as,
                                                                    bool is_ogg);

// Tells open_input whether to turn seeking off.
bool starts_ogg(std::span<const uint8_t> bytes) {
  return bytes.size() >= 4 && std::memcmp(bytes.data(), "OggS", 4) == 0;
}

}  // namespace

tl::expected<Demuxer, OpenError> Demuxer::open_file(const std::string& path, const OpenAs& as) {
  route_ffmpeg_log();
  auto input = std::make_unique<Input>();
  auto fd = io::open_read_only(path);
  if (!fd) return tl::unexpected(OpenError::io_error(fd.error()));
  // From here the Input closes the descriptor; release keeps the UniqueFd from closing it as well.
  input->fd = fd->release();
  struct stat st;
  if (::fstat(input->fd, &st) != 0) return tl::unexpected(OpenError::io_error(support::IoError::from_errno(errno)));
  input->size = static_cast<uint64_t>(st.st_size);
  std::array<uint8_t, kOpusScanBytes> head{};
  ssize_t got;
  do {
    // Reading at offset 0 with pread leaves the Input's position at the start. A short file gives
    // fewer bytes, so the checks below look at just the first `got` of them.
    got = ::pread(input->fd, head.data(), head.size(), 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return tl::unexpected(OpenError::io_error(support::IoError::from_errno(errno)));
  if (is_ogg_opus(std::span<const uint8_t>(head.data(), static_cast<size_t>(got))))
    return tl::unexpected(OpenError::with_text(OpenError::Kind::OggOpus, std::string(kOggOpusRefusal)));
  const bool ogg = starts_ogg(std::span<const uint8_t>(head.data(), static_cast<size_t>(got)));
  auto state = open_input(std::move(input), as, ogg);
  if (!state) return tl::unexpected(state.error());
  return Demuxer(std::move(*state));
}

tl::expected<Demuxer, OpenError> Demuxer::open_memory(std::span<const uint8_t> bytes, const OpenAs& as) {
  route_ffmpeg_log();
  if (is_ogg_opus(bytes))
    return tl::unexpected(OpenError::with_text(OpenError::Kind::OggOpus, std::string(kOggOpusRefusal)));
  auto input = std::make_unique<Input>();
  input->memory = bytes;
  input->size = bytes.size();
  auto state = open_input(std::move(input), as, starts_ogg(bytes));
  if (!state) return tl::unexpected(state.error());
  return Demuxer(std::move(*state));
}

tl::expected<Demuxer, OpenError> Demuxer::open_window(io::ByteWindow& window, const OpenAs& as) {
  route_ffmpeg_log();
  // Both checks on this view come before open_input, whose reads through the same window would
  // invalidate it.
  const std::span<const uint8_t> head = window.read(0, kOpusScanBytes);
  if (is_ogg_opus(head))
    return tl::unexpected(OpenError::with_text(OpenError::Kind::OggOpus, std::string(kOggOpusRefusal)));
  const bool ogg = starts_ogg(head);
  auto input = std::make_unique<Input>();
  input->window = &window;
  input->size = window.size();
  auto state = open_input(std::move(input), as, ogg);
  if (!state) return tl::unexpected(state.error());
  return Demuxer(std::move(*state));
}

namespace {

tl::expected<std::unique_ptr<Demuxer::State>, OpenError> open_input(std::unique_ptr<Input> input, const OpenAs& as,
                                                                    bool is_ogg) {
  auto state = std::make_unique<Demuxer::State>();
  // Comes from av_malloc because FFmpeg may free or replace the buffer with its own allocator.
  auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
  if (buffer == nullptr)
    return tl::unexpected(OpenError::with_text(OpenError::Kind::Probe, error_text(AVERROR(ENOMEM))));
  AVIOContext* io = avio_alloc_context(buffer, kIoBufferSize, 0, input.get(), read_input, nullptr, seek_input);
  if (io == nullptr) {
    // Without a context nothing owns the buffer yet, so it is freed by hand.
    av_free(buffer);
    return tl::unexpected(OpenError::with_text(OpenError::Kind::Probe, error_text(AVERROR(ENOMEM))));
  }
  state->input = std::move(input);
  state->io.reset(io);
  // FFmpeg's Ogg reader seeks to the last page for the stream's length and
  // gives up on a file whose last page is cut short. We take the length from
  // the granule positions ourselves, so Ogg is read front to back only.
  if (is_ogg) io->seekable = 0;

  // A named demuxer skips FFmpeg's probe; the allow-list below still applies to it.
  const AVInputFormat* named = nullptr;
  if (!as.demuxer.empty()) {
    // The copy adds the terminating NUL that a string_view does not promise.
    named = av_find_input_format(std::string(as.demuxer).c_str());
    if (named == nullptr)
      return tl::unexpected(OpenError::with_text(OpenError::Kind::Probe, error_text(AVERROR_DEMUXER_NOT_FOUND)));
  }

  AVFormatContext* ctx = avformat_alloc_context();
  if (ctx == nullptr) return tl::unexpected(OpenError::with_text(OpenError::Kind::Probe, error_text(AVERROR(ENOMEM))));
  // Set before avformat_open_input, which would otherwise try to open the made-up name as a file.
  ctx->pb = io;
  ctx->flags |= AVFMT_FLAG_CUSTOM_IO;

  AVDictionary* raw_options = nullptr;
  av_dict_set(&raw_options, "format_whitelist", kDemuxerAllowList, 0);
  av_dict_set(&raw_options, "ignore_editlist", "1", 0);
  // The stream analysis holds what it reads until the first packets are
  // returned; a small bound keeps a reader's memory the same for any length.
  av_dict_set(&raw_options, "probesize", "262144", 0);
  // In microseconds, so one second.
  av_dict_set(&raw_options, "analyzeduration", "1000000", 0);
  std::unique_ptr<AVDictionary, DictDeleter> options_owner;
  // The name exists only for its extension: FFmpeg adds a little weight to a
  // demuxer whose extensions match, after the content has been scored.
  const std::string name = as.extension_hint.empty() ? std::string("stream")
                                                     : "stream." + std::string(as.extension_hint);
  // On failure this frees the context and nulls `ctx`. It also swaps the dictionary for one with
  // the unused options, so ownership is taken only afterwards.
  const int rc = avformat_open_input(&ctx, name.c_str(), named, &raw_options);
  options_owner.reset(raw_options);
  if (rc < 0) return tl::unexpected(OpenError::with_text(OpenError::Kind::Probe, error_text(rc)));
  state->format.reset(ctx);
  // Reads the first packets to fill in what the container header leaves out
  // (ADTS and MP3 rates and channels). A failure leaves those fields unknown.
  avformat_find_stream_info(ctx, nullptr);
  return state;
}

}  // namespace

std::optional<TrackInfo> Demuxer::default_track() const {
  AVFormatContext* ctx = state_->format.get();
  // The two -1 arguments ask for no particular stream and no related one; the null asks for no
  // decoder, so a stream without one can be chosen.
  const int index = av_find_best_stream(ctx, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (index < 0) return std::nullopt;
  return describe(ctx->streams[index]);
}

// Goes in stream order, without the ranking default_track gets from FFmpeg.
std::optional<TrackInfo> Demuxer::first_known_track() const {
  AVFormatContext* ctx = state_->format.get();
  // Cover pictures arrive as video streams with a known codec; only sound counts.
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    const AVCodecParameters* par = ctx->streams[i]->codecpar;
    if (par->codec_type == AVMEDIA_TYPE_AUDIO && par->codec_id != AV_CODEC_ID_NONE) return describe(ctx->streams[i]);
  }
  return std::nullopt;
}

// Takes an index as in TrackInfo::index and gives null when it is out of range. The result belongs
// to the format context and dies with the Demuxer.
const AVCodecParameters* Demuxer::codec_parameters(int index) const {
  AVFormatContext* ctx = state_->format.get();
  if (index < 0 || static_cast<unsigned>(index) >= ctx->nb_streams) return nullptr;
  return ctx->streams[index]->codecpar;
}

PacketRead Demuxer::read_packet(AVPacket* packet) {
  // av_read_frame overwrites the packet without releasing it, so the previous data would leak.
  av_packet_unref(packet);
  AVFormatContext* ctx = state_->format.get();
  const int rc = av_read_frame(ctx, packet);
  if (rc >= 0) return {};
  // Data cut off inside a packet can surface as another error code; with the end reached and no
  // I/O error it still counts as End. An EIO from read_input sets the context's error and gives
  // Failed.
  if (rc == AVERROR_EOF || (ctx->pb != nullptr && ctx->pb->eof_reached && ctx->pb->error == 0))
    return {PacketRead::Kind::End, {}};
  return {PacketRead::Kind::Failed, error_text(rc)};
}

}  // namespace audio_core::ffmpeg
