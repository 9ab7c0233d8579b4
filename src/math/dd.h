// Double-double building blocks: error-free transformations in plain binary64
// arithmetic, round to nearest, no fused multiply-add (the builds use
// -ffp-contract=off, and the 32-bit DLL computes on SSE2, which has none).
// Each one returns a pair (hi, lo) whose exact sum is the exact result.
#ifndef KAVO_MATH_DD_H
#define KAVO_MATH_DD_H

#include <cstdint>
#include <cstring>

namespace kv::math::detail {

inline std::uint64_t as_bits(double x) noexcept
{
    std::uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

inline double as_double(std::uint64_t u) noexcept
{
    double x;
    std::memcpy(&x, &u, sizeof x);
    return x;
}

// hi + lo == a + b exactly, hi = RN(a + b) (Knuth's 2Sum, any a and b).
inline void two_sum(double a, double b, double &hi, double &lo) noexcept
{
    const double s = a + b;
    const double bb = s - a;
    const double aa = s - bb;
    lo = (a - aa) + (b - bb);
    hi = s;
}

// hi + lo == a + b exactly when a == 0 or the exponent of a is at least that
// of b (Dekker's Fast2Sum).
inline void fast_two_sum(double a, double b, double &hi, double &lo) noexcept
{
    const double s = a + b;
    lo = b - (s - a);
    hi = s;
}

// a == hi + lo with hi holding the top 26 bits of the significand of a
// (the low 27 bits cleared) and lo the rest, at most 27 bits: exact, for
// any finite a.  Used where the other factor is short.
inline void truncate_split(double a, double &hi, double &lo) noexcept
{
    hi = as_double(as_bits(a) & 0xFFFFFFFFF8000000ull);
    lo = a - hi;
}

// Veltkamp's split: a == hi + lo exactly, each of at most 26 significant
// bits (lo signed), for |a| < 2^995.
inline void split(double a, double &hi, double &lo) noexcept
{
    const double p = a * 134217729.0; // 2^27 + 1
    hi = (a - p) + p;
    lo = a - hi;
}

// hi + lo == a * b exactly (Dekker's product on Veltkamp's splits), as long
// as |a|, |b| < 2^995 and no partial product is below 2^-969 in magnitude.
inline void two_prod(double a, double b, double &hi, double &lo) noexcept
{
    double ah, al, bh, bl;
    split(a, ah, al);
    split(b, bh, bl);
    hi = a * b;
    lo = ((ah * bh - hi) + ah * bl + al * bh) + al * bl;
}

} // namespace kv::math::detail

#endif
