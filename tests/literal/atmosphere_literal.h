// The atmosphere routines in their literal form, one statement per step in
// the order of the formulas: the reference that the library is checked
// against bit for bit (tests, fuzzers) and timed against (benchmarks).
#ifndef KAVO_TESTS_LITERAL_ATMOSPHERE_LITERAL_H
#define KAVO_TESTS_LITERAL_ATMOSPHERE_LITERAL_H

#include <cmath>
#include <cstdint>

#include "frame/elementary.h"
#include "literal/frame_literal.h"

namespace kavo_literal {

inline double min_of(double x, double c)
{
    return (x < c) ? x : c;
}

inline double gravity(double r)
{
    const double q = 6356.77 / r;
    return 9.80665 * (q * q);
}

// The molecular density of one altitude: every call starts from the base of
// the altitude's layer and re-runs all of its 1-km steps, written
// independently of the library's step table so that its shared step states
// can be checked against it.  z in km, T0 in K, P0 in hPa, result in cm^-3.
// The step counts round arguments within [1, 21), well inside the range of
// round_to_int.
inline double density(double z, double T0, double P0)
{
    const double Ng = ((P0 * 0.0009871668311944718) * (288.15 / T0)) * 2.547e19;
    if (z < 1.0 || std::isnan(z))
        return Ng * kv::exp(z * -0.09803921568627452);

    double N, H = 0.0, a, E, d;
    std::int32_t n;
    if (z < 12.0) {
        N = Ng;
        n = round_to_int(min_of(z, 11.0));
        for (std::int32_t i = 1; i <= n; ++i) {
            const double T = T0 - 6.5 * i;
            const double g = gravity(i + 6356.77);
            H = 1.0 / (g * 28.9644 / (T * 8.31432) - 6.5 / T);
            N = N * kv::exp(-1.0 / H);
        }
        a = 10.0;
        E = 6.354;
        d = z - n;
    } else if (z < 21.0) {
        N = 7.5848e18;
        n = round_to_int(z - 10.9999);
        for (std::int32_t i = 1; i <= n; ++i) {
            const double g = gravity((i + 6367.77) - 0.5);
            H = 1801.297428 / (g * 28.9644);
            N = N * kv::exp(-1.0 / H);
        }
        a = 19.0;
        E = 6.23;
        d = (z - 11.0) - n;
    } else if (z < 33.0) {
        N = 1.8486e18;
        n = round_to_int(min_of(z - 19.9999, 12.0));
        for (std::int32_t i = 1; i <= n; ++i) {
            const double T = (i + 216.65) - 0.5;
            const double g = gravity((i + 6376.77) - 0.5);
            H = 1.0 / (g * 28.9644 / (T * 8.31432) + 1.0 / T);
            N = N * kv::exp(-1.0 / H);
        }
        a = 31.0;
        E = 6.3218;
        d = (z - 20.0) - n;
    } else if (z < 48.0) {
        N = 2.8183e17;
        n = round_to_int(min_of(z - 31.9999, 15.0));
        for (std::int32_t i = 1; i <= n; ++i) {
            const double T = (i - 0.5) * 2.8 + 228.65;
            const double g = gravity((i + 6388.77) - 0.5);
            H = 1.0 / (g * 28.9644 / (T * 8.31432) + 2.8 / T);
            N = N * kv::exp(-1.0 / H);
        }
        a = 46.0;
        E = 8.0424;
        d = (z - 32.0) - n;
    } else if (z < 52.0) {
        N = 3.1115e16;
        n = round_to_int(min_of(z - 46.9999, 4.0));
        for (std::int32_t i = 1; i <= n; ++i) {
            const double g = gravity((i + 6404.77) - 0.5);
            H = 1.0 / (g * 0.012871518034264881);
            N = N * kv::exp(-1.0 / H);
        }
        a = 50.0;
        E = 8.6933;
        d = (z - 47.0) - n;
    } else {
        N = 1.8856e16;
        n = (z < 72.0) ? round_to_int(min_of(z - 50.9999, 20.0)) : 20;
        for (std::int32_t i = 1; i <= n; ++i) {
            const double T = 270.65 - (i - 0.5) * 2.8;
            const double g = gravity((i + 6407.77) - 0.5);
            H = 1.0 / (g * 28.9644 / (T * 8.31432) - 2.8 / T);
            N = N * kv::exp(-1.0 / H);
        }
        if (!(z < 72.0))
            return N; // the density at 71 km
        a = 70.0;
        E = 6.7718;
        d = (z - 51.0) - n;
    }
    if (z >= a)
        H = H - (H - E) * (z - a) * 0.5;
    return N * kv::exp(-d / H);
}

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

// The row key is the wavelength truncated toward zero, compared as the
// truncated double itself: the same choice as a 32-bit key wherever that
// key exists, and no conversion (nor its range limit) for the others, which
// match no row.
inline double cross_section(double wavelength)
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
        const double p = kv::pow(w, x);
        return p * 4.79852164e-29;
    }
    const double numerator = (c * c) * 100000.0;
    const double l = wavelength * 1e-8;
    const double denominator = kv::pow4(l) * 6.48619e38;
    return numerator / denominator;
}

} // namespace kavo_literal

#endif
