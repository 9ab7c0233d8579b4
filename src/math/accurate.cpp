// The accurate paths of exp and log, in 224-bit fixed point (fixed.h): run
// for the inputs whose fast-path result lies too close to a rounding
// boundary for its error bound to decide (about one in 2^16 of random
// inputs), and for the subnormal and near-overflow results of exp.  The
// error bounds are derived in docs/math.md (and checked by
// src/math/proof/accurate.g); every one is below 2^-170 relative, where the
// hardest inputs of exp and log need 2^-113 and 2^-118.
#include <cstdint>

#include "math/core.h"

namespace kv::math::detail {

namespace {

// exp(r) = sum of r^n/n! for n <= 15, Horner from 1/15!: |r| < 0.00136 makes
// the tail below 2^-196 and every partial sum positive.
Fixed exp_taylor(const Fixed &r) noexcept
{
    Fixed p = kInvFactorial[15];
    for (int n = 14; n >= 0; --n)
        p = fixed_add(kInvFactorial[n], fixed_mul(r, p));
    return p;
}

struct LogFixedParts {
    int e;
    int i;
    Fixed z; // m r_i - 1, exactly
    Fixed h; // log1p(z)/z to within 2^-191.3
};

// x positive and finite.
LogFixedParts log_parts(double x) noexcept
{
    std::uint64_t ix = as_bits(x);
    int adjust = 0;
    if (ix < 0x0010000000000000ull) { // subnormal: scale by 2^52
        ix = as_bits(x * 0x1p52);
        adjust = -52;
    }
    LogFixedParts out;
    const double m = log_reduce(ix, out.e, out.i);
    out.e += adjust;
    double zh, zl;
    log_z(m, out.i, zh, zl);
    // zh and zl are multiples of 2^-78: exact at 2^-192.
    out.z = fixed_add(fixed_from_double(zh), fixed_from_double(zl));
    // log1p(z)/z = sum of (-z)^n/(n+1) for n <= 21; |z| <= 2^-9 makes the
    // tail below 2^-202.
    Fixed h = kInvInteger[21];
    for (int n = 20; n >= 0; --n)
        h = fixed_sub(kInvInteger[n], fixed_mul(out.z, h));
    out.h = h;
    return out;
}

Fixed log_sum(const LogFixedParts &p) noexcept
{
    Fixed v = fixed_add(fixed_mul_int(kLn2Fixed, p.e), kLogTableFixed[p.i]);
    return fixed_add(v, fixed_mul(p.z, p.h));
}

} // namespace

bool exp_fixed(const Fixed &t, int tol_bits, double &out) noexcept
{
    const double td = fixed_to_double_approx(t);
    const double kd = (td * kExpInvC + kRoundShift) - kRoundShift;
    const int k = static_cast<int>(kd);
    const int j = k & 255;
    const int e = (k - j) / 256;
    // r = t - k ln2/256: k ln2 exact but for ln2's own rounding, the shift
    // truncates at 2^-192.
    const Fixed r = fixed_sub(t, fixed_shift_right(fixed_mul_int(kLn2Fixed, k), 8));
    const Fixed m = fixed_mul(kExpTableFixed[j], exp_taylor(r));
    // |m - 2^(j/256) exp(r)| < 2^-189.8 and |r - exact r| < 2^-181.9 +
    // 2^-tol_bits: relative error below 2^-(min(tol_bits, 181) - 1).
    const int rel = (tol_bits < 181 ? tol_bits : 181) - 2;
    return round_to_double(m.w, kFixedLimbs, false, e - 192, rel, out);
}

double exp_accurate(double x) noexcept
{
    double out;
    // x is exact at 2^-192 unless |x| < 2^-139.
    exp_fixed(fixed_from_double(x), 192, out);
    return out;
}

Fixed log_fixed(double x) noexcept
{
    return log_sum(log_parts(x));
}

double log_accurate(double x) noexcept
{
    const LogFixedParts p = log_parts(x);
    double out;
    if (p.e == 0 && p.i == kLogCentre) {
        // log(x) = z h exactly multiplied: relative error that of h, below
        // 2^-191.2.
        std::uint32_t full[2 * kFixedLimbs];
        const bool negative = fixed_mul_full(p.z, p.h, full);
        round_to_double(full, 2 * kFixedLimbs, negative, -384, 188, out);
        return out;
    }
    // Absolute error below 2^-182.8 where |log x| >= 2^-10.01.
    const Fixed v = log_sum(p);
    const bool negative = fixed_negative(v);
    const Fixed mag = negative ? fixed_neg(v) : v;
    round_to_double(mag.w, kFixedLimbs, negative, -192, 171, out);
    return out;
}

} // namespace kv::math::detail
