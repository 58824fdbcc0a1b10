/*
 * Allocates zeroed FFTW buffers and serialises the making and destroying of plans through one
 * shared mutex.
 */
#include "convert/resample/fftw_plan.h"

#include <cstring>
#include <new>

namespace audio_core::convert::fftw {

std::mutex& planner_mutex() {
  static std::mutex mutex;
  return mutex;
}

RealBuffer alloc_real(size_t n) {
  // Asks for at least one element, since a null from a zero-size request would look like exhausted
  // memory.
  auto* p = static_cast<float*>(fftwf_malloc(sizeof(float) * (n == 0 ? 1 : n)));
  if (p == nullptr) throw std::bad_alloc();
  std::memset(p, 0, sizeof(float) * n);
  return RealBuffer(p);
}

ComplexBuffer alloc_complex(size_t n) {
  auto* p = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * (n == 0 ? 1 : n)));
  if (p == nullptr) throw std::bad_alloc();
  std::memset(p, 0, sizeof(fftwf_complex) * n);
  return ComplexBuffer(p);
}

void PlanDeleter::operator()(fftwf_plan p) const {
  // The mutex is not recursive: a thread already holding it must not let a Plan be destroyed.
  std::lock_guard lock(planner_mutex());
  fftwf_destroy_plan(p);
}

Plan plan_r2c(int n, float* in, fftwf_complex* out) {
  std::lock_guard lock(planner_mutex());
  return Plan(fftwf_plan_dft_r2c_1d(n, in, out, FFTW_ESTIMATE));
}

Plan plan_c2r(int n, fftwf_complex* in, float* out) {
  std::lock_guard lock(planner_mutex());
  return Plan(fftwf_plan_dft_c2r_1d(n, in, out, FFTW_ESTIMATE));
}

}  // namespace audio_core::convert::fftw
