// The cross-section and the altitude grid written out step by step, as the
// reference the library must match bit for bit.  The row key is compared as
// the truncated double itself, so no integer conversion (and none of its
// range limits) enters the reference.
#ifndef KAVO_FUZZ_LITERAL_ATMOSPHERE_LITERAL_H
#define KAVO_FUZZ_LITERAL_ATMOSPHERE_LITERAL_H

#include <cmath>
#include <cstdint>

namespace kavo_fuzz {

inline double cross_section_literal(double wavelength)
{
    const double key = std::trunc(wavelength);
    double x = 0.0, c = 0.0;
    if (key == 2890.0)
        x = 0.11578;
    else if (key == 2990.0)
        x = 0.108761;
    else if (key == 3550.0)
        c = 0.001795357339048;
    else if (key == 3870.0)
        c = 0.001790707782;
    else if (key == 5320.0)
        c = 0.001748202034122;
    else
        return -1.0;
    if (x != 0.0) {
        const double w = 10000.0 / wavelength;
        const double p = std::pow(w, x);
        return p * 4.79852164e-29;
    }
    const double numerator = (c * c) * 100000.0;
    const double l = wavelength * 1e-8;
    const double denominator = std::pow(l, 4.0) * 6.48619e38;
    return numerator / denominator;
}

inline std::int32_t create_alti_literal(std::int32_t count, double bin_width, double base_altitude,
                                        double *altitudes)
{
    if (count <= 0)
        return 0;
    for (std::int32_t i = 0; i < count; ++i) {
        const double centre = static_cast<double>(i) + 0.5;
        const double above_base = centre * bin_width;
        altitudes[i] = above_base + base_altitude;
    }
    return count;
}

} // namespace kavo_fuzz

#endif
