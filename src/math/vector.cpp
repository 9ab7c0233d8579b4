// The array forms of exp and log: one lane (any processor), two lanes of
// SSE2 (x86), and the choice between SSE2 and AVX2 (vector_avx2.cpp) made
// once, when the library is loaded.  Every path runs the quick step of
// lanes.h and sends the lanes it leaves undecided to the scalar steps
// behind it, so all of them give the bits of exp() and log().
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "frame/cpu_features.h"
#include "math/core.h"
#include "math/kavo_math.h"
#include "math/quick.h"
#include "math/vector.h"

#if KAVO_X86_FORMS
#include <emmintrin.h>
#endif

namespace kv::math {

namespace detail {

namespace {

// One lane: the scalar steps themselves, no padding.
struct OneLane : ScalarLanes {
    static constexpr int kWidth = 1;
    static constexpr bool kPairs = false;
    static D load(const double *p) noexcept { return *p; }
    static void store(double *p, D a) noexcept { *p = a; }
    static M ge(D a, D b) noexcept { return a >= b; }
    static M le(D a, D b) noexcept { return a <= b; }
    static M both(M a, M b) noexcept { return a && b; }
    static int lanes(M a) noexcept { return a ? 1 : 0; }
};

#if KAVO_X86_FORMS

struct D2 {
    __m128d v;
};
struct U2 {
    __m128i v;
};

inline D2 operator+(D2 a, D2 b) noexcept
{
    return {_mm_add_pd(a.v, b.v)};
}
inline D2 operator-(D2 a, D2 b) noexcept
{
    return {_mm_sub_pd(a.v, b.v)};
}
inline D2 operator*(D2 a, D2 b) noexcept
{
    return {_mm_mul_pd(a.v, b.v)};
}
inline U2 operator&(U2 a, U2 b) noexcept
{
    return {_mm_and_si128(a.v, b.v)};
}
inline U2 operator+(U2 a, U2 b) noexcept
{
    return {_mm_add_epi64(a.v, b.v)};
}
inline U2 operator-(U2 a, U2 b) noexcept
{
    return {_mm_sub_epi64(a.v, b.v)};
}

// Two lanes of SSE2; the table entries by scalar loads (SSE2 has no gather),
// the indices from the low 32 bits of each lane.
struct Sse2Lanes {
    using D = D2;
    using U = U2;
    using M = D2;
    static constexpr int kWidth = 2;
    // Two blocks a loop iteration where there are 16 vector registers.
    static constexpr bool kPairs = sizeof(void *) == 8;
    static D splat(double c) noexcept { return {_mm_set1_pd(c)}; }
    static U splat_u(std::uint64_t c) noexcept
    {
        return {_mm_set1_epi64x(static_cast<long long>(c))};
    }
    static D abs(D a) noexcept
    {
        return {_mm_and_pd(a.v, _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFFll)))};
    }
    template <int n> static U shl(U a) noexcept { return {_mm_slli_epi64(a.v, n)}; }
    template <int n> static U shr(U a) noexcept { return {_mm_srli_epi64(a.v, n)}; }
    static U bits(D a) noexcept { return {_mm_castpd_si128(a.v)}; }
    static D from_bits(U a) noexcept { return {_mm_castsi128_pd(a.v)}; }
    // e + 2048 in the low bits of 2^52 + (e + 2048), |e| < 2048: exact.  The
    // top 12 bits of t are e mod 4096, and flipping their top bit gives
    // e + 2048, so one exclusive or sets both that bit and those of 2^52.
    static D exponent(U t) noexcept
    {
        const U eb = {_mm_xor_si128(shr<52>(t).v, splat_u(0x4330000000000800ull).v)};
        return from_bits(eb) - splat(0x1p52 + 2048.0);
    }
    static M ne(D a, D b) noexcept { return {_mm_cmpneq_pd(a.v, b.v)}; }
    static M eq(D a, D b) noexcept { return {_mm_cmpeq_pd(a.v, b.v)}; }
    static D select(M m, D a, D b) noexcept
    {
        return {_mm_or_pd(_mm_and_pd(m.v, a.v), _mm_andnot_pd(m.v, b.v))};
    }
    // The low 32 bits of each lane (every index and offset is below 2^14).
    static unsigned lane0(__m128i i) noexcept
    {
        return static_cast<unsigned>(_mm_cvtsi128_si32(i));
    }
    static unsigned lane1(__m128i i) noexcept
    {
        return static_cast<unsigned>(_mm_cvtsi128_si32(_mm_shuffle_epi32(i, 0xEE)));
    }
    static void log_rows(const double *in, U, D &r, D &th, D &tl) noexcept
    {
        const double *p0 = log_quick_row<Sse2Lanes>(in, 0);
        const double *p1 = log_quick_row<Sse2Lanes>(in, 1);
        const __m128d a0 = _mm_load_pd(p0);
        const __m128d a1 = _mm_load_pd(p1);
        r = {_mm_unpacklo_pd(a0, a1)};
        th = {_mm_unpackhi_pd(a0, a1)};
        tl = {_mm_unpacklo_pd(_mm_load_sd(p0 + 2), _mm_load_sd(p1 + 2))};
    }
    static void gather_pair(const double (*t)[2], U i, D &a, D &b) noexcept
    {
        // Byte offsets 16 i, shifted once for both lanes.
        const __m128i off = _mm_slli_epi64(i.v, 4);
        const char *base = reinterpret_cast<const char *>(t);
        const __m128d p0 = _mm_loadu_pd(reinterpret_cast<const double *>(base + lane0(off)));
        const __m128d p1 = _mm_loadu_pd(reinterpret_cast<const double *>(base + lane1(off)));
        a = {_mm_unpacklo_pd(p0, p1)};
        b = {_mm_unpackhi_pd(p0, p1)};
    }
    static D load(const double *p) noexcept { return {_mm_loadu_pd(p)}; }
    static void store(double *p, D a) noexcept { _mm_storeu_pd(p, a.v); }
    static M ge(D a, D b) noexcept { return {_mm_cmpge_pd(a.v, b.v)}; }
    static M le(D a, D b) noexcept { return {_mm_cmple_pd(a.v, b.v)}; }
    static M both(M a, M b) noexcept { return {_mm_and_pd(a.v, b.v)}; }
    static int lanes(M a) noexcept { return _mm_movemask_pd(a.v); }
};

#endif

using ArrayFn = void (*)(const double *, double *, std::size_t) noexcept;

struct ArrayPaths {
    ArrayFn exp_n;
    ArrayFn log_n;
    const char *name;
};

ArrayPaths choose_paths() noexcept
{
#if KAVO_X86_FORMS
    if (Cpu_Has_Avx2())
        return {exp_n_avx2, log_n_avx2, "avx2"};
    return {exp_n_sse2, log_n_sse2, "sse2"};
#else
    return {exp_n_scalar, log_n_scalar, "scalar"};
#endif
}

// Chosen once, while the library (or the program it is linked into) is
// being loaded, before any export can run; never written again.
const ArrayPaths kPaths = choose_paths();

} // namespace

void exp_n_scalar(const double *x, double *y, std::size_t n) noexcept
{
    array_lanes<OneLane, false>(x, y, n);
}

void log_n_scalar(const double *x, double *y, std::size_t n) noexcept
{
    array_lanes<OneLane, true>(x, y, n);
}

#if KAVO_X86_FORMS

void exp_n_sse2(const double *x, double *y, std::size_t n) noexcept
{
    array_lanes<Sse2Lanes, false>(x, y, n);
}

void log_n_sse2(const double *x, double *y, std::size_t n) noexcept
{
    array_lanes<Sse2Lanes, true>(x, y, n);
}

#endif

const char *array_path() noexcept
{
    return kPaths.name;
}

} // namespace detail

void exp_n(const double *x, double *y, std::size_t n) noexcept
{
    detail::kPaths.exp_n(x, y, n);
}

void log_n(const double *x, double *y, std::size_t n) noexcept
{
    detail::kPaths.log_n(x, y, n);
}

} // namespace kv::math
