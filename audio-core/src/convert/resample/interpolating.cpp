// The two resamplers that interpolate the input at each output instant: cubic
// polynomial (Fast) and windowed sinc (Sinc).
#include <algorithm>
#include <cmath>
#include <limits>

#include "convert/resample/resampler.h"
#include "convert/resample/window.h"

namespace audio_core::convert {
namespace {

// Cubic Lagrange weights for the nodes -1, 0, 1, 2 at u in [0, 1).
struct CubicWeights {
  float w0, w1, w2, w3;
  explicit CubicWeights(float u)
      : w0(-u * (u - 1.0f) * (u - 2.0f) / 6.0f),
        w1((u + 1.0f) * (u - 1.0f) * (u - 2.0f) / 2.0f),
        w2(-(u + 1.0f) * u * (u - 2.0f) / 2.0f),
        w3((u + 1.0f) * u * (u - 1.0f) / 6.0f) {}
  float apply(float y0, float y1, float y2, float y3) const { return w0 * y0 + w1 * y1 + w2 * y2 + w3 * y3; }
};

struct CubicKernel {
  static constexpr size_t kLeft = 1;   // input frames needed before the instant
  static constexpr size_t kRight = 2;  // and after it
  // `at` points at the input frame just before (or at) the instant.
  float operator()(const float* at, double frac) const {
    return CubicWeights(static_cast<float>(frac)).apply(at[-1], at[0], at[1], at[2]);
  }
};

class SincKernel {
 public:
  static constexpr size_t kTaps = 256;
  static constexpr size_t kOversampling = 256;
  static constexpr size_t kLeft = kTaps / 2 - 1;
  static constexpr size_t kRight = kTaps / 2;

  explicit SincKernel(double cutoff) : table_((kOversampling + 3) * kTaps) {
    // Row q holds the kernel for the fractional offset (q - 1) / oversampling, so
    // the rows either side of any offset in [0, 1) exist for the cubic step.
    const double half = static_cast<double>(kTaps) / 2.0;
    for (size_t q = 0; q < kOversampling + 3; ++q) {
      const double f = (static_cast<double>(q) - 1.0) / kOversampling;
      double sum = 0.0;
      std::vector<double> row(kTaps);
      for (size_t i = 0; i < kTaps; ++i) {
        const double x = static_cast<double>(i) - static_cast<double>(kLeft) - f;
        row[i] = detail::lowpass_sinc(x, cutoff) * detail::blackman_harris_squared(x, half);
        sum += row[i];
      }
      // Unit gain at DC for every offset, so a constant stays exactly constant.
      for (size_t i = 0; i < kTaps; ++i) table_[q * kTaps + i] = static_cast<float>(row[i] / sum);
    }
  }

  float operator()(const float* at, double frac) const {
    const double s = frac * kOversampling;
    size_t r = static_cast<size_t>(s);
    if (r >= kOversampling) r = kOversampling - 1;
    const float u = static_cast<float>(s - static_cast<double>(r));
    const float* x = at - kLeft;
    float d[4];
    for (int k = 0; k < 4; ++k) {
      const float* row = &table_[(r + static_cast<size_t>(k)) * kTaps];
      float acc = 0.0f;
      for (size_t i = 0; i < kTaps; ++i) acc += row[i] * x[i];
      d[k] = acc;
    }
    return CubicWeights(u).apply(d[0], d[1], d[2], d[3]);
  }

 private:
  std::vector<float> table_;
};

template <class Kernel>
class InterpolatingResampler final : public PacedResampler {
 public:
  InterpolatingResampler(double ratio, size_t channels, Kernel kernel)
      : PacedResampler(channels, ratio), kernel_(std::move(kernel)), history_(channels) {
    // The instants before the stream's start see silence.
    for (auto& h : history_) h.assign(Kernel::kLeft, 0.0f);
    base_ = -static_cast<int64_t>(Kernel::kLeft);
  }

  tl::expected<void, std::string> process(const ChannelBuffers& input, ChannelBuffers& output) override {
    if (auto ok = feed(input); !ok) return ok;
    take(output, std::numeric_limits<size_t>::max());
    return {};
  }

  tl::expected<void, std::string> feed(const ChannelBuffers& input) override {
    if (auto ok = check_input(input); !ok) return ok;
    for (size_t c = 0; c < channels(); ++c) history_[c].insert(history_[c].end(), input[c].begin(), input[c].end());
    received_ += static_cast<int64_t>(kChunkFrames);
    return {};
  }

  size_t take(ChannelBuffers& output, size_t max_frames) override {
    output.resize(channels());
    for (auto& o : output) o.clear();
    size_t taken = 0;
    for (; taken < max_frames; ++taken) {
      const double p = static_cast<double>(next_out_) / ratio();
      const auto n0 = static_cast<int64_t>(std::floor(p));
      if (!reaches(n0)) break;
      const double frac = p - static_cast<double>(n0);
      const auto at = static_cast<size_t>(n0 - base_);
      for (size_t c = 0; c < channels(); ++c) output[c].push_back(kernel_(history_[c].data() + at, frac));
      ++next_out_;
    }
    compact();
    return taken;
  }

  bool needs_input() const override {
    return !reaches(static_cast<int64_t>(std::floor(static_cast<double>(next_out_) / ratio())));
  }

  size_t lookahead_frames() const override { return Kernel::kRight + 1; }

 private:
  // Whether the input received so far holds every frame that the instant just
  // after input frame n0 needs.
  bool reaches(int64_t n0) const { return n0 + static_cast<int64_t>(Kernel::kRight) < received_; }

  // Drops input that no later instant can reach, in large steps so the cost
  // stays proportional to the input.
  void compact() {
    const auto next_n0 = static_cast<int64_t>(std::floor(static_cast<double>(next_out_) / ratio()));
    const int64_t keep_from = next_n0 - static_cast<int64_t>(Kernel::kLeft);
    // When downsampling the next instant can lie beyond the input received.
    const int64_t drop = std::min(keep_from, received_) - base_;
    if (drop < static_cast<int64_t>(4 * kChunkFrames)) return;
    for (auto& h : history_) h.erase(h.begin(), h.begin() + drop);
    base_ += drop;
  }

  Kernel kernel_;
  ChannelBuffers history_;
  int64_t base_ = 0;      // input index of history_[c][0]
  int64_t received_ = 0;  // input frames received so far
  uint64_t next_out_ = 0;
};

tl::expected<void, std::string> check_ratio(double ratio, size_t channels) {
  if (channels == 0) return tl::unexpected(std::string("チャンネル数が0です"));
  if (!(ratio > 0.0) || !std::isfinite(ratio)) {
    return tl::unexpected("変換比 " + std::to_string(ratio) + " は正の有限値である必要があります");
  }
  return {};
}

}  // namespace

tl::expected<std::unique_ptr<Resampler>, std::string> make_fast_resampler(double ratio, size_t channels) {
  auto made = make_paced_fast_resampler(ratio, channels);
  if (!made) return tl::unexpected(made.error());
  return std::unique_ptr<Resampler>(std::move(*made));
}

tl::expected<std::unique_ptr<PacedResampler>, std::string> make_paced_fast_resampler(double ratio, size_t channels) {
  if (auto ok = check_ratio(ratio, channels); !ok) return tl::unexpected(ok.error());
  return std::make_unique<InterpolatingResampler<CubicKernel>>(ratio, channels, CubicKernel{});
}

tl::expected<std::unique_ptr<Resampler>, std::string> make_sinc_resampler(double ratio, size_t channels) {
  if (auto ok = check_ratio(ratio, channels); !ok) return tl::unexpected(ok.error());
  // Below unity the cutoff follows the output's Nyquist frequency.
  const double cutoff = 0.95 * (ratio < 1.0 ? ratio : 1.0);
  return std::make_unique<InterpolatingResampler<SincKernel>>(ratio, channels, SincKernel(cutoff));
}

}  // namespace audio_core::convert
