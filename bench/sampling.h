// Sampling helpers of the benchmarks that time their variants alternately,
// round after round (kavo_math_call_bench, kavo_system_math_bench): the
// clock and the median.  Free of Google Benchmark, so that
// bench/compare_math.sh can build kavo_math_call_bench for 32-bit x86 and
// MinGW on its own.
#ifndef KAVO_BENCH_SAMPLING_H
#define KAVO_BENCH_SAMPLING_H

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

namespace kavo_bench {

// Seconds on the steady clock.
inline double seconds_now()
{
    using clock = std::chrono::steady_clock;
    return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

// The median of v (the mean of the middle two for an even count).
inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

} // namespace kavo_bench

#endif
