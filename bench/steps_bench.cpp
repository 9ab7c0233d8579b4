// Google Benchmark timings of the two steps before the inversion, per bin of
// a profile of n bins (7.5 m bins: 4,000 reach 30 km, 16,000 120 km,
// 65,536 490 km) of the synthetic night's ten-minute file:
//
//   BM_glue/N            glue() of its analog and photon-counting channels
//                        (the window's search, the fit, the lag, the fade)
//   BM_overlap_at_bins/N the overlap at the bin centres from a table of 160
//                        rows (interpolation, one search a bin)
//   BM_apply_overlap/N   the division of the signal and its noise by it
//   BM_retrieve/N/O      the whole retrieval of the photon channel without
//                        (O = 0) and with (O = 1) the overlap correction: its
//                        cost inside the pipeline
#include "glue.h"
#include "input/licel.h"
#include "input/overlap_file.h"
#include "overlap.h"
#include "pipeline.h"
#include "settings.h"
#include "synthetic_night.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

struct Night {
    kr::GlueInput pair;
    kr::Settings photon; // the photon channel's settings
    std::vector<double> photon_record;
};

Night make_night(int64_t n)
{
    kr::NightOptions o;
    o.count = 1;
    o.bins = static_cast<uint32_t>(n);
    o.seconds_per_file = 600;
    const kr::LicelFile f = kr::synthetic_night_file(o, 0);
    Night night;
    kr::GlueInput &in = night.pair;
    in.analog = kr::physical_values(f.header.datasets[0], f.raw[0]);
    in.photon = kr::physical_values(f.header.datasets[1], f.raw[1]);
    in.bin_width_km = o.bin_width_m / 1000.0;
    in.bg_bins = o.bins / 10;
    in.bg_first = o.bins - in.bg_bins;
    in.exposure_us =
        static_cast<double>(f.header.datasets[1].shots) * kr::bin_time_us(f.header.datasets[1]);
    in.adc_bits = f.header.datasets[0].adc_bits;
    in.adc_range_mv = f.header.datasets[0].adc_range_v * 1000.0;
    night.photon_record = in.photon;
    kr::Settings &s = night.photon;
    s.bins = o.bins;
    s.bin_width = in.bin_width_km;
    s.bg_first = in.bg_first;
    s.bg_bins = in.bg_bins;
    s.z_low = 0.2;
    s.z_ref = 8.0;
    s.photon_exposure_us = in.exposure_us;
    return night;
}

// The night's overlap every 5 m to full overlap at 0.8 km.
std::shared_ptr<const kr::OverlapTable> overlap_table()
{
    auto t = std::make_shared<kr::OverlapTable>();
    t->name = "bench";
    for (int k = 1; k <= 160; ++k) {
        t->range_km.push_back(0.005 * k);
        t->overlap.push_back(kr::synthetic_night_overlap(0.005 * k));
        t->lines.push_back(k);
    }
    return t;
}

void per_bin(benchmark::State &state, int64_t n)
{
    state.counters["ns_per_bin"] =
        benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}

void BM_glue(benchmark::State &state)
{
    const Night night = make_night(state.range(0));
    for (auto _ : state) {
        const kr::Glued g = kr::glue(night.pair);
        benchmark::DoNotOptimize(g.record.data());
    }
    per_bin(state, state.range(0));
}

void BM_overlap_at_bins(benchmark::State &state)
{
    kr::Settings s = make_night(4000).photon;
    s.overlap = overlap_table();
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) {
        const std::vector<double> o = kr::overlap_at_bins(s, n);
        benchmark::DoNotOptimize(o.data());
    }
    per_bin(state, state.range(0));
}

void BM_apply_overlap(benchmark::State &state)
{
    kr::Settings s = make_night(4000).photon;
    s.overlap = overlap_table();
    const size_t n = static_cast<size_t>(state.range(0));
    const std::vector<double> o = kr::overlap_at_bins(s, static_cast<uint32_t>(n));
    std::vector<double> signal(n, 2.0), noise(n, 0.1);
    for (auto _ : state) {
        kr::apply_overlap(o.data(), s.overlap_min, signal.data(), noise.data(), n);
        benchmark::DoNotOptimize(signal.data());
        benchmark::DoNotOptimize(noise.data());
    }
    per_bin(state, state.range(0));
}

void BM_retrieve(benchmark::State &state)
{
    Night night = make_night(state.range(0));
    if (state.range(1))
        night.photon.overlap = overlap_table();
    kr::Retrieval r;
    for (auto _ : state) {
        kr::retrieve_into(night.photon_record, night.photon, r);
        benchmark::DoNotOptimize(r.aerosol_od);
    }
    per_bin(state, state.range(0));
}

} // namespace

BENCHMARK(BM_glue)->Arg(4000)->Arg(16000)->Arg(65536)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_overlap_at_bins)->Arg(4000)->Arg(16000)->Arg(65536)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_apply_overlap)->Arg(4000)->Arg(16000)->Arg(65536)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_retrieve)
    ->ArgsProduct({{4000, 16000, 65536}, {0, 1}})
    ->ArgNames({"bins", "overlap"})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
