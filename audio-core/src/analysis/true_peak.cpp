#include "analysis/true_peak.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace audio_core::analysis {

const TruePeakTable kTruePeakTable = {{
    {-0.002161806178554645, 0.010674261309995992, -0.0303708975521872, 0.07162311499834546,
     -0.16740769141312478, 0.6085633382324642, 0.6477605570077387, -0.20285444607748807,
     0.10044461484787486, -0.05115936785596104, 0.023621809207256716, -0.00873348652636036},
    {-0.0026043755857009824, 0.011436835152860621, -0.03142883686054241, 0.07329052004445281,
     -0.17406700911672346, 0.7604873751945948, 0.47813161672387944, -0.17007065078819758,
     0.08541449434088466, -0.04321904972401692, 0.019565700321001963, -0.006936619702492839},
    {-0.002526312634038553, 0.010086289304536233, -0.026874177075849194, 0.062126648209335424,
     -0.15083737873130434, 0.8838416971026971, 0.3039319793003915, -0.11857116742589208,
     0.06016307845408332, -0.03019163851042289, 0.013375805291181096, -0.004524823284717712},
    {-0.0016959080815646783, 0.006254503332899415, -0.016213242151249686, 0.03725415978790486,
     -0.09315091691684273, 0.9665009984978193, 0.14023679211375864, -0.05863058545528501,
     0.029954903266329835, -0.014884420399842033, 0.006440134954041412, -0.0020664189479694863},
    {0.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0},
    {0.0024876267996599708, -0.008093408886654288, 0.0200400770159795, -0.045881551889376856,
     0.12550211664933392, 0.9806038846792607, -0.10727373406985845, 0.04926225894923359,
     -0.025305637715973398, 0.012269575531031826, -0.005028709084389817, 0.0014175020217533612},
    {0.005465653048099029, -0.01690629653556356, 0.0410819887170171, -0.09433891945653267,
     0.27607182312471146, 0.9098375468462053, -0.17638866945236675, 0.08361855794272913,
     -0.042918376264020994, 0.020506701390838086, -0.008147554038537567, 0.0021175446774212847},
    {0.008409717753481956, -0.024884096047234107, 0.059494478524162585, -0.13754039335216636,
     0.44078363999323206, 0.7943629092193984, -0.2067489553042554, 0.10045655874512195,
     -0.05141151306472348, 0.024168337325691992, -0.009279577336997294, 0.0021888935442875876},
}};

namespace {

constexpr size_t kHistory = kTruePeakTaps - 1;
// Frames of one channel filtered at a time.
constexpr size_t kBlockFrames = 1024;
// Phase 4 passes the samples through unchanged; the sample peak covers it.
constexpr size_t kPhases[] = {0, 1, 2, 3, 5, 6, 7};
constexpr size_t kPhaseCount = sizeof kPhases / sizeof kPhases[0];

inline float finite_or_zero(float x) { return std::isfinite(x) ? x : 0.0f; }

using V4 = double __attribute__((vector_size(32)));

// Output n of every phase from line[n .. n + 11] (line[n + 11] the newest
// sample), summed tap by tap from the newest, as the scalar form does, so
// that both forms give the same bits.
inline double scalar_peak(const double* line, size_t n, double best) {
  const double* newest = line + n + kHistory;
  for (size_t k : kPhases) {
    double y = 0.0;
    for (size_t j = 0; j < kTruePeakTaps; ++j) y += kTruePeakTable[k][j] * newest[-static_cast<ptrdiff_t>(j)];
    best = std::max(best, std::fabs(y));
  }
  return best;
}

// The largest phase output over `frames` outputs of one channel's line, four
// outputs at a time. Vectors never cross a function boundary here: both
// builds below inline this body whole.
__attribute__((always_inline)) inline double line_peak(const double* line, size_t frames) {
  V4 best = {0.0, 0.0, 0.0, 0.0};
  size_t n = 0;
  for (; n + 4 <= frames; n += 4) {
    const double* newest = line + n + kHistory;
    V4 acc[kPhaseCount];
    V4 x;
    std::memcpy(&x, newest, sizeof x);
    for (size_t p = 0; p < kPhaseCount; ++p) {
      const double h = kTruePeakTable[kPhases[p]][0];
      acc[p] = V4{h, h, h, h} * x;
    }
    for (size_t j = 1; j < kTruePeakTaps; ++j) {
      std::memcpy(&x, newest - j, sizeof x);
      for (size_t p = 0; p < kPhaseCount; ++p) {
        const double h = kTruePeakTable[kPhases[p]][j];
        acc[p] += V4{h, h, h, h} * x;
      }
    }
    for (size_t p = 0; p < kPhaseCount; ++p) {
      const V4 m = acc[p] < 0.0 ? -acc[p] : acc[p];
      best = m > best ? m : best;
    }
  }
  double peak = std::max(std::max(best[0], best[1]), std::max(best[2], best[3]));
  for (; n < frames; ++n) peak = scalar_peak(line, n, peak);
  return peak;
}

__attribute__((target("avx2"))) double line_peak_avx2(const double* line, size_t frames) {
  return line_peak(line, frames);
}

double line_peak_default(const double* line, size_t frames) { return line_peak(line, frames); }

using LinePeak = double (*)(const double*, size_t);

LinePeak choose_line_peak() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? line_peak_avx2 : line_peak_default;
}

const LinePeak kLinePeak = choose_line_peak();

}  // namespace

TruePeakMeter::TruePeakMeter(size_t channels)
    : channels_(channels), history_(channels * kHistory, 0.0), line_(kHistory + kBlockFrames, 0.0) {}

void TruePeakMeter::run_line(size_t channel, size_t frames) {
  double* history = history_.data() + channel * kHistory;
  std::copy_n(history, kHistory, line_.data());
  true_peak_ = std::max(true_peak_, kLinePeak(line_.data(), frames));
  std::copy_n(line_.data() + frames, kHistory, history);
}

void TruePeakMeter::process_block(const float* samples, size_t frames) {
  float sample_peak = sample_peak_;
  for (size_t c = 0; c < channels_; ++c) {
    double* in = line_.data() + kHistory;
    for (size_t f = 0; f < frames; ++f) {
      const float x = finite_or_zero(samples[f * channels_ + c]);
      sample_peak = std::max(sample_peak, std::fabs(x));
      in[f] = x;
    }
    run_line(c, frames);
  }
  sample_peak_ = sample_peak;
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
    std::fill_n(line_.data() + kHistory, kTruePeakFilterDelay, 0.0);
    for (size_t c = 0; c < channels_; ++c) run_line(c, kTruePeakFilterDelay);
  }
  // The phase that passes the samples through is left out of the filter.
  true_peak_ = std::max(true_peak_, static_cast<double>(sample_peak_));
}

}  // namespace audio_core::analysis
