// The random stream of the math tests: SplitMix64, a 64-bit state and a
// fixed mixing of it, so that every run and platform draws the same inputs.
#ifndef KAVO_TESTS_MATH_SPLITMIX_H
#define KAVO_TESTS_MATH_SPLITMIX_H

#include <cstdint>

namespace kavo_math_test {

struct Rng {
    std::uint64_t s;
    std::uint64_t next()
    {
        std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform on [a, b), from the top 53 bits of a draw.
    double uniform(double a, double b)
    {
        return a + (b - a) * static_cast<double>(next() >> 11) * 0x1p-53;
    }
};

} // namespace kavo_math_test

#endif
