// The array forms of exp and log on four lanes of AVX2: lanes.h with 256-bit
// lanes.  Run only where the processor has AVX2 (vector.cpp chooses).  The
// target is switched to AVX2 after every header but lanes.h has been read,
// so that no inline function shared with the other files is compiled here
// with AVX2 instructions (the linker keeps one copy of each); AVX2 brings
// no fused multiply-add (a separate extension, not enabled), and every
// operation is the one of the other paths.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "math/core.h"
#include "math/kavo_math.h"
#include "math/tables.h"
#include "math/vector.h"

#if KAVO_X86_FORMS

#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

#include "math/lanes.h"

namespace kv::math::detail {

namespace {

struct D4 {
    __m256d v;
};
struct U4 {
    __m256i v;
};

inline D4 operator+(D4 a, D4 b) noexcept
{
    return {_mm256_add_pd(a.v, b.v)};
}
inline D4 operator-(D4 a, D4 b) noexcept
{
    return {_mm256_sub_pd(a.v, b.v)};
}
inline D4 operator*(D4 a, D4 b) noexcept
{
    return {_mm256_mul_pd(a.v, b.v)};
}
inline U4 operator&(U4 a, U4 b) noexcept
{
    return {_mm256_and_si256(a.v, b.v)};
}
inline U4 operator+(U4 a, U4 b) noexcept
{
    return {_mm256_add_epi64(a.v, b.v)};
}
inline U4 operator-(U4 a, U4 b) noexcept
{
    return {_mm256_sub_epi64(a.v, b.v)};
}

// Four lanes of AVX2; single table entries by a gather, pairs by four
// 128-bit loads (cheaper than two gathers).
struct Avx2Lanes {
    using D = D4;
    using U = U4;
    using M = D4;
    static constexpr int kWidth = 4;
    static constexpr bool kPairs = false;
    static D splat(double c) noexcept { return {_mm256_set1_pd(c)}; }
    static U splat_u(std::uint64_t c) noexcept
    {
        return {_mm256_set1_epi64x(static_cast<long long>(c))};
    }
    static D abs(D a) noexcept
    {
        return {_mm256_and_pd(a.v, _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFFll)))};
    }
    template <int n> static U shl(U a) noexcept { return {_mm256_slli_epi64(a.v, n)}; }
    template <int n> static U shr(U a) noexcept { return {_mm256_srli_epi64(a.v, n)}; }
    static U bits(D a) noexcept { return {_mm256_castpd_si256(a.v)}; }
    static D from_bits(U a) noexcept { return {_mm256_castsi256_pd(a.v)}; }
    // e + 2048 in the low bits of 2^52 + (e + 2048), |e| < 2048: exact.  The
    // top 12 bits of t are e mod 4096, and flipping their top bit gives
    // e + 2048, so one exclusive or sets both that bit and those of 2^52.
    static D exponent(U t) noexcept
    {
        const U eb = {_mm256_xor_si256(shr<52>(t).v, splat_u(0x4330000000000800ull).v)};
        return from_bits(eb) - splat(0x1p52 + 2048.0);
    }
    static M ne(D a, D b) noexcept { return {_mm256_cmp_pd(a.v, b.v, _CMP_NEQ_UQ)}; }
    static M eq(D a, D b) noexcept { return {_mm256_cmp_pd(a.v, b.v, _CMP_EQ_OQ)}; }
    static D select(M m, D a, D b) noexcept { return {_mm256_blendv_pd(b.v, a.v, m.v)}; }
    static void log_rows(const double *in, U, D &r, D &th, D &tl) noexcept
    {
        const double *p0 = log_quick_row<Avx2Lanes>(in, 0);
        const double *p1 = log_quick_row<Avx2Lanes>(in, 1);
        const double *p2 = log_quick_row<Avx2Lanes>(in, 2);
        const double *p3 = log_quick_row<Avx2Lanes>(in, 3);
        const __m256d q02 =
            _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(p0)), _mm_load_pd(p2), 1);
        const __m256d q13 =
            _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(p1)), _mm_load_pd(p3), 1);
        const __m256d s02 = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(p0 + 2)),
                                                 _mm_load_pd(p2 + 2), 1);
        const __m256d s13 = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(p1 + 2)),
                                                 _mm_load_pd(p3 + 2), 1);
        r = {_mm256_unpacklo_pd(q02, q13)};
        th = {_mm256_unpackhi_pd(q02, q13)};
        tl = {_mm256_unpacklo_pd(s02, s13)};
    }
    static void gather_pair(const double (*t)[2], U i, D &a, D &b) noexcept
    {
        // Byte offsets 16 i (below 2^14), shifted once for the four lanes.
        const __m256i off = _mm256_slli_epi64(i.v, 4);
        const __m128i lo = _mm256_castsi256_si128(off);
        const __m128i hi = _mm256_extracti128_si256(off, 1);
        const char *base = reinterpret_cast<const char *>(t);
        const auto at = [base](int o) noexcept {
            return _mm_loadu_pd(reinterpret_cast<const double *>(base + static_cast<unsigned>(o)));
        };
        const __m128d p0 = at(_mm_cvtsi128_si32(lo));
        const __m128d p1 = at(_mm_extract_epi32(lo, 2));
        const __m128d p2 = at(_mm_cvtsi128_si32(hi));
        const __m128d p3 = at(_mm_extract_epi32(hi, 2));
        const __m256d q02 = _mm256_insertf128_pd(_mm256_castpd128_pd256(p0), p2, 1);
        const __m256d q13 = _mm256_insertf128_pd(_mm256_castpd128_pd256(p1), p3, 1);
        a = {_mm256_unpacklo_pd(q02, q13)};
        b = {_mm256_unpackhi_pd(q02, q13)};
    }
    static D load(const double *p) noexcept { return {_mm256_loadu_pd(p)}; }
    static void store(double *p, D a) noexcept { _mm256_storeu_pd(p, a.v); }
    static M ge(D a, D b) noexcept { return {_mm256_cmp_pd(a.v, b.v, _CMP_GE_OQ)}; }
    static M le(D a, D b) noexcept { return {_mm256_cmp_pd(a.v, b.v, _CMP_LE_OQ)}; }
    static M both(M a, M b) noexcept { return {_mm256_and_pd(a.v, b.v)}; }
    static int lanes(M a) noexcept { return _mm256_movemask_pd(a.v); }
};

} // namespace

void exp_n_avx2(const double *x, double *y, std::size_t n) noexcept
{
    array_lanes<Avx2Lanes, false>(x, y, n);
}

void log_n_avx2(const double *x, double *y, std::size_t n) noexcept
{
    array_lanes<Avx2Lanes, true>(x, y, n);
}

} // namespace kv::math::detail

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif
