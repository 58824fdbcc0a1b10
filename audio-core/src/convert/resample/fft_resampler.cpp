// Synchronous FFT resampler. The input is cut into sub-chunks of n_in frames
// (n_in a multiple of source/gcd, so that n_out = n_in x target/source is whole).
// Each sub-chunk, zero-padded to 2 n_in, is transformed, low-pass filtered in
// the frequency domain by a zero-phase windowed sinc of at most n_in + 1 taps
// (so the linear convolution fits the block), cut or zero-extended to the
// 2 n_out bins of the output rate, transformed back and overlap-added. Bin k
// means the same frequency at both rates, so output frame j lands exactly on the
// input instant j / ratio. The zero-phase filter spreads each block half a
// block to either side; that half block of look-ahead is the latency.
#include <algorithm>
#include <numeric>

#include "convert/resample/fftw_plan.h"
#include "convert/resample/resampler.h"
#include "convert/resample/window.h"

namespace audio_core::convert {
namespace {

constexpr size_t kSubChunks = 2;
// Largest sub-chunk accepted, in frames; beyond it rates with almost no common
// divisor would need transforms of millions of points per channel.
constexpr uint64_t kMaxBlock = uint64_t{1} << 20;

class FftResampler final : public Resampler {
 public:
  FftResampler(size_t channels, double ratio, size_t n_in, size_t n_out)
      : Resampler(channels, ratio),
        n_in_(n_in),
        n_out_(n_out),
        half_(n_out / 2),
        time_in_(fftw::alloc_real(2 * n_in)),
        spec_in_(fftw::alloc_complex(n_in + 1)),
        spec_out_(fftw::alloc_complex(n_out + 1)),
        time_out_(fftw::alloc_real(2 * n_out)),
        pending_(channels),
        overlap_(channels, std::vector<float>(2 * n_out, 0.0f)) {}

  // Plans and filter; false when FFTW refuses a plan.
  bool init(double cutoff) {
    forward_ = fftw::plan_r2c(static_cast<int>(2 * n_in_), time_in_.get(), spec_in_.get());
    inverse_ = fftw::plan_c2r(static_cast<int>(2 * n_out_), spec_out_.get(), time_out_.get());
    if (!forward_ || !inverse_) return false;
    design_filter(cutoff);
    return true;
  }

  tl::expected<void, std::string> process(const ChannelBuffers& input, ChannelBuffers& output) override {
    if (auto ok = check_input(input); !ok) return ok;
    for (size_t c = 0; c < channels(); ++c) pending_[c].insert(pending_[c].end(), input[c].begin(), input[c].end());
    output.resize(channels());
    for (auto& o : output) o.clear();

    size_t offset = 0;
    while (pending_[0].size() - offset >= n_in_) {
      for (size_t c = 0; c < channels(); ++c) run_block(c, pending_[c].data() + offset, output[c]);
      first_block_ = false;
      offset += n_in_;
    }
    for (auto& p : pending_) p.erase(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(offset));
    return {};
  }

  // A frame is complete once the block after its own has been transformed, and
  // up to one block may wait for a chunk to fill it.
  size_t lookahead_frames() const override { return 2 * n_in_ + kChunkFrames; }

 private:
  void design_filter(double cutoff) {
    const size_t n = 2 * n_in_;
    const size_t c = n_in_ / 2;
    const double half = static_cast<double>(c) + 1.0;
    std::vector<double> taps(n, 0.0);
    double sum = 0.0;
    for (size_t t = 0; t <= c; ++t) {
      const double v = detail::lowpass_sinc(static_cast<double>(t), cutoff) *
                       detail::blackman_harris_squared(static_cast<double>(t), half);
      taps[t] = v;  // zero phase: the taps of negative time wrap to the end
      sum += v;
      if (t != 0) {
        taps[n - t] = v;
        sum += v;
      }
    }
    // Unit gain at DC, and the 1/(2 n_in) that FFTW's unnormalised inverse leaves.
    auto time = fftw::alloc_real(n);
    auto spec = fftw::alloc_complex(n_in_ + 1);
    for (size_t i = 0; i < n; ++i) time[i] = static_cast<float>(taps[i] / sum / static_cast<double>(n));
    {
      auto plan = fftw::plan_r2c(static_cast<int>(n), time.get(), spec.get());
      fftwf_execute(plan.get());
    }
    // The response of a symmetric filter is real; keeping only that part
    // removes the rounding noise of the transform.
    bins_ = std::min(n_in_, n_out_);
    response_.resize(bins_);
    for (size_t k = 0; k < bins_; ++k) response_[k] = spec[k][0];
  }

  void run_block(size_t c, const float* in, std::vector<float>& out) {
    float* x = time_in_.get();
    std::copy(in, in + n_in_, x);
    std::fill(x + n_in_, x + 2 * n_in_, 0.0f);
    fftwf_execute(forward_.get());

    fftwf_complex* X = spec_in_.get();
    fftwf_complex* Y = spec_out_.get();
    // Bins at and above the lower Nyquist frequency lie deep in the stopband.
    for (size_t k = 0; k < bins_; ++k) {
      Y[k][0] = X[k][0] * response_[k];
      Y[k][1] = X[k][1] * response_[k];
    }
    for (size_t k = bins_; k <= n_out_; ++k) Y[k][0] = Y[k][1] = 0.0f;
    fftwf_execute(inverse_.get());

    // The block's output covers [-half, 2 n_out - half) around its start; the
    // overlap buffer starts at `half` frames before this block's start.
    const float* y = time_out_.get();
    float* acc = overlap_[c].data();
    const size_t m = 2 * n_out_;
    for (size_t i = 0; i < half_; ++i) acc[i] += y[m - half_ + i];
    for (size_t i = half_; i < m; ++i) acc[i] += y[i - half_];

    // The first n_out frames are now complete; those before the stream's start
    // are the filter's pre-echo of the first block and are not part of it.
    const size_t skip = first_block_ ? half_ : 0;
    out.insert(out.end(), acc + skip, acc + n_out_);
    std::copy(acc + n_out_, acc + m, acc);
    std::fill(acc + n_out_, acc + m, 0.0f);
  }

  size_t n_in_;
  size_t n_out_;
  size_t half_;
  size_t bins_ = 0;
  bool first_block_ = true;
  fftw::RealBuffer time_in_;
  fftw::ComplexBuffer spec_in_;
  fftw::ComplexBuffer spec_out_;
  fftw::RealBuffer time_out_;
  fftw::Plan forward_;
  fftw::Plan inverse_;
  std::vector<float> response_;
  ChannelBuffers pending_;
  ChannelBuffers overlap_;
};

}  // namespace

tl::expected<std::unique_ptr<Resampler>, std::string> make_fft_resampler(uint32_t source_rate, uint32_t target_rate,
                                                                         size_t channels) {
  if (channels == 0) return tl::unexpected(std::string("チャンネル数が0です"));
  if (source_rate == 0 || target_rate == 0) return tl::unexpected(std::string("サンプルレートが0です"));
  const uint64_t g = std::gcd(source_rate, target_rate);
  const uint64_t step_in = source_rate / g;
  const uint64_t step_out = target_rate / g;
  const uint64_t wanted = Resampler::kChunkFrames / kSubChunks;
  const uint64_t n_in = (wanted + step_in - 1) / step_in * step_in;
  const uint64_t n_out = n_in / step_in * step_out;
  if (n_in > kMaxBlock || n_out > kMaxBlock) {
    return tl::unexpected("レート " + std::to_string(source_rate) + " → " + std::to_string(target_rate) +
                          " のブロック長が大きすぎます");
  }
  const double ratio = static_cast<double>(target_rate) / static_cast<double>(source_rate);
  const double cutoff = 0.95 * std::min(1.0, ratio);
  auto r = std::make_unique<FftResampler>(channels, ratio, static_cast<size_t>(n_in), static_cast<size_t>(n_out));
  if (!r->init(cutoff)) return tl::unexpected(std::string("FFT プランを作成できません"));
  return r;
}

}  // namespace audio_core::convert
