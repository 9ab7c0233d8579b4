// Calc_S_coef and Calc_A_coef: coefficients of an altitude layer (contract:
// include/kavo.h).
//
// Method: the two bins from Round_To_Int of the quotients (in 64 bits, so
// the span of any two 32-bit bins is exact, |span| < 2^33), one ascending
// sum from 0.0, and one division by the span converted to double.  A layer
// whose first bin is below 0 and that is not inverted is refused before any
// read, as it would read before the caller's array; an inverted one reads
// nothing anyway and keeps its -0.0.
#include "kavo.h"

#include <cstddef>
#include <cstdint>
#include <limits>

#include "frame/elementary.h"
#include "frame/fp_env.h"
#include "frame/round_to_int.h"

namespace {

struct Layer {
    std::int64_t low, high;
};

Layer layer_bins(double z_low, double z_high, double bin_width) noexcept
{
    const std::int64_t low = kv::Round_To_Int(z_low / bin_width);
    const std::int64_t high = kv::Round_To_Int(z_high / bin_width);
    return {low, high};
}

bool reads_before_first_bin(const Layer &layer) noexcept
{
    return layer.low < 0 && layer.low <= layer.high;
}

// The span i_high - i_low, exact in double (|span| < 2^33).
double span(const Layer &layer) noexcept
{
    return static_cast<double>(layer.high - layer.low);
}

} // namespace

extern "C" double KAVO_CALL Calc_S_coef(const double *values, double z_low, double z_high,
                                        double bin_width)
{
    kv::FpEnv env;
    const Layer layer =
        layer_bins(kv::fp_opaque(z_low), kv::fp_opaque(z_high), kv::fp_opaque(bin_width));
    if (reads_before_first_bin(layer))
        return std::numeric_limits<double>::quiet_NaN();
    double s = 0.0;
    for (std::int64_t i = layer.low; i <= layer.high; ++i)
        s = s + values[i];
    return kv::fp_opaque(s / span(layer));
}

// Calc_A_coef: the same sum, each bin weighted by the two-way transmission
// exp(tau[i] * (-2.0)) of its optical depth.
extern "C" double KAVO_CALL Calc_A_coef(const double *tau, const double *values, double z_low,
                                        double z_high, double bin_width)
{
    kv::FpEnv env;
    const Layer layer =
        layer_bins(kv::fp_opaque(z_low), kv::fp_opaque(z_high), kv::fp_opaque(bin_width));
    if (reads_before_first_bin(layer))
        return std::numeric_limits<double>::quiet_NaN();
    // The transmissions a batch at a time, summed in bin order.
    double s = 0.0;
    double t[kv::kBatch];
    for (std::int64_t i0 = layer.low; i0 <= layer.high;) {
        const std::int64_t left = layer.high - i0 + 1;
        const std::size_t count = left < static_cast<std::int64_t>(kv::kBatch)
                                      ? static_cast<std::size_t>(left)
                                      : kv::kBatch;
        for (std::size_t k = 0; k < count; ++k)
            t[k] = tau[i0 + static_cast<std::int64_t>(k)] * (-2.0);
        kv::exp_n(t, t, count);
        for (std::size_t k = 0; k < count; ++k)
            s = t[k] * values[i0 + static_cast<std::int64_t>(k)] + s;
        i0 += static_cast<std::int64_t>(count);
    }
    return kv::fp_opaque(s / span(layer));
}
