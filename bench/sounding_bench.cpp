// Google Benchmark timings of the molecular atmosphere of a radiosonde
// sounding (core/sounding_atmosphere.h), per bin, beside the library's
// model on the same bins:
//
//   BM_sounding_density/levels:L/top:T/bins:N   SoundingAtmosphere::density
//   BM_model_density/bins:N                      kavo, as prepare calls it
//   BM_read_sounding/levels:L/form:F             read_sounding, per level
//   BM_retrieve/sounding:S                       the built-in profile's
//                                                retrieval with and without
//
// The bins span 30 km above a station at sea level whatever their number,
// as the library's benchmarks do; the soundings are the synthetic writer's
// of the library's model, from sea level to T km (30: every bin between
// levels; 10: two thirds above the top, the scaled standard atmosphere), of
// about L levels (150: a TEXT:LIST page's standard and significant levels;
// 5,000: a sonde's one-second levels).
#include "input/sounding.h"
#include "pipeline.h"
#include "prepare.h"
#include "sounding_atmosphere.h"
#include "synthetic.h"
#include "synthetic_sounding.h"

#include <benchmark/benchmark.h>

#include <kavo.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<double> heights(int64_t n)
{
    std::vector<double> h(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i)
        h[static_cast<size_t>(i)] =
            (static_cast<double>(i) + 0.5) * (30.0 / static_cast<double>(n));
    return h;
}

kr::SoundingOptions options(int64_t levels, double top_km)
{
    kr::SoundingOptions o;
    o.top_km = top_km;
    // The writer adds about 70 levels of its own around kavo's steps below
    // 30 km (fewer below 10 km).
    o.step_km = top_km / static_cast<double>(levels);
    return o;
}

kr::Sounding sounding(int64_t levels, double top_km, bool wyoming)
{
    const kr::SoundingOptions o = options(levels, top_km);
    const kr::SyntheticSounding s = kr::model_sounding(o);
    std::istringstream in(wyoming ? kr::sounding_wyoming(s, o) : kr::sounding_table(s, o));
    return kr::read_sounding(in, "bench");
}

void per_bin(benchmark::State &state, int64_t n)
{
    state.counters["ns_per_bin"] =
        benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}

void BM_sounding_density(benchmark::State &state)
{
    const int64_t n = state.range(2);
    const kr::SoundingAtmosphere a(
        sounding(state.range(0), static_cast<double>(state.range(1)), false));
    const std::vector<double> h = heights(n);
    std::vector<double> density;
    for (auto _ : state) {
        a.density(h, 0.0, density);
        benchmark::DoNotOptimize(density.data());
        benchmark::ClobberMemory();
    }
    per_bin(state, n);
    state.counters["levels"] = static_cast<double>(a.sounding().height_km.size());
}

void BM_model_density(benchmark::State &state)
{
    const int64_t n = state.range(0);
    const std::vector<double> h = heights(n);
    std::vector<double> density(h.size());
    for (auto _ : state) {
        for (size_t i = 0; i < h.size(); ++i)
            density[i] = 0.0 + h[i];
        kavo(density.data(), static_cast<int32_t>(n), 288.15, 1013.0, density.data());
        benchmark::DoNotOptimize(density.data());
        benchmark::ClobberMemory();
    }
    per_bin(state, n);
}

void BM_read_sounding(benchmark::State &state)
{
    const bool wyoming = state.range(1) != 0;
    const kr::SoundingOptions o = options(state.range(0), 30.0);
    const kr::SyntheticSounding s = kr::model_sounding(o);
    const std::string text = wyoming ? kr::sounding_wyoming(s, o) : kr::sounding_table(s, o);
    for (auto _ : state) {
        std::istringstream in(text);
        benchmark::DoNotOptimize(kr::read_sounding(in, "bench").height_km.data());
    }
    state.counters["ns_per_level"] = benchmark::Counter(
        static_cast<double>(s.height_km.size()),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The built-in profile (2,000 bins of 7.5 m) retrieved whole, with the
// library's model and with a sounding of it (150 levels to 20 km): what the
// step adds to a retrieval.
void BM_retrieve(benchmark::State &state)
{
    kr::Settings s;
    s.bin_width = 0.0075;
    s.bins = kr::Synthetic::kProfileBins;
    s.bg_first = kr::Synthetic::kProfileBins;
    s.bg_bins = kr::Synthetic::kBackgroundBins;
    const std::vector<double> record =
        kr::make_synthetic(s.bin_width, false, s.temperature, s.pressure,
                           kr::molecular_cross_section(s).x1e5, s.lidar_ratio)
            .record;
    if (state.range(0) != 0)
        s.sounding = std::make_shared<const kr::SoundingAtmosphere>(sounding(150, 20.0, false));
    kr::Retrieval r;
    for (auto _ : state) {
        kr::retrieve_into(record, s, r);
        benchmark::DoNotOptimize(r.aerosol_od);
    }
    per_bin(state, s.bins);
}

} // namespace

BENCHMARK(BM_retrieve)->ArgName("sounding")->Arg(0)->Arg(1);
BENCHMARK(BM_sounding_density)
    ->ArgsProduct({{150, 5000}, {30, 10}, {1000, 4000, 16000, 65536}})
    ->ArgNames({"levels", "top", "bins"});
BENCHMARK(BM_model_density)->ArgName("bins")->Arg(1000)->Arg(4000)->Arg(16000)->Arg(65536);
BENCHMARK(BM_read_sounding)->ArgsProduct({{150, 5000}, {0, 1}})->ArgNames({"levels", "form"});

BENCHMARK_MAIN();
