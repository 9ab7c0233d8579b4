// kavo against the literal per-altitude evaluation, on bin-centre grids of
// n altitudes spanning 0 to 100 km (so every layer and the 71-km plateau are
// served at every size), ground 288.15 K and 1013 hPa.  Times are per
// altitude in the "ns_per_altitude" column.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "atmosphere/density_literal.h"
#include "bench_util.h"
#include "kavo.h"

namespace {

std::vector<double> altitude_grid(int32_t n)
{
    std::vector<double> z(static_cast<size_t>(n));
    Create_Alti(n, 100.0 / n, 0.0, z.data());
    return z;
}

void BM_kavo(benchmark::State &state)
{
    const int32_t n = static_cast<int32_t>(state.range(0));
    const std::vector<double> z = altitude_grid(n);
    std::vector<double> out(z.size());
    for (auto _ : state) {
        kavo(z.data(), n, 288.15, 1013.0, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    kavo_bench::report_per_element(state, n, "ns_per_altitude");
}

void BM_kavo_literal(benchmark::State &state)
{
    const int32_t n = static_cast<int32_t>(state.range(0));
    const std::vector<double> z = altitude_grid(n);
    std::vector<double> out(z.size());
    for (auto _ : state) {
        for (int32_t j = 0; j < n; ++j)
            out[j] = kavo_literal::density(z[j], 288.15, 1013.0);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    kavo_bench::report_per_element(state, n, "ns_per_altitude");
}

BENCHMARK(BM_kavo)->Arg(1000)->Arg(16000)->Arg(65536);
BENCHMARK(BM_kavo_literal)->Arg(1000)->Arg(16000)->Arg(65536);

} // namespace
