// The library's own exponential, logarithm and powers: correctly rounded
// (round to nearest, ties to even) for every binary64 input, in plain binary64
// and integer arithmetic only (no fused multiply-add, no extended precision,
// nothing from the C library), so that every build on every x86 CPU gives the
// same bits.  Method, error bounds and proofs: docs/math.md.
//
// They need the caller's rounding mode to be round to nearest (every export
// sets it).  They do not set errno and make no attempt at the floating-point
// exception flags (the exports mask every exception and give the host its
// own flags back).
#ifndef KAVO_MATH_KAVO_MATH_H
#define KAVO_MATH_KAVO_MATH_H

#include <cstddef>

namespace kv::math {

// e^x, with the special cases of C's exp: exp(+-0) = 1, exp(-inf) = +0,
// exp(+inf) = +inf, NaN -> quiet NaN; results below 2^-1074 / 2 round to +0,
// above the largest double by half an ulp or more to +inf.
double exp(double x) noexcept;

// Natural logarithm, with C's special cases: log(1) = +0, log(+-0) = -inf,
// log(+inf) = +inf, log of a negative number or -inf is NaN, NaN -> quiet NaN.
double log(double x) noexcept;

// x^4 correctly rounded (ties to even, subnormal results and overflow
// included): a double-double square of a square with a rounding test, and
// for what that leaves undecided the exact 212-bit power of the significand.
double pow4(double x) noexcept;

// w^x with C's special cases (pow(w, +-0) = 1, pow(1, x) = 1, negative w
// only for integer x, ...).  Integer x in [2, 64]: exact power, correctly
// rounded.  Otherwise exp(x log w) with Ziv's strategy: correctly rounded
// whenever w^x is farther than 2^-100 ulp from a midpoint of two doubles (the
// error is then below half an ulp plus 2^-100 ulp in any case); docs/math.md
// gives the bound as a function of x.
double pow(double w, double x) noexcept;

// y[k] = exp(x[k]) (log(x[k])) for k < n: the bits of exp() (log()), several
// values at a time (two lanes of SSE2 on x86, four of AVX2 where the
// processor has it, the choice made once when the library is loaded).  x
// may be y (arrays that overlap otherwise may not); any alignment.
void exp_n(const double *x, double *y, std::size_t n) noexcept;
void log_n(const double *x, double *y, std::size_t n) noexcept;

} // namespace kv::math

#endif
