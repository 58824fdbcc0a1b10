// The playback commands through the dispatcher, on an engine thread whose
// output is the in-memory one: replies, events, the header the load reads
// itself, device switches and an engine started without any device.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "app/shell.h"
#include "audio_engine/engine_state.h"
#include "commands/dispatcher.h"
#include "playback/debug_log.h"
#include "playback/memory_output.h"
#include "playback/playback_probes.h"
#include "test_dispatch.h"

namespace tarn2 {
namespace {

namespace pb = audio_core::playback;
using testing::invoke;

// Sends playback commands as JSON through `invoke`, lets the engine thread act on them, then
// checks recorded events, state replies or samples pulled from the memory output. A command such
// as `audio_play` can reply "null" and still fail later in the engine, so outcomes are polled with
// `eventually` instead of being read right after the reply. The fixture ties context, event shell,
// output and engine state together for each test. Audio files go into a temporary directory named
// after the process id, created on first use and removed at exit.
std::filesystem::path scratch() {
  static const auto dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("tarn2-playback-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    // `atexit` takes a plain function pointer, so the lambda cannot capture `d` and builds the
    // path again. The `error_code` overload keeps a failed removal from throwing during exit.
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(
          std::filesystem::temp_directory_path() / ("tarn2-playback-" + std::to_string(::getpid())), ignored);
    });
    return d;
  }();
  return dir;
}

// A WAV whose frame i holds i / 32768 (16-bit) or i / 65536 (32-bit float) on both channels.
std::string counting_wav(const std::string& name, uint32_t frames, bool as_float) {
  const auto path = (scratch() / name).string();
  std::ofstream f(path, std::ios::binary);
  auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  const uint16_t bytes = as_float ? 4 : 2;
  // Two channels: 4800 float frames take 4800 * 2 * 4 = 38400 bytes.
  const uint32_t data = frames * 2 * bytes;
  f.write("RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes. The header is 44 bytes long, so the samples
  // start at the `dataOffset` of 44 that the load commands pass.
  u32(36 + data);
  f.write("WAVEfmt ", 8);
  u32(16);
  // WAV format code 3 is IEEE float and 1 is integer PCM.
  u16(as_float ? 3 : 1);
  u16(2);
  u32(48000);
  u32(48000 * 2 * bytes);
  u16(static_cast<uint16_t>(2 * bytes));
  u16(static_cast<uint16_t>(8 * bytes));
  f.write("data", 4);
  u32(data);
  for (uint32_t i = 0; i < frames; ++i) {
    for (int c = 0; c < 2; ++c) {
      if (as_float) {
        const float v = static_cast<float>(i) / 65536.0f;
        f.write(reinterpret_cast<const char*>(&v), 4);
      } else {
        // The 16-bit count goes up to 32767, so such a file should have at most 32768 frames; the
        // longest here has 30000.
        const auto v = static_cast<int16_t>(i);
        f.write(reinterpret_cast<const char*>(&v), 2);
      }
    }
  }
  return path;
}

// The rate equals that of the test files, so pulled frames can be matched to file frames one to
// one.
pb::MemoryOutput::Device memory_device(const std::string& id, bool is_default) {
  pb::MemoryOutput::Device d;
  d.info = {id, id + " label", 2, {48000}, is_default};
  d.sample_rate = 48000;
  return d;
}

// Calls `pred` on the test thread about every millisecond for up to ten seconds. A false return
// leaves it to the caller's assertion to report the failure.
bool eventually(const std::function<bool()>& pred) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

struct PlaybackCommands : ::testing::Test {
  commands::AppContext ctx{1, 1};
  testing::PlaybackEventShell shell;
  std::shared_ptr<pb::MemoryOutput> output;
  std::shared_ptr<audio_engine::AudioEngineState> state;

  // The shell is set before the emitter gets the context, so an event passed on through the
  // context finds a shell to record it. Taking the debug logs last drops what start-up and earlier
  // tests left behind.
  void start(std::vector<pb::MemoryOutput::Device> devices) {
    output = std::make_shared<pb::MemoryOutput>(std::move(devices));
    state = audio_engine::start_audio_engine(output);
    ctx.set_shell(&shell);
    state->event_emitter->set_app_handle(&ctx);
    ctx.manage(state);
    (void)pb::take_debug_logs();
  }
  void SetUp() override { start({memory_device("Memory:a", true), memory_device("Memory:b", false)}); }
  // The engine is disposed of first, then the raw pointers to `ctx` and `shell` are cleared,
  // because both are members that end with the fixture. The dispose reply is not checked, since
  // one test has already disposed of the engine by then.
  void TearDown() override {
    invoke(ctx, "audio_dispose", "{}");
    state->event_emitter->set_app_handle(nullptr);
    ctx.set_shell(nullptr);
  }

  // A refused command is recorded as a failure but does not end the test; the error text is
  // returned in place of the reply.
  std::string ok(const std::string& name, const std::string& args = "{}") {
    auto a = invoke(ctx, name, args);
    EXPECT_TRUE(a.ok) << name << ": " << a.text;
    return a.text;
  }
  // The state waits only 100 ms for the engine; on a loaded machine the engine
  // thread may not have run by then, and the time-out is the command's own
  // answer for that. Ask again until the engine answers.
  std::string engine_state() {
    for (int attempt = 0; attempt < 100; ++attempt) {
      auto a = invoke(ctx, "audio_get_state", "{}");
      if (a.ok) return a.text;
      // Only the time-out is worth another try; a different error fails at once.
      if (a.text.find("rustError.playback.stateTimeout") == std::string::npos) {
        ADD_FAILURE() << "audio_get_state: " << a.text;
        return a.text;
      }
    }
    ADD_FAILURE() << "audio_get_state timed out 100 times";
    return {};
  }
  std::vector<std::string> playback_events() { return shell.events(); }
  // Compares the whole JSON text against all events since the test began. The list is never
  // cleared, so an identical earlier event also satisfies it.
  bool has_event(const std::string& json) {
    return eventually([&] {
      for (const auto& e : playback_events())
        if (e == json) return true;
      return false;
    });
  }
  // Pulls rendered frames once the feeder has them.
  std::vector<float> pull(size_t frames) {
    // The ring counts samples, two per frame, so 500 frames need 1000 readable. A flush or the end
    // of the data also ends the wait, as the full amount may then never arrive. The running stream
    // is fetched anew on each poll because a device switch replaces it.
    EXPECT_TRUE(eventually([&] {
      auto r = output->running();
      return r &&
             (r->ring->readable() >= frames * 2 || r->shared->flush_requested.load() || r->shared->end_of_data.load());
    }));
    return output->pull(frames);
  }
};

TEST_F(PlaybackCommands, RepliesAndEngineEvents) {
  EXPECT_EQ(engine_state(),
            R"({"status":"stopped","fileFrame":0,"positionSeconds":0.0,"volume":1.0,"loopEnabled":false,)"
            R"("loopStartFileFrame":0,"loopEndFileFrame":0})");
  EXPECT_EQ(ok("audio_set_volume", R"({"volume":0.5})"), "null");
  EXPECT_EQ(ok("audio_set_loop", R"({"start":10,"end":20,"enabled":true})"), "null");
  EXPECT_EQ(engine_state(),
            R"({"status":"stopped","fileFrame":0,"positionSeconds":0.0,"volume":0.5,"loopEnabled":true,)"
            R"("loopStartFileFrame":10,"loopEndFileFrame":20})");

  // Nothing is loaded, yet the command itself succeeds; the failure arrives as an event whose
  // message is JSON inside a string, hence the doubled escapes.
  EXPECT_EQ(ok("audio_play", R"({"startFileFrame":null})"), "null");
  EXPECT_TRUE(has_event(
      R"({"type":"Error","payload":{"message":"{\"code\":\"rustError.playback.play\",\"detail\":\"ファイルがロードされていません\"}"}})"));
  EXPECT_EQ(ok("audio_stop"), "null");
  EXPECT_TRUE(has_event(R"({"type":"Stopped","payload":{"reason":{"type":"UserRequest"}}})"));

  EXPECT_EQ(ok("list_audio_devices"),
            R"([{"id":"Memory:a","name":"Memory:a label","channels":2,"sampleRates":[48000],"isDefault":true},)"
            R"({"id":"Memory:b","name":"Memory:b label","channels":2,"sampleRates":[48000],"isDefault":false}])");

  // Frames are unsigned integers in JSON: nothing is sent otherwise.
  for (const char* bad : {R"({"fileFrame":-1})", R"({"fileFrame":1.5})", "{}"}) {
    auto a = invoke(ctx, "audio_seek", bad);
    EXPECT_FALSE(a.ok) << bad;
    EXPECT_NE(a.text.find("fileFrame"), std::string::npos) << a.text;
  }

  EXPECT_EQ(ok("set_audio_device", R"({"deviceId":"Memory:b"})"), "null");
  EXPECT_EQ(state->selected_device_id->get(), "Memory:b");
  EXPECT_EQ(ok("set_audio_device", R"({"deviceId":null})"), "null");
  EXPECT_EQ(state->selected_device_id->get(), std::nullopt);
  // Reading the logs empties them, so each poll sees only new entries. Clearing the selection
  // leads back to the default device, `Memory:a`, and the read that finds its switch line must
  // leave nothing for the next one.
  EXPECT_TRUE(eventually([&] {
    auto logs = ok("audio_get_debug_logs");
    return logs.find("デバイス切り替え完了: Memory:a label") != std::string::npos;
  }));
  EXPECT_EQ(ok("audio_get_debug_logs"), "[]");
}

TEST_F(PlaybackCommands, AfterDisposeEverySendFailsAndDevicesStillList) {
  EXPECT_EQ(ok("audio_dispose"), "null");
  const std::string send_error =
      R"({"code":"rustError.playback.commandSend","detail":"sending on a disconnected channel"})";
  // The dispose reply can come before the engine thread has dropped its end of the channel, so
  // plays are repeated until one is refused.
  ASSERT_TRUE(eventually([&] { return !invoke(ctx, "audio_play", "{}").ok; }));
  EXPECT_EQ(invoke(ctx, "audio_play", "{}").text, send_error);
  // A state request may wait 100 ms for the engine; a quicker answer shows that the send itself
  // failed.
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(invoke(ctx, "audio_get_state", "{}").text, send_error);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100));
  EXPECT_TRUE(invoke(ctx, "list_audio_devices", "{}").ok);
}

TEST_F(PlaybackCommands, LoadTrustsTheFileHeaderOverThePageValues) {
  // The page still thinks the file is 16-bit PCM at 8 kHz; it is 32-bit float at 48 kHz.
  const auto path = counting_wav("replaced.wav", 4800, true);
  ok("audio_load", R"({"path":)" + support::json_string(path) +
                       R"(,"fileType":"wav","sampleRate":8000,"channels":2,"bitDepth":16,"encoding":"pcm",)"
                       R"("totalFileFrames":4800,"dataOffset":44,"bigEndian":false})");
  ok("audio_play");
  ASSERT_TRUE(has_event(R"({"type":"Started","payload":{"file_path":)" + support::json_string(path) +
                        R"(,"file_sample_rate":48000,"total_file_frames":4800}})"));
  const auto rendered = pull(1000);
  // Exact equality holds because i / 65536 has no rounding in a float and the volume is still 1.0.
  // Index 2 * i picks the left channel.
  for (size_t i = 0; i < 1000; ++i) ASSERT_EQ(rendered[2 * i], static_cast<float>(i) / 65536.0f) << i;
}

TEST_F(PlaybackCommands, ADeviceSwitchCarriesTheSettingsAndThePositionOver) {
  const auto path = counting_wav("switch.wav", 30000, false);
  ok("audio_load", R"({"path":)" + support::json_string(path) +
                       R"(,"fileType":"wav","sampleRate":48000,"channels":2,"bitDepth":16,"encoding":"pcm",)"
                       R"("totalFileFrames":30000,"dataOffset":44,"bigEndian":false,"crossfade":null})");
  ok("audio_set_gain", R"({"gainDb":-6.0206})");
  ok("audio_set_volume", R"({"volume":0.5})");
  ok("audio_set_skip_silence_settings", R"({"thresholdDb":-50,"minDurationSec":2})");
  ok("audio_set_loop", R"({"start":5000,"end":25000,"enabled":true})");
  ok("audio_play", R"({"startFileFrame":6000})");
  ASSERT_TRUE(eventually([&] { return output->running() != nullptr; }));
  for (int i = 0; i < 4; ++i) pull(500);  // 2000 frames: the position is 8000
  ok("set_audio_device", R"({"deviceId":"Memory:b"})");
  ASSERT_TRUE(eventually([&] { return output->last_device() && output->last_device()->id == "Memory:b"; }));
  ASSERT_TRUE(eventually([&] { return output->running() != nullptr; }));

  std::vector<float> heard;
  // The new stream may begin with silence, so leading zeros are dropped until sound comes. Frame
  // 8000 is not zero, so no signal is lost.
  while (heard.empty() || heard.front() == 0.0f) {
    auto b = pull(500);
    heard.assign(b.begin(), b.end());
    while (!heard.empty() && heard.front() == 0.0f) heard.erase(heard.begin());
  }
  // The same file frame, at the gain (x0.5) and volume (x0.5) set before.
  const float g = std::pow(10.0f, -6.0206f / 20.0f);
  // 8000 / 32768 is about 0.2441; the gain makes it 0.1221 and the volume 0.0610. The limit of 1.0
  // applies after the gain and before the volume.
  EXPECT_FLOAT_EQ(heard[0], std::min(1.0f, 8000.0f / 32768.0f * g) * 0.5f);
  auto reply = engine_state();
  EXPECT_NE(reply.find(R"("status":"playing")"), std::string::npos) << reply;
  EXPECT_NE(reply.find(R"("loopEnabled":true,"loopStartFileFrame":5000,"loopEndFileFrame":25000)"), std::string::npos)
      << reply;
}

// A loop of two frames at the start of a compressed file wraps hundreds of
// times in each chunk the feeder reads, and every wrap reopens the decoder. A
// stop must not wait for the rest of that chunk: the stop clears the count of
// wraps, and at most the one under way when it came may follow.
TEST_F(PlaybackCommands, AStopEndsTheFeederInTheMiddleOfATwoFrameLoopOfACompressedFile) {
  const auto path = (scratch() / "loop.flac").string();
  // Needs the `sox` program. Two seconds at 48000 Hz give the 96000 frames named in the load.
  ASSERT_EQ(std::system(("sox -q -n -r 48000 -c 2 -b 16 '" + path + "' synth 2 sine 440 vol 0.5 </dev/null").c_str()),
            0);
  ok("audio_load", R"({"path":)" + support::json_string(path) +
                       R"(,"fileType":"flac","sampleRate":48000,"channels":2,"bitDepth":16,"encoding":"flac",)"
                       R"("totalFileFrames":96000,"dataOffset":0,"bigEndian":false})");
  ok("audio_set_loop", R"({"start":0,"end":1,"enabled":true})");
  ok("audio_play", R"({"startFileFrame":0})");
  ASSERT_TRUE(eventually([&] { return output->running() != nullptr; }));
  // The feeder is held weakly so that its expiry shows it has ended. The shared state is held
  // strongly, to read the wrap count afterwards.
  std::weak_ptr<pb::FeederSignals> feeder;
  std::shared_ptr<pb::SharedPlaybackState> shared;
  {
    // The block lets go of the running stream, which could otherwise keep the feeder's signals
    // alive.
    auto running = output->running();
    ASSERT_TRUE(running);
    feeder = running->feeder;
    shared = running->shared;
  }
  // A few wraps done: the feeder is inside its first chunk of 1,024 frames.
  ASSERT_TRUE(eventually([&] { return shared->loop_prewraps.load() >= 4; }));

  const auto asked = std::chrono::steady_clock::now();
  ok("audio_stop");
  ASSERT_TRUE(eventually([&] { return feeder.expired(); })) << "the feeder never ended";
  const auto latency = std::chrono::steady_clock::now() - asked;
  std::cout << "[ figures  ] the feeder ended "
            << std::chrono::duration_cast<std::chrono::microseconds>(latency).count() << " us after the stop\n";
  EXPECT_LE(shared->loop_prewraps.load(), 1u) << "wraps after the stop";
}

struct NoDeviceAtStart : PlaybackCommands {
  void SetUp() override { start({}); }
};

TEST_F(NoDeviceAtStart, TheEngineStaysAndPlaysOnceADeviceAppears) {
  const auto path = counting_wav("late.wav", 4800, false);
  const std::string load = R"({"path":)" + support::json_string(path) +
                           R"(,"fileType":"wav","sampleRate":48000,"channels":2,"bitDepth":16,"encoding":"pcm",)"
                           R"("totalFileFrames":4800,"dataOffset":44,"bigEndian":false})";
  ok("audio_load", load);
  ok("audio_play");
  EXPECT_TRUE(has_event(
      R"({"type":"Error","payload":{"message":"{\"code\":\"rustError.playback.play\",\"detail\":\"デフォルト出力デバイスが見つかりません\"}"}})"));
  EXPECT_EQ(engine_state().substr(0, 20), R"({"status":"stopped",)");

  output->set_devices({memory_device("Memory:late", true)});
  // No second load: the engine kept the file from before and looks for a device again on each
  // play.
  ok("audio_play");
  EXPECT_TRUE(has_event(R"({"type":"Started","payload":{"file_path":)" + support::json_string(path) +
                        R"(,"file_sample_rate":48000,"total_file_frames":4800}})"));
}

}  // namespace
}  // namespace tarn2
