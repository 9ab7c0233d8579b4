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

} // namespace kv

#endif
