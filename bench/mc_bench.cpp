// Google Benchmark timings of kavo-retrieve's Monte-Carlo uncertainty:
// --mc 1000 on one 16,000-bin profile (7.5 m bins to 120 km) of the
// synthetic night, on 1 and 8 threads, for the analog channel (Gaussian noise
// from the background window) and the photon-counting one (Poisson on the
// counts), with the reference at 8 km (1,040 bins retrieved from 0.8 km) and
// at 100 km (13,200 bins retrieved, the record's length):
//
//   BM_monte_carlo/photon:P/far:F/jobs:J   monte_carlo() with settings.mc = 1000
//
// and the central retrieval alone (BM_central/photon:P/far:F), the floor a
// realisation is measured against.
#include "input/licel.h"
#include "pipeline.h"
#include "settings.h"
#include "synthetic_night.h"
#include "uncertainty.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace {

struct Case {
    std::vector<double> record;
    kr::Settings settings;
};

Case make_case(bool photon, bool far)
{
    kr::NightOptions n;
    n.count = 1;
    n.bins = 16000;
    n.seconds_per_file = 600; // ten minutes of shots: a usable reference at 8 km
    const kr::LicelFile f = kr::synthetic_night_file(n, 0);
    const size_t k = photon ? 1 : 0;
    const kr::LicelDataset &d = f.header.datasets[k];
    Case c;
    c.record = kr::physical_values(d, f.raw[k]);
    kr::Settings &s = c.settings;
    s.bin_width = d.bin_width_m / 1000.0;
    s.bins = static_cast<uint32_t>(c.record.size());
    s.bg_bins = s.bins / 10;
    s.bg_first = s.bins - s.bg_bins;
    s.wavelength = d.wavelength_nm * 10.0;
    s.z_low = 0.8;
    s.z_ref = far ? 100.0 : 8.0;
    if (photon)
        s.photon_exposure_us = static_cast<double>(d.shots) * kr::bin_time_us(d);
    s.mc = 1000;
    s.seed = 1;
    return c;
}

void BM_central(benchmark::State &state)
{
    const Case c = make_case(state.range(0) != 0, state.range(1) != 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(kr::retrieve(c.record, c.settings).aerosol_od);
}

void BM_monte_carlo(benchmark::State &state)
{
    const bool photon = state.range(0) != 0;
    const Case c = make_case(photon, state.range(1) != 0);
    kr::McOptions options;
    options.jobs = static_cast<unsigned>(state.range(2));
    const kr::Retrieval central = kr::retrieve(c.record, c.settings);
    const kr::NoiseModel noise =
        kr::make_noise_model(photon ? kr::NoiseSource::poisson : kr::NoiseSource::background,
                             c.settings, central, c.record.size());
    for (auto _ : state) {
        const kr::Uncertainty u = kr::monte_carlo(c.record, c.settings, central, noise, options);
        benchmark::DoNotOptimize(u);
    }
    state.counters["realisations"] = static_cast<double>(c.settings.mc);
}

} // namespace

BENCHMARK(BM_central)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"photon", "far"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_monte_carlo)
    ->ArgsProduct({{0, 1}, {0, 1}, {1, 8}})
    ->ArgNames({"photon", "far", "jobs"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime()
    ->Repetitions(3);

BENCHMARK_MAIN();
