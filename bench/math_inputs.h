// The input sets of the exp and log benchmarks (kavo_math_bench,
// kavo_math_call_bench): 4096 values a pass from one linear congruential
// stream, the same values in both programs.  Free of Google Benchmark, as
// sampling.h.
#ifndef KAVO_BENCH_MATH_INPUTS_H
#define KAVO_BENCH_MATH_INPUTS_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kavo_bench {

enum Math_Inputs {
    kExpWide,      // exp on [-700, 700]
    kExpLibrary,   // exp on [-50, 0]: exp(-2 tau), density profiles
    kExpKlet,      // exp on [-0.35, 0]: M q (-16.755) of Klet, 24 km of clean air at 532 nm
    kExpSubnormal, // exp on [-745, -709]: subnormal results
    kLogBits,      // log of random bit patterns of positive normal doubles
    kLogNear1,     // log on [0.99, 1.01]
    kLogLibrary,   // log on [1e-12, 1e12], evenly in log10
    kLogSignal,    // log of the range-corrected synthetic record, z 0 to 30 km
    kLambda,       // Calc_Betray_Coef's wavelengths, 2890 to 5320 angstrom, in cm
};

inline std::vector<double> math_inputs(Math_Inputs kind)
{
    std::vector<double> v(4096);
    std::uint64_t s = 12345;
    for (std::size_t i = 0; i < v.size(); ++i) {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        const double u = static_cast<double>(s >> 11) * 0x1p-53;
        double &x = v[i];
        switch (kind) {
        case kExpWide:
            x = -700.0 + 1400.0 * u;
            break;
        case kExpLibrary:
            x = -50.0 * u;
            break;
        case kExpKlet:
            x = -0.35 * u;
            break;
        case kExpSubnormal:
            x = -745.0 + 36.0 * u;
            break;
        case kLogBits: {
            const std::uint64_t b = (s >> 1) % (0x7FE0000000000000ull) + 0x0010000000000000ull;
            std::memcpy(&x, &b, sizeof x);
            break;
        }
        case kLogNear1:
            x = 0.99 + 0.02 * u;
            break;
        case kLogLibrary:
            x = std::pow(10.0, -12.0 + 24.0 * u);
            break;
        case kLogSignal: {
            // 1e7 exp(-z / 4 km) range-corrected, with noise; 1 where that is not positive.
            const double z = (static_cast<double>(i) + 0.5) * (30.0 / 4096.0);
            x = 1e7 * std::exp(-z / 4.0) * (z * z) / (z * z + 0.01) + (u - 0.5) * 10.0 * z * z;
            x = x > 0.0 ? x : 1.0;
            break;
        }
        case kLambda:
            x = 1e-8 * (2890.0 + 2430.0 * u);
            break;
        }
    }
    return v;
}

} // namespace kavo_bench

#endif
