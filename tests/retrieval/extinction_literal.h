// Extinction, optical depth and the layer coefficients in their literal
// form, one statement per step in the order of the formulas: the reference
// that the library is checked against bit for bit (tests) and timed against
// (benchmarks).  The layer forms take in-range layers only (i_low >= 0, or
// an inverted layer).
#ifndef KAVO_TESTS_RETRIEVAL_EXTINCTION_LITERAL_H
#define KAVO_TESTS_RETRIEVAL_EXTINCTION_LITERAL_H

#include <cmath>
#include <cstdint>

#include "retrieval/klet_literal.h"

namespace kavo_literal {

// tau[i] is the sum of the rewritten beta[0 .. i] from 0.0 in ascending
// order, times bin_width; the running sum is that sum, carried from bin to
// bin.
inline void acof(double *beta, std::int32_t num_bins, double bin_width, double *tau)
{
    double s = 0.0;
    for (std::int32_t i = 0; i < num_bins; ++i) {
        beta[i] = beta[i] * 8.37758005722716;
        s = s + beta[i];
        tau[i] = s * bin_width;
    }
}

inline double s_coef(const double *values, double z_low, double z_high, double bin_width)
{
    const std::int32_t i_low = kavo_test::round_to_int_literal(z_low / bin_width);
    const std::int32_t i_high = kavo_test::round_to_int_literal(z_high / bin_width);
    double s = 0.0;
    for (std::int32_t i = i_low; i <= i_high; ++i)
        s = s + values[i];
    return s / static_cast<double>(i_high - i_low);
}

inline double a_coef(const double *tau, const double *values, double z_low, double z_high,
                     double bin_width)
{
    const std::int32_t i_low = kavo_test::round_to_int_literal(z_low / bin_width);
    const std::int32_t i_high = kavo_test::round_to_int_literal(z_high / bin_width);
    double s = 0.0;
    for (std::int32_t i = i_low; i <= i_high; ++i)
        s = std::exp(tau[i] * (-2.0)) * values[i] + s;
    return s / static_cast<double>(i_high - i_low);
}

} // namespace kavo_literal

#endif
