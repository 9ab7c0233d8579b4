// The fast paths of exp and log: branch-free double-double evaluation with a
// proven relative error bound (docs/math.md, src/math/proof/), one table
// lookup each, written lane by lane so that a two- or four-lane version is a
// transcription.  The callers apply Ziv's rounding test and send the rare
// undecided input to the accurate path (accurate.cpp).
#ifndef KAVO_MATH_CORE_H
#define KAVO_MATH_CORE_H

#include <cstdint>

#include "math/dd.h"
#include "math/tables.h"

// Keeps a rarely taken path out of its caller.
#if defined(__GNUC__)
#define KAVO_MATH_NOINLINE __attribute__((noinline))
#else
#define KAVO_MATH_NOINLINE
#endif

namespace kv::math::detail {

// Rounds x * 256/ln2 to an integer: adding 1.5 * 2^52 leaves no fraction bit.
constexpr double kRoundShift = 0x1.8p52;

// exp(r) - 1 - r - r^2/2 = r^3 (c3 + c4 r + c5 r^2 + c6 r^3) on |r| <= 0.00136
// (src/math/proof/poly.sollya).
constexpr double kExpC3 = 0x1.5555555555552p-3;
constexpr double kExpC4 = 0x1.5555555555558p-5;
constexpr double kExpC5 = 0x1.111111dddbd5cp-7;
constexpr double kExpC6 = 0x1.6c16c1d9fbdafp-10;

// log1p(z) - z + z^2/2 = z^3 (c3 + c4 z + ... + c8 z^5) on |z| <= 0.00196.
constexpr double kLogC3 = 0x1.5555555555555p-2;
constexpr double kLogC4 = -0x1p-2;
constexpr double kLogC5 = 0x1.9999999a3cc2ep-3;
constexpr double kLogC6 = -0x1.555555558195cp-3;
constexpr double kLogC7 = 0x1.24907ed684fcep-3;
constexpr double kLogC8 = -0x1.fffecb0e9fccdp-4;

// Bounds used by Ziv's test, each above the proven bound on the relative
// error |hi + lo - f| / |f| of the core (exp: 2^-70.4 from
// src/math/proof/exp_fast.g; log: 2^-68.3 from log_fast_*.g) by a margin that
// also covers the rounding of lo +- eps |hi|.
constexpr double kExpFastEps = 0x1p-69;
constexpr double kLogFastEps = 0x1p-67;

// Range of the fast exponential: exp(x) normal and finite with a margin.
constexpr double kExpFastMin = -708.3;
constexpr double kExpFastMax = 709.7;

struct Split {
    double hi;
    double lo;
};

// exp(x) = 2^e (hi + lo) (1 + d), |d| < 2^-70.4, for kExpFastMin <= x <=
// kExpFastMax; hi in [0.99, 2], |lo| < 2^-25.
inline Split exp_core(double x, int &e) noexcept
{
    // x = k ln2/256 + r, |r| <= ln2/512 (1 + 2^-30), r = rh + rl.
    const double kd = (x * kExpInvC + kRoundShift) - kRoundShift;
    const int k = static_cast<int>(kd);
    const int j = k & 255;
    e = (k - j) / 256;
    const double a = x - kd * kExpCHi; // exact
    const double b = kd * kExpCMid;    // exact
    const double c = kd * kExpCLo;
    double rh, rl;
    two_sum(a, -b, rh, rl);
    rl = rl - c;
    // exp(r) = 1 + rh + s, s = rl + rh rl + rh^2 (1/2 + rh q(rh)).
    const double u = rh * rh;
    double w = kExpC5 + rh * kExpC6;
    w = kExpC4 + rh * w;
    w = kExpC3 + rh * w;
    w = 0.5 + rh * w;
    const double s = u * w + (rl + rh * rl);
    // 2^(j/256) exp(r) = (th + tl)(1 + rh + s).
    const double th = kExpTable[j][0];
    const double tl = kExpTable[j][1];
    double ph, pl;
    two_prod(th, rh, ph, pl);
    Split out;
    double l1;
    fast_two_sum(th, ph, out.hi, l1);
    out.lo = ((l1 + pl) + tl * ((1.0 + rh) + s)) + th * s;
    return out;
}

// Reduction of the logarithm: x = 2^e m, m in [0.708, 1.416), i the interval
// of m (kLogCentre holds 1).  ix: the bits of a positive normal double.
inline double log_reduce(std::uint64_t ix, int &e, int &i) noexcept
{
    const std::uint64_t t = ix - kLogOffset;
    i = static_cast<int>((t >> 44) & 255);
    e = static_cast<int>(static_cast<std::int64_t>(t) >> 52);
    return as_double(ix - (t & 0xFFF0000000000000ull));
}

// z + zl = m r_i - 1 exactly (r_i has 24 bits: mh r_i and ml r_i are exact,
// mh r_i - 1 is exact by Sterbenz' lemma).
inline void log_z(double m, int i, double &zh, double &zl) noexcept
{
    const double r = kLogInv[i];
    double mh, ml;
    truncate_split(m, mh, ml);
    two_sum(mh * r - 1.0, ml * r, zh, zl);
}

// log(2^e m) = hi + lo (1 + d), |d| < 2^-68.3 (reduction from log_reduce).
inline Split log_core(double m, int e, int i) noexcept
{
    double zh, zl;
    log_z(m, i, zh, zl);
    const double ed = static_cast<double>(e);
    const double t1 = ed * kLn2Hi + kLogTable[i][0]; // exact
    double qh, ql;
    two_prod(zh, zh, qh, ql);
    // log1p(z) = zh - qh/2 + [zl - ql/2 - zh zl + z^3 q(z)]
    double h, l, l2;
    two_sum(t1, zh, h, l);
    two_sum(h, -0.5 * qh, h, l2);
    double p = kLogC7 + zh * kLogC8;
    p = kLogC6 + zh * p;
    p = kLogC5 + zh * p;
    p = kLogC4 + zh * p;
    p = kLogC3 + zh * p;
    const double cube = (zh * qh) * p;
    const double small = (((l + l2) + (zl - 0.5 * ql)) - zh * zl) + (ed * kLn2Lo + kLogTable[i][1]);
    Split out;
    out.hi = h;
    out.lo = small + cube;
    return out;
}

// Ziv's test: the double nearest to every value within eps |hi| of hi + lo,
// or false when those values do not all round to one double.
inline bool ziv_round(const Split &v, double eps, double &out) noexcept
{
    const double err = eps * (v.hi < 0 ? -v.hi : v.hi);
    const double up = v.hi + (v.lo + err);
    const double down = v.hi + (v.lo - err);
    out = up;
    return up == down;
}

// The accurate paths (accurate.cpp): exp for -745.2 <= x <= 709.8, log for
// positive finite x other than 1.  Correctly rounded (docs/math.md).
double exp_accurate(double x) noexcept;
double log_accurate(double x) noexcept;

// exp(t) for a fixed-point t, |t| < 746, with t within 2^-tol_bits of the
// exact argument (absolute): correctly rounded when the result is farther
// than 2^-(min(tol_bits, 174) - 1) relative from a rounding boundary; false
// when the final test fails (out then the nearest to the computed value).
bool exp_fixed(const Fixed &t, int tol_bits, double &out) noexcept;

// log(x) for positive finite x, to within 2^-180 absolute, and within
// 2^-184 relative for x in [1 - 2^-10, 1 + 2^-9) (e = 0, interval
// kLogCentre).
Fixed log_fixed(double x) noexcept;

// Whether the fast path decides exp(x) / log(x): the C-conforming special
// cases and every input of the fast range; out is then the result.  Used by
// exp() and log() and by the tests that count how often the accurate path
// runs.
bool exp_fast(double x, double &out) noexcept;
bool log_fast(double x, double &out) noexcept;

// exp(x) and log(x) from the fast path, or the accurate path where that
// one is undecided: correctly rounded for every input.  exp() and log()
// call them for the inputs their quick step (quick.h) leaves undecided, the
// array forms (vector.cpp) for such lanes.
double exp_slow(double x) noexcept;
double log_slow(double x) noexcept;

} // namespace kv::math::detail

#endif
