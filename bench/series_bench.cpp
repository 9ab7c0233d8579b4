// Google Benchmark timings of kavo-retrieve's series path, the raw recorder
// files of a night carried to a netCDF time series, on a synthetic night of
// 256 files of 16,000 bins (7.5 m bins, 120 km of range, an analog and a
// photon-counting dataset each; the analog 532 nm channel is retrieved, as
// the program picks it by default):
//
//   BM_read_file      one file read and its channel converted to mV
//                     (read_licel_file + physical_values);
//   BM_read_group     the same as the workers do it (read_group of a group
//                     of one file: layout check, shot weighting);
//   BM_retrieve       one profile retrieved into the record of the one
//                     before, as each worker of the pool does, with the
//                     settings the program gives it (bin width, zenith
//                     angle, wavelength, ground temperature and pressure
//                     from the file, the last tenth as background, z_ref 8
//                     km, z_low 0.8 km);
//   BM_write_profile  one retrieved profile handed to netCDF on one thread
//                     (the SeriesProfile filled, SeriesWriter::append:
//                     checked, its share of a row's chunks compressed and
//                     written, all on the calling thread);
//   BM_encode_chunk   one chunk of the default shape (60 x 1,000 doubles of
//                     the signal) shuffled and deflated, as a task does it;
//   BM_plan           the night planned: each file's header read, the files
//                     ordered (plan_series, before the pool starts);
//   BM_series         the whole night through the core's retrieve_series as the
//                     program runs it: read, retrieval and the netCDF
//                     writer's checked values on `jobs` worker threads
//                     (one thread for jobs 1), which also compress the
//                     chunks; the results sunk in time order on the calling
//                     thread, which writes netCDF (netcdf:1) or drops them
//                     (netcdf:0, the scaling of reading and retrieval
//                     alone).  CPU time is the process's, so cpu / real is
//                     the cores kept busy; caller_cpu_ms is the calling
//                     thread's own (ordering, handing on, HDF5's writes),
//                     hdf5_write_ms, finish_ms and wait_ms the writer's
//                     clock (SeriesWriterStats);
//   BM_threads_alone  read and retrieval of the night on plain threads that
//                     claim profiles from a counter, nothing ordered or
//                     handed on: the ceiling the machine sets for the pool.
//
// The night is written once into a temporary directory and read from the
// page cache thereafter: the timings are of the program, not of the disk.
//
// glibc's heap hands memory at its top back to the kernel once more than
// its trim threshold lies free there (128 KiB at start, raised whenever a
// large block it had mapped on its own is freed), so that each retrieval,
// about 2 MB of arrays, faults its memory in afresh.  A block that stays
// allocated above them pins the top, and HDF5 keeps such blocks once a
// netCDF file has been written: so the pieces and the pool without netCDF
// run first, in the state a run of the program starts in, and the writer
// last.  --heap chooses:
//
//   --heap=default  glibc as it comes, as the program runs today;
//   --heap=keep     freed memory stays in the process (no trimming), what
//                   reusing each worker's arrays would give.
//
// --files=N sets the files of the night (default 256).
// bench/series_table.py turns JSON runs into the tables of bench/README.md.
#include "checks.h"
#include "input/licel.h"
#include "input/series.h"
#include "output/netcdf.h"
#include "parallel.h"
#include "pipeline.h"
#include "run_series.h"
#include "series_retrieval.h"
#include "settings.h"
#include "synthetic_night.h"

#include <benchmark/benchmark.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <any>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kBinsPerFile = 16000;
// Files of the night (--files=N).  A long night keeps the pool's start and
// end, when not every worker has a profile, a small part of the time.
uint32_t night_files = 256;
// Retrieved profiles, spread over the night, that the writer's timing cycles
// through.
constexpr size_t kWriterProfiles = 8;

// The settings kavo-retrieve gives a combined profile when the command line
// sets only --z-low 0.8 (the overlap of the synthetic lidar is complete from
// 0.8 km): what the file tells, the rest the program's defaults.
kr::Settings program_settings(const kr::CombinedProfile &p)
{
    kr::Options o;
    o.settings.z_low = 0.8;
    return kr::profile_settings(o, p);
}

kr::Settings settings_of(const kr::CombinedProfile &p)
{
    return program_settings(p);
}

// A worker's profile, as the program's pool makes it (retrieve_group).
using Done = kr::SeriesItem;

void read_and_retrieve(const kr::SeriesPlan &plan, const kr::SeriesOptions &options, size_t g,
                       Done &d)
{
    kr::retrieve_group(plan, g, options, settings_of, 1, d);
    if (!d.retrieved)
        throw std::runtime_error("profile " + std::to_string(g + 1) + ": " + d.error);
}

// A retrieved profile as the sink hands it to the writer.
kr::SeriesProfile series_profile(const Done &d, double station_altitude_m,
                                 double time_shift_s = 0.0)
{
    kr::SeriesProfile sp = kr::series_profile(d, d.r.flag.size(), station_altitude_m, false);
    sp.time_start += time_shift_s;
    sp.time_stop += time_shift_s;
    return sp;
}

// A directory of its own under the system's temporary one, removed with
// everything in it at the end.
struct TempDir {
    fs::path path;
    TempDir()
    {
        std::random_device seed;
        for (int attempt = 0; path.empty(); ++attempt) {
            const fs::path d =
                fs::temp_directory_path() / ("kr_series_bench." + std::to_string(seed()));
            if (fs::create_directory(d))
                path = d;
            else if (attempt > 100)
                throw std::runtime_error("cannot make a temporary directory for the night");
        }
    }
    ~TempDir()
    {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
};

// The night on disk, its plan, and what the single-piece timings start from.
struct Night {
    TempDir dir;
    kr::SeriesOptions options; // the defaults: one file a profile, the first analog channel
    kr::SeriesPlan plan;
    kr::SeriesLayout layout;
    uintmax_t file_bytes = 0;
    std::vector<kr::CombinedProfile> profiles; // each file's, as read_group gives it
    std::vector<kr::Settings> settings;        // and its settings
    std::vector<Done> retrieved;               // kWriterProfiles across the night, for the writer

    Night()
    {
        kr::NightOptions n;
        n.count = night_files;
        n.bins = kBinsPerFile;
        const std::vector<std::string> paths = kr::write_synthetic_night(dir.path.string(), n);
        file_bytes = fs::file_size(paths.front());
        plan = kr::plan_series(paths, options);

        const kr::LicelDataset &ds = plan.reference.datasets[plan.dataset];
        for (uint32_t i = 0; i < ds.bins; ++i) {
            const double range = (static_cast<double>(i) + 0.5) * ds.bin_width_m;
            layout.range_m.push_back(range);
            layout.height_m.push_back(range); // zenith 0
            layout.altitude_m.push_back(range + plan.reference.altitude_m);
        }
        layout.signal_units = std::string(kr::physical_unit(ds)) + " km2";

        std::vector<std::string> warnings;
        for (size_t g = 0; g < plan.groups.size(); ++g) {
            profiles.push_back(kr::read_group(plan, g, options, warnings));
            settings.push_back(program_settings(profiles.back()));
            if (retrieved.size() * plan.groups.size() <= g * kWriterProfiles)
                read_and_retrieve(plan, options, g, retrieved.emplace_back());
        }
        if (!plan.warnings.empty() || !warnings.empty())
            throw std::runtime_error("the synthetic night did not read cleanly");
    }
};

const Night &night()
{
    static const Night n;
    return n;
}

void count_profiles(benchmark::State &state, double profiles_per_iteration)
{
    state.counters["profiles_per_s"] =
        benchmark::Counter(profiles_per_iteration, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_read_file(benchmark::State &state)
{
    const Night &n = night();
    size_t i = 0;
    for (auto _ : state) {
        const kr::LicelFile f = kr::read_licel_file(n.plan.paths[i]);
        const std::vector<double> v =
            kr::physical_values(f.header.datasets[n.plan.dataset], f.raw[n.plan.dataset]);
        benchmark::DoNotOptimize(v.data());
        i = (i + 1) % n.plan.paths.size();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(n.file_bytes));
    count_profiles(state, 1.0);
}
BENCHMARK(BM_read_file)->Unit(benchmark::kMicrosecond);

void BM_read_group(benchmark::State &state)
{
    const Night &n = night();
    std::vector<std::string> warnings;
    size_t g = 0;
    for (auto _ : state) {
        const kr::CombinedProfile p = kr::read_group(n.plan, g, n.options, warnings);
        benchmark::DoNotOptimize(p.record.data());
        g = (g + 1) % n.plan.groups.size();
    }
    count_profiles(state, 1.0);
}
BENCHMARK(BM_read_group)->Unit(benchmark::kMicrosecond);

// One worker's retrievals, profile after profile into the same record, as
// the pool runs them.
void BM_retrieve(benchmark::State &state)
{
    const Night &n = night();
    size_t g = 0;
    kr::Retrieval r;
    for (auto _ : state) {
        kr::check_settings(n.settings[g]);
        kr::retrieve_into(n.profiles[g].record, n.settings[g], r);
        benchmark::DoNotOptimize(r.aerosol_od);
        g = (g + 1) % n.profiles.size();
    }
    count_profiles(state, 1.0);
}
BENCHMARK(BM_retrieve)->Unit(benchmark::kMicrosecond);

// The same work on `jobs` plain threads that claim profiles from a counter
// and hand nothing on, no ordering and no window: what the machine allows
// the pool (its cores, caches and memory, and whatever else it runs).
void BM_threads_alone(benchmark::State &state)
{
    const Night &n = night();
    const unsigned jobs = static_cast<unsigned>(state.range(0));
    const size_t groups = n.plan.groups.size();
    for (auto _ : state) {
        std::atomic<size_t> next{0};
        std::vector<std::thread> threads;
        for (unsigned t = 0; t < jobs; ++t)
            threads.emplace_back([&] {
                Done d;
                for (size_t g = next++; g < groups; g = next++) {
                    read_and_retrieve(n.plan, n.options, g, d);
                    benchmark::DoNotOptimize(d.r.aerosol_od);
                }
            });
        for (std::thread &t : threads)
            t.join();
    }
    count_profiles(state, static_cast<double>(groups));
}
BENCHMARK(BM_threads_alone)
    ->ArgName("jobs")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

// The calling thread's CPU time, s: what the series leaves unspread.
double thread_cpu_s()
{
#if defined(CLOCK_THREAD_CPUTIME_ID)
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
#else
    return 0.0;
#endif
}

void BM_series(benchmark::State &state)
{
    const Night &n = night();
    const unsigned jobs = static_cast<unsigned>(state.range(0));
    const bool netcdf = state.range(1) != 0;
    const std::string path = (n.dir.path / "series.nc").string();
    const size_t groups = n.plan.groups.size();
    size_t sunk = 0;
    double caller_cpu = 0.0, write = 0.0, wait = 0.0, finish = 0.0;
    for (auto _ : state) {
        // As the program runs it: each worker makes the profile's record and
        // the netCDF writer's checked values; the writer posts the chunks'
        // compression to the pool's threads and writes them in order on the
        // calling thread; the file is finished while the threads still serve.
        kr::TaskQueue tasks;
        std::optional<kr::SeriesWriter> nc;
        if (netcdf)
            nc.emplace(path, n.layout, &tasks);
        kr::SeriesHooks hooks;
        hooks.tasks = &tasks;
        hooks.prepare = [&](size_t, Done &d) {
            if (netcdf && d.retrieved)
                d.host =
                    kr::prepare_profile(n.layout, series_profile(d, n.plan.reference.altitude_m));
        };
        hooks.at_end = [&] {
            if (nc)
                nc->close();
        };
        const double cpu0 = thread_cpu_s();
        kr::retrieve_series(
            n.plan, n.options, settings_of, jobs,
            [&](size_t g, Done &d) {
                if (!d.retrieved)
                    throw std::runtime_error("profile " + std::to_string(g + 1) + ": " + d.error);
                if (nc)
                    nc->append(std::move(*std::any_cast<kr::PreparedProfile>(&d.host)));
                else
                    benchmark::DoNotOptimize(d.r.aerosol_od);
                ++sunk;
            },
            hooks);
        caller_cpu += thread_cpu_s() - cpu0;
        if (nc) {
            write += nc->stats().write_s;
            wait += nc->stats().wait_s;
            finish += nc->stats().finish_s;
        }
    }
    if (sunk != static_cast<size_t>(state.iterations()) * groups)
        state.SkipWithError("profiles went missing in the pool");
    count_profiles(state, static_cast<double>(groups));
    state.counters["profiles_per_s_per_job"] = benchmark::Counter(
        static_cast<double>(groups) / jobs, benchmark::Counter::kIsIterationInvariantRate);
    // The calling thread's share, ms a night: its CPU time (ordering and
    // handing on the profiles, the writer), and the writer's own clock:
    // HDF5's chunk writes while profiles come in, finish() (the last row's
    // wait, the time variables, closing, the attributes), and the waits for
    // a row still compressing.
    const double per_night = 1e3 / static_cast<double>(state.iterations());
    state.counters["caller_cpu_ms"] = caller_cpu * per_night;
    state.counters["hdf5_write_ms"] = write * per_night;
    state.counters["finish_ms"] = finish * per_night;
    state.counters["wait_ms"] = wait * per_night;
}
BENCHMARK(BM_series)
    ->ArgsProduct({{1, 2, 4, 8}, {0, 1}})
    ->ArgNames({"jobs", "netcdf"})
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

void BM_write_profile(benchmark::State &state)
{
    const Night &n = night();
    const std::string path = (n.dir.path / "write_profile.nc").string();
    std::optional<kr::SeriesWriter> nc;
    nc.emplace(path, n.layout);
    const double night_s = 60.0 * night_files;
    size_t k = 0;
    for (auto _ : state) {
        // A new file every night's worth of profiles, so the file stays the
        // size the program writes.
        if (nc->profiles() == night_files) {
            state.PauseTiming();
            nc.reset();
            nc.emplace(path, n.layout);
            state.ResumeTiming();
        }
        const Done &d = n.retrieved[k % n.retrieved.size()];
        nc->append(series_profile(d, n.plan.reference.altitude_m,
                                  night_s * static_cast<double>(k / n.retrieved.size())));
        ++k;
        if (nc->profiles() == night_files)
            k = 0;
    }
    count_profiles(state, 1.0);
}
BENCHMARK(BM_write_profile)->Unit(benchmark::kMicrosecond);

// The night planned: every file's header read, the files ordered and
// grouped (plan_series), on the calling thread before the pool starts.
void BM_plan(benchmark::State &state)
{
    const Night &n = night();
    for (auto _ : state) {
        const kr::SeriesPlan plan = kr::plan_series(n.plan.paths, n.options);
        benchmark::DoNotOptimize(plan.groups.data());
    }
    state.counters["files"] = static_cast<double>(n.plan.paths.size());
}
BENCHMARK(BM_plan)->Unit(benchmark::kMillisecond);

// One chunk of the writer's default shape (60 profiles x 1,000 bins of the
// noisy range-corrected signal, the hardest to deflate) shuffled and
// deflated at level 2, as a task of the pool does it.
void BM_encode_chunk(benchmark::State &state)
{
    const Night &n = night();
    const size_t profiles = kr::SeriesLayout::kDefaultChunkProfiles,
                 bins = kr::SeriesLayout::kDefaultChunkBins;
    std::vector<double> chunk;
    for (size_t k = 0; k < profiles; ++k) {
        const std::vector<double> &rcs = n.retrieved[k % n.retrieved.size()].r.rcs;
        chunk.insert(chunk.end(), rcs.begin(), rcs.begin() + static_cast<std::ptrdiff_t>(bins));
    }
    size_t out = 0;
    for (auto _ : state) {
        const std::vector<unsigned char> bytes = kr::encode_chunk(
            reinterpret_cast<const unsigned char *>(chunk.data()), chunk.size() * sizeof(double),
            sizeof(double), kr::SeriesLayout::kDefaultCompression, true);
        out = bytes.size();
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(chunk.size() * sizeof(double)));
    state.counters["ratio"] =
        static_cast<double>(chunk.size() * sizeof(double)) / static_cast<double>(out);
}
BENCHMARK(BM_encode_chunk)->Unit(benchmark::kMillisecond);

// Sets glibc's heap as --heap asks; false for a value it does not know, or
// keep where the C library is not glibc.
bool set_heap(const std::string &mode)
{
    if (mode == "default")
        return true;
#if defined(__GLIBC__)
    // The largest blocks glibc maps on its own are 32 MiB; setting either
    // threshold stops glibc from moving them.
    return mode == "keep" && mallopt(M_TRIM_THRESHOLD, 1 << 30) == 1 &&
           mallopt(M_MMAP_THRESHOLD, 32 << 20) == 1;
#else
    return false;
#endif
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    std::string heap = "default";
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--heap=", 7) == 0) {
            heap = argv[i] + 7;
        } else if (std::strncmp(argv[i], "--files=", 8) == 0) {
            char *end = nullptr;
            const unsigned long n = std::strtoul(argv[i] + 8, &end, 10);
            if (end == argv[i] + 8 || *end != '\0' || n < kWriterProfiles || n > 100000) {
                std::fprintf(
                    stderr,
                    "kr_series_bench: %s: expected a whole number of files, %zu to 100000\n",
                    argv[i], kWriterProfiles);
                return 1;
            }
            night_files = static_cast<uint32_t>(n);
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (!set_heap(heap)) {
        std::fprintf(stderr,
                     "kr_series_bench: --heap=%s: expected default or keep (keep: glibc only)\n",
                     heap.c_str());
        return 1;
    }
    benchmark::AddCustomContext("heap", heap);
    benchmark::AddCustomContext("night_files", std::to_string(night_files));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
