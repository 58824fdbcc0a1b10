// The playback feeder over whatever header the path parser makes of the input,
// played through the engine on the in-memory output: load, play, pull blocks
// as a sound server would, then stop and wait for the feeder to end. A hash
// of the input picks the device, the speed, a loop, skip-silence, a seek and
// a change of speed, so one input exercises one road and the corpus all of
// them.
//
// What a play holds must not follow the rate ratio a header declares: at 1 Hz
// to 96 kHz one file frame stands for 96,000 output frames. Every allocation
// made while the play runs is counted, and a play whose peak passes a bound
// set by the ring and one block (independent of the ratio) aborts. A feeder
// that never sees its stop hangs the input, which libFuzzer reports as a
// time-out. Each input renders at most kMaxOutputFrames frames, so a file of
// hours at 1 Hz costs no more than one of a second.
#include <sanitizer/allocator_interface.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio_kinds.h"
#include "memfd_file.h"
#include "parser/header_parser.h"
#include "playback/engine.h"
#include "playback/memory_output.h"

namespace {

namespace pb = audio_core::playback;

// About two seconds at 48 kHz: four times the half-second ring, so each play
// runs through many blocks and refills.
constexpr uint64_t kMaxOutputFrames = 100'000;
constexpr size_t kPullFrames = 1024;

// A play holds its ring (half a second of output) and one block in a few
// forms: at most half a second in the file's channels (up to 256) and in the
// output's. 128 MiB is well above that for any layout and far below what a
// block sized by the ratio takes (hundreds of megabytes for a 1 KB file).
constexpr int64_t kMaxPlayBytes = int64_t{128} << 20;
// A compressed source may also hold FFmpeg's largest single allocation (its
// own cap, made for counts read from the file).
constexpr int64_t kDecoderBytes = int64_t{256} << 20;

// Bytes allocated now and the peak since the last reset, over every thread.
std::atomic<int64_t> g_allocated{0};
std::atomic<int64_t> g_peak{0};

void on_malloc(const volatile void*, size_t size) {
  const int64_t now = g_allocated.fetch_add(static_cast<int64_t>(size), std::memory_order_relaxed) +
                      static_cast<int64_t>(size);
  int64_t peak = g_peak.load(std::memory_order_relaxed);
  while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}

void on_free(const volatile void* ptr) {
  // Called before the block is released, so its size is still known.
  const auto size = static_cast<int64_t>(__sanitizer_get_allocated_size(const_cast<const void*>(ptr)));
  g_allocated.fetch_sub(size, std::memory_order_relaxed);
}

uint64_t fnv1a(const uint8_t* data, size_t size) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 0x100000001b3ull;
  return h;
}

// What to do with one input, picked by its hash: bits are taken from the low end.
struct Road {
  explicit Road(uint64_t hash) : bits_(hash) {}
  uint64_t take(uint64_t choices) {
    const uint64_t v = bits_ % choices;
    bits_ /= choices;
    return v;
  }

 private:
  uint64_t bits_;
};

pb::MemoryOutput::Device device(uint64_t choice) {
  struct Layout {
    uint32_t rate;
    uint16_t channels;
  };
  constexpr Layout kLayouts[] = {{48000, 2}, {44100, 1}, {96000, 8}};
  const Layout l = kLayouts[choice % std::size(kLayouts)];
  pb::MemoryOutput::Device d;
  d.info = {"Memory:fuzz", "Fuzz output", l.channels, {l.rate}, true};
  d.sample_rate = l.rate;
  return d;
}

// The slowest speed the engine takes (every file frame 100 times as long) and
// a few ordinary ones. Speeds far above 1 only multiply the file frames read
// per output frame, which a header's rate already does.
constexpr float kSpeeds[] = {1.0f, 1.0f, 0.5f, 1.7f, 0.01f, 4.0f};

// Loops only where a wrap is cheap enough to come thousands of times per
// input: below this factor the feeder reads several file frames (and wraps
// several times as often) per output frame.
constexpr double kMinLoopFactor = 0.25;
// A wrap in a compressed file reopens the decoder and decodes up to the loop's
// start (milliseconds under the sanitizers), so its loops are long.
constexpr uint64_t kMinCompressedLoopFrames = 4096;

// Whether the render side has something to do: samples to take, a flush to
// carry out (the feeder waits for it before it restarts), or the end.
bool render_has_work(const pb::RenderContext& r, size_t samples) {
  const pb::SharedPlaybackState& s = *r.shared;
  return r.ring->readable() >= samples || !s.is_playing.load() || s.end_of_data.load() || s.feeder_failed.load() ||
         s.flush_requested.load();
}

// Pulls blocks until the play ends or the frame budget is spent; `midway` runs
// once, half-way through the budget.
template <class Midway>
void pull_until_done(pb::MemoryOutput& output, Midway&& midway) {
  bool midway_done = false;
  for (uint64_t pulled = 0; pulled < kMaxOutputFrames; pulled += kPullFrames) {
    if (!midway_done && pulled >= kMaxOutputFrames / 2) {
      midway();
      midway_done = true;
    }
    const auto render = output.running();
    if (!render || !render->shared->is_playing.load()) return;
    while (!render_has_work(*render, kPullFrames * render->output_channels)) std::this_thread::yield();
    (void)output.pull(kPullFrames);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::MemoryFile file(data, size);
  if (!file.ok()) return 0;
  auto header = audio_core::parser::parse_header_from_path(file.path());
  if (!header) return 0;
  // As audio_load sends it: the file's own header wins.
  const pb::LoadRequest request{file.path(),           header->file_type,   header->encoding,
                                header->total_samples, header->data_offset, header->sample_rate,
                                header->channels,      header->bit_depth,   !header->little_endian};
  Road road(fnv1a(data, size));

  pb::MemoryOutput output({device(road.take(3))});
  auto engine = pb::open_output_device(
      output, std::nullopt, [](const pb::PlaybackEvent&) {}, [](std::string) {});
  if (!engine) return 0;
  pb::PlaybackEngine& e = **engine;

  const uint64_t total = request.total_file_frames;
  const float speed = kSpeeds[road.take(std::size(kSpeeds))];
  const bool change_speed = road.take(3) == 0;
  const float later_speed = change_speed ? kSpeeds[road.take(std::size(kSpeeds))] : speed;
  const uint64_t min_loop = audio_core::is_compressed(request.file_type) ? kMinCompressedLoopFrames : 1;
  bool loop = road.take(2) == 1 && total > min_loop;
  const uint64_t loop_start = loop ? road.take(total - min_loop) : 0;
  // The end is inclusive and may lie past the file's last frame.
  const uint64_t loop_end = loop ? loop_start + min_loop + road.take(total - loop_start - min_loop + 2) : 0;
  const bool skip_silence = road.take(2) == 1;
  const bool seek = road.take(2) == 1;
  const uint64_t seek_to = seek && total > 0 ? road.take(total) : 0;

  const int64_t baseline = g_allocated.load();
  g_peak.store(baseline);

  if (!pb::engine_load(e, request, false)) return 0;
  const double ratio = e.loaded_file->ratio;
  loop = loop && pb::frame_factor(ratio, speed) >= kMinLoopFactor &&
         pb::frame_factor(ratio, later_speed) >= kMinLoopFactor;
  pb::engine_set_playback_speed(e, speed);
  if (loop) pb::engine_set_loop(e, loop_start, loop_end, true);
  if (skip_silence) {
    pb::engine_set_skip_silence_settings(e, -40.0f, 0.05f);
    pb::engine_set_skip_silence_enabled(e, true);
  }
  if (!pb::engine_play(e, std::nullopt)) return 0;
  std::weak_ptr<pb::FeederSignals> feeder = e.feeder;

  pull_until_done(output, [&] {
    if (seek) (void)pb::engine_seek(e, seek_to);
    if (change_speed) pb::engine_set_playback_speed(e, later_speed);
  });

  pb::engine_stop(e);
  // The feeder holds its inputs until it ends; a feeder deaf to the stop hangs here.
  while (!feeder.expired()) std::this_thread::yield();

  const int64_t growth = g_peak.load() - baseline;
  const int64_t bound = kMaxPlayBytes + (audio_core::is_compressed(request.file_type) ? kDecoderBytes : 0);
  if (growth > bound) {
    std::fprintf(stderr, "a play of %u Hz, %u channels held %lld bytes at its peak (bound %lld)\n",
                 request.file_sample_rate, static_cast<unsigned>(request.channels), static_cast<long long>(growth),
                 static_cast<long long>(bound));
    std::abort();
  }
  return 0;
}
