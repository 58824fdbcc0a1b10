// The engine on the in-memory output: what is rendered, sample for sample.
#include <gtest/gtest.h>

#include "convert/resample/resample.h"
#include "playback_fixture.h"
#include "support/json_write.h"

namespace playback_test {
namespace {

struct EngineTest : ::testing::Test {
  MemoryOutput out;
  Events events;
  std::unique_ptr<PlaybackEngine> engine;

  void SetUp() override {
    auto made = open_output_device(out, std::nullopt, events.sink(), nullptr);
    ASSERT_TRUE(made) << made.error();
    engine = std::move(*made);
  }
};

// Everything after `n` samples is silence.
void expect_silent_after(const std::vector<float>& v, size_t n) {
  for (size_t i = n; i < v.size(); ++i) ASSERT_EQ(v[i], 0.0f) << "sample " << i;
}

TEST_F(EngineTest, SameRatePlaysTheSourceSamplesExactlyThenStopsAtTheEnd) {
  const auto src = sine16(30000, 48000, 1000.0);
  const auto path = write_wav16("same_rate.wav", 48000, 2, src);
  ASSERT_TRUE(engine_load(*engine, wav_request(path, 48000, 2, 30000), false));
  ASSERT_TRUE(engine_play(*engine, std::nullopt));
  const auto rendered = play_to_end(out, *engine);
  const auto expected = to_float(src);
  ASSERT_GE(rendered.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(rendered[i], expected[i]) << "sample " << i;
  expect_silent_after(rendered, expected.size());

  ASSERT_TRUE(
      events.wait_for([](const auto& all) { return !all.empty() && all.back().kind == PlaybackEvent::Kind::Stopped; }));
  const auto all = events.all();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(event_to_json(all[0]), R"({"type":"Started","payload":{"file_path":)" + support::json_string(path) +
                                       R"(,"file_sample_rate":48000,"total_file_frames":30000}})");
  EXPECT_EQ(event_to_json(all[1]), R"({"type":"Stopped","payload":{"reason":{"type":"EndOfFile"}}})");
  const auto state = engine_state(*engine);
  EXPECT_EQ(state.status, "stopped");
  EXPECT_EQ(state.file_frame, 0u);
  // Later calls stay silent and send no second end.
  auto after = out.pull(512);
  expect_silent_after(after, 0);
  EXPECT_EQ(events.count(PlaybackEvent::Kind::Stopped), 1u);
}

TEST_F(EngineTest, OtherRatesPlayTheSourceThroughOurResampler) {
  const auto src = sine16(44100, 44100, 1000.0);
  const auto path = write_wav16("resampled.wav", 44100, 2, src);
  ASSERT_TRUE(engine_load(*engine, wav_request(path, 44100, 2, 44100), false));
  ASSERT_TRUE(engine_play(*engine, std::nullopt));
  const auto rendered = play_to_end(out, *engine);
  auto reference = audio_core::convert::resample(to_float(src),
                                                 {2, 44100, 48000, audio_core::convert::ResamplerKind::Fast});
  ASSERT_TRUE(reference);
  // 44100 frames x 48000/44100 = 48000 output frames on both sides.
  ASSERT_EQ(reference->size(), 96000u);
  ASSERT_GE(rendered.size(), reference->size());
  for (size_t i = 0; i < reference->size(); ++i) ASSERT_EQ(rendered[i], (*reference)[i]) << "sample " << i;
  expect_silent_after(rendered, reference->size());
}

// At 1 Hz every file frame stands for 48,000 output frames: the feeder hands
// them out block by block, carrying its place in the file over, and each one
// is the cubic through its four neighbours (silence before the first frame and
// after the last), computed here on its own.
TEST_F(EngineTest, A1HzFilePlaysEveryInterpolatedFrameAcrossBlocks) {
  const std::vector<int16_t> src = {16384, -8192, 24000, -20000};
  const auto path = write_wav16("one_hertz.wav", 1, 1, src);
  ASSERT_TRUE(engine_load(*engine, wav_request(path, 1, 1, src.size()), false));
  ASSERT_TRUE(engine_play(*engine, std::nullopt));
  const auto rendered = play_to_end(out, *engine, 4096);
  auto x = [&](int64_t n) { return n < 0 || n >= 4 ? 0.0 : src[static_cast<size_t>(n)] / 32768.0; };
  const size_t frames = 4 * 48000;
  ASSERT_GE(rendered.size(), 2 * frames);
  for (size_t j = 0; j < frames; ++j) {
    const double p = static_cast<double>(j) / 48000.0;
    const auto n = static_cast<int64_t>(std::floor(p));
    const double u = p - static_cast<double>(n);
    const double want = -u * (u - 1) * (u - 2) / 6 * x(n - 1) + (u + 1) * (u - 1) * (u - 2) / 2 * x(n) -
                        (u + 1) * u * (u - 2) / 2 * x(n + 1) + (u + 1) * u * (u - 1) / 6 * x(n + 2);
    ASSERT_NEAR(rendered[2 * j], want, 1e-5) << "frame " << j;
    ASSERT_EQ(rendered[2 * j + 1], rendered[2 * j]) << "frame " << j;
  }
  expect_silent_after(rendered, 2 * frames);
  EXPECT_TRUE(events.wait_for([](const auto& all) { return !all.empty() && all.back().kind == PlaybackEvent::Kind::Stopped; }));
}

TEST_F(EngineTest, GainAndVolumeScaleByTheStatedAmount) {
  const auto src = sine16(4800, 48000, 1000.0);
  const auto path = write_wav16("levels.wav", 48000, 2, src);
  const auto expected = to_float(src);
  struct Case {
    const char* name;
    float gain_db;
    float volume;
    float factor;
  };
  for (const Case c : {Case{"-6.02 dB halves", -6.0206f, 1.0f, 0.5f}, Case{"volume 0.25", 0.0f, 0.25f, 0.25f},
                       Case{"+6 dB clamps at full scale, then volume", 6.0206f, 0.5f, 1.0f},
                       Case{"volume above 1 counts as 1", 0.0f, 3.0f, 1.0f},
                       Case{"infinite gain counts as 0 dB", INFINITY, 1.0f, 1.0f}}) {
    SCOPED_TRACE(c.name);
    engine_set_gain(*engine, c.gain_db);
    engine_set_volume(*engine, c.volume);
    ASSERT_TRUE(engine_load(*engine, wav_request(path, 48000, 2, 4800), false));
    ASSERT_TRUE(engine_play(*engine, std::nullopt));
    const auto rendered = play_to_end(out, *engine);
    ASSERT_GE(rendered.size(), expected.size());
    const float g = std::isfinite(c.gain_db) ? std::pow(10.0f, c.gain_db / 20.0f) : 1.0f;
    const float v = std::min(c.volume, 1.0f);
    for (size_t i = 0; i < expected.size(); ++i) {
      const float want = std::min(1.0f, std::max(-1.0f, expected[i] * g)) * v;
      ASSERT_EQ(rendered[i], want) << "sample " << i;
      if (std::fabs(expected[i] * g) <= 1.0f) {
        ASSERT_NEAR(rendered[i], expected[i] * c.factor, 1e-4) << "sample " << i;
      }
    }
  }
}

// A file whose frame i holds i / 32768 on both channels: every frame names itself.
std::vector<int16_t> counting16(uint64_t frames) {
  std::vector<int16_t> s(frames * 2);
  for (uint64_t i = 0; i < frames; ++i) s[2 * i] = s[2 * i + 1] = static_cast<int16_t>(i);
  return s;
}

std::vector<int64_t> frame_names(const std::vector<float>& rendered) {
  std::vector<int64_t> names;
  for (size_t i = 0; i + 1 < rendered.size(); i += 2) names.push_back(std::lround(rendered[i] * 32768.0f));
  return names;
}

TEST_F(EngineTest, LoopRepeatsItsInclusiveRangeExactlyAndCountsEachWrap) {
  const auto path = write_wav16("loop.wav", 48000, 2, counting16(20000));
  ASSERT_TRUE(engine_load(*engine, wav_request(path, 48000, 2, 20000), false));
  engine_set_loop(*engine, 1000, 4999, true);
  ASSERT_TRUE(engine_play(*engine, std::nullopt));
  std::vector<float> rendered;
  while (rendered.size() < 2 * (5000 + 3 * 4000 + 100)) {
    auto b = pull_ready(out, 480);
    rendered.insert(rendered.end(), b.begin(), b.end());
  }
  const auto names = frame_names(rendered);
  for (int64_t i = 0; i < 5000; ++i) ASSERT_EQ(names[i], i);
  for (size_t i = 5000; i < names.size(); ++i) ASSERT_EQ(names[i], 1000 + int64_t(i - 5000) % 4000) << "frame " << i;
  ASSERT_TRUE(events.wait_for([](const auto& all) {
    size_t n = 0;
    for (const auto& e : all) n += e.kind == PlaybackEvent::Kind::LoopReached;
    return n >= 3;
  }));
  uint32_t expected_count = 1;
  for (const auto& e : events.all()) {
    if (e.kind != PlaybackEvent::Kind::LoopReached) continue;
    EXPECT_EQ(e.loop_count, expected_count++);
    EXPECT_EQ(e.loop_start_file_frame, 1000u);
  }
  const auto state = engine_state(*engine);
  EXPECT_TRUE(state.loop_enabled);
  EXPECT_EQ(state.loop_end_file_frame, 4999u);
  EXPECT_GE(state.file_frame, 1000u);
  EXPECT_LE(state.file_frame, 4999u);
}

TEST_F(EngineTest, SeekLandsOnTheRequestedFrameWhilePlayingAndWhilePaused) {
  const auto path = write_wav16("seek.wav", 48000, 2, counting16(30000));
  ASSERT_TRUE(engine_load(*engine, wav_request(path, 48000, 2, 30000), false));
  ASSERT_TRUE(engine_play(*engine, std::nullopt));
  pull_ready(out, 480);
  ASSERT_TRUE(engine_seek(*engine, 20000));
  EXPECT_EQ(engine_state(*engine).file_frame, 20000u);
  // The first frames heard after the seek are the target's.
  std::vector<int64_t> names;
  while (names.empty()) {
    for (auto n : frame_names(pull_ready(out, 480)))
      if (n != 0 || !names.empty()) names.push_back(n);
  }
  EXPECT_EQ(names.front(), 20000);

  // Paused: nothing of the ring's old contents comes out on resume.
  engine_pause(*engine);
  EXPECT_EQ(engine_state(*engine).status, "paused");
  ASSERT_TRUE(engine_seek(*engine, 5000));
  engine_resume(*engine);
  names.clear();
  while (names.empty()) {
    for (auto n : frame_names(pull_ready(out, 480)))
      if (n != 0 || !names.empty()) names.push_back(n);
  }
  EXPECT_EQ(names.front(), 5000);
  for (size_t i = 1; i < names.size(); ++i) ASSERT_EQ(names[i], 5000 + int64_t(i));
}

TEST_F(EngineTest, SeekBeyondTheEndGoesToTheLastFrame) {
  const auto path = write_wav16("seek_end.wav", 48000, 2, counting16(1000));
  ASSERT_TRUE(engine_load(*engine, wav_request(path, 48000, 2, 1000), false));
  ASSERT_TRUE(engine_seek(*engine, 5000));
  EXPECT_EQ(engine_state(*engine).file_frame, 999u);
}

TEST_F(EngineTest, SpeedKeepsTheFilePositionAndPlaysFaster) {
  const auto path = write_wav16("speed.wav", 48000, 2, counting16(24000));
  ASSERT_TRUE(engine_load(*engine, wav_request(path, 48000, 2, 24000), false));
  engine_set_loop(*engine, 100, 200, true);
  ASSERT_TRUE(engine_seek(*engine, 12000));
  engine_set_playback_speed(*engine, 2.0f);
  EXPECT_EQ(engine_state(*engine).file_frame, 12000u);
  EXPECT_EQ(engine->shared->position.load(), 6000u);
  EXPECT_EQ(engine->shared->active_loop().start_output_frame, 50u);
  engine_set_playback_speed(*engine, 2.00005f);  // too small a change: nothing moves
  EXPECT_EQ(engine->shared->playback_speed.load(), 2.0f);
  engine_set_playback_speed(*engine, 0.0f);
  EXPECT_EQ(engine->shared->playback_speed.load(), 0.01f);
  engine_set_playback_speed(*engine, 500.0f);
  EXPECT_EQ(engine->shared->playback_speed.load(), 100.0f);

  engine_set_loop(*engine, std::nullopt, std::nullopt, false);
  engine_set_playback_speed(*engine, 2.0f);
  ASSERT_TRUE(engine_play(*engine, 0));
  const auto rendered = play_to_end(out, *engine);
  const auto names = frame_names(rendered);
  // Half as many frames, each about two file frames on.
  size_t heard = 0;
  for (size_t i = 1; i < names.size(); ++i) heard += names[i] != 0;
  EXPECT_NEAR(static_cast<double>(heard), 12000.0, 8.0);
  EXPECT_NEAR(static_cast<double>(names[5000]), 10000.0, 2.0);
}

TEST_F(EngineTest, SkipSilenceJumpsOverALongSilentRun) {
  // 0.5 s tone, 1 s silence, 0.5 s tone at 48 kHz; a run of 0.5 s or more is skipped.
  std::vector<int16_t> s;
  const auto tone = sine16(24000, 48000, 1000.0);
  s.insert(s.end(), tone.begin(), tone.end());
  s.insert(s.end(), 2 * 48000, 0);
  s.insert(s.end(), tone.begin(), tone.end());
  const auto path = write_wav16("silence.wav", 48000, 2, s);
  engine_set_skip_silence_settings(*engine, -40.0f, 0.5f);
  engine_set_skip_silence_enabled(*engine, true);
  ASSERT_TRUE(engine_load(*engine, wav_request(path, 48000, 2, 96000), false));
  ASSERT_TRUE(engine_play(*engine, std::nullopt));
  const auto rendered = play_to_end(out, *engine);
  // The second tone follows the first after at most the detection window
  // (0.5 s) and a block, not after the whole second of silence.
  const size_t frames = rendered.size() / 2;
  EXPECT_LT(frames, 48000u + 24000u + 2048u);
  EXPECT_GT(frames, 48000u);
}

TEST_F(EngineTest, ErrorsLeaveTheEngineAsItWas) {
  EXPECT_EQ(engine_play(*engine, std::nullopt).error(), "ファイルがロードされていません");
  EXPECT_EQ(engine_seek(*engine, 10).error(), "ファイルがロードされていません");
  const auto path = write_wav16("errors.wav", 48000, 2, counting16(100));
  ASSERT_TRUE(engine_load(*engine, wav_request(path, 48000, 2, 100), false));
  auto zero_rate = wav_request(path, 0, 2, 100);
  EXPECT_EQ(engine_load(*engine, zero_rate, false).error(), "ファイルのサンプルレートが0です");
  auto zero_channels = wav_request(path, 48000, 0, 100);
  EXPECT_EQ(engine_load(*engine, zero_channels, false).error(), "ファイルのチャンネル数が0です");
  auto absurd_channels = wav_request(path, 48000, 65535, 100);
  EXPECT_EQ(engine_load(*engine, absurd_channels, false).error(), "ファイルのチャンネル数が多すぎます: 65535");
  EXPECT_EQ(engine->loaded_file->request.path, path);  // the previous file stays
  auto missing = wav_request(path + ".gone", 48000, 2, 100);
  ASSERT_TRUE(engine_load(*engine, missing, false));
  EXPECT_EQ(engine_play(*engine, std::nullopt).error(), "ファイルが見つかりません: " + path + ".gone");
}

TEST_F(EngineTest, AnUnreadableSourceEndsThePlayWithAnErrorStop) {
  const auto path = (audio_core::testing_tools::scratch_dir() / "noise.mp3").string();
  std::ofstream(path) << std::string(4096, 'x');
  ASSERT_TRUE(engine_load(
      *engine, {path, audio_core::AudioFileType::Mp3, audio_core::AudioEncoding::Mp3, 48000, 0, 48000, 2, 16, false},
      false));
  ASSERT_TRUE(engine_play(*engine, std::nullopt));
  play_to_end(out, *engine);
  ASSERT_TRUE(
      events.wait_for([](const auto& all) { return !all.empty() && all.back().kind == PlaybackEvent::Kind::Stopped; }));
  const auto all = events.all();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[1].kind, PlaybackEvent::Kind::Error);
  EXPECT_NE(all[1].message.find("\"code\":\"rustError.playback.play\""), std::string::npos);
  EXPECT_EQ(all[2].reason.kind, StopReason::Kind::Error);
  EXPECT_FALSE(all[2].reason.message.empty());
}

TEST_F(EngineTest, CrossfadeLoadFadesOutThenTheNextPlayFadesInAtTheSavedTime) {
  const auto a = write_wav16("xfade_a.wav", 48000, 2, std::vector<int16_t>(2 * 96000, 16384));
  const auto b = write_wav16("xfade_b.wav", 48000, 2, std::vector<int16_t>(2 * 96000, 8192));
  ASSERT_TRUE(engine_load(*engine, wav_request(a, 48000, 2, 96000), false));
  ASSERT_TRUE(engine_play(*engine, std::nullopt));
  for (int i = 0; i < 10; ++i) pull_ready(out, 480);  // 4800 frames in
  // A real output keeps rendering while the engine waits for the fade; here a
  // helper does, from the moment the fade begins.
  std::atomic<bool> loading{true};
  std::vector<float> fade;
  std::thread pump([&] {
    while (loading.load()) {
      if (engine->shared->fade_mode.load() != 1 || engine->shared->fade_out_done.load()) continue;
      auto block = pull_ready(out, 480);
      fade.insert(fade.end(), block.begin(), block.end());
    }
  });
  ASSERT_TRUE(engine_load(*engine, wav_request(b, 48000, 2, 96000), true));
  loading.store(false);
  pump.join();
  // The fade-out: frame k at (1 - k/L)^0.3 of the old level, L = 9600.
  ASSERT_GE(fade.size(), 2u * 9600u);
  for (size_t k = 0; k < 9600; k += 97)
    ASSERT_NEAR(fade[2 * k], 0.5f * std::pow(1.0f - static_cast<float>(k) / 9600.0f, 0.3f), 1e-6) << k;
  ASSERT_TRUE(engine->pending_resume_seconds.has_value());
  EXPECT_DOUBLE_EQ(*engine->pending_resume_seconds, (4800.0 + 9600.0) / 48000.0);

  ASSERT_TRUE(engine_play(*engine, std::nullopt));
  EXPECT_EQ(engine_state(*engine).file_frame, 14400u);
  auto first = pull_ready(out, 9600);
  EXPECT_EQ(first[0], 0.0f);  // the fade-in: frame k at (k/L)^0.3 of the new level
  EXPECT_NEAR(first[2 * 4800], 0.25f * std::pow(0.5f, 0.3f), 1e-6);
}

}  // namespace
}  // namespace playback_test
