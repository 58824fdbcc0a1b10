#include "audio_engine/pulse_output.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "logging.h"

namespace tarn2::audio_engine {

namespace pb = audio_core::playback;

namespace {

constexpr std::string_view kBackendTarget = "tarn2::audio_engine::backend";
constexpr std::string_view kWatcherTarget = "tarn2::audio_engine::device_watcher";
constexpr pa_usec_t kTargetLatencyUsec = 35000;
constexpr pa_usec_t kRequestUsec = 10000;
constexpr auto kReconnectInterval = std::chrono::milliseconds(500);

struct SinkRecord {
  std::string name;
  std::string description;
  uint32_t rate = 48000;
  uint8_t channels = 2;
};

}  // namespace

// One connection to the server, shared by the device list, the streams and the
// default-sink watcher. Every call into libpulse happens under the main loop's
// (recursive) lock; the server's callbacks run on the main loop's own thread.
class PulseConnection {
 public:
  PulseConnection() : loop_(pa_threaded_mainloop_new()) {
    if (loop_ != nullptr) started_ = pa_threaded_mainloop_start(loop_) >= 0;
  }
  ~PulseConnection() {
    if (loop_ == nullptr) return;
    if (started_) pa_threaded_mainloop_stop(loop_);
    if (context_ != nullptr) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    pa_threaded_mainloop_free(loop_);
  }

  struct Lock {
    explicit Lock(pa_threaded_mainloop* l) : loop(l) { pa_threaded_mainloop_lock(loop); }
    ~Lock() { pa_threaded_mainloop_unlock(loop); }
    pa_threaded_mainloop* loop;
  };
  Lock lock() { return Lock(loop_); }
  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }

  // Under the lock: a ready context, or the reason there is none.
  tl::expected<pa_context*, std::string> ready() {
    if (!started_) return tl::unexpected(std::string("PulseAudio のメインループを開始できません"));
    if (context_ != nullptr && pa_context_get_state(context_) == PA_CONTEXT_READY) return context_;
    if (context_ != nullptr) {
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_set_subscribe_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
      context_ = nullptr;
    }
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Tarn 2");
    if (context_ == nullptr) return tl::unexpected(std::string("pa_context_new failed"));
    pa_context_set_state_callback(
        context_,
        [](pa_context*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); },
        loop_);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      return tl::unexpected(std::string(pa_strerror(pa_context_errno(context_))));
    for (;;) {
      const pa_context_state_t state = pa_context_get_state(context_);
      if (state == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(state)) return tl::unexpected(std::string(pa_strerror(pa_context_errno(context_))));
      pa_threaded_mainloop_wait(loop_);
    }
    if (on_connect_) on_connect_(context_);
    return context_;
  }

  // Under the lock: waits for an operation to finish.
  void finish(pa_operation* op) {
    if (op == nullptr) return;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
    pa_operation_unref(op);
  }

  // Under the lock.
  tl::expected<std::vector<SinkRecord>, std::string> sinks() {
    auto ctx = ready();
    if (!ctx) return tl::unexpected(ctx.error());
    struct Collect {
      PulseConnection* self;
      std::vector<SinkRecord> sinks;
    } collect{this, {}};
    pa_operation* op = pa_context_get_sink_info_list(
        *ctx,
        [](pa_context*, const pa_sink_info* info, int eol, void* data) {
          auto* c = static_cast<Collect*>(data);
          if (eol == 0 && info != nullptr) {
            c->sinks.push_back({info->name ? info->name : "", info->description ? info->description : "",
                                info->sample_spec.rate, info->channel_map.channels});
          }
          pa_threaded_mainloop_signal(c->self->loop_, 0);
        },
        &collect);
    if (op == nullptr) return tl::unexpected(std::string(pa_strerror(pa_context_errno(*ctx))));
    finish(op);
    return collect.sinks;
  }

  // Under the lock: the default sink's name, empty when there is none.
  std::string default_sink() {
    auto ctx = ready();
    if (!ctx) return {};
    struct Answer {
      PulseConnection* self;
      std::string name;
    } answer{this, {}};
    pa_operation* op = pa_context_get_server_info(
        *ctx,
        [](pa_context*, const pa_server_info* info, void* data) {
          auto* a = static_cast<Answer*>(data);
          if (info != nullptr && info->default_sink_name != nullptr) a->name = info->default_sink_name;
          pa_threaded_mainloop_signal(a->self->loop_, 0);
        },
        &answer);
    finish(op);
    return answer.name;
  }

  std::function<void(pa_context*)> on_connect_;

 private:
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool started_ = false;
};

namespace {

std::string device_id_of(const std::string& sink) { return std::string(kPulseIdPrefix) + sink; }

}  // namespace

class PulseStream final : public pb::OutputStream {
 public:
  PulseStream(std::shared_ptr<PulseConnection> connection, std::shared_ptr<pb::RenderContext> render)
      : connection_(std::move(connection)), render_(std::move(render)) {}

  ~PulseStream() override {
    if (stream_ == nullptr) return;
    auto lock = connection_->lock();
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
  }

  tl::expected<void, std::string> connect(const pb::OutputDevice& device) {
    auto lock = connection_->lock();
    auto ctx = connection_->ready();
    if (!ctx) return tl::unexpected(ctx.error());
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, device.sample_rate, static_cast<uint8_t>(device.channels)};
    pa_channel_map map;
    // The speaker order of the channel layouts the feeder mixes to.
    pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_WAVEEX);
    stream_ = pa_stream_new(*ctx, "Tarn 2 playback", &spec, &map);
    if (stream_ == nullptr) return tl::unexpected(std::string(pa_strerror(pa_context_errno(*ctx))));
    frame_bytes_ = pa_frame_size(&spec);
    pa_stream_set_state_callback(
        stream_,
        [](pa_stream* s, void* data) {
          auto* self = static_cast<PulseStream*>(data);
          if (pa_stream_get_state(s) == PA_STREAM_FAILED)
            logging::error(kBackendTarget, std::string("オーディオストリームエラー: ") +
                                               pa_strerror(pa_context_errno(pa_stream_get_context(s))));
          pa_threaded_mainloop_signal(self->connection_->loop(), 0);
        },
        this);
    if (render_ != nullptr) pa_stream_set_write_callback(stream_, &PulseStream::on_write, this);
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(kTargetLatencyUsec, &spec));
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(pa_usec_to_bytes(kRequestUsec, &spec));
    attr.fragsize = static_cast<uint32_t>(-1);
    sink_ = device.id.substr(kPulseIdPrefix.size());
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED);
    if (pa_stream_connect_playback(stream_, sink_.c_str(), &attr, flags, nullptr, nullptr) < 0)
      return tl::unexpected(std::string(pa_strerror(pa_context_errno(*ctx))));
    for (;;) {
      const pa_stream_state_t state = pa_stream_get_state(stream_);
      if (state == PA_STREAM_READY) return {};
      if (!PA_STREAM_IS_GOOD(state)) return tl::unexpected(std::string(pa_strerror(pa_context_errno(*ctx))));
      pa_threaded_mainloop_wait(connection_->loop());
    }
  }

  const std::string& sink() const { return sink_; }

  tl::expected<void, std::string> start() override {
    // The server asked for a buffer's worth while the stream was being set up,
    // before the play began, and got silence: dropped, so the first thing heard
    // is the file.
    if (!started_) flush();
    started_ = true;
    return cork(false);
  }
  tl::expected<void, std::string> pause() override { return cork(true); }
  void flush() override {
    auto lock = connection_->lock();
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) return;
    connection_->finish(pa_stream_flush(stream_, &PulseStream::on_done, this));
  }

 private:
  tl::expected<void, std::string> cork(bool paused) {
    auto lock = connection_->lock();
    if (pa_stream_get_state(stream_) != PA_STREAM_READY)
      return tl::unexpected(std::string(pa_strerror(pa_context_errno(connection_->context()))));
    ok_ = true;
    connection_->finish(pa_stream_cork(stream_, paused ? 1 : 0, &PulseStream::on_done, this));
    if (!ok_) return tl::unexpected(std::string(pa_strerror(pa_context_errno(connection_->context()))));
    return {};
  }

  static void on_done(pa_stream*, int success, void* data) {
    auto* self = static_cast<PulseStream*>(data);
    if (!success) self->ok_ = false;
    pa_threaded_mainloop_signal(self->connection_->loop(), 0);
  }

  // The server's request for more: rendered straight into its buffer.
  static void on_write(pa_stream* s, size_t bytes, void* data) {
    auto* self = static_cast<PulseStream*>(data);
    void* buffer = nullptr;
    size_t size = bytes;
    if (pa_stream_begin_write(s, &buffer, &size) < 0 || buffer == nullptr) return;
    size -= size % self->frame_bytes_;
    pb::render(*self->render_, std::span<float>(static_cast<float*>(buffer), size / sizeof(float)));
    pa_stream_write(s, buffer, size, nullptr, 0, PA_SEEK_RELATIVE);
  }

  std::shared_ptr<PulseConnection> connection_;
  std::shared_ptr<pb::RenderContext> render_;  // none: a stream that never plays
  std::string sink_;
  pa_stream* stream_ = nullptr;
  size_t frame_bytes_ = 8;
  bool ok_ = true;
  bool started_ = false;
};

PulseOutput::PulseOutput() : connection_(std::make_shared<PulseConnection>()) {}
PulseOutput::~PulseOutput() = default;

// A sink with no stream of a client's own renders far ahead (the server's
// null sink two seconds at a time), and a stream that joins it can take back
// only its own short latency of that: a play would be heard only once the
// rest had run out, over a second later. A stream that never plays, held
// corked on the open device, keeps the sink at the plays' latency, so that
// each play is heard at once.
void PulseOutput::hold_latency(const pb::OutputDevice& device) {
  if (latency_holder_ != nullptr && latency_holder_->sink() == device.id.substr(kPulseIdPrefix.size())) return;
  latency_holder_.reset();
  auto holder = std::make_unique<PulseStream>(connection_, nullptr);
  if (auto connected = holder->connect(device); !connected) {
    logging::warn(kBackendTarget, "出力レイテンシの保持に失敗: " + connected.error());
    return;
  }
  latency_holder_ = std::move(holder);
}

tl::expected<std::vector<pb::AudioDeviceInfo>, std::string> PulseOutput::list_devices() {
  auto lock = connection_->lock();
  auto sinks = connection_->sinks();
  if (!sinks) return tl::unexpected("出力デバイス一覧の取得に失敗: " + sinks.error());
  const std::string fallback_default = connection_->default_sink();
  std::vector<pb::AudioDeviceInfo> devices;
  for (const auto& sink : *sinks) {
    pb::AudioDeviceInfo d;
    d.id = device_id_of(sink.name);
    d.name = sink.description.empty() ? d.id : sink.description;
    d.channels = std::min<uint16_t>(sink.channels, pb::kMaxOutputChannels);
    // The server converts any rate a stream brings.
    d.sample_rates.assign(std::begin(pb::kStandardSampleRates), std::end(pb::kStandardSampleRates));
    d.is_default = !fallback_default.empty() && sink.name == fallback_default;
    devices.push_back(std::move(d));
  }
  return devices;
}

tl::expected<pb::OutputDevice, std::string> PulseOutput::open_device(const std::optional<std::string>& device_id) {
  auto device = choose_device(device_id);
  // Outside the connection's lock: connecting waits for the server's thread.
  if (device) hold_latency(*device);
  return device;
}

tl::expected<pb::OutputDevice, std::string> PulseOutput::choose_device(const std::optional<std::string>& device_id) {
  auto lock = connection_->lock();
  auto sinks = connection_->sinks();
  if (!sinks) {
    if (!device_id) return tl::unexpected(std::string("デフォルト出力デバイスが見つかりません"));
    return tl::unexpected("出力デバイス一覧の取得に失敗: " + sinks.error());
  }
  const SinkRecord* chosen = nullptr;
  if (device_id) {
    for (const auto& s : *sinks)
      if (device_id_of(s.name) == *device_id) chosen = &s;
  }
  if (chosen == nullptr) {
    // An unplugged device, or an id stored by another system: the default.
    const std::string name = connection_->default_sink();
    for (const auto& s : *sinks)
      if (!name.empty() && s.name == name) chosen = &s;
  }
  if (chosen == nullptr) {
    if (device_id) return tl::unexpected("デバイス '" + *device_id + "' が見つかりません");
    return tl::unexpected(std::string("デフォルト出力デバイスが見つかりません"));
  }
  pb::OutputDevice device;
  device.id = device_id_of(chosen->name);
  device.label = chosen->description;
  device.sample_rate = chosen->rate;
  device.channels = std::max<uint16_t>(1, std::min<uint16_t>(chosen->channels, pb::kMaxOutputChannels));
  if (chosen->channels > pb::kMaxOutputChannels)
    logging::info(kBackendTarget, "デバイスチャンネル数 " + std::to_string(chosen->channels) + "ch → " +
                                      std::to_string(pb::kMaxOutputChannels) + "chに制限");
  return device;
}

tl::expected<std::unique_ptr<pb::OutputStream>, std::string> PulseOutput::make_stream(
    const pb::OutputDevice& device, std::shared_ptr<pb::RenderContext> render) {
  auto stream = std::make_unique<PulseStream>(connection_, std::move(render));
  if (auto connected = stream->connect(device); !connected) return tl::unexpected(connected.error());
  return stream;
}

namespace {

struct DefaultSinkWatch {
  std::shared_ptr<PulseConnection> connection;
  std::function<void()> changed;
  std::string last;  // the default sink's name as last seen
};

// Asks for the default sink's name and reports a real change of it.
void check_default_sink(pa_context* ctx, DefaultSinkWatch* watch) {
  pa_operation* op = pa_context_get_server_info(
      ctx,
      [](pa_context*, const pa_server_info* info, void* data) {
        auto* w = static_cast<DefaultSinkWatch*>(data);
        const std::string name = info && info->default_sink_name ? info->default_sink_name : "";
        if (name == w->last) return;
        w->last = name;
        logging::info(kWatcherTarget, "デフォルトデバイス変更: " + name);
        if (!name.empty()) w->changed();
      },
      watch);
  if (op != nullptr) pa_operation_unref(op);
}

}  // namespace

void PulseOutput::watch_default_sink(std::function<void()> changed) {
  auto watch = std::make_shared<DefaultSinkWatch>();
  watch->connection = connection_;
  watch->changed = std::move(changed);
  {
    auto lock = connection_->lock();
    watch->last = connection_->default_sink();
    // Every (re)connection subscribes anew and looks at the default at once
    // (a server that appears, or comes back with another default, is a change);
    // after that, each server or sink event looks again.
    connection_->on_connect_ = [w = watch.get()](pa_context* ctx) {
      pa_context_set_subscribe_callback(
          ctx,
          [](pa_context* c, pa_subscription_event_type_t, uint32_t, void* data) {
            check_default_sink(c, static_cast<DefaultSinkWatch*>(data));
          },
          w);
      pa_operation* op = pa_context_subscribe(
          ctx, static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SINK), nullptr,
          nullptr);
      if (op != nullptr) pa_operation_unref(op);
      check_default_sink(ctx, w);
    };
    if (auto ctx = connection_->ready()) connection_->on_connect_(*ctx);
  }
  logging::info(kWatcherTarget, "デバイス変更監視を開始 (PulseAudio)");
  // A server that is not there yet, or goes away, is looked for again.
  std::thread([watch] {
    for (;;) {
      std::this_thread::sleep_for(kReconnectInterval);
      auto lock = watch->connection->lock();
      (void)watch->connection->ready();
    }
  }).detach();
}

}  // namespace tarn2::audio_engine
