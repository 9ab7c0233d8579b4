// The quotients of Klet's blocks (inversion.cpp): beta_total[k] = X[k] /
// (X_ref / b_ref + 2 Y[k] / (S_a / S_m)), two divisions a bin, the one step
// of the retrieval that the divider paces.  Each form evaluates that
// expression as written; a division is exactly rounded in any width, so
// every form gives the same bits.
#ifndef KAVO_RETRIEVAL_QUOTIENTS_H
#define KAVO_RETRIEVAL_QUOTIENTS_H

#include <cstdint>

namespace kv {

// out[k] = xs[k] / (ref_term + 2 * ys[k] / bsc_to_ext) for k < count: four
// bins at a time where the processor has AVX2, two otherwise, the choice
// made once, when the library is loaded.
void Klet_Quotients(const double *xs, const double *ys, double *out, std::int64_t count,
                    double ref_term, double bsc_to_ext) noexcept;

// Each form by name, for the tests: the baseline one (SSE2 on x86), and the
// AVX2 one (only on a processor with AVX2: Cpu_Has_Avx2()).
void Klet_Quotients_Baseline(const double *xs, const double *ys, double *out, std::int64_t count,
                             double ref_term, double bsc_to_ext) noexcept;
void Klet_Quotients_Avx2(const double *xs, const double *ys, double *out, std::int64_t count,
                         double ref_term, double bsc_to_ext) noexcept;

} // namespace kv

#endif
