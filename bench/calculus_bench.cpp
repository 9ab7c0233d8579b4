// Array calculus on the background-free synthetic signal of n bins:
// Array_Derivative (separate arrays) and Array_Integral, each beside its
// literal form (the derivative through its heap sequence of count + 2
// doubles).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench_util.h"
#include "kavo.h"
#include "literal/calculus_literal.h"

namespace {

using kavo_bench::Form;
using kavo_bench::kLibrary;
using kavo_bench::kLiteral;
using kavo_bench::report_per_element;

KAVO_BENCH_NOINLINE void derivative_literal(const double *in, std::int32_t n, double spacing,
                                            double before, double after, double *out)
{
    kavo_literal::array_derivative(in, n, spacing, before, after, out);
}

KAVO_BENCH_NOINLINE double integral_literal(const double *in, std::int32_t n, double spacing)
{
    return kavo_literal::array_integral(in, n, spacing);
}

// The record, input and output are built ahead of the loop, so their allocation and the noise
// generation stay out of the timing. Register this with kLibrary or kLiteral only: every other
// form takes the library branch.
void BM_Array_Derivative(benchmark::State &state, Form form)
{
    const std::int32_t n = static_cast<std::int32_t>(state.range(0));
    const kavo_bench::Lidar_Record rec(n);
    const std::vector<double> x = rec.less_background();
    std::vector<double> out(x.size());
    for (auto _ : state) {
        // The profile's own end samples are passed as before and after, so n must be at least 1;
        // the smallest registered size is 1000.
        if (form == kLiteral)
            derivative_literal(x.data(), n, rec.bin_width, x[0], x[n - 1], out.data());
        else
            Array_Derivative(x.data(), n, rec.bin_width, x[0], x[n - 1], out.data());
        // Makes the compiler treat the stores to out as observed on each pass, since nothing here
        // reads them.
        benchmark::ClobberMemory();
    }
    report_per_element(state, n);
}

void BM_Array_Integral(benchmark::State &state, Form form)
{
    const std::int32_t n = static_cast<std::int32_t>(state.range(0));
    // The spacing shrinks as n grows, 0.03 km at 1000 bins and 0.0075 km at 4000, so every size
    // integrates over the same 30 km.
    const kavo_bench::Lidar_Record rec(n);
    const std::vector<double> x = rec.less_background();
    for (auto _ : state) {
        double r;
        if (form == kLiteral)
            r = integral_literal(x.data(), n, rec.bin_width);
        else
            r = Array_Integral(x.data(), n, rec.bin_width);
        // The sum comes back by value with no output array, so r itself must be kept alive.
        benchmark::DoNotOptimize(r);
    }
    report_per_element(state, n);
}

BENCHMARK_CAPTURE(BM_Array_Derivative, lib, kLibrary)->Apply(kavo_bench::profile_sizes);
BENCHMARK_CAPTURE(BM_Array_Derivative, literal, kLiteral)->Apply(kavo_bench::profile_sizes);
BENCHMARK_CAPTURE(BM_Array_Integral, lib, kLibrary)->Apply(kavo_bench::profile_sizes);
BENCHMARK_CAPTURE(BM_Array_Integral, literal, kLiteral)->Apply(kavo_bench::profile_sizes);

} // namespace
