// exp in three steps: the quick step (lanes.h) with Ziv's rounding test, the
// fast double-double path (core.h) with its own test for the inputs the
// quick one leaves undecided, the accurate fixed-point path (accurate.cpp)
// for those the fast one leaves undecided.
#include "math/core.h"
#include "math/kavo_math.h"
#include "math/quick.h"

namespace kv::math {

namespace detail {

bool exp_fast(double x, double &out) noexcept
{
    if (!(x >= kExpFastMin && x <= kExpFastMax)) {
        if (x != x) {
            out = x + x; // quiet NaN
            return true;
        }
        if (x > 0x1.62e42fefa39efp+9) { // exp(x) > DBL_MAX + ulp/2; +inf
            out = as_double(0x7FF0000000000000ull);
            return true;
        }
        if (x < -745.2) { // exp(x) < 2^-1075: +0; -inf
            out = 0.0;
            return true;
        }
        return false; // subnormal or near-overflow result: accurate path
    }
    int e;
    const Split v = exp_core(x, e);
    double r;
    if (!ziv_round(v, kExpFastEps, r))
        return false;
    // r in [0.99, 2], 2^e r normal: the scaling is exact.
    out = r * as_double(static_cast<std::uint64_t>(e + 1023) << 52);
    return true;
}

// Out of line, so that exp() keeps the quick step's short frame.
KAVO_MATH_NOINLINE double exp_slow(double x) noexcept
{
    double out;
    if (exp_fast(x, out))
        return out;
    return exp_accurate(x);
}

} // namespace detail

double exp(double x) noexcept
{
    double out;
    if (detail::exp_quick(x, out))
        return out;
    return detail::exp_slow(x);
}

} // namespace kv::math
