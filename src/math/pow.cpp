// Powers: x^4 in double-double with Ziv's test, the exact power of the
// significand behind it; integer powers up to 64 from the exact power; w^x
// otherwise as exp(x log w), fast double-double path with Ziv's test and the
// fixed-point paths behind it.
#include "math/pow.h"

#include <cstdint>
#include <limits>

#include "math/core.h"
#include "math/kavo_math.h"

namespace kv::math {

namespace {

using namespace detail;

constexpr double kInf = std::numeric_limits<double>::infinity();

// Significand and exponent of a positive finite x: x = mant 2^ex.
void decompose(double x, std::uint64_t &mant, int &ex) noexcept
{
    const std::uint64_t bits = as_bits(x) & 0x7FFFFFFFFFFFFFFFull;
    const int biased = static_cast<int>(bits >> 52);
    mant = bits & 0x000FFFFFFFFFFFFFull;
    if (biased == 0) {
        ex = -1074;
    } else {
        mant |= 0x0010000000000000ull;
        ex = biased - 1075;
    }
}

// The correctly rounded (mant 2^ex)^n, 1 <= n <= 64, exactly: mant^n has
// at most 53 n bits, in 32-bit limbs.
double exact_power(std::uint64_t mant, int ex, int n) noexcept
{
    constexpr int kMax = (53 * 64) / 32 + 2;
    std::uint32_t acc[kMax] = {}; // least significant limb first
    acc[0] = 1;
    int len = 1;
    const std::uint32_t m[2] = {static_cast<std::uint32_t>(mant),
                                static_cast<std::uint32_t>(mant >> 32)};
    for (int step = 0; step < n; ++step) {
        std::uint32_t next[kMax] = {};
        for (int i = 0; i < len; ++i) {
            std::uint64_t carry = 0;
            for (int j = 0; j < 2; ++j) {
                const std::uint64_t t =
                    static_cast<std::uint64_t>(acc[i]) * m[j] + next[i + j] + carry;
                next[i + j] = static_cast<std::uint32_t>(t);
                carry = t >> 32;
            }
            for (int k = i + 2; carry != 0; ++k) {
                const std::uint64_t t = static_cast<std::uint64_t>(next[k]) + carry;
                next[k] = static_cast<std::uint32_t>(t);
                carry = t >> 32;
            }
        }
        len += 2;
        while (len > 1 && next[len - 1] == 0)
            --len;
        for (int k = 0; k < kMax; ++k)
            acc[k] = next[k];
    }
    std::uint32_t ms[kMax];
    for (int k = 0; k < len; ++k)
        ms[k] = acc[len - 1 - k];
    double out;
    round_to_double(ms, len, false, n * ex, 0, out);
    return out;
}

// out[0, 2N) = a[0, N)^2, 32-bit limbs, least significant first (schoolbook:
// each partial sum is at most (2^32 - 1)^2 + 2 (2^32 - 1) = 2^64 - 1).
template <int N>
void square_limbs(const std::uint32_t (&a)[N], std::uint32_t (&out)[2 * N]) noexcept
{
    for (int k = 0; k < 2 * N; ++k)
        out[k] = 0;
    for (int i = 0; i < N; ++i) {
        std::uint64_t carry = 0;
        for (int j = 0; j < N; ++j) {
            const std::uint64_t t = static_cast<std::uint64_t>(a[i]) * a[j] + out[i + j] + carry;
            out[i + j] = static_cast<std::uint32_t>(t);
            carry = t >> 32;
        }
        out[i + N] = static_cast<std::uint32_t>(carry);
    }
}

// The correctly rounded (mant 2^ex)^4: mant < 2^53, mant^2 < 2^106 in 4
// limbs, mant^4 < 2^212 in 8 (the top one zero), exactly; the value of
// exact_power(mant, ex, 4) in 20 limb products.
double exact_fourth(std::uint64_t mant, int ex) noexcept
{
    const std::uint32_t m[2] = {static_cast<std::uint32_t>(mant),
                                static_cast<std::uint32_t>(mant >> 32)};
    std::uint32_t m2[4];
    square_limbs(m, m2);
    std::uint32_t m4[8];
    square_limbs(m2, m4);
    std::uint32_t ms[8]; // most significant first
    for (int k = 0; k < 8; ++k)
        ms[k] = m4[7 - k];
    double out;
    round_to_double(ms, 8, false, 4 * ex, 0, out);
    return out;
}

// Integer x: whether x is an integer, and an odd one.
void classify(double x, bool &integer, bool &odd) noexcept
{
    const std::uint64_t bits = as_bits(x) & 0x7FFFFFFFFFFFFFFFull;
    const int e = static_cast<int>(bits >> 52) - 1075;
    const std::uint64_t mant = (bits & 0x000FFFFFFFFFFFFFull) | 0x0010000000000000ull;
    if (e >= 0) {
        integer = true;
        odd = e == 0 && (mant & 1u);
    } else if (e < -52) {
        integer = false; // 0 < |x| < 1
        odd = false;
    } else {
        const std::uint64_t frac = (1ull << -e) - 1;
        integer = (mant & frac) == 0;
        odd = integer && ((mant >> -e) & 1u);
    }
}

// w^x for positive finite w != 1 and finite non-zero x.
double pow_positive(double w, double x, bool integer) noexcept
{
    std::uint64_t mant;
    int ex;
    decompose(w, mant, ex);
    if (integer && x >= 1.0 && x <= 64.0)
        return exact_power(mant, ex, static_cast<int>(x));
    if ((mant & (mant - 1)) == 0) {
        // w = 2^k exactly: when k x is an integer, w^x = 2^(k x) is a power
        // of two, a midpoint (2^-1075) or beyond the range.
        int k = ex;
        while (mant > 1) {
            mant >>= 1;
            ++k;
        }
        double kx, kx_lo;
        two_prod(static_cast<double>(k), x, kx, kx_lo);
        bool kx_integer, kx_odd;
        classify(kx, kx_integer, kx_odd);
        if (kx_lo == 0.0 && (kx_integer || kx > 2000.0 || kx < -2000.0)) {
            if (kx > 2000.0)
                return kInf;
            if (kx < -2000.0)
                return 0.0;
            const std::uint32_t one[1] = {1};
            double out;
            round_to_double(one, 1, false, static_cast<int>(kx), 0, out);
            return out;
        }
    }
    // log w = (lh + ll)(1 + d), |d| < 2^-68.3.
    std::uint64_t iw = as_bits(w);
    int adjust = 0;
    if (iw < 0x0010000000000000ull) {
        iw = as_bits(w * 0x1p52);
        adjust = -52;
    }
    int e, i;
    const double m = log_reduce(iw, e, i);
    const Split lc = log_core(m, e + adjust, i);
    Split lw; // normalised: |lo| <= ulp(hi)/2, so that tl below stays under 2^-42
    fast_two_sum(lc.hi, lc.lo, lw.hi, lw.lo);
    const double estimate = x * lw.hi;
    if (!(estimate <= 746.0 && estimate >= -746.0)) // |x log w| > 745.9: no result in range
        return estimate > 0 ? kInf : 0.0;
    // t = x log w = th + tl to within |t| 2^-68.2.
    double th, tl;
    two_prod(x, lw.hi, th, tl);
    tl = tl + x * lw.lo;
    if (th >= kExpFastMin && th <= kExpFastMax) {
        int k;
        Split v = exp_core(th, k);
        // exp(th + tl) = (hi + lo)(1 + tl + O(2^-86)); lo reaches 2^-20.
        v.lo = v.lo + (v.hi + v.lo) * tl;
        const double eps = 0x1p-69 + (th < 0 ? -th : th) * 0x1p-67;
        double r;
        if (ziv_round(v, eps, r))
            return r * as_double(static_cast<std::uint64_t>(k + 1023) << 52);
    }
    // Fixed point: log w to within 2^-182 absolute, t = x log w to within
    // |x| 2^-182 + 2^(s - 192).
    const Fixed lf = log_fixed(w);
    const int xe = static_cast<int>((as_bits(x) >> 52) & 0x7FF) - 1023; // |x| < 2^(xe + 1)
    Fixed t;
    if (xe < 30) {
        t = fixed_mul(fixed_from_double(x), lf);
    } else {
        const int s = xe - 29;
        const double xs = x * as_double(static_cast<std::uint64_t>(1023 - s) << 52); // exact
        t = fixed_shift_left(fixed_mul(fixed_from_double(xs), lf), s);
    }
    const int tol = 180 - (xe + 1 > 0 ? xe + 1 : 0);
    double out;
    exp_fixed(t, tol, out);
    return out;
}

} // namespace

// |x| = m 2^k, m in [1, 2), k in [-255, 254]: x^4 = m^4 2^(4k) lies in
// [2^-1020, 2^1020), so RN(x^4) = RN(m^4) 2^(4k) exactly (scaling by a
// power of two commutes with rounding while the result stays normal), and
// nothing below overflows or underflows (m, s, S in [1, 16], every other
// non-zero value above 2^-160).  With u = 2^-53, bounds in units of S:
//   s + e = m^2 exactly (Dekker, Veltkamp's split), |e| <= u s;
//   S + t = s^2 exactly, |t| <= u S, s^2 <= (1 + u) S;
//   p = RN(2s e) (2s exact): |p - 2s e| <= 2u^2 s^2, |p| <= 2u (1 + u) s^2;
//   e^2 <= u^2 s^2 is left out;
//   lo = RN(t + p): |t| + |p| <= (3 + 5u) u S, rounded by (3 + 5u) u^2 S;
// so |S + lo - m^4| <= (3 + 2 + 1) u^2 S (1 + 2u) < 6.01 2^-106 S.
// Ziv's test with err = 2^-100 S (exact) = 64 2^-106 S: |lo +- err| <=
// 3.02 u S, rounded by at most 3.02 2^-106 S, so S + RN(lo + err) > m^4 >
// S + RN(lo - err) strictly.  When the two round to one double it is
// RN(m^4); an exact midpoint (m^4 strictly between them) is never decided.
// Undecided: values within 2^-48 to 2^-47 ulp of a midpoint.
bool detail::pow4_fast(double x, double &out) noexcept
{
    const std::uint64_t bits = as_bits(x) & 0x7FFFFFFFFFFFFFFFull;
    const int biased = static_cast<int>(bits >> 52); // k + 1023
    if (biased < 1023 - 255 || biased > 1023 + 254)
        return false;
    const double m = as_double((bits & 0x000FFFFFFFFFFFFFull) | 0x3FF0000000000000ull);
    double s, e;
    two_prod(m, m, s, e);
    Split v;
    double t;
    two_prod(s, s, v.hi, t);
    const double p = (s + s) * e;
    v.lo = t + p;
    double r;
    if (!ziv_round(v, 0x1p-100, r))
        return false;
    out = r * as_double(static_cast<std::uint64_t>(4 * biased - 3 * 1023) << 52); // 2^(4k)
    return true;
}

KAVO_MATH_NOINLINE double detail::pow4_exact(double x) noexcept
{
    if (x != x)
        return x + x;
    const double ax = x < 0 ? -x : x;
    if (ax == kInf)
        return kInf;
    if (ax == 0.0)
        return 0.0;
    std::uint64_t mant;
    int ex;
    decompose(ax, mant, ex);
    return exact_fourth(mant, ex);
}

double pow4(double x) noexcept
{
    double r;
    if (detail::pow4_fast(x, r))
        return r;
    return detail::pow4_exact(x);
}

double pow(double w, double x) noexcept
{
    if (x == 0.0 || w == 1.0)
        return 1.0;
    if (w != w || x != x)
        return w + x;
    bool integer, odd;
    classify(x, integer, odd);
    const bool negative_w = (as_bits(w) >> 63) != 0;
    const double aw = negative_w ? -w : w;
    const double ax = x < 0 ? -x : x;
    const bool flip = negative_w && odd; // the sign of an odd power of a negative w
    if (aw == 0.0) {
        const double r = x < 0 ? kInf : 0.0;
        return flip ? -r : r;
    }
    if (aw == kInf) {
        const double r = x < 0 ? 0.0 : kInf;
        return flip ? -r : r;
    }
    if (ax == kInf) {
        if (aw == 1.0)
            return 1.0;
        return (aw < 1.0) == (x > 0) ? 0.0 : kInf;
    }
    if (negative_w && !integer)
        return as_double(0x7FF8000000000000ull);
    if (aw == 1.0)
        return flip ? -1.0 : 1.0;
    const double r = pow_positive(aw, x, integer);
    return flip ? -r : r;
}

} // namespace kv::math
