// Extinction, optical depth and the layer coefficients written out step by
// step, and the bin rounding over the whole range of doubles, as the
// reference the library must match bit for bit.  (The inversion's literal
// form lives with its tests: tests/retrieval/klet_literal.h.)
#ifndef KAVO_FUZZ_LITERAL_RETRIEVAL_LITERAL_H
#define KAVO_FUZZ_LITERAL_RETRIEVAL_LITERAL_H

#include <cmath>
#include <cstdint>

namespace kavo_fuzz {

// Round_To_Int with the library's mends, in 64 bits: 0 for NaN, the
// integral part plus one for a fraction above one half (so negative values
// truncate), saturated at the signed 32-bit limits.  Written through the
// 64-bit truncation rather than modf, to be independent of the library's
// own form.
inline std::int64_t round_bin_literal(double x)
{
    if (std::isnan(x))
        return 0;
    if (!(x < 2147483648.0))
        return INT32_MAX;
    if (!(x > -2147483649.0))
        return INT32_MIN;
    std::int64_t r = static_cast<std::int64_t>(x); // toward zero
    if (x - static_cast<double>(r) > 0.5)          // exact for |x| < 2^31
        r = r + 1;
    if (r > INT32_MAX)
        r = INT32_MAX;
    if (r < INT32_MIN)
        r = INT32_MIN;
    return r;
}

inline void acof_literal(double *beta, std::int32_t num_bins, double bin_width, double *tau)
{
    for (std::int32_t i = 0; i < num_bins; ++i) {
        beta[i] = beta[i] * 8.37758005722716;
        double s = 0.0;
        for (std::int32_t k = 0; k <= i; ++k)
            s = s + beta[k];
        tau[i] = s * bin_width;
    }
}

// Layers with i_low >= 0 (or inverted) only.
inline double s_coef_literal(const double *values, std::int64_t i_low, std::int64_t i_high)
{
    double s = 0.0;
    for (std::int64_t i = i_low; i <= i_high; ++i)
        s = s + values[i];
    return s / static_cast<double>(i_high - i_low);
}

inline double a_coef_literal(const double *tau, const double *values, std::int64_t i_low,
                             std::int64_t i_high)
{
    double s = 0.0;
    for (std::int64_t i = i_low; i <= i_high; ++i)
        s = std::exp(tau[i] * (-2.0)) * values[i] + s;
    return s / static_cast<double>(i_high - i_low);
}

} // namespace kavo_fuzz

#endif
