// Three figures of playback, each against a reference measured in the same run:
//
// 1. CPU seconds per second of audio for a 2-minute 44.1 kHz stereo file
//    played to a 48 kHz output at speed 1.0 and 1.5 (feeder, resampler and the
//    render step, through the in-memory output as fast as it goes), against
//    `sox --single-threaded in.wav -t f32 /dev/null [speed 1.5] rate 48000`.
//    Ratio ours / sox; at most 1 is the goal.
// 2. Latency on a private PulseAudio server (scripts/with-pulseaudio, which
//    this program runs itself under): from sending Play to the first
//    non-silent sample read from the null sink's monitor, and from sending
//    Seek to the new position being heard. Both include the monitor's own
//    recording latency. The monitor is a plain recording that asks for no
//    latency of its own, so that an idle sink's long blocks show as they would
//    to a listener. Aims: play under 150 ms, seek under 100 ms.
// 3. How soon a stop ends the feeder of a file at 1 or 2 Hz, where one file
//    frame stands for tens of thousands of output frames: through the
//    commands, on the in-memory output, ~3 s of output rendered, then the time
//    from `audio_stop` to the feeder's signals being released (median of 5),
//    against an ordinary 48 kHz stereo file; aim 100 ms. Also the peak
//    resident growth of a play (aim under 50 MB). Nothing fails on time.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/shell.h"
#include "audio_engine/engine_state.h"
#include "audio_engine/pulse_output.h"
#include "commands/dispatcher.h"
#include "playback/engine.h"
#include "playback/memory_output.h"
#include "support/json_write.h"
#include "playback/playback_probes.h"
#include "test_dispatch.h"

namespace fs = std::filesystem;
namespace pb = audio_core::playback;
namespace ae = tarn2::audio_engine;

namespace {

constexpr uint32_t kFileRate = 44100;
constexpr size_t kSeconds = 120;

void write_wav16(const fs::path& path, uint32_t rate, const std::vector<int16_t>& samples) {
  std::ofstream f(path, std::ios::binary);
  auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  const auto data = static_cast<uint32_t>(samples.size() * 2);
  f.write("RIFF", 4);
  u32(36 + data);
  f.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(2);
  u32(rate);
  u32(rate * 4);
  u16(4);
  u16(16);
  f.write("data", 4);
  u32(data);
  f.write(reinterpret_cast<const char*>(samples.data()), data);
}

// A sweep with a little noise: `silent_seconds` of silence first.
std::vector<int16_t> signal(uint32_t rate, size_t seconds, size_t silent_seconds) {
  std::vector<int16_t> s(rate * seconds * 2, 0);
  double phase = 0.0;
  uint32_t noise = 1;
  for (size_t i = rate * silent_seconds; i < rate * seconds; ++i) {
    phase += 2 * M_PI * (200.0 + 3000.0 * static_cast<double>(i % rate) / rate) / rate;
    noise = noise * 1664525u + 1013904223u;
    const double v = 0.5 * std::sin(phase) + (static_cast<double>(noise >> 8) / 16777216.0 - 0.5) * 0.01;
    s[2 * i] = static_cast<int16_t>(std::lround(v * 32767.0));
    s[2 * i + 1] = static_cast<int16_t>(-s[2 * i]);
  }
  return s;
}

double cpu_seconds(int who) {
  rusage u{};
  ::getrusage(who, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Plays the whole file through the in-memory output; CPU seconds of this process.
double play_cpu(const fs::path& file, float speed, uint64_t frames) {
  pb::MemoryOutput::Device device;
  device.info = {"Memory:bench", "bench", 2, {48000}, true};
  device.sample_rate = 48000;
  pb::MemoryOutput out({device});
  auto engine = std::move(*pb::open_output_device(out, std::nullopt, nullptr, nullptr));
  pb::engine_set_playback_speed(*engine, speed);
  (void)pb::engine_load(*engine,
                        {file.string(), audio_core::AudioFileType::Wav, audio_core::AudioEncoding::Pcm, frames, 44,
                         kFileRate, 2, 16, false},
                        false);
  const double before = cpu_seconds(RUSAGE_SELF);
  (void)pb::engine_play(*engine, 0);
  while (engine->shared->is_playing.load()) {
    auto r = out.running();
    while (r && r->ring->readable() < 2048 && !r->shared->end_of_data.load() && !r->shared->flush_requested.load())
      std::this_thread::yield();
    (void)out.pull(1024);
  }
  return cpu_seconds(RUSAGE_SELF) - before;
}

double sox_cpu(const fs::path& file, const char* effects) {
  const std::string command = "sox --single-threaded '" + file.string() + "' -t f32 /dev/null " + effects +
                              " </dev/null";
  const double before = cpu_seconds(RUSAGE_CHILDREN);
  if (std::system(command.c_str()) != 0) return -1.0;
  return cpu_seconds(RUSAGE_CHILDREN) - before;
}

int cpu_figures(const fs::path& dir) {
  const fs::path file = dir / "bench.wav";
  write_wav16(file, kFileRate, signal(kFileRate, kSeconds, 0));
  const uint64_t frames = kFileRate * kSeconds;
  int status = 0;
  for (float speed : {1.0f, 1.5f}) {
    const double audio = static_cast<double>(kSeconds) / speed;  // seconds heard
    const double ours = play_cpu(file, speed, frames) / audio;
    const double sox = sox_cpu(file, speed == 1.0f ? "rate 48000" : "speed 1.5 rate 48000") / audio;
    if (sox <= 0.0) {
      std::fprintf(stderr, "sox failed\n");
      status = 1;
      continue;
    }
    std::printf("render path CPU, 44.1k stereo -> 48k, speed %.1f: ours %.5f s/s, sox rate %.5f s/s, ratio %.3f\n",
                speed, ours, sox, ours / sox);
  }
  return status;
}

using tarn2::testing::reset_peak;
using tarn2::testing::status_bytes;

// The page's events go nowhere: the figure is the engine's alone.
class NullShell : public tarn2::shell::Shell {
 public:
  void emit_to(std::string_view, std::string_view, std::string_view) override {}
  void send_channel(std::string_view, uint64_t, uint64_t, std::string_view) override {}
  bool has_window(std::string_view label) override { return label == "main"; }
};

struct StopCase {
  fs::path path;
  uint32_t rate;
  uint16_t channels;
  uint64_t frames;
};

struct StopRound {
  double latency_ms = -1.0;  // negative: the round did not get as far as the stop
  uint64_t growth = 0;       // peak resident bytes above the start of the round
};

// Spins until `pred` holds, so the time it ends at is close to the change; false after 20 s.
bool wait_for(const std::function<bool()>& pred) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// One play of ~3 s of output and its stop, on an engine of its own.
StopRound stop_round(const StopCase& c) {
  StopRound result;
  reset_peak();
  const uint64_t before = status_bytes("VmRSS");
  tarn2::commands::AppContext ctx{1, 1};
  NullShell shell;
  auto output = std::make_shared<pb::MemoryOutput>();
  auto state = ae::start_audio_engine(output);
  ctx.set_shell(&shell);
  state->event_emitter->set_app_handle(&ctx);
  ctx.manage(state);
  auto ok = [&](const std::string& name, const std::string& args) {
    const auto a = tarn2::testing::invoke(ctx, name, args);
    if (!a.ok) std::fprintf(stderr, "%s: %s\n", name.c_str(), a.text.c_str());
    return a.ok;
  };

  const bool started = ok("audio_load", R"({"path":)" + support::json_string(c.path.string()) +
                                            R"(,"fileType":"wav","sampleRate":)" + std::to_string(c.rate) +
                                            R"(,"channels":)" + std::to_string(c.channels) +
                                            R"(,"bitDepth":16,"encoding":"pcm","totalFileFrames":)" +
                                            std::to_string(c.frames) + R"(,"dataOffset":44,"bigEndian":false})") &&
                       ok("audio_play", R"({"startFileFrame":null})");
  std::weak_ptr<pb::FeederSignals> feeder;
  bool rendered = started;
  // 144 blocks of 1000 frames at the output's 48 kHz: three seconds.
  for (int i = 0; rendered && i < 144; ++i) {
    rendered = wait_for([&] {
      auto r = output->running();
      return r && (r->ring->readable() >= 1000u * r->output_channels || r->shared->end_of_data.load());
    });
    (void)output->pull(1000);
  }
  if (auto running = output->running(); rendered && running) feeder = running->feeder;
  if (!feeder.expired()) {
    const auto asked = std::chrono::steady_clock::now();
    if (ok("audio_stop", "{}") && wait_for([&] { return feeder.expired(); }))
      result.latency_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count();
  }
  const uint64_t peak = status_bytes("VmHWM");
  result.growth = peak - std::min(peak, before);
  (void)tarn2::testing::invoke(ctx, "audio_dispose", "{}");
  state->event_emitter->set_app_handle(nullptr);
  ctx.set_shell(nullptr);
  return result;
}

struct StopFigure {
  double median_ms = -1.0;
  uint64_t peak_growth = 0;
};

StopFigure stop_figure(const StopCase& c) {
  constexpr int kRounds = 5;
  std::vector<double> latencies;
  StopFigure figure;
  for (int round = 0; round < kRounds; ++round) {
    const StopRound r = stop_round(c);
    figure.peak_growth = std::max(figure.peak_growth, r.growth);
    if (r.latency_ms >= 0.0) latencies.push_back(r.latency_ms);
  }
  if (latencies.size() != kRounds) return figure;
  std::sort(latencies.begin(), latencies.end());
  figure.median_ms = latencies[kRounds / 2];
  return figure;
}

int stop_figures(const fs::path& dir) {
  constexpr double kAimMs = 100.0;
  constexpr uint64_t kAimGrowth = 50ull << 20;
  const fs::path reference = dir / "stop-reference.wav";
  write_wav16(reference, 48000, signal(48000, 10, 0));
  const StopFigure ref = stop_figure({reference, 48000, 2, 48000 * 10});
  if (ref.median_ms < 0.0) {
    std::fprintf(stderr, "stop latency: the 48 kHz reference did not play and stop\n");
    return 1;
  }
  std::printf("stop latency, 48 kHz stereo reference (median of 5): %.2f ms, peak growth %.1f MiB\n", ref.median_ms,
              static_cast<double>(ref.peak_growth) / (1 << 20));
  const fs::path wavs = fs::path(TARN2_SOURCE_DIR) / "tests/fuzz/regressions/playback_feeder";
  const StopCase cases[] = {
      {wavs / "mono-2hz.wav", 2, 1, 500},
      {wavs / "stereo-1hz.wav", 1, 2, 10000},
      {wavs / "octo-1hz.wav", 1, 8, 10000},
  };
  int status = 0;
  for (const StopCase& c : cases) {
    const StopFigure f = stop_figure(c);
    const double growth_mib = static_cast<double>(f.peak_growth) / (1 << 20);
    const char* growth_verdict = f.peak_growth < kAimGrowth ? "within" : "OVER";
    if (f.median_ms < 0.0) {
      std::printf("stop latency, %s: did not play and stop, peak growth %.1f MiB (%s 50 MB)\n",
                  c.path.filename().c_str(), growth_mib, growth_verdict);
      status = 1;
      continue;
    }
    std::printf(
        "stop latency, %s (median of 5): %.2f ms, ratio to reference %.2f, %s the 100 ms aim; "
        "peak growth %.1f MiB (%s 50 MB)\n",
        c.path.filename().c_str(), f.median_ms, f.median_ms / ref.median_ms, f.median_ms <= kAimMs ? "within" : "OVER",
        growth_mib, growth_verdict);
  }
  return status;
}

// Reads the monitor of the default null sink through parec, as a plain
// recording: it asks the server for no latency of its own, so the sink runs
// at whatever the player's streams ask for, as it does for a listener.
struct Monitor {
  FILE* pipe = nullptr;
  explicit Monitor(const char* sink) {
    const std::string command = std::string("parec --device=") + sink +
                                ".monitor --format=s16le --rate=48000 --channels=2 --raw </dev/null 2>/dev/null";
    pipe = ::popen(command.c_str(), "r");
  }
  ~Monitor() {
    if (pipe != nullptr) ::pclose(pipe);
  }
  // One block of 240 frames (5 ms); whether any sample is above the floor.
  bool loud_block() {
    int16_t block[480];
    if (std::fread(block, sizeof block, 1, pipe) != 1) return false;
    for (int16_t s : block)
      if (std::abs(s) > 1000) return true;
    return false;
  }
};

double until_heard(Monitor& monitor, const std::function<void()>& act) {
  const auto t0 = std::chrono::steady_clock::now();
  act();
  for (int i = 0; i < 400 && !monitor.loud_block(); ++i) {
  }
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

int latency_figures(const fs::path& dir) {
  const fs::path tone = dir / "tone.wav";
  const fs::path late = dir / "late.wav";
  write_wav16(tone, kFileRate, signal(kFileRate, 10, 0));  // played at the sink's 48 kHz
  write_wav16(late, 48000, signal(48000, 10, 5));          // silent for 5 s, then the sweep
  auto state = ae::start_audio_engine(std::make_shared<ae::PulseOutput>());
  Monitor monitor("tarn_a");
  if (monitor.pipe == nullptr) return 1;
  for (int i = 0; i < 40; ++i) monitor.loud_block();  // the recording runs
  auto send = [&](ae::AudioCommand c) { (void)ae::send_audio_command(*state->command_sender, std::move(c)); };

  std::vector<double> plays, seeks;
  for (int round = 0; round < 5; ++round) {
    send(ae::cmd::Load{{tone.string(), audio_core::AudioFileType::Wav, audio_core::AudioEncoding::Pcm, kFileRate * 10,
                        44, kFileRate, 2, 16, false},
                       false});
    plays.push_back(until_heard(monitor, [&] { send(ae::cmd::Play{uint64_t{0}}); }));
    send(ae::cmd::Stop{});
    send(ae::cmd::Load{{late.string(), audio_core::AudioFileType::Wav, audio_core::AudioEncoding::Pcm, 480000, 44,
                        48000, 2, 16, false},
                       false});
    send(ae::cmd::Play{uint64_t{0}});
    for (int i = 0; i < 40; ++i) monitor.loud_block();  // 200 ms of the silent part
    seeks.push_back(until_heard(monitor, [&] { send(ae::cmd::Seek{uint64_t{240000}}); }));
    send(ae::cmd::Stop{});
    for (int i = 0; i < 20; ++i) monitor.loud_block();
  }
  send(ae::cmd::Dispose{});
  std::sort(plays.begin(), plays.end());
  std::sort(seeks.begin(), seeks.end());
  std::printf(
      "latency on a null sink's monitor, plain recording (median of 5): play of a 44.1 kHz file %.1f ms "
      "(aim 150 ms: %.2fx), seek %.1f ms (aim 100 ms: %.2fx)\n",
      plays[2], plays[2] / 150.0, seeks[2], seeks[2] / 100.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--latency") {
    const fs::path dir = fs::temp_directory_path() / ("tarn2-bench-latency-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const int status = latency_figures(dir);
    fs::remove_all(dir);
    return status;
  }
  const fs::path dir = fs::temp_directory_path() / ("tarn2-bench-playback-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  int status = cpu_figures(dir);
  if (stop_figures(dir) != 0) status = 1;
  fs::remove_all(dir);
  std::fflush(stdout);
  // The latency runs against a private server that the helper script starts and stops.
  const std::string command = std::string("'") + TARN2_SOURCE_DIR + "/scripts/with-pulseaudio' '" +
                              fs::absolute(argv[0]).string() + "' --latency </dev/null";
  if (std::system(command.c_str()) != 0) status = 1;
  return status;
}
