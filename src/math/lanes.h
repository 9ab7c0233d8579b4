// The quick first step of exp and log (docs/math.md, "Three steps"): plain
// binary64 arithmetic, one table lookup, a short polynomial and Ziv's
// rounding test, with a proven error bound (src/math/proof/*_quick*.g).  It
// is written once, over a lane type L, and instantiated for one double
// (quick.h), two (SSE2, vector.cpp) and four (AVX2, vector_avx2.cpp): every
// path performs the same operations in the same order, so the proof covers
// each of them and they decide the same inputs with the same bits.
//
// L provides
//   D, U, M            lanes of double, of uint64 (the bits of D) and of masks;
//   splat(c), splat_u(c)
//   D + - *            on D; abs(D);
//   U & + -            on U; shl<n>(U), shr<n>(U) (logical);
//   bits(D), from_bits(U)   reinterpretation, no conversion;
//   exponent(U t): the top 12 bits of t as a signed integer, as a double;
//   ne(D, D), eq(D, D) -> M; select(M, a, b): a where M is set, b elsewhere;
//   gather_pair(t, U i, D &a, D &b): t[i][0], t[i][1];
//   log_rows(in, U i, D &r, D &th, D &tl): kLogQuickTable[i][0], [1], [2],
//   with in either nullptr or the lanes of x in memory, from whose bits a
//   lane type may compute i again in integer registers rather than take it
//   out of the vector (every index is masked to its table, whatever the
//   input).
//
// Only templates and constants here: the AVX2 file includes this header
// after switching its target to AVX2 (and core.h, tables.h before that), and
// a function with external linkage compiled there could be picked by the
// linker for the baseline code.
#ifndef KAVO_MATH_LANES_H
#define KAVO_MATH_LANES_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "math/core.h"
#include "math/tables.h"

namespace kv::math::detail {

// exp(r) = 1 + r + r^2/2 + r^3 (c3 + c4 r) on |r| <= 0.000339 (relative
// error below 2^-65.46, src/math/proof/poly.sollya).
constexpr double kExpQuickC3 = 0x1.55555565c93b8p-3;
constexpr double kExpQuickC4 = 0x1.5555555ad14cbp-5;
// log1p(z) = z - z^2/2 + z^3 (c3 + c4 z + ... + c7 z^4) on |z| <= 0.00196
// (relative error below 2^-69.94).
constexpr double kLogQuickC3 = 0x1.5555555555555p-2;
constexpr double kLogQuickC4 = -0x1.fffffffffaedep-3;
constexpr double kLogQuickC5 = 0x1.9999999a3e003p-3;
constexpr double kLogQuickC6 = -0x1.5555a5e5d7288p-3;
constexpr double kLogQuickC7 = 0x1.249078ee16decp-3;

// Ziv's bounds (docs/math.md), each above the proven error of hi + lo plus
// the rounding of lo +- err: exp, 2^-62.49 hi; log, 2^-69.98 away from 1
// (t1 != 0) and 2^-61.40 |h| around 1 (t1 == 0).
constexpr double kExpQuickEps = 0x1.8p-63;
constexpr double kLogQuickAbs = 0x1.1p-70;
constexpr double kLogQuickRel = 0x1.9p-62;

// The interval of x is in the high 32 bits of bits(x) - kLogOffset alone.
static_assert((kLogOffset & 0xFFFFFFFFu) == 0, "kLogOffset has low bits");

// The row of kLogQuickTable for lane j of the lanes at in (the array forms'
// L::log_rows): its index (the bits 44 to 51 of bits(x) - kLogOffset) from
// the high 32 bits of x, read from memory into an integer register (no
// borrow crosses from the low 32 bits, which are 0 in kLogOffset), already
// scaled to the 32 bytes of a row.  A template of the lane type only so
// that each lane type's file compiles a copy of its own (see above).
template <class L> inline const double *log_quick_row(const double *in, int j) noexcept
{
    std::uint32_t hi;
    std::memcpy(&hi, reinterpret_cast<const char *>(in + j) + 4, sizeof hi);
    const std::uint32_t off = ((hi - static_cast<std::uint32_t>(kLogOffset >> 32)) >> 7) & 0x1FE0u;
    return reinterpret_cast<const double *>(reinterpret_cast<const char *>(kLogQuickTable) + off);
}

// Rounds to an integer by the addition of 1.5 2^52, as core.h.
constexpr double kQuickShift = 0x1.8p52;

// exp(x) for kExpFastMin <= x <= kExpFastMax (any other x gives some value
// and may set ok): the correctly rounded result where ok is set.
template <class L> inline typename L::D exp_quick_lanes(typename L::D x, typename L::M &ok) noexcept
{
    using D = typename L::D;
    using U = typename L::U;
    // x = k ln2/1024 + r: t = 1.5 2^52 + k exactly, so its low bits are k.
    const D t = x * L::splat(kExpQuickInvC) + L::splat(kQuickShift);
    const D kd = t - L::splat(kQuickShift);
    const U kb = L::bits(t);
    D th, tl;
    L::gather_pair(kExpQuickTable, kb & L::splat_u(1023), th, tl);
    // k C_HI and x - k C_HI are exact, |r| <= 0.000339.
    const D r = (x - kd * L::splat(kExpQuickCHi)) - kd * L::splat(kExpQuickCLo);
    // 2^(j/1024) exp(r) = (th + tl)(1 + p) = th + q.
    const D r2 = r * r;
    const D p = r + r2 * ((L::splat(0.5) + r * L::splat(kExpQuickC3)) + r2 * L::splat(kExpQuickC4));
    const D q = th * p + (tl + tl * p);
    const D hi = th + q;
    const D lo = (th - hi) + q; // exact: th > |q|
    const D err = L::splat(kExpQuickEps) * hi;
    const D up = hi + (lo + err);
    const D down = hi + (lo - err);
    ok = L::eq(up, down);
    // up in [0.9996, 2): adding e to its exponent field is the exact
    // product by 2^e, the result being normal in the fast range.
    const U scale = L::template shl<42>(kb & L::splat_u(~std::uint64_t{1023}));
    return L::from_bits(L::bits(up) + scale);
}

// log(x) for positive normal x (any other x gives some value and may set
// ok): the correctly rounded result where ok is set.  in: nullptr, or x's
// lanes in memory (L::log_rows).
template <class L>
inline typename L::D log_quick_lanes(typename L::D x, typename L::M &ok,
                                     const double *in = nullptr) noexcept
{
    using D = typename L::D;
    using U = typename L::U;
    // x = 2^e m, m in [0.708, 1.416) in interval i (core.h, log_reduce).
    const U ix = L::bits(x);
    const U t = ix - L::splat_u(kLogOffset);
    const U i = L::template shr<44>(t) & L::splat_u(255);
    const D m = L::from_bits(ix - (t & L::splat_u(0xFFF0000000000000ull)));
    const D ed = L::exponent(t); // e, exactly
    D r, th, tlo;
    L::log_rows(in, i, r, th, tlo);
    // z = m r_i - 1 = z1 + z2 exactly (core.h, log_z); zh + zl = z to
    // within 2^-77, exactly in the interval around 1 (r = 1).
    const D mh = L::from_bits(L::bits(m) & L::splat_u(0xFFFFFFFFF8000000ull));
    const D ml = m - mh;
    const D z1 = mh * r - L::splat(1.0);
    const D z2 = ml * r;
    const D zh = z1 + z2;
    const D zl = (z1 - zh) + z2;
    // h + l = e LN2_HI + T_HI + zh exactly (t1 is exact, and t1 = 0 or
    // |t1| >= 2^-9 > |zh|).
    const D t1 = ed * L::splat(kLn2Hi) + th;
    const D h = t1 + zh;
    const D l = (t1 - h) + zh;
    // log1p(z) - zh = zl - zh zl - zh^2/2 + zh^3 P(zh) (+ below 2^-80).
    const D q = zh * zh;
    const D p =
        (L::splat(kLogQuickC3) + zh * L::splat(kLogQuickC4)) +
        q * ((L::splat(kLogQuickC5) + zh * L::splat(kLogQuickC6)) + q * L::splat(kLogQuickC7));
    const D lo =
        ((((l + zl) + (ed * L::splat(kLn2Lo) + tlo)) - zh * zl) - L::splat(0.5) * q) + (zh * q) * p;
    // t1 = 0 only for e = 0 in the interval around 1, where the result is
    // log1p(z) and its error relative; elsewhere the bound is absolute.
    const D err = L::select(L::ne(t1, L::splat(0.0)), L::splat(kLogQuickAbs),
                            L::splat(kLogQuickRel) * L::abs(h));
    const D up = h + (lo + err);
    const D down = h + (lo - err);
    ok = L::eq(up, down);
    return up;
}

// y[k] = exp(x[k]) (log_form: log(x[k])) for k < n, L::kWidth lanes at a
// time, the last lanes from a padded copy; a lane out of the quick step's
// range or left undecided by it is recomputed by exp_slow (log_slow), which
// gives the scalar function's bits.  x == y is allowed (each block of x is
// read before its results are stored), other overlaps are not.  L adds to
// the above: kWidth, kPairs, load(p), store(p, D), ge(D, D), le(D, D), both(M, M)
// and lanes(M), the mask as the bits 0 .. kWidth - 1 of an int.
template <class L, bool log_form>
inline void array_lanes(const double *x, double *y, std::size_t n) noexcept
{
    using D = typename L::D;
    using M = typename L::M;
    constexpr int w = L::kWidth;
    constexpr int all = (1 << w) - 1;
    // The quick step on the lanes at in: res, and the mask of the lanes in
    // its range that it decided.
    const auto quick = [](const double *in, D &res) noexcept {
        const D v = L::load(in);
        M ok;
        M range;
        if constexpr (log_form) {
            res = log_quick_lanes<L>(v, ok, in);
            range =
                L::both(L::ge(v, L::splat(0x1p-1022)), L::le(v, L::splat(0x1.fffffffffffffp+1023)));
        } else {
            res = exp_quick_lanes<L>(v, ok);
            range = L::both(L::ge(v, L::splat(kExpFastMin)), L::le(v, L::splat(kExpFastMax)));
        }
        return L::lanes(L::both(ok, range));
    };
    // res to out, but the scalar steps' result in each lane not in good (in
    // is read before out is written).
    const auto finish = [](const double *in, double *out, D res, int good) noexcept {
        if (good == all) {
            L::store(out, res);
            return;
        }
        double keep[w];
        L::store(keep, L::load(in));
        L::store(out, res);
        for (int j = 0; j < w; ++j)
            if (!((good >> j) & 1))
                out[j] = log_form ? log_slow(keep[j]) : exp_slow(keep[j]);
    };
    // Where L::kPairs, two blocks an iteration, one test of both masks: a
    // little faster for two lanes with 16 vector registers (more independent
    // work between the branches), slower with 8 (spills), the same for four.
    std::size_t k = 0;
    for (; L::kPairs && k + 2 * w <= n; k += 2 * w) {
        D r0, r1;
        const int g0 = quick(x + k, r0);
        const int g1 = quick(x + k + w, r1);
        if ((g0 & g1) == all) {
            L::store(y + k, r0);
            L::store(y + k + w, r1);
            continue;
        }
        finish(x + k, y + k, r0, g0);
        finish(x + k + w, y + k + w, r1, g1);
    }
    for (; k + w <= n; k += w) {
        D r;
        const int g = quick(x + k, r);
        finish(x + k, y + k, r, g);
    }
    if (k < n) {
        double in[w], out[w];
        for (int j = 0; j < w; ++j)
            in[j] = k + static_cast<std::size_t>(j) < n ? x[k + static_cast<std::size_t>(j)] : 1.0;
        D r;
        const int g = quick(in, r);
        finish(in, out, r, g);
        for (std::size_t j = 0; k + j < n; ++j)
            y[k + j] = out[j];
    }
}

} // namespace kv::math::detail

#endif
