// The exponential, logarithm and powers that every routine of the library
// calls, and the literal forms of tests/ with them.
//
// By default they are the library's own (src/math/), correctly rounded for
// every input, so an export gives the same bits on every platform and CPU:
// the C libraries of Linux and Windows round some results of exp, log and
// pow differently, by an ulp or more.  Built with KAVO_SYSTEM_MATH (the CMake
// option of that name) they are the C library's again, pow4(x) being
// pow(x, 4.0): the results of the library before it had its own.
#ifndef KAVO_FRAME_ELEMENTARY_H
#define KAVO_FRAME_ELEMENTARY_H

#include <cstddef>
#include <cstdint>

#ifdef KAVO_SYSTEM_MATH
#include <cmath>
#else
#include "math/kavo_math.h"
#endif

namespace kv {

#ifdef KAVO_SYSTEM_MATH

inline double exp(double x) noexcept
{
    return std::exp(x);
}

inline double log(double x) noexcept
{
    return std::log(x);
}

inline double pow4(double x) noexcept
{
    return std::pow(x, 4.0);
}

inline double pow(double w, double x) noexcept
{
    return std::pow(w, x);
}

#else

inline double exp(double x) noexcept
{
    return math::exp(x);
}

inline double log(double x) noexcept
{
    return math::log(x);
}

inline double pow4(double x) noexcept
{
    return math::pow4(x);
}

inline double pow(double w, double x) noexcept
{
    return math::pow(w, x);
}

#endif

// y[i] = exp(x[i]) and y[i] = log(x[i]) for i < n, the same bits as one
// call a value; y may be x.  The loops of the library whose calls are
// independent go through these: the library's own evaluate two values at a
// time with SSE2, or four with AVX2 on a processor that has it (chosen once,
// when the library is loaded).
#ifdef KAVO_SYSTEM_MATH

inline void exp_n(const double *x, double *y, std::size_t n) noexcept
{
    for (std::size_t i = 0; i < n; ++i)
        y[i] = std::exp(x[i]);
}

inline void log_n(const double *x, double *y, std::size_t n) noexcept
{
    for (std::size_t i = 0; i < n; ++i)
        y[i] = std::log(x[i]);
}

#else

inline void exp_n(const double *x, double *y, std::size_t n) noexcept
{
    math::exp_n(x, y, n);
}

inline void log_n(const double *x, double *y, std::size_t n) noexcept
{
    math::log_n(x, y, n);
}

#endif

// Values a batch of exp_n or log_n holds on the stack (2 KiB).
constexpr std::size_t kBatch = 256;

// Whether n doubles at a and n at b share a byte without being the same
// array: then a loop must finish each element before it reads the next.
// Compared as integers: relational operators on pointers into different
// arrays are not defined.
inline bool overlaps_partly(const double *a, const double *b, std::size_t n) noexcept
{
    const auto pa = reinterpret_cast<std::uintptr_t>(a), pb = reinterpret_cast<std::uintptr_t>(b);
    const std::uintptr_t bytes = static_cast<std::uintptr_t>(n) * sizeof(double);
    return pa != pb && pa < pb + bytes && pb < pa + bytes;
}

} // namespace kv

#endif
