// Google Benchmark timings of kavo-retrieve's CSV of one profile of
// 1,000,000 bins (7.5 m bins to 7,500 km: the analog 532 nm channel of one
// file of the synthetic night, --max-bins 1000000), the columns the program
// writes for it (every product of products.h, 10 significant digits), to a
// file in the system's temporary folder (the page cache, not the disk):
//
//   BM_retrieve            the profile retrieved, as kavo-retrieve does
//                          before it writes the CSV;
//   BM_csv                 write_csv: the numbers by std::to_chars;
//   BM_csv_printf          the same bytes by fprintf "%.*g" a number, the
//                          writer's former form, for the comparison;
//   BM_format/to_chars:T   the numbers alone into a buffer, to_chars (1)
//                          or snprintf (0): the formatting's part of each.
#include "output/csv.h"
#include "pipeline.h"
#include "products.h"
#include "settings.h"
#include "synthetic_night.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kBins = 1000000;

struct Profile {
    std::vector<double> record;
    kr::Settings settings;
    kr::Retrieval r;
    std::vector<kr::Column> columns;
    fs::path dir;
    size_t numbers = 0; // finite values written, NaN's empty fields left out
    size_t bytes = 0;   // of the CSV's rows

    Profile()
    {
        kr::NightOptions n;
        n.count = 1;
        n.bins = kBins;
        const kr::LicelFile f = kr::synthetic_night_file(n, 0);
        const kr::LicelDataset &d = f.header.datasets[0];
        record = kr::physical_values(d, f.raw[0]);
        kr::Settings &s = settings;
        s.bin_width = d.bin_width_m / 1000.0;
        s.bins = kBins;
        s.bg_bins = kBins / 10;
        s.bg_first = kBins - s.bg_bins;
        s.wavelength = d.wavelength_nm * 10.0;
        s.z_low = 0.8;
        r = kr::retrieve(record, s);
        for (const kr::ProductInfo &q : kr::product_table())
            columns.push_back({kr::csv_column(q), &(r.*q.values)});
        std::random_device seed;
        dir = fs::temp_directory_path() / ("kr_csv_bench." + std::to_string(seed()));
        fs::create_directories(dir);
        std::string line;
        for (size_t i = 0; i < kBins; ++i) {
            line.clear();
            for (const kr::Column &c : columns)
                if (!std::isnan((*c.values)[i])) {
                    kr::append_number(line, (*c.values)[i], 10);
                    ++numbers;
                }
            bytes += line.size() + columns.size(); // the commas and the line's end
        }
    }
    ~Profile()
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

const Profile &profile()
{
    static const Profile p;
    return p;
}

void rates(benchmark::State &state, const Profile &p)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(p.bytes));
    state.counters["bins_per_s"] = benchmark::Counter(
        static_cast<double>(kBins), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_retrieve(benchmark::State &state)
{
    const Profile &p = profile();
    kr::Retrieval r;
    for (auto _ : state) {
        kr::retrieve_into(p.record, p.settings, r);
        benchmark::DoNotOptimize(r.aerosol_od);
    }
    rates(state, p);
}
BENCHMARK(BM_retrieve)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_csv(benchmark::State &state)
{
    const Profile &p = profile();
    const std::string path = (p.dir / "profile.csv").string();
    for (auto _ : state)
        kr::write_csv(path, {}, p.columns, 10);
    rates(state, p);
}
BENCHMARK(BM_csv)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_csv_printf(benchmark::State &state)
{
    const Profile &p = profile();
    const std::string path = (p.dir / "printf.csv").string();
    for (auto _ : state) {
        std::FILE *f = std::fopen(path.c_str(), "wb");
        if (!f)
            throw std::runtime_error(path + ": cannot write");
        for (size_t c = 0; c < p.columns.size(); ++c)
            std::fprintf(f, "%s%s", c ? "," : "", p.columns[c].name.c_str());
        std::fprintf(f, "\n");
        for (size_t i = 0; i < kBins; ++i) {
            for (size_t c = 0; c < p.columns.size(); ++c) {
                const double v = (*p.columns[c].values)[i];
                if (c)
                    std::fputc(',', f);
                if (!std::isnan(v))
                    std::fprintf(f, "%.*g", 10, v);
            }
            std::fputc('\n', f);
        }
        std::fclose(f);
    }
    rates(state, p);
}
BENCHMARK(BM_csv_printf)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_format(benchmark::State &state)
{
    const Profile &p = profile();
    const bool to_chars = state.range(0) != 0;
    std::string line;
    char buf[32];
    for (auto _ : state)
        for (const kr::Column &c : p.columns)
            for (const double v : *c.values) {
                if (std::isnan(v))
                    continue;
                if (to_chars) {
                    line.clear();
                    kr::append_number(line, v, 10);
                    benchmark::DoNotOptimize(line.data());
                } else {
                    benchmark::DoNotOptimize(std::snprintf(buf, sizeof buf, "%.*g", 10, v));
                }
            }
    state.counters["numbers_per_s"] = benchmark::Counter(
        static_cast<double>(p.numbers), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_format)->ArgName("to_chars")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
