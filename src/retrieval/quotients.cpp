// The quotients of Klet's blocks (quotients.h): one loop, compiled for the
// baseline and, inlined into a function of its own, for AVX2 (which has no
// fused multiply-add: that is a separate extension, not enabled).
#include "retrieval/quotients.h"

#include "frame/cpu_features.h"

namespace kv {

namespace {

#if defined(__GNUC__) || defined(__clang__)
__attribute__((always_inline))
#endif
inline void
quotient_loop(const double *xs, const double *ys, double *out, std::int64_t count, double ref_term,
              double bsc_to_ext) noexcept
{
    for (std::int64_t k = 0; k < count; ++k)
        out[k] = xs[k] / (ref_term + 2 * ys[k] / bsc_to_ext);
}

using Quotients_Form = void (*)(const double *, const double *, double *, std::int64_t, double,
                                double) noexcept;

// Chosen once, while the library is being loaded; never written again.
const Quotients_Form kQuotients = Cpu_Has_Avx2() ? Klet_Quotients_Avx2 : Klet_Quotients_Baseline;

} // namespace

void Klet_Quotients_Baseline(const double *xs, const double *ys, double *out, std::int64_t count,
                             double ref_term, double bsc_to_ext) noexcept
{
    quotient_loop(xs, ys, out, count, ref_term, bsc_to_ext);
}

#if KAVO_X86_FORMS
__attribute__((target("avx2"))) void Klet_Quotients_Avx2(const double *xs, const double *ys,
                                                         double *out, std::int64_t count,
                                                         double ref_term,
                                                         double bsc_to_ext) noexcept
{
    quotient_loop(xs, ys, out, count, ref_term, bsc_to_ext);
}
#else
// No AVX2 form in this build: the baseline's (never chosen: Cpu_Has_Avx2()
// is false).
void Klet_Quotients_Avx2(const double *xs, const double *ys, double *out, std::int64_t count,
                         double ref_term, double bsc_to_ext) noexcept
{
    Klet_Quotients_Baseline(xs, ys, out, count, ref_term, bsc_to_ext);
}
#endif

void Klet_Quotients(const double *xs, const double *ys, double *out, std::int64_t count,
                    double ref_term, double bsc_to_ext) noexcept
{
    kQuotients(xs, ys, out, count, ref_term, bsc_to_ext);
}

} // namespace kv
