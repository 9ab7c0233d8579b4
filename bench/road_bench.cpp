// The road of one lidar profile as the kavo-retrieve host walks it (road.h),
// once through the shared library and once through the literal forms.
// Before timing, both roads are walked once and every array and number they
// give is compared bit for bit; a difference fails the benchmark.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench_util.h"
#include "kavo.h"
#include "road.h"

namespace {

using kavo_bench::Exports;
using kavo_bench::Lidar_Record;
using kavo_bench::Road;

// The shared library's exports, linked.
Exports library_exports()
{
    Exports e;
    e.L_array_bg = L_array_bg;
    e.L_Si_to_RCS = L_Si_to_RCS;
    e.RCS_LRCS = RCS_LRCS;
    e.Create_Alti = Create_Alti;
    e.kavo = kavo;
    e.Calc_Betray_Coef = Calc_Betray_Coef;
    e.Klet = Klet;
    e.B_Correction = B_Correction;
    e.Acof = Acof;
    e.Array_Integral = Array_Integral;
    e.Calc_S_coef = Calc_S_coef;
    e.Calc_A_coef = Calc_A_coef;
    return e;
}

// Every value of both roads, bit for bit.
bool same_bits(const Road &a, const Road &b)
{
    const std::vector<double> va = a.values(), vb = b.values();
    return va.size() == vb.size() &&
           std::memcmp(va.data(), vb.data(), va.size() * sizeof(double)) == 0;
}

void BM_road(benchmark::State &state, Exports (*table)())
{
    const std::int32_t n = static_cast<std::int32_t>(state.range(0));
    const Lidar_Record rec(n);
    Road mine(static_cast<std::size_t>(n)), other(static_cast<std::size_t>(n));
    kavo_bench::walk(library_exports(), rec, mine);
    kavo_bench::walk(kavo_bench::literal_exports(), rec, other);
    if (!same_bits(mine, other)) {
        state.SkipWithError("the library's road differs from the literal road");
        return;
    }
    const Exports k = table();
    for (auto _ : state) {
        kavo_bench::walk(k, rec, mine);
        benchmark::ClobberMemory();
    }
    kavo_bench::report_per_element(state, n);
}

BENCHMARK_CAPTURE(BM_road, lib, library_exports)->Apply(kavo_bench::profile_sizes);
BENCHMARK_CAPTURE(BM_road, literal, kavo_bench::literal_exports)->Apply(kavo_bench::profile_sizes);

} // namespace
