// Atmosphere: kavo against the literal per-altitude evaluation, on
// bin-centre grids of n altitudes spanning 0 to 100 km (so every layer and
// the 71-km plateau are served at every size), ground 288.15 K and
// 1013 hPa; Create_Alti beside its literal form; Calc_Betray_Coef per call.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench_util.h"
#include "kavo.h"
#include "literal/atmosphere_literal.h"

namespace {

using kavo_bench::Form;
using kavo_bench::kLibrary;
using kavo_bench::kLiteral;
using kavo_bench::report_per_element;

// The width shrinks as n grows, so the top stays at 100 km: n = 1000 gives bins of 0.1 km, n =
// 4000 bins of 0.025 km.
std::vector<double> altitude_grid(std::int32_t n)
{
    std::vector<double> z(static_cast<std::size_t>(n));
    Create_Alti(n, 100.0 / n, 0.0, z.data());
    return z;
}

// Kept out of line so that the literal loop is not merged into the timing loop, where the same
// arguments come back in each iteration.
KAVO_BENCH_NOINLINE void kavo_literal_profile(const double *z, std::int32_t n, double T0, double P0,
                                              double *out)
{
    for (std::int32_t j = 0; j < n; ++j)
        out[j] = kavo_literal::density(z[j], T0, P0);
}

KAVO_BENCH_NOINLINE std::int32_t grid_literal(std::int32_t n, double w, double base, double *out)
{
    return kavo_literal::create_alti(n, w, base, out);
}

KAVO_BENCH_NOINLINE double cross_section_literal(double wavelength)
{
    return kavo_literal::cross_section(wavelength);
}

void BM_kavo(benchmark::State &state, Form form)
{
    const std::int32_t n = static_cast<std::int32_t>(state.range(0));
    // Built before the timing loop, so the cost of the grid is not counted.
    const std::vector<double> z = altitude_grid(n);
    std::vector<double> out(z.size());
    for (auto _ : state) {
        // The form is fixed for a whole run, and both forms pay for this same test.
        if (form == kLiteral)
            kavo_literal_profile(z.data(), n, 288.15, 1013.0, out.data());
        else
            kavo(z.data(), n, 288.15, 1013.0, out.data());
        // Makes the compiler take the writes to out as observed; otherwise it could drop profiles
        // that the next iteration overwrites.
        benchmark::ClobberMemory();
    }
    report_per_element(state, n);
}

void BM_Create_Alti(benchmark::State &state, Form form)
{
    const std::int32_t n = static_cast<std::int32_t>(state.range(0));
    std::vector<double> out(static_cast<std::size_t>(n));
    // The grid covers 30 km at each size: n = 1000 gives w = 0.03.
    const double w = 30.0 / n;
    for (auto _ : state) {
        std::int32_t r;
        if (form == kLiteral)
            r = grid_literal(n, w, 0.2025, out.data());
        else
            r = Create_Alti(n, w, 0.2025, out.data());
        benchmark::DoNotOptimize(r);
        benchmark::ClobberMemory();
    }
    report_per_element(state, n);
}

// Per call, at the 532-nm row.
void BM_Calc_Betray_Coef(benchmark::State &state, Form form)
{
    // In angstroms: 5320 is 532 nm. Not const, because the loop hands it to DoNotOptimize as a
    // value that may change.
    double wavelength = 5320.0;
    for (auto _ : state) {
        // Hides the value from the compiler, which could otherwise compute the cross section once
        // and reuse it.
        benchmark::DoNotOptimize(wavelength);
        double cs;
        if (form == kLiteral)
            cs = cross_section_literal(wavelength);
        else
            Calc_Betray_Coef(wavelength, &cs);
        benchmark::DoNotOptimize(cs);
    }
}

// Registered as BM_kavo/lib; profile_sizes supplies the n read through state.range(0).
BENCHMARK_CAPTURE(BM_kavo, lib, kLibrary)->Apply(kavo_bench::profile_sizes);
BENCHMARK_CAPTURE(BM_kavo, literal, kLiteral)->Apply(kavo_bench::profile_sizes);
BENCHMARK_CAPTURE(BM_Create_Alti, lib, kLibrary)->Apply(kavo_bench::profile_sizes);
BENCHMARK_CAPTURE(BM_Create_Alti, literal, kLiteral)->Apply(kavo_bench::profile_sizes);
// No sizes here, since the function never reads state.range.
BENCHMARK_CAPTURE(BM_Calc_Betray_Coef, lib, kLibrary);
BENCHMARK_CAPTURE(BM_Calc_Betray_Coef, literal, kLiteral);

} // namespace
