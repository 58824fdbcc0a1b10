#pragma once
// The feeder of one play: reads or decodes the file, converts it to the output
// rate (after the playback speed) and channel count, finds silent runs for
// skip-silence and keeps the ring topped up. It works when the render thread
// asks for more and ends when its stop flag is set, which every wait polls, so
// that stop, seek and dispose never wait behind a busy feeder.
#include <memory>
#include <mutex>
#include <string>

#include "playback/render.h"
#include "playback/shared_state.h"

namespace audio_core::playback {

// Why a feeder gave up, for the event thread's error stop.
struct FeederFailure {
  std::mutex mutex;
  std::string text;
};

struct FeederInputs {
  LoadedFile file;
  std::shared_ptr<SharedPlaybackState> shared;
  std::shared_ptr<SampleRing> ring;
  std::shared_ptr<FeederSignals> signals;
  std::shared_ptr<FeederFailure> failure;
};

// The name the feeder's thread carries while it runs (as /proc shows it).
inline constexpr char kFeederThreadName[] = "tarn2-feeder";

// The thread body; returns when signals->stop is set.
void feeder_thread(FeederInputs inputs);

}  // namespace audio_core::playback
