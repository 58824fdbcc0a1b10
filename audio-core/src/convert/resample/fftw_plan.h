#pragma once
// Owners for FFTW single-precision plans and buffers. FFTW's planner is not
// thread-safe, so every plan is created and destroyed under one process-wide
// mutex; executing a plan needs no lock.
#include <fftw3.h>

#include <complex>
#include <cstddef>
#include <memory>
#include <mutex>
#include <type_traits>

namespace audio_core::convert::fftw {

// The one lock that guards FFTW's planner in this process. Any code that makes
// or destroys FFTW plans must hold it.
std::mutex& planner_mutex();

struct FreeDeleter {
  void operator()(void* p) const { fftwf_free(p); }
};
using RealBuffer = std::unique_ptr<float[], FreeDeleter>;
using ComplexBuffer = std::unique_ptr<fftwf_complex[], FreeDeleter>;

// Zero-filled, SIMD-aligned buffers.
RealBuffer alloc_real(size_t n);
ComplexBuffer alloc_complex(size_t n);

struct PlanDeleter {
  void operator()(fftwf_plan p) const;
};
using Plan = std::unique_ptr<std::remove_pointer_t<fftwf_plan>, PlanDeleter>;

// Plans with FFTW_ESTIMATE: the choice of algorithm does not depend on timing,
// so the same input gives the same output bits in every run and on every thread.
// Each returns an empty plan when FFTW refuses.
Plan plan_r2c(int n, float* in, fftwf_complex* out);
Plan plan_c2r(int n, fftwf_complex* in, float* out);

}  // namespace audio_core::convert::fftw
