// The floor of the one-pass routines: a plain copy of one profile of n
// doubles, the bytes that a routine with one input and one output profile
// reads and writes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "bench_util.h"

namespace {

void BM_memcpy(benchmark::State &state)
{
    const std::int64_t n = state.range(0);
    const std::vector<double> in(static_cast<std::size_t>(n), 1.5);
    std::vector<double> out(static_cast<std::size_t>(n));
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), static_cast<std::size_t>(n) * sizeof(double));
        benchmark::ClobberMemory();
    }
    kavo_bench::report_per_element(state, n);
}

BENCHMARK(BM_memcpy)->Apply(kavo_bench::profile_sizes);

} // namespace
