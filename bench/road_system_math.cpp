// The library's own exp and log against the C library's, in one process:
// libKavo.so as built (kv::math) and libKavo_system_math.so, the same
// sources built with KAVO_SYSTEM_MATH (the C library's exp, log and pow),
// each loaded with dlopen(RTLD_LOCAL) and its exports bound with dlsym into
// a table of function pointers.  Through each table it times the whole road
// of one profile (as bench/road_bench.cpp walks it: background, range
// correction, logarithm, altitude grid, density, cross-section, Klet,
// clearing, Acof, integrals, layer coefficients) and the exports that spend
// their time in exp and log (RCS_LRCS, kavo, Klet, Calc_A_coef), on the
// synthetic record of 1,000 to 65,536 bins.
//
// The two libraries are timed in alternation, round after round (ABBA
// order), each sample long enough (10 ms by default) to average over the
// machine's noise; the table gives the median of each side and the median
// of the per-round ratios, which cancels the load that both sides of a
// round share.  Before timing, the road through libKavo.so is compared bit
// for bit with the literal forms (tests/literal, which call the exp and log
// the library is built with, src/frame/elementary.h), and the road through
// the system-math library with it: how many values differ and by how many
// units in the last place.
//
//   kavo_system_math_bench [--rounds N] [--ms T] [--sizes a,b,...]
//                          [--own LIB] [--system LIB] [--csv FILE]
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench_util.h"
#include "kavo.h"
#include "road.h"
#include "sampling.h"

#ifndef KAVO_OWN_MATH_LIBRARY
#define KAVO_OWN_MATH_LIBRARY "libKavo.so"
#endif
#ifndef KAVO_SYSTEM_MATH_LIBRARY
#define KAVO_SYSTEM_MATH_LIBRARY "libKavo_system_math.so"
#endif

namespace {

using kavo_bench::Exports;
using kavo_bench::kLidarRatio;
using kavo_bench::kP0;
using kavo_bench::kRatioRef;
using kavo_bench::kT0;
using kavo_bench::kWavelength;
using kavo_bench::kZLow;
using kavo_bench::kZRef;
using kavo_bench::Lidar_Record;
using kavo_bench::literal_exports;
using kavo_bench::median;
using kavo_bench::Road;
using kavo_bench::seconds_now;
using kavo_bench::walk;

template <class F> bool bind(void *lib, const char *name, F &f)
{
    void *p = dlsym(lib, name);
    if (p == nullptr)
        return false;
    static_assert(sizeof f == sizeof p, "function and object pointers differ in size");
    std::memcpy(&f, &p, sizeof f);
    return true;
}

bool load(const char *path, Exports &e)
{
    void *lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
        return false;
    }
    const bool ok =
        bind(lib, "L_array_bg", e.L_array_bg) && bind(lib, "L_Si_to_RCS", e.L_Si_to_RCS) &&
        bind(lib, "RCS_LRCS", e.RCS_LRCS) && bind(lib, "Create_Alti", e.Create_Alti) &&
        bind(lib, "kavo", e.kavo) && bind(lib, "Calc_Betray_Coef", e.Calc_Betray_Coef) &&
        bind(lib, "Klet", e.Klet) && bind(lib, KAVO_B_CORRECTION_SYMBOL, e.B_Correction) &&
        bind(lib, "Acof", e.Acof) && bind(lib, "Array_Integral", e.Array_Integral) &&
        bind(lib, "Calc_S_coef", e.Calc_S_coef) && bind(lib, "Calc_A_coef", e.Calc_A_coef);
    if (!ok)
        std::fprintf(stderr, "%s lacks an export: %s\n", path, dlerror());
    return ok; // the library stays loaded for the life of the process
}

// Distance in units in the last place between two doubles of the same sign
// (the count of doubles between them); a sign change or NaN counts as far.
std::uint64_t ulps(double a, double b)
{
    if (std::memcmp(&a, &b, sizeof a) == 0 || a == b)
        return 0;
    if (std::isnan(a) || std::isnan(b) || std::signbit(a) != std::signbit(b))
        return UINT64_MAX;
    std::uint64_t ia, ib;
    std::memcpy(&ia, &a, sizeof a);
    std::memcpy(&ib, &b, sizeof b);
    return ia > ib ? ia - ib : ib - ia;
}

struct Difference {
    std::size_t values = 0, differing = 0;
    std::uint64_t max_ulps = 0;
    double max_relative = 0.0;
};

Difference compare(const Road &a, const Road &b)
{
    const std::vector<double> va = a.values(), vb = b.values();
    Difference d;
    d.values = va.size();
    for (std::size_t i = 0; i < va.size(); ++i) {
        const std::uint64_t u = ulps(va[i], vb[i]);
        if (u == 0)
            continue;
        ++d.differing;
        d.max_ulps = std::max(d.max_ulps, u);
        if (va[i] != 0.0 && std::isfinite(va[i]) && std::isfinite(vb[i]))
            d.max_relative = std::max(d.max_relative, std::fabs(vb[i] - va[i]) / std::fabs(va[i]));
    }
    return d;
}

// The inputs of the per-export rows, made once per size through the
// system-math library and handed to both: those of conditioning_bench
// (RCS_LRCS on the range-corrected record), atmosphere_bench (kavo on a grid
// of 0 to 100 km) and retrieval_bench (Klet from 24 km down to 0.3 km;
// Calc_A_coef over a layer of all n bins, bin width 1, on the optical depth
// of the molecular profile).
struct Export_Inputs {
    Export_Inputs(const Exports &k, std::int32_t n)
        : record(n), rcs(static_cast<std::size_t>(n)), lrcs(rcs.size()), grid_100km(rcs.size()),
          beta_mol(rcs.size()), tau(rcs.size()), out(rcs.size())
    {
        const std::vector<double> signal = record.less_background();
        const double w = record.bin_width;
        k.L_Si_to_RCS(signal.data(), n, w, 0, rcs.data());
        k.RCS_LRCS(rcs.data(), n, lrcs.data());
        k.Create_Alti(n, 100.0 / n, 0.0, grid_100km.data());
        std::vector<double> z(rcs.size()), density(rcs.size());
        k.Create_Alti(n, w, 0.0, z.data());
        k.kavo(z.data(), n, kT0, kP0, density.data());
        double cs = 0.0;
        k.Calc_Betray_Coef(kWavelength, &cs);
        for (std::size_t i = 0; i < beta_mol.size(); ++i)
            beta_mol[i] = density[i] * cs / 100000.0; // per cm per sr
        std::vector<double> beta = beta_mol;
        k.Acof(beta.data(), n, w, tau.data()); // optical depth 0 .. about 1.3
    }
    Lidar_Record record;
    std::vector<double> rcs, lrcs, grid_100km, beta_mol, tau, out;
};

struct Settings {
    int rounds = 15;
    double sample_seconds = 0.010;
    std::vector<std::int32_t> sizes = {1000, 4000, 16000, 65536};
    const char *own = KAVO_OWN_MATH_LIBRARY;
    const char *system = KAVO_SYSTEM_MATH_LIBRARY;
    const char *csv = nullptr;
};

struct Timing {
    double own_median, system_median, own_min, system_min, ratio_median;
};

// Times one call through the own-math table (0) and the system-math table
// (1), alternately: ns per bin of the median sample of each, their minima
// and the median of the per-round ratios system / own.
Timing time_pair(const std::function<void(const Exports &)> &call, const Exports (&tables)[2],
                 std::int32_t bins, const Settings &s)
{
    // Iterations for a sample of the given length, from the slower side.
    std::int64_t iterations = 1;
    for (;;) {
        double longest = 0.0;
        for (const Exports &t : tables) {
            const double t0 = seconds_now();
            for (std::int64_t i = 0; i < iterations; ++i) {
                call(t);
                benchmark::ClobberMemory();
            }
            longest = std::max(longest, seconds_now() - t0);
        }
        if (longest >= s.sample_seconds || iterations > (std::int64_t{1} << 40))
            break;
        const double grow = longest > 0.0 ? 1.2 * s.sample_seconds / longest : 10.0;
        iterations =
            std::max(iterations + 1, static_cast<std::int64_t>(static_cast<double>(iterations) *
                                                               std::min(grow, 10.0)));
    }
    std::vector<double> sample[2], ratio;
    for (int round = 0; round < s.rounds; ++round) {
        double ns[2];
        for (int k = 0; k < 2; ++k) {
            const int side = (round % 2 == 0) ? k : 1 - k; // ABBA
            const double t0 = seconds_now();
            for (std::int64_t i = 0; i < iterations; ++i) {
                call(tables[side]);
                benchmark::ClobberMemory();
            }
            ns[side] = (seconds_now() - t0) * 1e9 / static_cast<double>(iterations) /
                       static_cast<double>(bins);
        }
        sample[0].push_back(ns[0]);
        sample[1].push_back(ns[1]);
        ratio.push_back(ns[1] / ns[0]);
    }
    return {median(sample[0]), median(sample[1]),
            *std::min_element(sample[0].begin(), sample[0].end()),
            *std::min_element(sample[1].begin(), sample[1].end()), median(ratio)};
}

bool usage(const char *program)
{
    std::fprintf(stderr,
                 "usage: %s [--rounds N] [--ms T] [--sizes a,b,...] [--own LIB] [--system LIB] "
                 "[--csv FILE]\n",
                 program);
    return false;
}

bool parse(int argc, char **argv, Settings &s)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char *v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (v == nullptr)
            return usage(argv[0]);
        ++i;
        if (a == "--rounds")
            s.rounds = std::max(1, std::atoi(v));
        else if (a == "--ms")
            s.sample_seconds = std::atof(v) * 1e-3;
        else if (a == "--own")
            s.own = v;
        else if (a == "--system")
            s.system = v;
        else if (a == "--csv")
            s.csv = v;
        else if (a == "--sizes") {
            s.sizes.clear();
            for (const char *p = v; *p;) {
                char *end = nullptr;
                const long n = std::strtol(p, &end, 10);
                if (end == p || n < 100 || n > 1 << 24) {
                    std::fprintf(stderr, "--sizes: bin counts of 100 to 2^24, by commas\n");
                    return false;
                }
                s.sizes.push_back(static_cast<std::int32_t>(n));
                p = *end == ',' ? end + 1 : end;
            }
        } else {
            return usage(argv[0]);
        }
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    Settings s;
    if (!parse(argc, argv, s))
        return 2;
    Exports tables[2];
    if (!load(s.own, tables[0]) || !load(s.system, tables[1]))
        return 1;
    const Exports literal = literal_exports();

    std::printf("own math: %s\nsystem math: %s\n\n", s.own, s.system);
    std::printf("Road values compared bit for bit (arrays and numbers of the whole road):\n\n");
    std::printf("| bins | own math = literal forms | system math: values differing from own "
                "math | max ulps | max relative |\n|---|---|---|---|---|\n");
    bool literal_ok = true;
    for (std::int32_t n : s.sizes) {
        const Lidar_Record rec(n);
        Road own(static_cast<std::size_t>(n)), sys(own), lit(own);
        walk(tables[0], rec, own);
        walk(tables[1], rec, sys);
        walk(literal, rec, lit);
        const Difference dl = compare(lit, own), d = compare(own, sys);
        literal_ok = literal_ok && dl.differing == 0;
        std::printf("| %d | %s | %zu of %zu | %llu | %.3g |\n", n, dl.differing == 0 ? "yes" : "NO",
                    d.differing, d.values, static_cast<unsigned long long>(d.max_ulps),
                    d.max_relative);
    }
    if (!literal_ok)
        std::printf("\nThe own-math road differs from the literal forms: this program walks "
                    "another road than road_bench, or the library and the literal forms call "
                    "different exp and log.\n");

    std::printf("\nns per bin, median of %d rounds of %.0f ms samples taken alternately; "
                "ratio: median of the per-round system / own ratios (> 1: own math faster); "
                "in brackets the minima.\n\n",
                s.rounds, s.sample_seconds * 1e3);
    std::printf("| Row | bins | own math | system math | system / own | (minima) |\n"
                "|---|---|---|---|---|---|\n");
    std::FILE *csv = s.csv ? std::fopen(s.csv, "w") : nullptr;
    if (s.csv && csv == nullptr) {
        std::fprintf(stderr, "cannot write %s\n", s.csv);
        return 1;
    }
    if (csv)
        std::fprintf(csv, "row,bins,own_ns_per_bin,system_ns_per_bin,own_min,system_min,"
                          "ratio_median\n");

    std::vector<std::pair<std::string, std::vector<Timing>>> summary;
    for (std::int32_t n : s.sizes) {
        const Lidar_Record rec(n);
        Export_Inputs in(tables[1], n);
        Road road(static_cast<std::size_t>(n));
        const double w = rec.bin_width;
        const std::pair<const char *, std::function<void(const Exports &)>> rows[] = {
            {"Whole road", [&](const Exports &k) { walk(k, rec, road); }},
            {"RCS_LRCS", [&](const Exports &k) { k.RCS_LRCS(in.rcs.data(), n, in.out.data()); }},
            {"kavo",
             [&](const Exports &k) { k.kavo(in.grid_100km.data(), n, kT0, kP0, in.out.data()); }},
            {"Klet",
             [&](const Exports &k) {
                 k.Klet(in.lrcs.data(), in.beta_mol.data(), in.out.data(), n, kZRef, w, kRatioRef,
                        1.0 / kLidarRatio, kZLow);
             }},
            {"Calc_A_coef (layer of n bins)",
             [&](const Exports &k) {
                 double r = k.Calc_A_coef(in.tau.data(), in.beta_mol.data(), 0.0, n - 1.0, 1.0);
                 benchmark::DoNotOptimize(r);
             }},
        };
        for (const auto &row : rows) {
            const Timing t = time_pair(row.second, tables, n, s);
            auto it = std::find_if(summary.begin(), summary.end(),
                                   [&](const auto &e) { return e.first == row.first; });
            if (it == summary.end())
                it = summary.insert(summary.end(), {row.first, {}});
            it->second.push_back(t);
            std::printf("| %s | %d | %.3g | %.3g | %.2f | (%.3g, %.3g: %.2f) |\n", row.first, n,
                        t.own_median, t.system_median, t.ratio_median, t.own_min, t.system_min,
                        t.system_min / t.own_min);
            std::fflush(stdout);
            if (csv)
                std::fprintf(csv, "%s,%d,%.6g,%.6g,%.6g,%.6g,%.6g\n", row.first, n, t.own_median,
                             t.system_median, t.own_min, t.system_min, t.ratio_median);
        }
    }
    if (csv)
        std::fclose(csv);

    // The same medians, one row an export: own math's ns per bin and, in
    // brackets, how many times faster it is than system math.
    std::printf("\nns per bin with the own math (system / own in brackets):\n\n| Row |");
    for (std::int32_t n : s.sizes)
        std::printf(" %d bins |", n);
    std::printf("\n|---|");
    for (std::size_t i = 0; i < s.sizes.size(); ++i)
        std::printf("---|");
    std::printf("\n");
    for (const auto &row : summary) {
        std::printf("| %s |", row.first.c_str());
        for (const Timing &t : row.second)
            std::printf(" %.3g (%.2fx) |", t.own_median, t.ratio_median);
        std::printf("\n");
    }
    return 0;
}
