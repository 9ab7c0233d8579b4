// Shared helpers of the benchmarks.
#ifndef KAVO_BENCH_UTIL_H
#define KAVO_BENCH_UTIL_H

#include <benchmark/benchmark.h>

#include <cstdint>

namespace kavo_bench {

// Reports the time per element of a profile of n elements, in seconds
// (shown with an SI prefix, e.g. "12.3ns"), next to the time per call.
inline void report_per_element(benchmark::State &state, std::int64_t n, const char *name)
{
    state.counters[name] =
        benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}

} // namespace kavo_bench

#endif
