// Files at 1 and 2 Hz through the playback commands, on the in-memory output:
// one file frame stands for tens of thousands of output frames, and playback
// must hold no more for it than for any other file. CTest runs this program
// under a 1 GB address-space limit, so an allocation sized by the rate ratio
// ends it with std::bad_alloc instead of passing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/shell.h"
#include "audio_engine/engine_state.h"
#include "commands/dispatcher.h"
#include "playback/memory_output.h"
#include "support/json_write.h"
#include "playback/playback_probes.h"
#include "test_dispatch.h"

namespace tarn2 {
namespace {

namespace pb = audio_core::playback;
using testing::invoke;
using Clock = std::chrono::steady_clock;

bool eventually(const std::function<bool()>& pred) {
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

// A field of /proc/self/status in bytes, which must be there.
uint64_t status_bytes(const std::string& field) {
  const uint64_t bytes = testing::status_bytes(field);
  if (bytes == 0) ADD_FAILURE() << field << " missing from /proc/self/status";
  return bytes;
}

using testing::reset_peak;

struct LowRateFile {
  const char* name;
  uint32_t rate;
  uint16_t channels;
  uint64_t frames;
};

// Files whose playback once took gigabytes (kept with the fuzz harness that
// replays them): 16-bit PCM, 44-byte header.
constexpr LowRateFile kFiles[] = {
    {"mono-2hz.wav", 2, 1, 500},
    {"stereo-1hz.wav", 1, 2, 10000},
    {"octo-1hz.wav", 1, 8, 10000},
};

constexpr uint64_t kMaxGrowth = 50ull << 20;

struct LowRatePlayback : ::testing::TestWithParam<LowRateFile> {
  commands::AppContext ctx{1, 1};
  testing::PlaybackEventShell shell;
  std::shared_ptr<pb::MemoryOutput> output = std::make_shared<pb::MemoryOutput>();
  std::shared_ptr<audio_engine::AudioEngineState> state;

  void SetUp() override {
    state = audio_engine::start_audio_engine(output);
    ctx.set_shell(&shell);
    state->event_emitter->set_app_handle(&ctx);
    ctx.manage(state);
  }
  void TearDown() override {
    invoke(ctx, "audio_dispose", "{}");
    state->event_emitter->set_app_handle(nullptr);
    ctx.set_shell(nullptr);
  }
  void ok(const std::string& name, const std::string& args = "{}") {
    auto a = invoke(ctx, name, args);
    EXPECT_TRUE(a.ok) << name << ": " << a.text;
  }
  // Renders `frames` frames once the feeder has them; true when any is not silent.
  bool pull(size_t frames) {
    EXPECT_TRUE(eventually([&] {
      auto r = output->running();
      return r && (r->ring->readable() >= frames * r->output_channels || r->shared->end_of_data.load());
    }));
    bool sound = false;
    for (float v : output->pull(frames)) sound = sound || v != 0.0f;
    return sound;
  }
};

TEST_P(LowRatePlayback, HoldsLittleAndEndsItsFeederWithinAStop) {
  const LowRateFile file = GetParam();
  const std::string path = std::string(TARN2_LOW_RATE_WAVS) + "/" + file.name;
  reset_peak();
  const uint64_t before = status_bytes("VmRSS");

  ok("audio_load", R"({"path":)" + support::json_string(path) + R"(,"fileType":"wav","sampleRate":)" +
                       std::to_string(file.rate) + R"(,"channels":)" + std::to_string(file.channels) +
                       R"(,"bitDepth":16,"encoding":"pcm","totalFileFrames":)" + std::to_string(file.frames) +
                       R"(,"dataOffset":44,"bigEndian":false})");
  ok("audio_play", R"({"startFileFrame":null})");
  // Three seconds of output: six refills of the half-second ring, the feeder
  // well into the first file frames.
  bool sound = false;
  for (int i = 0; i < 144; ++i) sound = pull(1000) || sound;
  EXPECT_TRUE(sound) << "the file's samples never reached the output";

  std::weak_ptr<pb::FeederSignals> feeder;
  {
    auto running = output->running();
    ASSERT_TRUE(running);
    feeder = running->feeder;
  }
  const auto asked = Clock::now();
  ok("audio_stop");
  ASSERT_TRUE(eventually([&] { return feeder.expired(); })) << "the feeder never ended";
  const auto latency = Clock::now() - asked;
  const uint64_t peak = status_bytes("VmHWM");
  EXPECT_TRUE(eventually(
      [&] { return shell.count(R"({"type":"Stopped","payload":{"reason":{"type":"UserRequest"}}})") == 1; }));

  std::cout << "[ figures  ] " << file.name << ": peak growth " << (peak - std::min(peak, before)) / 1024
            << " KiB, feeder ended "
            << std::chrono::duration_cast<std::chrono::microseconds>(latency).count() << " us after the stop\n";
  EXPECT_LT(peak - std::min(peak, before), kMaxGrowth);
}

INSTANTIATE_TEST_SUITE_P(LowRateFiles, LowRatePlayback, ::testing::ValuesIn(kFiles),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

}  // namespace
}  // namespace tarn2
