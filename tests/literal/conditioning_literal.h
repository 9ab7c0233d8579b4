// The signal-conditioning routines in their literal form: one statement per
// step, in the order of the formulas, nothing hoisted, combined or
// vectorised by hand.  The reference that the library's loops are checked
// against bit for bit (tests, fuzzers) and timed against (benchmarks).
#ifndef KAVO_TESTS_LITERAL_CONDITIONING_LITERAL_H
#define KAVO_TESTS_LITERAL_CONDITIONING_LITERAL_H

#include <cmath>
#include <cstdint>

#include "frame/elementary.h"

namespace kavo_literal {

inline void l_array_bg(const double *input, std::uint32_t num_bins, std::uint32_t bg_first,
                       std::uint32_t bg_bins, double *output)
{
    double s = 0.0;
    const std::uint32_t end = bg_first + bg_bins; // wraps past 2^32 - 1
    for (std::uint32_t j = bg_first; j < end; ++j)
        s = s + input[j];
    const double background = s / static_cast<double>(bg_bins);
    for (std::uint32_t i = 0; i < num_bins; ++i) {
        const double d = input[i] - background;
        if (d >= 0.0)
            output[i] = d;
        else
            output[i] = +0.0;
    }
}

inline std::int32_t l_si_to_rcs(const double *input, std::int32_t num_bins, double bin_width,
                                std::uint8_t delayed, double *output)
{
    for (std::int32_t i = 0; i < num_bins; ++i) {
        const std::int64_t k = (delayed != 0) ? std::int64_t{i} + 27 : std::int64_t{i};
        const double r = (static_cast<double>(k) + 0.5) * bin_width;
        const double r2 = r * r;
        output[i] = r2 * input[i];
    }
    return num_bins;
}

inline void rcs_lrcs(const double *input, std::int32_t num_bins, double *output)
{
    for (std::int32_t i = 0; i < num_bins; ++i) {
        output[i] = kv::log(input[i]);
        const double again = input[i]; // read after the store
        if (again == 0.0 || std::isnan(again))
            output[i] = +0.0;
    }
}

inline void b_correction(const double *input, std::uint32_t num_bins, std::uint32_t last_bin,
                         double *output)
{
    for (std::uint32_t i = 0; i < num_bins; ++i) {
        if (!(input[i] >= 0.0) || i > last_bin)
            output[i] = +0.0;
    }
}

inline double trigger_delay(double uncorrected, std::uint8_t delayed)
{
    if (delayed != 0)
        return uncorrected + 0.4;
    return uncorrected;
}

} // namespace kavo_literal

#endif
