// Test data for the bit-identity checks against the literal forms.
#ifndef KAVO_TESTS_SUPPORT_RANDOM_PROFILE_H
#define KAVO_TESTS_SUPPORT_RANDOM_PROFILE_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace kavo_test {

// n values of either sign spread over twelve binary orders of magnitude, so
// that differences and sums round.  Deterministic per seed.
inline std::vector<double> random_profile(std::size_t n, std::uint64_t seed)
{
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> mantissa(1.0, 2.0);
    std::uniform_int_distribution<int> exponent(-6, 6);
    std::vector<double> x(n);
    for (double &v : x) {
        // One draw a statement: the order of draws is then the same with
        // every compiler.
        const bool negative = (gen() & 1u) != 0;
        const double m = mantissa(gen);
        const int e = exponent(gen);
        v = negative ? -std::ldexp(m, e) : std::ldexp(m, e);
    }
    return x;
}

} // namespace kavo_test

#endif
