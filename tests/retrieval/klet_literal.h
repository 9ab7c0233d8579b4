// The Fernald-Klett inversion in its literal form, step by step with its three
// scratch profiles X, M and Y of num_bins doubles, as the reference against
// which the library's heap-free Klet is checked bit for bit (and which a
// benchmark or a fuzzer may reuse).  Valid only for in-range arguments:
// 0 <= k_ref < num_bins, and k_low >= 0 whenever k_low < k_ref.
#ifndef KAVO_TESTS_RETRIEVAL_KLET_LITERAL_H
#define KAVO_TESTS_RETRIEVAL_KLET_LITERAL_H

#include <cmath>
#include <cstdint>
#include <vector>

namespace kavo_test {

// Bin position to bin number: the integral part, plus one for a fraction
// strictly above 0.5; NaN gives 0.  In-range values only.
inline std::int32_t round_to_int_literal(double x)
{
    if (std::isnan(x))
        return 0;
    double ip;
    const double frac = std::modf(x, &ip);
    if (frac > 0.5)
        ip += 1.0;
    return static_cast<std::int32_t>(ip);
}

inline void klet_literal(const double *lrcs, const double *beta_mol, double *beta_total,
                         std::int32_t num_bins, double z_ref, double bin_width, double ratio_ref,
                         double bsc_to_ext, double z_low)
{
    // 1. Bins.
    const std::int32_t k_low = round_to_int_literal(z_low / bin_width) + 1;
    const std::int32_t k_ref = round_to_int_literal(z_ref / bin_width) + 1;
    // 2. Scratch profiles.
    std::vector<double> X(static_cast<size_t>(num_bins)), M(static_cast<size_t>(num_bins)),
        Y(static_cast<size_t>(num_bins));
    // 3. Clear the output before reading any input.
    for (std::int32_t i = 0; i < num_bins; ++i)
        beta_total[i] = 0.0;
    // 4. Boundary values.
    X[k_ref] = std::exp(lrcs[k_ref]);
    M[k_ref] = 0.0;
    Y[k_ref] = 0.0;
    const double b_ref = ratio_ref * beta_mol[k_ref];
    const double h = bin_width * 100000.0;
    // 5. Empty retrieval range.
    if (k_ref - 1 < k_low)
        return;
    // 6. Downward recurrences.
    const double q = 1.0 - 0.11936 / bsc_to_ext;
    for (std::int32_t j = k_ref - 1; j >= k_low; --j) {
        M[j] = (beta_mol[j + 1] + beta_mol[j]) * h * 0.5 + M[j + 1];
        X[j] = std::exp(M[j] * q * (-16.755)) * std::exp(lrcs[j]);
        Y[j] = (X[j] + X[j + 1]) * h * 0.5 + Y[j + 1];
        beta_total[j] = X[j] / (X[k_ref] / b_ref + 2 * Y[j] / bsc_to_ext);
    }
    // 7. The scratch profiles go out of scope.
}

} // namespace kavo_test

#endif
