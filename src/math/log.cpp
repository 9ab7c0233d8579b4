// log: the fast double-double path (core.h) with Ziv's rounding test, the
// accurate fixed-point path (accurate.cpp) for the undecided inputs.
#include "math/core.h"
#include "math/kavo_math.h"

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

} // namespace detail

double log(double x) noexcept
{
    double out;
    if (detail::log_fast(x, out))
        return out;
    return detail::log_accurate(x);
}

} // namespace kv::math
