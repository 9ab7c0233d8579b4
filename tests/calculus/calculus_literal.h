// The two calculus routines written out step by step, as the reference the
// library must match bit for bit: the derivative always through the extended
// sequence E = {before, x[0], ..., x[n-1], after}, the integral term by term.
#ifndef KAVO_TESTS_CALCULUS_CALCULUS_LITERAL_H
#define KAVO_TESTS_CALCULUS_CALCULUS_LITERAL_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "support/bits.h"

// As EXPECT_SAME, stopping the test at the first difference (for loops over
// long arrays).
#define ASSERT_SAME(a, b)                                                                          \
    ASSERT_TRUE(::kavo_test::same((a), (b)))                                                       \
        << "  got " << ::kavo_test::hex(a) << "\n  expected " << ::kavo_test::hex(b)

namespace kavo_test {

inline std::vector<double> literal_derivative(const std::vector<double> &x, double spacing,
                                              double before, double after)
{
    std::vector<double> e;
    e.push_back(before);
    e.insert(e.end(), x.begin(), x.end());
    e.push_back(after);
    const double d = spacing + spacing;
    std::vector<double> out(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double difference = e[i + 2] - e[i];
        out[i] = difference / d;
    }
    return out;
}

inline double literal_integral(const std::vector<double> &x, double spacing)
{
    double sum = 0.0;
    for (std::size_t i = 0; i + 1 < x.size(); ++i) {
        const double term = ((x[i + 1] + x[i]) * spacing) * 0.5;
        sum = sum + term;
    }
    return sum;
}

// Test data: n values of either sign spread over twelve binary orders of
// magnitude, so that differences and sums round.  Deterministic per seed.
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
