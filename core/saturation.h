// The saturation limits of plausibility.h as tests of one sample, for the
// checks of a retrieval (checks.h) and for the gluing of an analog and a
// photon-counting channel (glue.h), which takes only bins inside them.
// Header-only, so that the series reader's fuzz target compiles it with
// the reader alone.
#ifndef KAVO_RETRIEVE_SATURATION_H
#define KAVO_RETRIEVE_SATURATION_H

#include "plausibility.h"

#include <cmath>
#include <limits>

namespace kr {

// An analog sample (mean mV a shot) of an ADC of `bits` over `range_mv`
// clipped: its mean raw code per shot within kAdcCodesFromFullScale of the
// largest code, 2^bits - 1.  False for an ADC not known (no bits or no
// range).
inline bool analog_clipped(double value_mv, int bits, double range_mv)
{
    if (bits < 1 || !(range_mv > 0.0))
        return false;
    const double full = std::ldexp(1.0, bits);
    const double code = value_mv * full / range_mv; // mean raw code per shot
    return !(code < full - 1.0 - plausible::kAdcCodesFromFullScale);
}

// The level in mV a shot that analog_clipped compares a sample with (to
// the rounding of the conversion), or infinity for an ADC not known: what
// a glued profile's scaled analog signal is checked against.
inline double analog_clip_level_mv(int bits, double range_mv)
{
    if (bits < 1 || !(range_mv > 0.0))
        return std::numeric_limits<double>::infinity();
    const double full = std::ldexp(1.0, bits);
    return (full - 1.0 - plausible::kAdcCodesFromFullScale) * range_mv / full;
}

// A photon-counting rate (MHz) beyond the pile-up limit: without a
// dead-time correction (dead_time_ns 0) above kMaxUncorrectedRateMhz; with
// one, the registered rate m = n / (1 + n tau) of the corrected n times
// tau above kMaxDeadTimeLoss.  NaN (a bin the correction could not take)
// is beyond it.
inline bool photon_piled_up(double rate_mhz, double dead_time_ns)
{
    if (!(dead_time_ns > 0.0))
        return !(rate_mhz <= plausible::kMaxUncorrectedRateMhz);
    const double tau_us = dead_time_ns * 1e-3;
    const double registered = rate_mhz / (1.0 + rate_mhz * tau_us);
    return !(registered * tau_us <= plausible::kMaxDeadTimeLoss);
}

} // namespace kr

#endif
