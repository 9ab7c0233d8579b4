// The altitude grid and the cross-section in their literal form, one
// statement per step in the order of the formulas: the reference that the
// library is checked against bit for bit (tests) and timed against
// (benchmarks).
#ifndef KAVO_TESTS_ATMOSPHERE_GRID_LITERAL_H
#define KAVO_TESTS_ATMOSPHERE_GRID_LITERAL_H

#include <cmath>
#include <cstdint>

namespace kavo_literal {

inline std::int32_t create_alti(std::int32_t count, double bin_width, double base_altitude,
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

// Wavelengths whose integral part fits 32 bits only.
inline double cross_section(double wavelength)
{
    const std::int32_t key = static_cast<std::int32_t>(wavelength);
    if (key == 2890 || key == 2990) {
        const double x = (key == 2890) ? 0.11578 : 0.108761;
        const double w = 10000.0 / wavelength;
        const double p = std::pow(w, x);
        return p * 4.79852164e-29;
    }
    double c;
    if (key == 3550)
        c = 0.001795357339048;
    else if (key == 3870)
        c = 0.001790707782;
    else if (key == 5320)
        c = 0.001748202034122;
    else
        return -1.0;
    const double numerator = (c * c) * 100000.0;
    const double l = wavelength * 1e-8;
    const double denominator = std::pow(l, 4.0) * 6.48619e38;
    return numerator / denominator;
}

} // namespace kavo_literal

#endif
