// The retrieval routines in their literal form, one statement per step in
// the order of the formulas: the reference that the library is checked
// against bit for bit (tests, fuzzers) and timed against (benchmarks).
#ifndef KAVO_TESTS_LITERAL_RETRIEVAL_LITERAL_H
#define KAVO_TESTS_LITERAL_RETRIEVAL_LITERAL_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "frame/elementary.h"
#include "literal/frame_literal.h"

namespace kavo_literal {

// The Fernald-Klett inversion, step by step with its three scratch profiles
// X, M and Y of num_bins doubles, as the reference against which the
// library's heap-free Klet is checked.  Valid only for in-range arguments:
// 0 <= k_ref < num_bins, and k_low >= 0 whenever k_low < k_ref (the bin
// quotients within the range of round_to_int).
inline void klet(const double *lrcs, const double *beta_mol, double *beta_total,
                 std::int32_t num_bins, double z_ref, double bin_width, double ratio_ref,
                 double bsc_to_ext, double z_low)
{
    // 1. Bins.
    const std::int32_t k_low = round_to_int(z_low / bin_width) + 1;
    const std::int32_t k_ref = round_to_int(z_ref / bin_width) + 1;
    // 2. Scratch profiles.
    std::vector<double> X(static_cast<std::size_t>(num_bins)),
        M(static_cast<std::size_t>(num_bins)), Y(static_cast<std::size_t>(num_bins));
    // 3. Clear the output before reading any input.
    for (std::int32_t i = 0; i < num_bins; ++i)
        beta_total[i] = 0.0;
    // 4. Boundary values.
    X[k_ref] = kv::exp(lrcs[k_ref]);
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
        X[j] = kv::exp(M[j] * q * (-16.755)) * kv::exp(lrcs[j]);
        Y[j] = (X[j] + X[j + 1]) * h * 0.5 + Y[j + 1];
        beta_total[j] = X[j] / (X[k_ref] / b_ref + 2 * Y[j] / bsc_to_ext);
    }
    // 7. The scratch profiles go out of scope.
}

// Acof: tau[i] is the sum of the rewritten beta[0 .. i] from 0.0 in
// ascending order, times bin_width; the running sum is that sum, carried
// from bin to bin (beta and tau share no element).
inline void acof(double *beta, std::int32_t num_bins, double bin_width, double *tau)
{
    double s = 0.0;
    for (std::int32_t i = 0; i < num_bins; ++i) {
        beta[i] = beta[i] * 8.37758005722716;
        s = s + beta[i];
        tau[i] = s * bin_width;
    }
}

// Calc_S_coef and Calc_A_coef on the layer of bins i_low .. i_high: the sum
// from 0.0 in ascending order divided by the span i_high - i_low, in 64
// bits, so that any pair of 32-bit bins gives its exact span.  In-range
// layers only: i_low >= 0, or an inverted layer (nothing read).
inline double s_coef_bins(const double *values, std::int64_t i_low, std::int64_t i_high)
{
    double s = 0.0;
    for (std::int64_t i = i_low; i <= i_high; ++i)
        s = s + values[i];
    return s / static_cast<double>(i_high - i_low);
}

inline double a_coef_bins(const double *tau, const double *values, std::int64_t i_low,
                          std::int64_t i_high)
{
    double s = 0.0;
    for (std::int64_t i = i_low; i <= i_high; ++i)
        s = kv::exp(tau[i] * (-2.0)) * values[i] + s;
    return s / static_cast<double>(i_high - i_low);
}

// The exports' arguments: i_low, then i_high, by round_to_int of the
// altitude over the bin width (quotients within its range).
inline double s_coef(const double *values, double z_low, double z_high, double bin_width)
{
    const std::int64_t i_low = round_to_int(z_low / bin_width);
    const std::int64_t i_high = round_to_int(z_high / bin_width);
    return s_coef_bins(values, i_low, i_high);
}

inline double a_coef(const double *tau, const double *values, double z_low, double z_high,
                     double bin_width)
{
    const std::int64_t i_low = round_to_int(z_low / bin_width);
    const std::int64_t i_high = round_to_int(z_high / bin_width);
    return a_coef_bins(tau, values, i_low, i_high);
}

} // namespace kavo_literal

#endif
