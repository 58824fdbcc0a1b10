#include "analysis/true_peak.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace audio_core::analysis {

const TruePeakTable kTruePeakTable = {{
    {-0.002161806178554645, 0.010674261309995992, -0.0303708975521872, 0.07162311499834546, -0.16740769141312478,
     0.6085633382324642, 0.6477605570077387, -0.20285444607748807, 0.10044461484787486, -0.05115936785596104,
     0.023621809207256716, -0.00873348652636036},
    {-0.0026043755857009824, 0.011436835152860621, -0.03142883686054241, 0.07329052004445281, -0.17406700911672346,
     0.7604873751945948, 0.47813161672387944, -0.17007065078819758, 0.08541449434088466, -0.04321904972401692,
     0.019565700321001963, -0.006936619702492839},
    {-0.002526312634038553, 0.010086289304536233, -0.026874177075849194, 0.062126648209335424, -0.15083737873130434,
     0.8838416971026971, 0.3039319793003915, -0.11857116742589208, 0.06016307845408332, -0.03019163851042289,
     0.013375805291181096, -0.004524823284717712},
    {-0.0016959080815646783, 0.006254503332899415, -0.016213242151249686, 0.03725415978790486, -0.09315091691684273,
     0.9665009984978193, 0.14023679211375864, -0.05863058545528501, 0.029954903266329835, -0.014884420399842033,
     0.006440134954041412, -0.0020664189479694863},
    {0.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0},
    {0.0024876267996599708, -0.008093408886654288, 0.0200400770159795, -0.045881551889376856, 0.12550211664933392,
     0.9806038846792607, -0.10727373406985845, 0.04926225894923359, -0.025305637715973398, 0.012269575531031826,
     -0.005028709084389817, 0.0014175020217533612},
    {0.005465653048099029, -0.01690629653556356, 0.0410819887170171, -0.09433891945653267, 0.27607182312471146,
     0.9098375468462053, -0.17638866945236675, 0.08361855794272913, -0.042918376264020994, 0.020506701390838086,
     -0.008147554038537567, 0.0021175446774212847},
    {0.008409717753481956, -0.024884096047234107, 0.059494478524162585, -0.13754039335216636, 0.44078363999323206,
     0.7943629092193984, -0.2067489553042554, 0.10045655874512195, -0.05141151306472348, 0.024168337325691992,
     -0.009279577336997294, 0.0021888935442875876},
}};

namespace {

constexpr size_t kHistory = kTruePeakTaps - 1;
// Frames of one channel filtered at a time.
constexpr size_t kBlockFrames = 1024;
// Phase 4 passes the samples through unchanged; the sample peak covers it.
constexpr size_t kPhases[] = {0, 1, 2, 3, 5, 6, 7};
constexpr size_t kPhaseCount = sizeof kPhases / sizeof kPhases[0];

inline float finite_or_zero(float x) { return std::isfinite(x) ? x : 0.0f; }

// Eight single-precision lanes: the filter's output keeps far more precision
// than a level in dB needs (about 1e-6 dB), at twice the lanes of doubles.
using V8 = float __attribute__((vector_size(32)));

// The taps of the seven computed phases, in single precision.
struct PhaseTaps {
  float taps[kPhaseCount][kTruePeakTaps];
  // No phase output exceeds this times the largest magnitude of the 12
  // samples it is made of.
  float gain = 0.0f;
};

PhaseTaps make_taps() {
  PhaseTaps t{};
  for (size_t p = 0; p < kPhaseCount; ++p) {
    float sum = 0.0f;
    for (size_t j = 0; j < kTruePeakTaps; ++j) {
      t.taps[p][j] = static_cast<float>(kTruePeakTable[kPhases[p]][j]);
      sum += std::fabs(t.taps[p][j]);
    }
    t.gain = std::max(t.gain, sum);
  }
  return t;
}

const PhaseTaps kTaps = make_taps();

// Output n of every phase from line[n .. n + 11] (line[n + 11] the newest
// sample), summed tap by tap from the newest, as the vector form does.
inline float scalar_peak(const float* line, size_t n, float best) {
  const float* newest = line + n + kHistory;
  for (size_t p = 0; p < kPhaseCount; ++p) {
    float y = 0.0f;
    for (size_t j = 0; j < kTruePeakTaps; ++j) y += kTaps.taps[p][j] * newest[-static_cast<ptrdiff_t>(j)];
    best = std::max(best, std::fabs(y));
  }
  return best;
}

// The largest phase output over `frames` outputs of one channel's line, eight
// outputs at a time. Vectors never cross a function boundary here: both
// builds below inline this body whole.
__attribute__((always_inline)) inline float line_peak(const float* line, size_t frames) {
  V8 best = {};
  size_t n = 0;
  for (; n + 8 <= frames; n += 8) {
    const float* newest = line + n + kHistory;
    V8 acc[kPhaseCount];
    V8 x;
    std::memcpy(&x, newest, sizeof x);
    for (size_t p = 0; p < kPhaseCount; ++p) acc[p] = kTaps.taps[p][0] * x;
    for (size_t j = 1; j < kTruePeakTaps; ++j) {
      std::memcpy(&x, newest - j, sizeof x);
      for (size_t p = 0; p < kPhaseCount; ++p) acc[p] += kTaps.taps[p][j] * x;
    }
    for (size_t p = 0; p < kPhaseCount; ++p) {
      const V8 m = acc[p] < 0.0f ? -acc[p] : acc[p];
      best = m > best ? m : best;
    }
  }
  float peak = 0.0f;
  for (size_t i = 0; i < 8; ++i) peak = std::max(peak, best[i]);
  for (; n < frames; ++n) peak = scalar_peak(line, n, peak);
  return peak;
}

__attribute__((target("avx2,fma"), optimize("fp-contract=fast"))) float line_peak_avx2(const float* line,
                                                                                       size_t frames) {
  return line_peak(line, frames);
}

float line_peak_default(const float* line, size_t frames) { return line_peak(line, frames); }

using LinePeak = float (*)(const float*, size_t);

LinePeak choose_line_peak() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") ? line_peak_avx2 : line_peak_default;
}

const LinePeak kLinePeak = choose_line_peak();

}  // namespace

TruePeakMeter::TruePeakMeter(size_t channels)
    : channels_(channels), history_(channels * kHistory, 0.0f), line_(kHistory + kBlockFrames, 0.0f) {}

void TruePeakMeter::run_line(size_t channel, size_t frames, float largest) {
  float* history = history_.data() + channel * kHistory;
  std::copy_n(history, kHistory, line_.data());
  for (size_t i = 0; i < kHistory; ++i) largest = std::max(largest, std::fabs(history[i]));
  // A stretch whose samples are all too small to produce an output above the
  // peak found so far is not filtered: the bound is exact, with a margin for
  // the rounding of the sums.
  if (largest * kTaps.gain * 1.0001f > true_peak_) true_peak_ = std::max(true_peak_, kLinePeak(line_.data(), frames));
  std::copy_n(line_.data() + frames, kHistory, history);
}

void TruePeakMeter::process_block(const float* samples, size_t frames) {
  for (size_t c = 0; c < channels_; ++c) {
    float* in = line_.data() + kHistory;
    float largest = 0.0f;
    for (size_t f = 0; f < frames; ++f) {
      const float x = finite_or_zero(samples[f * channels_ + c]);
      largest = std::max(largest, std::fabs(x));
      in[f] = x;
    }
    sample_peak_ = std::max(sample_peak_, largest);
    run_line(c, frames, largest);
  }
}

void TruePeakMeter::process(const float* samples, size_t count) {
  if (channels_ == 0 || finished_) return;
  const size_t frames = count / channels_;
  for (size_t done = 0; done < frames; done += kBlockFrames)
    process_block(samples + done * channels_, std::min(kBlockFrames, frames - done));
  frames_seen_ += frames;
}

void TruePeakMeter::finish() {
  if (finished_) return;
  finished_ = true;
  if (frames_seen_ > 0) {
    std::fill_n(line_.data() + kHistory, kTruePeakFilterDelay, 0.0f);
    for (size_t c = 0; c < channels_; ++c) run_line(c, kTruePeakFilterDelay, 0.0f);
  }
  // The phase that passes the samples through is left out of the filter.
  true_peak_ = std::max(true_peak_, sample_peak_);
}

}  // namespace audio_core::analysis
