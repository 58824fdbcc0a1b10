/*
 * Measures how far two interleaved float buffers differ, in two independent ways, and turns the
 * numbers into verdicts. The PCM path scales both sides to the integer range of a bit depth and
 * counts the samples that differ; its verdict weighs an exact count against a count that tolerates
 * one step. The waveform path takes statistics at zero lag, tries other lags only when that
 * correlation is below 0.5, and hands the outcome to a judge with its own limits and messages.
 * Nothing is kept between calls, and the lag search can be cut short through the caller's stop
 * flag.
 */
#include "verify/waveform.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

namespace audio_core::verify {

namespace {

// Below this standard deviation a run counts as flat (silent or constant): about
// -80 dBFS, well above what rounding to 16 bits leaves of a real signal.
constexpr double kFlatDeviation = 1e-4;
constexpr double kTiny = 1e-12;
// Level differences below this RMS (-60 dBFS) never fail on their own.
constexpr double kLevelFloor = 1e-3;

// Gives the largest positive value of a signed integer of that width, so -1.0 and 1.0 map
// symmetrically around zero. A depth other than 8, 24 or 32 is treated as 16.
uint32_t full_scale(uint16_t bits) {
  switch (bits) {
    case 8: return 127u;
    case 24: return 8388607u;
    case 32: return 2147483647u;
    default: return 32767u;
  }
}

int32_t to_integer(float x, uint32_t scale) {
  if (std::isnan(x)) return 0;
  const float clamped = std::clamp(x, -1.0f, 1.0f);
  const double v = std::trunc(static_cast<double>(clamped) * static_cast<double>(scale));
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

// Threshold is the largest difference that still counts as equal. The maximum covers tolerated
// differences too, and surplus samples of the longer side count as mismatches: 10 samples against
// an identical first 8 give a count of 2 and a maximum of 0.
template <uint64_t Threshold>
PcmComparison count_mismatches(std::span<const float> a, std::span<const float> b, uint16_t bits) {
  const uint32_t scale = full_scale(bits);
  const size_t n = std::min(a.size(), b.size());
  PcmComparison out;
  uint64_t count = 0;
  uint64_t max_diff = 0;
  for (size_t i = 0; i < n; ++i) {
    // Opposite full-scale values at 32 bits are 4294967294 apart, which only fits after widening
    // to 64 bits.
    const int64_t d = static_cast<int64_t>(to_integer(a[i], scale)) - static_cast<int64_t>(to_integer(b[i], scale));
    const uint64_t ad = static_cast<uint64_t>(d < 0 ? -d : d);
    if (ad > Threshold) ++count;
    max_diff = std::max(max_diff, ad);
  }
  out.max_lsb_diff = static_cast<uint32_t>(std::min<uint64_t>(max_diff, std::numeric_limits<uint32_t>::max()));
  out.mismatch_count = count + static_cast<uint64_t>(a.size() > b.size() ? a.size() - b.size() : b.size() - a.size());
  return out;
}

// The defaults describe an empty run: correlation 0 and error 1.0, which every judge rejects.
struct RunStats {
  double correlation = 0.0;
  double rms_error = 1.0;
  double rms_x = 0.0;
  double rms_y = 0.0;
};

// Correlation and RMS error of two equally long runs. A flat run (silent or
// constant) matches only another flat run: against a real signal its
// correlation is 0, so a dead output can never pass on correlation.
RunStats run_stats(const float* x, const float* y, size_t m) {
  RunStats s;
  if (m == 0) return s;
  double sx = 0.0, sy = 0.0;
  for (size_t i = 0; i < m; ++i) {
    sx += static_cast<double>(x[i]);
    sy += static_cast<double>(y[i]);
  }
  // The means are removed for the correlation only. A constant offset between the runs therefore
  // leaves the correlation alone but shows in the RMS error and the levels.
  const double mx = sx / static_cast<double>(m);
  const double my = sy / static_cast<double>(m);
  double num = 0.0, vx = 0.0, vy = 0.0, err = 0.0, px = 0.0, py = 0.0;
  for (size_t i = 0; i < m; ++i) {
    const double dx = static_cast<double>(x[i]) - mx;
    const double dy = static_cast<double>(y[i]) - my;
    num += dx * dy;
    vx += dx * dx;
    vy += dy * dy;
    const double e = static_cast<double>(x[i] - y[i]);
    err += e * e;
    px += static_cast<double>(x[i]) * static_cast<double>(x[i]);
    py += static_cast<double>(y[i]) * static_cast<double>(y[i]);
  }
  const double md = static_cast<double>(m);
  s.rms_error = std::sqrt(err / md);
  s.rms_x = std::sqrt(px / md);
  s.rms_y = std::sqrt(py / md);
  const bool flat_x = std::sqrt(vx / md) < kFlatDeviation;
  const bool flat_y = std::sqrt(vy / md) < kFlatDeviation;
  if (flat_x || flat_y) {
    // Two flat runs match here even at different constants; silence against a constant 0.5 gives
    // correlation 1.0, and the rms_error of 0.5 is what exposes it.
    s.correlation = (flat_x && flat_y) ? 1.0 : 0.0;
    return s;
  }
  const double den = std::sqrt(vx * vy);
  if (den < kTiny) {
    s.correlation = std::fabs(num) < kTiny ? 1.0 : 0.0;
  } else {
    s.correlation = num / den;
  }
  return s;
}

std::string format(const char* pattern, double a, double b) {
  char buf[160];
  std::snprintf(buf, sizeof buf, pattern, a, b);
  return buf;
}

WaveformVerdict fail(std::string message) { return {false, std::move(message)}; }

struct Thresholds {
  double min_correlation;
  const char* correlation_message;
  double max_rms;
  const char* rms_message;
  double level_relative;  // allowed level difference as a share of the louder side
};

// The judges share their order: numbers first, then correlation, RMS error and level.
WaveformVerdict judge(const WaveformComparison& c, const Thresholds& t) {
  // NaN makes every comparison below false, so without this test such a result would pass.
  if (!std::isfinite(c.correlation) || !std::isfinite(c.rms_error) || !std::isfinite(c.rms_a) ||
      !std::isfinite(c.rms_b)) {
    return fail("数値でない比較結果: 相関 " + std::to_string(c.correlation) + ", RMS 誤差 " +
                std::to_string(c.rms_error));
  }
  if (c.correlation < t.min_correlation) return fail(format(t.correlation_message, c.correlation, t.min_correlation));
  if (c.rms_error > t.max_rms) return fail(format(t.rms_message, c.rms_error, t.max_rms));
  const double diff = std::fabs(c.rms_a - c.rms_b);
  // With levels 0.5 and 0.42 the difference is 0.08: a share of 0.2 allows 0.1 and passes, a share
  // of 0.06 allows 0.03 and fails.
  const double louder = std::max(c.rms_a, c.rms_b);
  // The RMS error alone lets a quiet, silent or wrongly scaled output through a
  // loose judge; the levels must agree as well (near-silence on both sides does).
  if (diff > kLevelFloor && diff > t.level_relative * louder) {
    return fail(format("レベル不一致: ソース RMS %.6f / 出力 RMS %.6f", c.rms_a, c.rms_b));
  }
  return {};
}

}  // namespace

PcmComparison count_pcm_mismatches(std::span<const float> a, std::span<const float> b, uint16_t bits) {
  return count_mismatches<0>(a, b, bits);
}

PcmComparison count_pcm_mismatches_beyond_1lsb(std::span<const float> a, std::span<const float> b, uint16_t bits) {
  return count_mismatches<1>(a, b, bits);
}

// Fails only when both counts are non-zero, so 500 exact mismatches all within one step pass.
// Unequal lengths add to both counts and are not excused by the tolerance.
WaveformVerdict pcm_mismatch_verdict(uint64_t exact_mismatches, const PcmComparison& beyond) {
  if (exact_mismatches != 0 && beyond.mismatch_count != 0) {
    return fail("不一致サンプル数: " + std::to_string(beyond.mismatch_count) +
                " (最大差分: " + std::to_string(beyond.max_lsb_diff) + " LSB)");
  }
  return {};
}

// A positive lag skips samples at the front of a, a negative one at the front of b. With n = 10
// and lag = 3, a[3..9] meets b[0..6]. An empty or out-of-range overlap gives minus infinity, which
// loses to every real correlation in the search.
double correlation_at_lag(std::span<const float> a, std::span<const float> b, int32_t lag, int32_t n) {
  const int32_t a_start = std::max(lag, 0);
  const int32_t b_start = std::max(-lag, 0);
  const int64_t m = std::min<int64_t>(static_cast<int64_t>(n) - b_start, static_cast<int64_t>(n) - a_start);
  if (m < 1) return -std::numeric_limits<double>::infinity();
  if (static_cast<size_t>(a_start + m) > a.size() || static_cast<size_t>(b_start + m) > b.size()) {
    return -std::numeric_limits<double>::infinity();
  }
  return run_stats(a.data() + a_start, b.data() + b_start, static_cast<size_t>(m)).correlation;
}

WaveformComparison compare_waveforms(std::span<const float> a, std::span<const float> b, uint16_t channels,
                                     const std::atomic<bool>* stop) {
  const size_t ch = std::max<size_t>(channels, 1);
  const size_t frames = std::min(a.size() / ch, b.size() / ch);
  const size_t n = frames * ch;
  WaveformComparison out;
  if (n == 0) return out;
  const RunStats base = run_stats(a.data(), b.data(), n);
  out = {base.correlation, base.rms_error, 0, base.rms_x, base.rms_y};
  if (base.correlation >= 0.5) return out;

  // Poor correlation: the output may be shifted against the source.
  const int32_t max_lag = static_cast<int32_t>(std::min<size_t>(frames / 4, 1024));
  const int32_t ni = static_cast<int32_t>(
      std::min<size_t>(n, static_cast<size_t>(std::numeric_limits<int32_t>::max())));
  double best = -std::numeric_limits<double>::infinity();
  int32_t best_lag = 0;
  const auto stopped = [stop] { return stop != nullptr && stop->load(std::memory_order_relaxed); };
  // The coarse pass tries every 16th lag, at most 129 of them; the fine pass then tries each lag
  // within 16 of the winner. Ties keep the earlier lag.
  for (int32_t lag = -max_lag; lag <= max_lag; lag += 16) {
    if (stopped()) return out;
    const double c = correlation_at_lag(a, b, lag, ni);
    if (c > best) {
      best = c;
      best_lag = lag;
    }
  }
  const int32_t lo = std::max(best_lag - 16, -max_lag);
  const int32_t hi = std::min(best_lag + 16, max_lag);
  for (int32_t lag = lo; lag <= hi; ++lag) {
    if (stopped()) return out;
    const double c = correlation_at_lag(a, b, lag, ni);
    if (c > best) {
      best = c;
      best_lag = lag;
    }
  }
  if (best_lag == 0) return out;
  const size_t a_start = static_cast<size_t>(std::max(best_lag, 0));
  const size_t b_start = static_cast<size_t>(std::max(-best_lag, 0));
  // The lag is at most a quarter of the frames, so neither subtraction can wrap and at least three
  // quarters of the samples still overlap.
  const size_t m = std::min(n - b_start, n - a_start);
  const RunStats shifted = run_stats(a.data() + a_start, b.data() + b_start, m);
  if (shifted.correlation > base.correlation) {
    return {shifted.correlation, shifted.rms_error, best_lag, shifted.rms_x, shifted.rms_y};
  }
  return out;
}

WaveformVerdict judge_lossy_waveform(const WaveformComparison& c) {
  return judge(c, {0.9, "相関が低い: %.6f (最小: %.2f)", 0.15, "RMS 誤差が大きい: %.6f (最大: %.2f)", 0.2});
}

WaveformVerdict judge_lossless_waveform(const WaveformComparison& c, uint16_t bits) {
  // One 8-bit step is 1/127, about 0.0079, so 0.001 would reject errors well inside a single step.
  const double t = bits == 8 ? 0.01 : 0.001;
  return judge(c, {0.999, "相関が低い: %.6f (最小: %.3f)", t, "RMS 誤差が大きい: %.6f (最大: %.4f)", 0.01});
}

WaveformVerdict judge_resampled_waveform(const WaveformComparison& c) {
  return judge(c, {0.99, "相関が低い: %.6f (最小: %.2f)", 0.06, "RMS 誤差が大きい: %.6f (最大: %.2f)", 0.06});
}

bool all_finite(std::span<const float> samples) {
  for (float s : samples) {
    if (!std::isfinite(s)) return false;
  }
  return true;
}

}  // namespace audio_core::verify
