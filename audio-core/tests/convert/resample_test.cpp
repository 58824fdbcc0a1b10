/*
 * Checks resampling in two forms: resample converts a complete interleaved signal, and the fast
 * resamplers take it in fixed chunks. The whole-signal tests cover refused input, exact output
 * length and time alignment for the three kinds. The quality tests measure gain, noise against an
 * ideal sine, rejection of tones that no longer fit, and identical bits across threads. The last
 * test feeds the same chunks to a plain and a paced fast resampler and requires equal output
 * whatever the size of each take.
 */
#include "convert/resample/resample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <thread>
#include <vector>

namespace audio_core::convert {
namespace {

constexpr ResamplerKind kAllKinds[] = {ResamplerKind::Fast, ResamplerKind::Fft, ResamplerKind::Sinc};

const char* kind_name(ResamplerKind k) {
  switch (k) {
    case ResamplerKind::Fast: return "Fast";
    case ResamplerKind::Fft: return "Fft";
    case ResamplerKind::Sinc: return "Sinc";
  }
  // Reached only for a value outside the enumerators; leaving out a default case lets compilers
  // warn when a new kind is not named here.
  return "?";
}

std::vector<float> sine(double freq, uint32_t rate, size_t frames, double amplitude = 0.5) {
  std::vector<float> s(frames);
  for (size_t i = 0; i < frames; ++i) {
    // The phase is computed from the index in double and rounded once, so no error builds up over
    // a long signal.
    s[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * freq * static_cast<double>(i) / rate));
  }
  return s;
}

std::vector<float> run(std::span<const float> in, size_t channels, uint32_t from, uint32_t to, ResamplerKind kind) {
  auto out = resample(in, ResampleParams{channels, from, to, kind});
  // A fatal assertion cannot be used in a function that returns a value, so a failure is recorded
  // here and an empty vector goes back to the caller.
  EXPECT_TRUE(out.has_value()) << (out ? "" : out.error().to_string());
  return out ? *out : std::vector<float>{};
}

TEST(ResampleWhole, RefusesBadInputOnlyWhenRatesDiffer) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> odd = {nan, 1.0f, 2.0f};
  // Equal rates return the input untouched before any check, even with zero channels and a NaN in
  // it.
  auto same = resample(odd, ResampleParams{0, 44100, 44100, ResamplerKind::Fft});
  ASSERT_TRUE(same);
  ASSERT_EQ(same->size(), 3u);
  EXPECT_TRUE(std::isnan((*same)[0]));

  struct Case {
    ResampleParams params;
    std::vector<float> in;
    std::string text;
  };
  // Each case breaks a single rule, so its text does not depend on the order of the checks.
  const std::vector<Case> cases = {
      {{0, 44100, 48000, ResamplerKind::Fft}, {0.0f}, "無効なパラメータ: チャンネル数は1以上である必要があります"},
      {{1, 0, 48000, ResamplerKind::Fft}, {0.0f}, "無効なパラメータ: サンプルレートは0より大きい必要があります"},
      {{1, 44100, 0, ResamplerKind::Sinc}, {0.0f}, "無効なパラメータ: サンプルレートは0より大きい必要があります"},
      {{2, 44100, 48000, ResamplerKind::Fft},
       {0.0f, 0.0f, 0.0f},
       "無効なパラメータ: サンプル数がチャンネル数で割り切れません"},
      {{2, 44100, 48000, ResamplerKind::Fast},
       {0.0f, inf},
       "無効なパラメータ: 入力サンプルに NaN または Infinity が含まれています"},
      {{1, 44100, 48000, ResamplerKind::Fft},
       {nan},
       "無効なパラメータ: 入力サンプルに NaN または Infinity が含まれています"},
  };
  for (const auto& c : cases) {
    auto r = resample(c.in, c.params);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().to_string(), c.text);
  }
  // No samples at all is valid input and gives no samples, not an error.
  auto empty = resample(std::vector<float>{}, ResampleParams{2, 44100, 48000, ResamplerKind::Fft});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(ResampleWhole, OutputHoldsRoundedRatioTimesFrames) {
  struct Case {
    size_t frames;
    uint32_t from, to;
    size_t want;
  };
  // The length is frames * to / from, rounded to the nearest whole frame: 100000 * 8000 / 192000 =
  // 4166.67 gives 4167, and 2047 * 44101 / 44100 = 2047.05 stays 2047. Pairs such as 44100 and
  // 44101 share no factor above 1, yet the FFT kind must handle them too.
  const Case cases[] = {
      {48000, 48000, 44100, 44100}, {1500, 44100, 48000, 1633},  // 1632.65
      {1, 44100, 48000, 1},         {3, 48000, 24000, 2},        // 1.5 rounds away from zero
      {1024, 44100, 48000, 1115},   {5000, 8000, 192000, 120000}, {100000, 192000, 8000, 4167},
      {2047, 44100, 44101, 2047},   {3000, 44100, 48001, 3265},   {700, 8000, 384000, 33600},
  };
  for (auto kind : kAllKinds) {
    for (const auto& c : cases) {
      std::vector<float> in(c.frames * 2, 0.25f);
      auto out = run(in, 2, c.from, c.to, kind);
      EXPECT_EQ(out.size(), c.want * 2) << kind_name(kind) << " " << c.frames << " frames " << c.from << "→" << c.to;
    }
  }
}

// A resampled impulse peaks where the impulse was, symmetrically: the
// resampler's look-ahead is not a shift of the signal.
TEST(ResampleWhole, ImpulseStaysAligned) {
  struct Case {
    uint32_t from, to;
    size_t at;      // input frame of the impulse
    size_t expect;  // output frame of its peak
  };
  // The expected position is at * to / from, for example 160 * 44100 / 8000 = 882. Positions are
  // chosen so that this is a whole number and the peak lands on an output frame instead of between
  // two.
  const Case cases[] = {{44100, 48000, 4410, 4800}, {48000, 44100, 4800, 4410}, {44100, 88200, 3000, 6000},
                        {96000, 48000, 5000, 2500}, {44100, 48000, 0, 0},       {8000, 44100, 160, 882}};
  for (auto kind : kAllKinds) {
    for (const auto& c : cases) {
      std::vector<float> in(10000, 0.0f);
      in[c.at] = 1.0f;
      auto out = run(in, 1, c.from, c.to, kind);
      size_t peak = 0;
      for (size_t i = 0; i < out.size(); ++i) {
        if (out[i] > out[peak]) peak = i;
      }
      EXPECT_EQ(peak, c.expect) << kind_name(kind) << " " << c.from << "→" << c.to;
      // An impulse at frame 0 has no left neighbour to compare. Elsewhere equal neighbours show
      // that the peak is not shifted by a fraction of a frame.
      if (c.expect > 0) {
        EXPECT_NEAR(out[c.expect - 1], out[c.expect + 1], 1e-5) << kind_name(kind) << " " << c.from << "→" << c.to;
      }
    }
  }
}

TEST(ResamplerQuality, UnitGainAtDc) {
  for (auto kind : kAllKinds) {
    for (auto [from, to] : {std::pair{44100u, 48000u}, {48000u, 44100u}, {48000u, 22050u}, {44100u, 96000u}}) {
      std::vector<float> in(20000 * 2, 0.5f);
      auto out = run(in, 2, from, to, kind);
      ASSERT_FALSE(out.empty());
      // Away from the edges, where the signal steps from and to silence.
      for (size_t i = 2 * 2000; i + 2 * 2000 < out.size(); ++i) {
        // The index counts interleaved samples, so 2000 frames are skipped at both ends. The
        // shortest output, 48000 to 22050, has about 9188 frames and still leaves over 5000 to
        // check.
        ASSERT_NEAR(out[i] / 0.5f, 1.0f, 1e-4) << kind_name(kind) << " " << from << "→" << to << " at " << i;
      }
    }
  }
}

// Compares output frames from up to to with the ideal sine at the output rate. Phase and level are
// not fitted, so a small delay or gain error counts as noise as well.
double snr_db(const std::vector<float>& got, double freq, uint32_t rate, size_t from, size_t to) {
  double signal = 0.0;
  double noise = 0.0;
  for (size_t i = from; i < to; ++i) {
    // The amplitude has to equal the default one of sine, which makes the input.
    const double want = 0.5 * std::sin(2 * std::numbers::pi * freq * static_cast<double>(i) / rate);
    signal += want * want;
    noise += (got[i] - want) * (got[i] - want);
  }
  return 10 * std::log10(signal / noise);
}

TEST(ResamplerQuality, SineMatchesTheAnalyticSine) {
  struct Case {
    ResamplerKind kind;
    uint32_t from, to;
    double min_db;
  };
  // The cubic kind has no filter and interpolates with a cubic only.
  const Case cases[] = {{ResamplerKind::Fft, 44100, 48000, 90},  {ResamplerKind::Fft, 48000, 44100, 90},
                        {ResamplerKind::Fft, 96000, 44100, 90},  {ResamplerKind::Sinc, 44100, 48000, 90},
                        {ResamplerKind::Sinc, 48000, 44100, 90}, {ResamplerKind::Fast, 44100, 48000, 60}};
  for (const auto& c : cases) {
    auto in = sine(1000, c.from, c.from);
    auto out = run(in, 1, c.from, c.to, c.kind);
    // Leaves out 2000 frames at each end, where the signal starts and stops abruptly. A limit of
    // 90 dB allows noise of one billionth of the signal's power.
    const double db = snr_db(out, 1000, c.to, 2000, out.size() - 2000);
    EXPECT_GT(db, c.min_db) << kind_name(c.kind) << " " << c.from << "→" << c.to;
  }
}

TEST(ResamplerQuality, ToneAboveTheNewNyquistIsRemoved) {
  for (auto kind : {ResamplerKind::Fft, ResamplerKind::Sinc}) {
    // 20 kHz fits below the source's limit of 24 kHz but not below the new one of 11025 Hz.
    // Unfiltered, it would fold back to 22050 - 20000 = 2050 Hz, so the output must lose at least
    // 60 dB.
    auto in = sine(20000, 48000, 48000);
    auto out = run(in, 1, 48000, 22050, kind);
    double in_power = 0.0;
    for (float s : in) in_power += double{s} * s;
    in_power /= static_cast<double>(in.size());
    double out_power = 0.0;
    for (size_t i = 1000; i + 1000 < out.size(); ++i) out_power += double{out[i]} * out[i];
    out_power /= static_cast<double>(out.size() - 2000);
    EXPECT_LT(10 * std::log10(out_power / in_power), -60.0) << kind_name(kind);
  }
}

TEST(ResamplerQuality, SameBitsOnEveryRunAndThread) {
  std::vector<float> in = sine(997, 44100, 30000);
  std::vector<float> stereo;
  for (float s : in) {
    stereo.push_back(s);
    // A right channel that differs from the left exposes mixed-up channels.
    stereo.push_back(-s * 0.5f);
  }
  for (auto kind : kAllKinds) {
    const auto reference = run(stereo, 2, 44100, 48000, kind);
    std::vector<std::vector<float>> results(4);
    std::vector<std::thread> threads;
    for (auto& r : results) {
      // Each thread writes only its own element of results, which is sized beforehand so the
      // references stay valid, and the shared input is only read.
      threads.emplace_back([&r, &stereo, kind] {
        auto out = resample(stereo, ResampleParams{2, 44100, 48000, kind});
        // A failed run leaves its element empty, which then differs from the reference.
        if (out) r = std::move(*out);
      });
    }
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_EQ(r, reference) << kind_name(kind);
  }
}

TEST(ResampleWhole, FftRefusesRatesWithoutUsableCommonDivisor) {
  // The two rates differ by 12, and the first is divisible by neither 2 nor 3, so their greatest
  // common divisor is 1 and the ratio cannot be reduced.
  auto r = resample(std::vector<float>(10, 0.0f), ResampleParams{1, 4294967291u, 4294967279u, ResamplerKind::Fft});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ResampleError::Kind::ResampleFailed);
  // Searching backwards from position 0 matches only at the start, so this checks the prefix and
  // leaves the rest of the text free.
  EXPECT_EQ(r.error().to_string().rfind("リサンプリングエラー: FFT リサンプラー作成に失敗: ", 0), 0u);
}

// Taken in portions of any size, the paced resampler gives the frames that
// whole chunks give, bit for bit, and never more than a take asks for; a
// ratio of 300 turns one chunk into 307,200 frames.
TEST(PacedResampler, PortionsOfAnySizeGiveTheSameBitsAsWholeChunks) {
  constexpr size_t kChunks = 4;
  const auto signal = sine(3, 1000, kChunks * Resampler::kChunkFrames);
  // A huge expansion, an everyday ratio and a reduction, so that one chunk yields many takes or
  // less than one.
  for (const double ratio : {300.0, 48000.0 / 44100.0, 0.37}) {
    SCOPED_TRACE(ratio);
    auto whole = make_fast_resampler(ratio, 2);
    auto paced = make_paced_fast_resampler(ratio, 2);
    ASSERT_TRUE(whole && paced);
    // Chunk i of a stereo signal whose right channel is the left inverted.
    auto chunk_at = [&](size_t i) {
      const auto from = signal.begin() + static_cast<std::ptrdiff_t>(i * Resampler::kChunkFrames);
      ChannelBuffers chunk(2, std::vector<float>(from, from + Resampler::kChunkFrames));
      for (float& v : chunk[1]) v = -v;
      return chunk;
    };
    std::vector<float> expected, got;
    ChannelBuffers out;
    for (size_t i = 0; i < kChunks; ++i) {
      ASSERT_TRUE((*whole)->process(chunk_at(i), out));
      for (size_t f = 0; f < out[0].size(); ++f) expected.insert(expected.end(), {out[0][f], out[1][f]});
    }
    const size_t sizes[] = {1, 7, 333, 5000};
    size_t fed = 0;
    for (size_t takes = 0;; ++takes) {
      // Feeding is allowed only when the resampler asks for it. The loop ends when it asks again
      // after the last chunk, so by then everything those chunks can yield has been taken.
      if ((*paced)->needs_input()) {
        if (fed == kChunks) break;
        ASSERT_TRUE((*paced)->feed(chunk_at(fed++)));
      }
      // The sizes rotate across chunk borders, so takes start at varying points within a chunk's
      // output. A take may return fewer frames than asked.
      const size_t max = sizes[takes % 4];
      const size_t n = (*paced)->take(out, max);
      ASSERT_LE(n, max);
      ASSERT_EQ(out[1].size(), n);
      for (size_t f = 0; f < n; ++f) got.insert(got.end(), {out[0][f], out[1][f]});
    }
    // Keeps the comparison from passing on two empty or very short results.
    EXPECT_GT(expected.size(), 2 * ratio * 1000);
    EXPECT_EQ(got, expected);
  }
}

}  // namespace
}  // namespace audio_core::convert
