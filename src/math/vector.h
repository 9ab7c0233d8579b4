// The array forms of exp and log, each path by name (vector.cpp,
// vector_avx2.cpp).  kv::math::exp_n and log_n (kavo_math.h) call the one
// chosen when the library is loaded; the tests call each of them to compare
// their bits with the scalar functions'.
#ifndef KAVO_MATH_VECTOR_H
#define KAVO_MATH_VECTOR_H

#include <cstddef>

// KAVO_X86_FORMS: two lanes of SSE2 (the baseline of x86-64 and of the
// 32-bit build) and four of AVX2 (chosen when the processor has it,
// Cpu_Has_Avx2()); elsewhere one lane.
#include "frame/cpu_features.h"

namespace kv::math::detail {

// y[k] = exp(x[k]) (log(x[k])) for k < n, correctly rounded, the bits of the
// scalar function; x == y is allowed, any alignment.
void exp_n_scalar(const double *x, double *y, std::size_t n) noexcept;
void log_n_scalar(const double *x, double *y, std::size_t n) noexcept;
#if KAVO_X86_FORMS
void exp_n_sse2(const double *x, double *y, std::size_t n) noexcept;
void log_n_sse2(const double *x, double *y, std::size_t n) noexcept;
// Only on a processor (and system) with AVX2: kv::Cpu_Has_Avx2().
void exp_n_avx2(const double *x, double *y, std::size_t n) noexcept;
void log_n_avx2(const double *x, double *y, std::size_t n) noexcept;
#endif

// The path exp_n and log_n run: "avx2", "sse2" or "scalar".
const char *array_path() noexcept;

} // namespace kv::math::detail

#endif
