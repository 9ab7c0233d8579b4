// Calc_S_coef and Calc_A_coef: coefficients of an altitude layer.
//
// The layer is bins i_low .. i_high, i = Round_To_Int(z / bin_width) (no one
// added, unlike the inversion), and its span is i_high - i_low.  The sum over
// the layer's bins, from 0.0 in ascending order, is divided by the span, the
// number of bin intervals, not by the number of bins: bins 1 to 3 add three
// values and divide by 2.  A single-bin layer divides by zero (+-inf, or NaN
// for a zero or NaN sum); an inverted layer sums nothing and gives
// 0.0 / (negative span) = -0.0.  A layer whose first bin is below 0 (and not
// inverted) would read before the caller's array: it returns NaN and reads
// nothing.  The result is in the unit of the summed profile.
#include "kavo.h"

#include <cmath>
#include <cstdint>
#include <limits>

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

// Calc_S_coef: given values (any unit), the layer's lower and upper altitudes
// z_low and z_high and bin_width (km), returns the sum of values[i_low ..
// i_high] divided by i_high - i_low.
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

// Calc_A_coef: as Calc_S_coef, each bin weighted by the two-way transmission
// of the optical depth tau (dimensionless, as Acof writes it):
// s = exp(tau[i] * (-2.0)) * values[i] + s.
extern "C" double KAVO_CALL Calc_A_coef(const double *tau, const double *values, double z_low,
                                        double z_high, double bin_width)
{
    kv::FpEnv env;
    const Layer layer =
        layer_bins(kv::fp_opaque(z_low), kv::fp_opaque(z_high), kv::fp_opaque(bin_width));
    if (reads_before_first_bin(layer))
        return std::numeric_limits<double>::quiet_NaN();
    double s = 0.0;
    for (std::int64_t i = layer.low; i <= layer.high; ++i)
        s = std::exp(tau[i] * (-2.0)) * values[i] + s;
    return kv::fp_opaque(s / span(layer));
}
