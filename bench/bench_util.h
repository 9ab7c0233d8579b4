// Shared helpers of the benchmarks: the profile sizes, the per-bin counter,
// and a synthetic lidar record that every source draws its data from.
#ifndef KAVO_BENCH_UTIL_H
#define KAVO_BENCH_UTIL_H

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

// The literal forms are called through a function that the compiler may not
// inline into the timing loop, as the exports are called through the
// library: nothing of them is hoisted out of the loop or specialised on the
// benchmark's constants.
#if defined(_MSC_VER)
#define KAVO_BENCH_NOINLINE __declspec(noinline)
#else
#define KAVO_BENCH_NOINLINE __attribute__((noinline))
#endif

namespace kavo_bench {

// What a benchmark times: the export through the shared library, its
// literal form, or the floor it is measured against (a plain copy of the
// same bytes, or the exp and log calls alone).  Registered with
// BENCHMARK_CAPTURE as BM_<export>/lib, /literal and /floor.
enum Form { kLibrary, kLiteral, kFloor };

// 1,000, 4,000, 16,000 and 65,536 bins.
inline void profile_sizes(benchmark::internal::Benchmark *b)
{
    b->Arg(1000)->Arg(4000)->Arg(16000)->Arg(65536);
}

// Reports the time per element of a profile of n elements, in seconds
// (shown with an SI prefix, e.g. "12.3ns"), next to the time per call.
inline void report_per_element(benchmark::State &state, std::int64_t n,
                               const char *name = "ns_per_bin")
{
    state.counters[name] =
        benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}

// A raw lidar record of one profile: n bins spanning 30 km whatever n (so
// that every size sees the same mix of altitudes and signal), followed by
// n / 10 bins of background only.  The signal falls off as exp(-z / 4 km) /
// z^2 over a background of 100 with a deterministic noise of +-5: near bins
// are far above the background, the last kilometres of the profile are
// noise of either sign once the background is removed.
struct Lidar_Record {
    explicit Lidar_Record(std::int32_t n)
        : bins(n), bin_width(30.0 / n), bg_first(static_cast<std::uint32_t>(n)),
          bg_bins(static_cast<std::uint32_t>(n / 10 > 0 ? n / 10 : 1)),
          raw(static_cast<std::size_t>(n) + bg_bins)
    {
        std::uint64_t state = 0x9E3779B97F4A7C15u;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            state = state * 6364136223846793005u + 1442695040888963407u;
            const double noise = (static_cast<double>(state >> 11) * 0x1.0p-53 - 0.5) * 10.0;
            double signal = 0.0;
            if (i < static_cast<std::size_t>(n)) {
                const double z = (static_cast<double>(i) + 0.5) * bin_width;
                signal = 1e7 * std::exp(-z / 4.0) / (z * z + 0.01);
            }
            raw[i] = signal + 100.0 + noise;
        }
    }

    // The record less its background mean: signal of either sign, the input
    // of the routines that clip or test signs.
    std::vector<double> less_background() const
    {
        double s = 0.0;
        for (std::uint32_t j = bg_first; j < bg_first + bg_bins; ++j)
            s += raw[j];
        const double b = s / bg_bins;
        std::vector<double> out(static_cast<std::size_t>(bins));
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = raw[i] - b;
        return out;
    }

    std::int32_t bins;
    double bin_width; // km
    std::uint32_t bg_first, bg_bins;
    std::vector<double> raw;
};

} // namespace kavo_bench

#endif
