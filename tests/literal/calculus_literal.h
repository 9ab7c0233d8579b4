// The two calculus routines in their literal form on caller-owned arrays,
// as a host calls the exports: the derivative through the extended
// sequence E = {before, x[0], ..., x[n-1], after} in a heap array of
// count + 2 doubles, filled before any output is written (so any overlap of
// input and output gives the results of separate arrays), the integral term
// by term.  The reference the library must match bit for bit (tests,
// fuzzers) and is timed against (benchmarks).
#ifndef KAVO_TESTS_LITERAL_CALCULUS_LITERAL_H
#define KAVO_TESTS_LITERAL_CALCULUS_LITERAL_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace kavo_literal {

inline void array_derivative(const double *input, std::int32_t count, double spacing,
                             double value_before, double value_after, double *output)
{
    if (count < 1)
        return;
    const std::size_t n = static_cast<std::size_t>(count);
    double *e = static_cast<double *>(std::malloc((n + 2) * sizeof(double)));
    if (e == nullptr)
        std::abort();
    e[0] = value_before;
    for (std::size_t k = 0; k < n; ++k)
        e[k + 1] = input[k];
    e[n + 1] = value_after;
    const double d = spacing + spacing;
    for (std::size_t i = 0; i < n; ++i) {
        const double difference = e[i + 2] - e[i];
        output[i] = difference / d;
    }
    std::free(e);
}

inline double array_integral(const double *input, std::int32_t count, double spacing)
{
    double sum = 0.0;
    if (count < 2)
        return sum;
    for (std::int32_t i = 0; i + 1 < count; ++i) {
        const double term = ((input[i + 1] + input[i]) * spacing) * 0.5;
        sum = sum + term;
    }
    return sum;
}

} // namespace kavo_literal

#endif
