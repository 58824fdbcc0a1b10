#include "analysis/true_peak.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "audio_log.h"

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

constexpr size_t kHistorySlots = 2 * kTruePeakTaps;

inline float finite_or_zero(float x) { return std::isfinite(x) ? x : 0.0f; }

// Stores x as the newest sample of a doubled history at position p and returns
// the largest magnitude of the eight phase outputs.
inline double push_and_filter(double* history, size_t p, double x) {
  history[p] = x;
  history[p + kTruePeakTaps] = x;
  const double* newest = history + p + kTruePeakTaps;
  double peak = 0.0;
  for (const auto& phase : kTruePeakTable) {
    double y = 0.0;
    for (size_t j = 0; j < kTruePeakTaps; ++j) y += phase[j] * newest[-static_cast<ptrdiff_t>(j)];
    peak = std::max(peak, std::fabs(y));
  }
  return peak;
}

double to_dbtp(double linear) {
  return linear > 0.0 ? 20.0 * std::log10(linear) : -std::numeric_limits<double>::infinity();
}

}  // namespace

TruePeakMeter::TruePeakMeter(size_t channels) : channels_(channels) { candidates_.reserve(kCandidateLimit + 1); }

void TruePeakMeter::enable_oversampling() {
  oversampling_ = true;
  histories_.assign(channels_ * kHistorySlots, 0.0);
  positions_.assign(channels_, 0);
}

void TruePeakMeter::insert_candidate(uint64_t frame, float m) {
  size_t pos = 0;
  if (!candidates_.empty()) {
    // Halving search over the descending magnitudes; an equal magnitude goes
    // in front of the entry the search ends on.
    size_t base = 0;
    size_t size = candidates_.size();
    while (size > 1) {
      const size_t half = size / 2;
      const size_t mid = base + half;
      if (m <= candidates_[mid].magnitude) base = mid;
      size -= half;
    }
    pos = m < candidates_[base].magnitude ? base + 1 : base;
  }
  const bool was_full = candidates_.size() >= kCandidateLimit;
  candidates_.insert(candidates_.begin() + static_cast<ptrdiff_t>(pos), TruePeakCandidate{frame, m});
  if (was_full) candidates_.pop_back();
  if (candidates_.size() == kCandidateLimit) candidate_threshold_ = candidates_.back().magnitude;
}

void TruePeakMeter::oversample_frame(const float* frame) {
  for (size_t c = 0; c < channels_; ++c) {
    size_t& p = positions_[c];
    const double peak = push_and_filter(histories_.data() + c * kHistorySlots, p, finite_or_zero(frame[c]));
    if (peak > oversampled_max_) oversampled_max_ = peak;
    p = p + 1 == kTruePeakTaps ? 0 : p + 1;
  }
}

void TruePeakMeter::process(const float* samples, size_t count) {
  if (channels_ == 0 || finished_) return;
  const size_t frames = count / channels_;
  for (size_t f = 0; f < frames; ++f) {
    const float* frame = samples + f * channels_;
    for (size_t c = 0; c < channels_; ++c) {
      const float m = std::fabs(finite_or_zero(frame[c]));
      if (m > sample_peak_) sample_peak_ = m;
      if (!oversampling_ && (candidates_.size() < kCandidateLimit || m > candidate_threshold_))
        insert_candidate(frames_seen_ + f, m);
    }
    if (oversampling_) oversample_frame(frame);
  }
  frames_seen_ += frames;
}

std::vector<uint64_t> candidate_positions(const TruePeakMeter& meter) {
  std::vector<uint64_t> frames;
  frames.reserve(meter.candidates().size());
  for (const auto& c : meter.candidates()) frames.push_back(c.frame);
  std::sort(frames.begin(), frames.end());
  frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
  std::vector<uint64_t> kept;
  for (uint64_t f : frames) {
    if (kept.empty() || f > kept.back() + TruePeakMeter::kMinimumSeparation) kept.push_back(f);
  }
  return kept;
}

double oversample_window(const TruePeakMeter& meter, const float* samples, size_t count, uint64_t frames,
                         uint64_t warm_up, uint64_t tail_zeros) {
  const size_t channels = meter.channels();
  if (channels == 0 || frames == 0) return 0.0;
  double result = 0.0;
  std::array<double, kHistorySlots> history{};
  for (size_t c = 0; c < channels; ++c) {
    history.fill(0.0);
    size_t p = 0;
    uint64_t i = 0;
    auto step = [&](double x) {
      const double peak = push_and_filter(history.data(), p, x);
      if (i >= warm_up && peak > result) result = peak;
      p = p + 1 == kTruePeakTaps ? 0 : p + 1;
      ++i;
    };
    for (; i < frames;) {
      const uint64_t idx = i * channels + c;
      if (idx >= count) break;
      step(finite_or_zero(samples[idx]));
    }
    for (uint64_t t = 0; t < tail_zeros; ++t) step(0.0);
  }
  return result;
}

double TruePeakMeter::settle_candidates(TruePeakWindowSource& source) {
  const std::vector<uint64_t> positions = candidate_positions(*this);
  constexpr uint64_t kHalf = kWindowFrames / 2;
  std::vector<float> buffer((kWindowFrames + kTruePeakTaps + kTruePeakFilterDelay) * channels_);
  double peak = 0.0;
  for (uint64_t position : positions) {
    const int64_t d = static_cast<int64_t>(position) - static_cast<int64_t>(kHalf);
    const uint64_t start = d >= 13 ? static_cast<uint64_t>(d - 12) : 0;
    // The window runs on by the filter delay, so that every frame up to
    // position + 64 (which covers the candidates skipped as too close) reaches
    // the filter's centre tap.
    const uint64_t end = std::min(frames_seen_, position + kHalf + kTruePeakFilterDelay);
    if (end <= start) continue;
    const uint64_t want = end - start;
    auto read = source.read_window(start, want, buffer.data());
    if (!read) {
      log_event(LogLevel::Warn, kStreamingLogTarget, "True Peak Phase2 読み取りエラー（空データで代替）: " + read.error());
      continue;
    }
    const uint64_t got = std::min(*read, want);
    if (got == 0) continue;
    const uint64_t warm_up = static_cast<uint64_t>(std::max<int64_t>(d, 0)) - start;
    // At the end of the stream the filter is flushed with silence.
    const uint64_t tail = start + got >= frames_seen_ || got < want ? kTruePeakFilterDelay : 0;
    peak = std::max(peak, oversample_window(*this, buffer.data(), got * channels_, want, warm_up, tail));
  }
  return peak;
}

double TruePeakMeter::second_pass(TruePeakWindowSource& source) {
  if (finished_) return to_dbtp(cached_true_peak_);
  finished_ = true;
  if (oversampling_) {
    // Flush every channel's filter so the last frames pass its centre tap.
    const std::vector<float> silence(channels_, 0.0f);
    if (frames_seen_ > 0) {
      for (uint64_t i = 0; i < kTruePeakFilterDelay; ++i) oversample_frame(silence.data());
    }
    cached_true_peak_ = oversampled_max_;
    candidates_.clear();
    return to_dbtp(cached_true_peak_);
  }
  if (candidates_.empty()) {
    cached_true_peak_ = 0.0;
    return to_dbtp(0.0);
  }
  cached_true_peak_ = settle_candidates(source);
  candidates_.clear();
  return to_dbtp(cached_true_peak_);
}

double true_peak_second_pass(TruePeakMeter& meter, TruePeakWindowSource& source) {
  return meter.second_pass(source);
}

}  // namespace audio_core::analysis
