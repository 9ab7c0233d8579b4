// log in three steps: the quick step (lanes.h) with Ziv's rounding test, the
// fast double-double path (core.h) with its own test for the inputs the
// quick one leaves undecided (and the special cases), the accurate
// fixed-point path (accurate.cpp) for those the fast one leaves undecided.
#include "math/core.h"
#include "math/kavo_math.h"
#include "math/quick.h"

namespace kv::math {

namespace detail {

bool log_fast(double x, double &out) noexcept
{
    std::uint64_t ix = as_bits(x);
    int adjust = 0;
    if (ix - 0x0010000000000000ull >= 0x7FE0000000000000ull) {
        // Not a positive normal number.
        if ((ix << 1) == 0) { // +-0
            out = -as_double(0x7FF0000000000000ull);
            return true;
        }
        if ((ix << 1) > 0xFFE0000000000000ull) { // NaN of either sign
            out = x + x;
            return true;
        }
        if (ix >> 63) { // negative, -inf included
            out = as_double(0x7FF8000000000000ull);
            return true;
        }
        if (ix == 0x7FF0000000000000ull) { // +inf
            out = x;
            return true;
        }
        ix = as_bits(x * 0x1p52); // subnormal: exact scaling
        adjust = -52;
    }
    if (ix == 0x3FF0000000000000ull) {
        out = 0.0;
        return true;
    }
    int e, i;
    const double m = log_reduce(ix, e, i);
    return ziv_round(log_core(m, e + adjust, i), kLogFastEps, out);
}

// Out of line, so that log() keeps the quick step's short frame.
KAVO_MATH_NOINLINE double log_slow(double x) noexcept
{
    double out;
    if (log_fast(x, out))
        return out;
    return log_accurate(x);
}

} // namespace detail

double log(double x) noexcept
{
    double out;
    if (detail::log_quick(x, out))
        return out;
    return detail::log_slow(x);
}

} // namespace kv::math
