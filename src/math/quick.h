// The quick first step of exp and log for one double: lanes.h instantiated
// with the scalar lane type.  exp() and log() run it first; the inputs it
// leaves undecided (and the special cases) go to the double-double step
// (core.h), and those that one leaves undecided to the fixed-point step.
#ifndef KAVO_MATH_QUICK_H
#define KAVO_MATH_QUICK_H

#include <cstdint>

#include "math/core.h"
#include "math/dd.h"
#include "math/lanes.h"

namespace kv::math::detail {

// One lane: the operations of lanes.h on a plain double.
struct ScalarLanes {
    using D = double;
    using U = std::uint64_t;
    using M = bool;
    static D splat(double c) noexcept { return c; }
    static U splat_u(U c) noexcept { return c; }
#if defined(__GNUC__)
    static D abs(D a) noexcept
    {
        return __builtin_fabs(a);
    }
#else
    static D abs(D a) noexcept
    {
        return as_double(as_bits(a) & 0x7FFFFFFFFFFFFFFFull);
    }
#endif
    template <int n> static U shl(U a) noexcept
    {
        return a << n;
    }
    template <int n> static U shr(U a) noexcept
    {
        return a >> n;
    }
    static U bits(D a) noexcept
    {
        return as_bits(a);
    }
    static D exponent(U t) noexcept
    {
        return static_cast<double>(static_cast<std::int64_t>(t) >> 52);
    }
    static D from_bits(U a) noexcept
    {
        return as_double(a);
    }
    static M ne(D a, D b) noexcept
    {
        return a != b;
    }
    static M eq(D a, D b) noexcept
    {
        return a == b;
    }
    static D select(M m, D a, D b) noexcept
    {
        return m ? a : b;
    }
    static void log_rows(const double *, U i, D &r, D &th, D &tl) noexcept
    {
        r = kLogQuickTable[i][0];
        th = kLogQuickTable[i][1];
        tl = kLogQuickTable[i][2];
    }
    static void gather_pair(const double (*t)[2], U i, D &a, D &b) noexcept
    {
        a = t[i][0];
        b = t[i][1];
    }
};

// Whether the quick step decides exp(x), out then the result: false for
// x outside [kExpFastMin, kExpFastMax] (NaN included) and for the inputs it
// leaves undecided.
inline bool exp_quick(double x, double &out) noexcept
{
    if (!(x >= kExpFastMin && x <= kExpFastMax))
        return false;
    bool ok;
    out = exp_quick_lanes<ScalarLanes>(x, ok);
    return ok;
}

// Whether the quick step decides log(x): false for x not a positive normal
// double and for the inputs it leaves undecided.
inline bool log_quick(double x, double &out) noexcept
{
    if (as_bits(x) - 0x0010000000000000ull >= 0x7FE0000000000000ull)
        return false;
    bool ok;
    out = log_quick_lanes<ScalarLanes>(x, ok);
    return ok;
}

} // namespace kv::math::detail

#endif
